/*
 * Checks routing over real WSS between users made by a shared ServiceHarness: messages, delivery
 * and read receipts, edits, deletes, typing, presence, session ends and malformed frames. peer()
 * builds each participant as a user with keys, a signed-in session and, usually, an open socket.
 * Tests compare the frames each socket receives with the service state read through
 * m_harness.service(). Negative checks use barrier with takeUntil("typing"), so an empty or
 * filtered list shows that a rejected frame produced nothing. Because the harness starts once in
 * initTestCase, users and messages pile up across test functions and data rows.
 */
#include "service_harness.h"
#include "service_test_client.h"

#include <QJsonArray>
#include <QTest>

using namespace Qt::StringLiterals;

// The routing of "/ws?token=" frames between two signed-in users, over real WSS.
class TestDevServiceRealtime : public QObject
{
    Q_OBJECT

private:
    ServiceHarness m_harness;

    // One participant of a test. The socket is held by unique_ptr, so a Peer can be moved but not
    // copied, and callers pass it by reference.
    struct Peer
    {
        ServiceHarness::TestUser user;
        devservice::IssuedSession session;
        std::unique_ptr<TestSocket> socket;
    };

    // When connect is false, the socket is created but not opened, which offlineDelivery uses for
    // a receiver who is not yet online. The result of open is not checked here.
    Peer peer(bool connect = true)
    {
        Peer p;
        p.user = m_harness.createUser({.withKeys = true});
        p.session = m_harness.signIn(p.user);
        p.socket = std::make_unique<TestSocket>();
        if (connect)
            p.socket->open(m_harness.socketUrl(p.session.accessToken));
        return p;
    }

    // A frame from `from` that only `to` receives, after everything sent to `to` before it.
    void barrier(const Peer &from, const Peer &to)
    {
        // Frames sent to `to` before this call are processed first, so the frames that
        // to.socket->takeUntil("typing") collects are exactly what the earlier frame caused.
        from.socket->send({{u"type"_s, u"typing"_s}, {u"receiver_id"_s, to.user.id}});
    }

    // Builds a text private_message with fixed content and preview strings. privateMessageRouting
    // checks that the default content comes back unchanged.
    static QJsonObject text(int receiverId, qint64 tempId, const QString &content = u"Y2lwaGVy"_s)
    {
        return {{u"type"_s, u"private_message"_s}, {u"receiver_id"_s, receiverId}, {u"message_type"_s, u"text"_s},
                {u"content"_s, content}, {u"content50"_s, u"cHJldmlldw=="_s}, {u"temp_id"_s, tempId}};
    }

    // Sends a message from a to b and answers its server id.
    qint64 sendMessage(Peer &a, Peer &b, qint64 tempId = 1000)
    {
        a.socket->send(text(b.user.id, tempId));
        const auto sent = a.socket->take(u"message_sent"_s);
        // Returns 0 when no message_sent frame arrives, and callers treat 0 as a failure, as
        // readReceipt does with `first && second`.
        if (!sent)
            return 0;
        // Both takes drain the frames this send causes, so later take calls in the test do not
        // pick up the receiver's copy or the delivery notice.
        b.socket->take(u"private_message"_s);
        a.socket->take(u"message_delivered"_s);
        return qint64(sent->value(u"server_id"_s).toDouble());
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_harness.start()); }

    void socketNeedsValidToken_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("empty") << QString();
        QTest::newRow("garbage") << u"not-a-token"_s;
        QTest::newRow("expired") << u"expired"_s;
    }
    void socketNeedsValidToken()
    {
        QFETCH(QString, token);
        if (token == u"expired") {
            // A negative lifetime makes the token expire as soon as it is issued. The lifetime is
            // restored to 900 right after, because every later test shares the harness.
            m_harness.setAccessTokenLifetime(-1);
            token = m_harness.signIn(m_harness.createUser()).accessToken;
            m_harness.setAccessTokenLifetime(900);
        }
        TestSocket socket;
        QVERIFY(!socket.open(m_harness.socketUrl(token)));
    }

    void privateMessageRouting()
    {
        Peer a = peer(), b = peer();
        // a2 is a second session of user A, built by hand because peer() would create a new user.
        Peer a2; // a second device of A
        a2.session = m_harness.signIn(a.user, u"Phone"_s);
        a2.socket = std::make_unique<TestSocket>();
        QVERIFY(a2.socket->open(m_harness.socketUrl(a2.session.accessToken)));

        // The temp_id 1700000000123 is larger than 2147483647, so reading it back with toInteger
        // checks that it survives without 32-bit truncation.
        QJsonObject frame = text(b.user.id, 1700000000123);
        frame.insert(u"reply_to_id"_s, 7);
        frame.insert(u"reply_to_text"_s, u"cmVwbHk="_s);
        a.socket->send(frame);

        const auto sent = a.socket->take(u"message_sent"_s);
        QVERIFY(sent);
        QCOMPARE(sent->value(u"temp_id"_s).toInteger(), 1700000000123);
        QCOMPARE(sent->value(u"receiver_id"_s).toInt(), b.user.id);
        QCOMPARE(sent->value(u"content"_s).toString(), u"Y2lwaGVy"_s);
        QCOMPARE(sent->value(u"message_type"_s).toString(), u"text"_s);
        QCOMPARE(sent->value(u"reply_to_id"_s).toInt(), 7);
        QCOMPARE(sent->value(u"reply_to_text"_s).toString(), u"cmVwbHk="_s);
        // file_id and encrypted_key must be present in the echo even though this text message set
        // neither of them.
        QVERIFY(sent->contains(u"file_id"_s) && sent->contains(u"encrypted_key"_s));
        const qint64 serverId = qint64(sent->value(u"server_id"_s).toDouble());
        QVERIFY(serverId > 0);
        const QDateTime time = QDateTime::fromString(sent->value(u"timestamp"_s).toString(), Qt::ISODateWithMs);
        QVERIFY(time.isValid());
        // Because the timestamp string carries no zone, Qt parses it as local time.
        QCOMPARE(time.timeSpec(), Qt::LocalTime); // no zone in the text
        QVERIFY(a2.socket->take(u"message_sent"_s)); // every device of the sender

        const auto incoming = b.socket->take(u"private_message"_s);
        QVERIFY(incoming);
        QCOMPARE(qint64(incoming->value(u"id"_s).toDouble()), serverId);
        QCOMPARE(incoming->value(u"sender_id"_s).toInt(), a.user.id);
        QCOMPARE(incoming->value(u"receiver_id"_s).toInt(), b.user.id);
        QCOMPARE(incoming->value(u"content"_s).toString(), u"Y2lwaGVy"_s);
        QCOMPARE(incoming->value(u"content50"_s).toString(), u"cHJldmlldw=="_s);
        // This is the first unread message from A, so the count is 1; the second send below raises
        // it to 2.
        QCOMPARE(incoming->value(u"unread_count"_s).toInt(), 1);
        QCOMPARE(incoming->value(u"reply_to_id"_s).toInt(), 7);
        for (const QString &key : {u"timestamp"_s, u"message_type"_s, u"file_id"_s, u"encrypted_key"_s, u"file_name"_s, u"reply_to_text"_s})
            QVERIFY2(incoming->contains(key), qPrintable(key));

        const auto delivered = a.socket->take(u"message_delivered"_s);
        QVERIFY(delivered);
        QCOMPARE(delivered->value(u"temp_id"_s).toInteger(), 1700000000123);
        QCOMPARE(qint64(delivered->value(u"server_id"_s).toDouble()), serverId);
        // The delivery notice carries the server id twice, under server_id and message_id,
        // together with the client's temp_id.
        QCOMPARE(qint64(delivered->value(u"message_id"_s).toDouble()), serverId);

        // Second message: the unread count counts both.
        a.socket->send(text(b.user.id, 2));
        QCOMPARE(b.socket->take(u"private_message"_s)->value(u"unread_count"_s).toInt(), 2);

        // The harness records which session sent each frame, so the message must be attributed to
        // A's first session and not to a2.
        const auto recorded = m_harness.waitForFrame(u"private_message"_s, a.user.id);
        QVERIFY(recorded);
        QCOMPARE(recorded->sessionId, a.session.sessionId);
    }

    void offlineDelivery()
    {
        Peer a = peer(), b = peer(false);
        a.socket->send(text(b.user.id, 55));
        const auto sent = a.socket->take(u"message_sent"_s);
        QVERIFY(sent);
        const qint64 serverId = qint64(sent->value(u"server_id"_s).toDouble());
        barrier(b, a); // b has no socket: post through the harness instead
        m_harness.postFrame(b.user.id, {{u"type"_s, u"typing"_s}, {u"receiver_id"_s, a.user.id}});
        // The frames collected before the typing frame must not include a delivery notice, because
        // B has not connected yet.
        const auto before = a.socket->takeUntil(u"typing"_s);
        QVERIFY(before);
        for (const QJsonObject &f : *before)
            QVERIFY(f.value(u"type"_s).toString() != u"message_delivered");
        // While B is offline the stored message has no delivery time.
        QVERIFY(!m_harness.service().message(serverId)->deliveredAt.isValid());

        // Opening B's socket makes the service push the waiting message, and only then tell A that
        // it was delivered.
        QVERIFY(b.socket->open(m_harness.socketUrl(b.session.accessToken)));
        const auto incoming = b.socket->take(u"private_message"_s);
        QVERIFY(incoming);
        QCOMPARE(qint64(incoming->value(u"id"_s).toDouble()), serverId);
        QCOMPARE(incoming->value(u"unread_count"_s).toInt(), 1);
        const auto delivered = a.socket->take(u"message_delivered"_s);
        QVERIFY(delivered);
        QCOMPARE(qint64(delivered->value(u"message_id"_s).toDouble()), serverId);
        QVERIFY(!delivered->contains(u"temp_id"_s)); // a late delivery marks the message delivered
        QVERIFY(m_harness.service().message(serverId)->deliveredAt.isValid());
    }

    void readReceipt()
    {
        Peer a = peer(), b = peer();
        const qint64 first = sendMessage(a, b, 1);
        const qint64 second = sendMessage(a, b, 2);
        QVERIFY(first && second);

        // Only the receiver can mark it read.
        a.socket->send({{u"type"_s, u"read_receipt"_s}, {u"message_id"_s, first}});
        barrier(a, b);
        const auto none = b.socket->takeUntil(u"typing"_s);
        QVERIFY(none && none->isEmpty());
        QVERIFY(!m_harness.service().message(first)->readAt.isValid());

        b.socket->send({{u"type"_s, u"read_receipt"_s}, {u"message_id"_s, first}});
        // Both parties get message_read. unread_count is 1 because the second message is still
        // unread.
        for (TestSocket *s : {a.socket.get(), b.socket.get()}) {
            const auto read = s->take(u"message_read"_s);
            QVERIFY(read);
            QCOMPARE(qint64(read->value(u"message_id"_s).toDouble()), first);
            QCOMPARE(read->value(u"sender_id"_s).toInt(), a.user.id);
            QCOMPARE(read->value(u"receiver_id"_s).toInt(), b.user.id);
            QCOMPARE(read->value(u"unread_count"_s).toInt(), 1);
            QVERIFY(read->value(u"timestamp"_s).isString());
        }
        QVERIFY(m_harness.service().message(first)->readAt.isValid());
    }

    // Marks every message from A as read with one frame, then checks the frames, the stored
    // message and the HTTP chat list.
    void readAllChat()
    {
        Peer a = peer(), b = peer();
        sendMessage(a, b, 1);
        const qint64 second = sendMessage(a, b, 2);
        b.socket->send({{u"type"_s, u"read_all_chat"_s}, {u"contact_id"_s, a.user.id}});
        for (TestSocket *s : {a.socket.get(), b.socket.get()}) {
            const auto read = s->take(u"all_chat_read"_s);
            QVERIFY(read);
            QCOMPARE(read->value(u"sender_id"_s).toInt(), a.user.id);
            QCOMPARE(read->value(u"reader_id"_s).toInt(), b.user.id);
        }
        // Checking the later message shows that the whole chat was marked read, not only the first
        // message.
        QVERIFY(m_harness.service().message(second)->readAt.isValid());
        // The chat list agrees: nothing unread, no first unread.
        TestHttp http(m_harness.baseUrl());
        const auto chats = http.get(u"/users/chats"_s, b.session.accessToken).array();
        QCOMPARE(chats.size(), 1);
        QCOMPARE(chats[0].toObject().value(u"unread_count"_s).toInt(), 0);
        // A chat with nothing unread reports 0 both as the count and as the first unread id.
        QCOMPARE(chats[0].toObject().value(u"first_unread_message_id"_s).toInt(), 0);
    }

    void editAndDelete()
    {
        Peer a = peer(), b = peer();
        const qint64 id = sendMessage(a, b);

        // The receiver may not edit.
        b.socket->send({{u"type"_s, u"edit_message"_s}, {u"message_id"_s, id}, {u"content"_s, u"bad"_s}, {u"content50"_s, u"bad"_s}});
        barrier(b, a);
        auto before = a.socket->takeUntil(u"typing"_s);
        QVERIFY(before && before->isEmpty());

        // The sender's edit reaches both sockets, each with a parseable edited_at time, and
        // replaces the stored content.
        a.socket->send({{u"type"_s, u"edit_message"_s}, {u"message_id"_s, id}, {u"content"_s, u"ZWRpdA=="_s}, {u"content50"_s, u"ZQ=="_s}});
        for (TestSocket *s : {a.socket.get(), b.socket.get()}) {
            const auto edited = s->take(u"message_edited"_s);
            QVERIFY(edited);
            QCOMPARE(qint64(edited->value(u"message_id"_s).toDouble()), id);
            QCOMPARE(edited->value(u"sender_id"_s).toInt(), a.user.id);
            QCOMPARE(edited->value(u"receiver_id"_s).toInt(), b.user.id);
            QCOMPARE(edited->value(u"content"_s).toString(), u"ZWRpdA=="_s);
            QVERIFY(QDateTime::fromString(edited->value(u"edited_at"_s).toString(), Qt::ISODateWithMs).isValid());
        }
        QCOMPARE(m_harness.service().message(id)->content, u"ZWRpdA=="_s);

        // A stranger may not delete; the receiver may.
        Peer c = peer();
        // C has no part in this message, so its delete is ignored. A receives nothing before the
        // barrier.
        c.socket->send({{u"type"_s, u"delete_message"_s}, {u"message_id"_s, id}});
        barrier(c, a);
        before = a.socket->takeUntil(u"typing"_s);
        QVERIFY(before && before->isEmpty());
        b.socket->send({{u"type"_s, u"delete_message"_s}, {u"message_id"_s, id}});
        for (TestSocket *s : {a.socket.get(), b.socket.get()}) {
            const auto deleted = s->take(u"message_deleted"_s);
            QVERIFY(deleted);
            QCOMPARE(qint64(deleted->value(u"message_id"_s).toDouble()), id);
        }
        // After the receiver's delete, the service no longer returns the message at all.
        QVERIFY(!m_harness.service().message(id));
    }

    void typingAndPresence()
    {
        Peer a = peer(), b = peer();
        sendMessage(a, b); // presence goes to chat partners
        // The stranger is created after A and B already share a chat, so A's presence changes must
        // never reach it.
        Peer stranger = peer();

        a.socket->send({{u"type"_s, u"typing"_s}, {u"receiver_id"_s, b.user.id}});
        auto typing = b.socket->take(u"typing"_s);
        QVERIFY(typing);
        QCOMPARE(typing->value(u"sender_id"_s).toInt(), a.user.id);
        a.socket->send({{u"type"_s, u"stop_typing"_s}, {u"receiver_id"_s, b.user.id}});
        QCOMPARE(b.socket->take(u"stop_typing"_s)->value(u"sender_id"_s).toInt(), a.user.id);

        // An explicit set_offline is sent to the chat partner, and over HTTP it shows as offline
        // with a parseable last_online time.
        a.socket->send({{u"type"_s, u"set_offline"_s}});
        QCOMPARE(b.socket->take(u"user_offline"_s)->value(u"user_id"_s).toInt(), a.user.id);
        TestHttp http(m_harness.baseUrl());
        auto seen = http.get(u"/users/"_s + QString::number(a.user.id), b.session.accessToken).json();
        QCOMPARE(seen.value(u"online"_s).toBool(), false);
        QVERIFY(QDateTime::fromString(seen.value(u"last_online"_s).toString(), Qt::ISODateWithMs).isValid());

        a.socket->send({{u"type"_s, u"set_online"_s}});
        QCOMPARE(b.socket->take(u"user_online"_s)->value(u"user_id"_s).toInt(), a.user.id);
        QCOMPARE(http.get(u"/users/"_s + QString::number(a.user.id), b.session.accessToken).json().value(u"online"_s).toBool(), true);

        // The last socket closing counts as offline.
        a.socket->socket().close();
        QCOMPARE(b.socket->take(u"user_offline"_s)->value(u"user_id"_s).toInt(), a.user.id);

        // The first socket opening counts as online; a second one changes nothing. Its own frame
        // is read only once the service has counted it, so it serves as the barrier.
        TestSocket first, second;
        QVERIFY(first.open(m_harness.socketUrl(a.session.accessToken)));
        QCOMPARE(b.socket->take(u"user_online"_s)->value(u"user_id"_s).toInt(), a.user.id);
        QVERIFY(second.open(m_harness.socketUrl(a.session.accessToken)));
        second.send({{u"type"_s, u"typing"_s}, {u"receiver_id"_s, b.user.id}});
        const auto meanwhile = b.socket->takeUntil(u"typing"_s);
        QVERIFY(meanwhile);
        for (const QJsonObject &f : *meanwhile)
            QVERIFY(!f.value(u"type"_s).toString().startsWith(u"user_o"_s));
        first.socket().close();
        second.socket().close();
        // Closing both sockets gives exactly one offline notice, sent when the last one closes.
        QCOMPARE(b.socket->take(u"user_offline"_s)->value(u"user_id"_s).toInt(), a.user.id);

        // Someone without a chat hears nothing.
        barrier(b, stranger);
        const auto before = stranger.socket->takeUntil(u"typing"_s);
        QVERIFY(before);
        for (const QJsonObject &f : *before)
            QVERIFY(!f.value(u"type"_s).toString().startsWith(u"user_o"_s));
    }

    void sessionTermination_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("delete one") << u"delete"_s;
        QTest::newRow("clear others") << u"clear-others"_s;
        QTest::newRow("admin block") << u"block"_s;
    }
    void sessionTermination()
    {
        QFETCH(QString, how);
        // Account id 1 acts as the admin. It is created only once, because every data row runs
        // against the same shared harness.
        if (!m_harness.service().accountExists(1))
            m_harness.createUser({.username = u"admin"_s, .admin = true});
        const QString adminToken = m_harness.service().issueSession(1).accessToken;
        Peer victim = peer();
        // keeper is a second session of the same user, and the delete and clear-others rows act
        // through it.
        const auto keeper = m_harness.signIn(victim.user, u"Keeper"_s);
        TestHttp http(m_harness.baseUrl());
        if (how == u"delete")
            QCOMPARE(http.del(u"/auth/sessions/"_s + QString::number(victim.session.sessionId), keeper.accessToken).status, 200);
        else if (how == u"clear-others")
            QCOMPARE(http.del(u"/auth/sessions/clear-others"_s, keeper.accessToken).status, 200);
        else
            QCOMPARE(http.postJson(u"/admin/users/"_s + QString::number(victim.user.id) + u"/block"_s, {}, adminToken).status, 200);
        // The victim's socket must first receive session_terminated and then be closed by the
        // service.
        QVERIFY(victim.socket->take(u"session_terminated"_s));
        QVERIFY(victim.socket->waitClosed());
        QCOMPARE(http.get(u"/users/me"_s, victim.session.accessToken).status, 401);
        QCOMPARE(http.postJson(u"/auth/refresh"_s, {{u"refresh_token"_s, victim.session.refreshToken}}).status, 401);
        TestSocket again;
        QVERIFY(!again.open(m_harness.socketUrl(victim.session.accessToken)));
        // The keeper session survives deleting one session and clearing the others. Blocking the
        // account also ends the keeper session.
        QCOMPARE(http.get(u"/users/me"_s, keeper.accessToken).status, how == u"block" ? 401 : 200);
    }

    void hangupAndHooks()
    {
        Peer a = peer();
        a.socket->send({{u"type"_s, u"hangup"_s}, {u"call_id"_s, u"call-42"_s}});
        // waitForFrame confirms that the hangup frame reached the service before its list of
        // recorded call ids is checked.
        QVERIFY(m_harness.waitForFrame(u"hangup"_s, a.user.id));
        QVERIFY(m_harness.service().hangups().contains(u"call-42"_s));

        // The send* helpers push frames from the harness side, and each frame must reach A's
        // socket with the values passed in.
        m_harness.sendCallCreated(a.user.id, u"call-43"_s, u"Вера"_s);
        const auto call = a.socket->take(u"call_created"_s);
        QVERIFY(call);
        QCOMPARE(call->value(u"call_id"_s).toString(), u"call-43"_s);
        QCOMPARE(call->value(u"receiver_name"_s).toString(), u"Вера"_s);
        m_harness.sendChatDeleted(a.user.id, 9);
        QCOMPARE(a.socket->take(u"chat_deleted"_s)->value(u"contact_id"_s).toInt(), 9);
        m_harness.sendUserUpdated(a.user.id, 9);
        QCOMPARE(a.socket->take(u"user_updated"_s)->value(u"user_id"_s).toInt(), 9);
    }

    void profileChangeNotifiesPartners()
    {
        Peer a = peer(), b = peer();
        // The message gives A and B a chat, which is what makes B a partner who is told about A's
        // profile change.
        sendMessage(a, b);
        TestHttp http(m_harness.baseUrl());
        QCOMPARE(http.putJson(u"/users/me"_s, {{u"first_name"_s, u"Новое"_s}}, a.session.accessToken).status, 200);
        QCOMPARE(b.socket->take(u"user_updated"_s)->value(u"user_id"_s).toInt(), a.user.id);
    }

    void droppedSockets()
    {
        Peer a = peer();
        // The drop only acts on sockets the service has already counted, so the test first waits
        // for A's socket to register.
        QVERIFY(m_harness.waitForSockets(a.user.id));
        m_harness.dropSockets(a.user.id);
        QVERIFY(a.socket->waitClosed());
        // The service's count is checked by polling, because the client sees the close before the
        // service has necessarily cleaned up its records.
        QVERIFY(m_harness.waitUntil([&] { return m_harness.service().openSocketCount(a.user.id) == 0; }));
    }

    void malformedFramesAreIgnored_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("not json") << u"{oops"_s;
        QTest::newRow("array") << u"[1,2]"_s;
        QTest::newRow("no type") << u"{\"receiver_id\":1}"_s;
        QTest::newRow("unknown type") << u"{\"type\":\"dance\"}"_s;
        QTest::newRow("message without receiver") << u"{\"type\":\"private_message\",\"content\":\"x\"}"_s;
        // 1e300 is a valid JSON number but cannot be held by any integer type.
        QTest::newRow("receiver past any integer") << u"{\"type\":\"private_message\",\"receiver_id\":1e300,\"content\":\"x\"}"_s;
        QTest::newRow("receiver as text") << u"{\"type\":\"private_message\",\"receiver_id\":\"2\",\"content\":\"x\"}"_s;
        QTest::newRow("content not text") << u"{\"type\":\"private_message\",\"receiver_id\":2,\"content\":5}"_s;
        QTest::newRow("unknown receiver") << u"{\"type\":\"private_message\",\"receiver_id\":999999,\"content\":\"x\"}"_s;
        // The file id is not one that A uploaded, so the message must not be stored.
        QTest::newRow("foreign file") << u"{\"type\":\"private_message\",\"receiver_id\":2,\"content\":\"x\",\"file_id\":\"abc\"}"_s;
        QTest::newRow("read without id") << u"{\"type\":\"read_receipt\"}"_s;
        QTest::newRow("edit unknown") << u"{\"type\":\"edit_message\",\"message_id\":999999,\"content\":\"x\"}"_s;
        QTest::newRow("typing nobody") << u"{\"type\":\"typing\"}"_s;
    }
    void malformedFramesAreIgnored()
    {
        QFETCH(QString, text);
        Peer a = peer();
        // Rows that address receiver 2 could store a message, so the stored count between A and
        // user 2 is taken before the send and compared after it.
        const qsizetype stored = m_harness.service().messagesBetween(a.user.id, 2).size();
        a.socket->sendText(text);
        // A frame to oneself comes back after any answer to the bad one would have.
        a.socket->send({{u"type"_s, u"typing"_s}, {u"receiver_id"_s, a.user.id}});
        const auto before = a.socket->takeUntil(u"typing"_s);
        QVERIFY(before);
        QVERIFY(before->isEmpty());
        // A malformed frame must be dropped without closing the socket.
        QVERIFY(a.socket->isOpen());
        QCOMPARE(m_harness.service().messagesBetween(a.user.id, 2).size(), stored);
    }
};

QTEST_GUILESS_MAIN(TestDevServiceRealtime)
#include "tst_devservice_realtime.moc"
