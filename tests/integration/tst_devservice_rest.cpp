/*
 * Integration tests that start a local service through ServiceHarness and drive its REST endpoints
 * over HTTP, checking status codes, JSON fields and stored data. initTestCase must run first: it
 * starts the shared harness, builds the TestHttp client from the harness's base URL and creates an
 * admin user for later tests. Most tests create fresh users with signedUser and seed data directly
 * through the harness's service object (insertMessage, publishDownload, settings). They then read
 * results back both over HTTP and from the service's own store. Several tests end by confirming
 * /check-update still answers, so one odd request or download is shown not to stop the service.
 */
#include "service_harness.h"
#include "service_test_client.h"
#include "domain/services/crypto_service.h"

#include <QCoro/QCoroTask>

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

using namespace Qt::StringLiterals;

// The REST catalogue of the local service beyond sign-in: history, media, chats, administration,
// and requests that must be refused without harm.
class TestDevServiceRest : public QObject
{
    Q_OBJECT

private:
    // One service for the whole test case, so users, messages and files made by one test stay
    // visible to the next; tests compare against their own fresh users rather than global totals.
    ServiceHarness m_harness;
    // Built only in initTestCase, because the base URL exists only after the harness has started.
    std::unique_ptr<TestHttp> m_http;
    // Created once; administration and broadcast sign it in again to get a fresh token each time.
    ServiceHarness::TestUser m_admin;

    // A test user paired with the access token that authenticates its HTTP calls.
    struct Signed
    {
        ServiceHarness::TestUser user;
        QString token;
    };
    // Each call creates a new user with the given options and signs it in, so tests never share
    // users; default options give a plain user.
    Signed signedUser(const HarnessUserOptions &options = {})
    {
        Signed s;
        s.user = m_harness.createUser(options);
        s.token = m_harness.signIn(s.user).accessToken;
        return s;
    }

    static QList<qint64> ids(const QJsonArray &items)
    {
        QList<qint64> out;
        for (const auto &v : items)
            out.append(qint64(v.toObject().value(u"id"_s).toDouble()));
        return out;
    }

private Q_SLOTS:
    // QVERIFY aborts the whole test case if the service fails to start, since every later test
    // needs it.
    void initTestCase()
    {
        QVERIFY(m_harness.start());
        m_http = std::make_unique<TestHttp>(m_harness.baseUrl());
        m_admin = m_harness.createUser({.username = u"admin"_s, .admin = true});
    }

    // Rows index the 50-message chat built in historyWindow, 0 oldest to 49 newest. The expected
    // window is chat.mid(first, count), clipped at both ends. Example, "around the middle": anchor
    // 25 with 20 before and 20 after covers indices 5..45, which is 41 items including the anchor.
    void historyWindow_data()
    {
        QTest::addColumn<int>("anchorIndex"); // -1: no anchor
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::addColumn<int>("first");       // index of the first item returned
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("anchored");
        // Without an anchor the newest 20 are returned: indices 30..49, and anchor_id comes back
        // null.
        QTest::newRow("newest end") << -1 << 20 << 20 << 30 << 20 << false;
        QTest::newRow("around the middle") << 25 << 20 << 20 << 5 << 41 << true;
        // Nothing precedes index 0, so only the anchor and 20 after it remain: 0..20, 21 items.
        QTest::newRow("anchor is the oldest") << 0 << 20 << 20 << 0 << 21 << true;
        QTest::newRow("anchor is the newest") << 49 << 20 << 20 << 29 << 21 << true;
        // Only 10 messages precede index 10 and none are asked after it: 0..10, 11 items.
        QTest::newRow("older page") << 10 << 20 << 0 << 0 << 11 << true;
        // Only 9 messages follow index 40: 40..49, 10 items.
        QTest::newRow("newer page") << 40 << 0 << 20 << 40 << 10 << true;
    }
    // Builds 50 messages alternating direction between a and b. Each one is followed by an a-to-c
    // message, so ids in this chat are not contiguous and the endpoint must filter by partner.
    void historyWindow()
    {
        QFETCH(int, anchorIndex);
        QFETCH(int, before);
        QFETCH(int, after);
        QFETCH(int, first);
        QFETCH(int, count);
        QFETCH(bool, anchored);
        const Signed a = signedUser(), b = signedUser(), c = signedUser();
        QList<qint64> chat;
        for (int i = 0; i < 50; ++i) {
            devservice::StoredMessage m;
            // Odd i: a sends to b; even i: b sends to a. Both directions belong to the same chat.
            m.senderId = i % 2 ? a.user.id : b.user.id;
            m.receiverId = i % 2 ? b.user.id : a.user.id;
            m.content = u"c%1"_s.arg(i);
            // The ids are collected in insertion order, which the expectations treat as oldest
            // first.
            chat.append(m_harness.service().insertMessage(m));
            devservice::StoredMessage other; // another chat, interleaved
            other.senderId = a.user.id;
            other.receiverId = c.user.id;
            other.content = u"x"_s;
            m_harness.service().insertMessage(other);
        }
        QString path = u"/messages/history/%1?v2_pagination=true&limit_before=%2&limit_after=%3"_s
                           .arg(b.user.id).arg(before).arg(after);
        // anchorIndex -1 means the anchor_id parameter is left out entirely.
        if (anchorIndex >= 0)
            path += u"&anchor_id="_s + QString::number(chat[anchorIndex]);
        const auto reply = m_http->get(path, a.token);
        QCOMPARE(reply.status, 200);
        const QJsonObject body = reply.json();
        // Order matters: the list must match oldest first, exactly as the slice of chat.
        QCOMPARE(ids(body.value(u"messages"_s).toArray()), chat.mid(first, count));
        // An anchored request echoes the anchor's id; an unanchored one must give JSON null, not a
        // missing key or 0.
        if (anchored)
            QCOMPARE(qint64(body.value(u"anchor_id"_s).toDouble()), chat[anchorIndex]);
        else
            QVERIFY(body.value(u"anchor_id"_s).isNull());
        // Every message must carry all these keys, file and reply fields included, even for plain
        // text; contains checks only presence, so a null value passes.
        const QJsonObject item = body.value(u"messages"_s).toArray().first().toObject();
        for (const QString &key : {u"sender_id"_s, u"receiver_id"_s, u"content"_s, u"timestamp"_s, u"edited_at"_s,
                                   u"delivered_at"_s, u"read_at"_s, u"message_type"_s, u"file_id"_s, u"file_name"_s,
                                   u"encrypted_key"_s, u"file_size"_s, u"reply_to_id"_s, u"reply_to_text"_s})
            QVERIFY2(item.contains(key), qPrintable(key));
    }

    // Boundary answers. An anchor id matching no message gives an empty list with a null anchor,
    // an unknown contact gives 404, and a non-numeric anchor fails validation with 422.
    void historyEdges()
    {
        const Signed a = signedUser(), b = signedUser();
        auto reply = m_http->get(u"/messages/history/%1?v2_pagination=true&limit_before=20&limit_after=20&anchor_id=0"_s.arg(b.user.id), a.token);
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.json().value(u"messages"_s).toArray().isEmpty());
        QVERIFY(reply.json().value(u"anchor_id"_s).isNull());
        QCOMPARE(m_http->get(u"/messages/history/999999?limit_before=20&limit_after=20"_s, a.token).status, 404);
        QCOMPARE(m_http->get(u"/messages/history/%1?limit_before=20&limit_after=20&anchor_id=x"_s.arg(b.user.id), a.token).status, 422);
    }

    // Three messages reach b: first and second from a (second typed image), then third from c. The
    // chat list, the last-messages query and delete-all are each checked against them.
    void chatsLastAndDeleteAll()
    {
        // withKeys gives a a public key, so the public_key field of the chat entry has a value to
        // compare.
        const Signed a = signedUser({.withKeys = true}), b = signedUser(), c = signedUser();
        devservice::StoredMessage m;
        m.senderId = a.user.id;
        m.receiverId = b.user.id;
        m.content = u"full"_s;
        // content50 is the short form that chat previews and /messages/last must show instead of
        // content.
        m.content50 = u"short"_s;
        const qint64 first = m_harness.service().insertMessage(m);
        // The same struct is reused, so second differs from first only in its type.
        m.messageType = u"image"_s;
        const qint64 second = m_harness.service().insertMessage(m);
        m.senderId = c.user.id;
        m.messageType = u"text"_s;
        const qint64 third = m_harness.service().insertMessage(m);

        const QJsonArray chats = m_http->get(u"/users/chats"_s, b.token).array();
        QCOMPARE(chats.size(), 2);
        // Chats are ordered by latest message, so c (third, the newest) comes before a.
        QCOMPARE(chats[0].toObject().value(u"id"_s).toInt(), c.user.id); // newest chat first
        const QJsonObject withA = chats[1].toObject();
        QCOMPARE(withA.value(u"id"_s).toInt(), a.user.id);
        QCOMPARE(withA.value(u"username"_s).toString(), a.user.username);
        QCOMPARE(withA.value(u"public_key"_s).toString(), a.user.publicKey);
        QCOMPARE(withA.value(u"last_message"_s).toString(), u"short"_s);
        QCOMPARE(qint64(withA.value(u"last_message_id"_s).toDouble()), second);
        QCOMPARE(withA.value(u"last_message_type"_s).toString(), u"image"_s);
        QVERIFY(QDateTime::fromString(withA.value(u"last_message_time"_s).toString(), Qt::ISODateWithMs).isValid());
        // Both messages from a are still unread by b, so the count is 2 and the first unread is
        // first.
        QCOMPARE(withA.value(u"unread_count"_s).toInt(), 2);
        QCOMPARE(qint64(withA.value(u"first_unread_message_id"_s).toDouble()), first);
        // No socket is open for a, so a is reported offline.
        QCOMPARE(withA.value(u"online"_s).toBool(), false);

        // With limit 2 the newest comes first: second, then first.
        const QJsonArray last = m_http->get(u"/messages/last?contact_id=%1&limit=2"_s.arg(a.user.id), b.token).array();
        QCOMPARE(ids(last), (QList<qint64>{second, first}));
        QCOMPARE(last[0].toObject().value(u"content50"_s).toString(), u"short"_s);

        // The directory excludes the caller but lists every other user, including id 1.
        const QJsonArray all = m_http->get(u"/users/all"_s, b.token).array();
        QVERIFY(!ids(all).contains(b.user.id));
        QVERIFY(ids(all).contains(a.user.id) && ids(all).contains(1));
        QVERIFY(all[0].toObject().contains(u"name"_s));

        // Deleting all of b's messages clears every chat of b, including c's message, which the
        // store no longer returns.
        QCOMPARE(m_http->del(u"/messages/all"_s, b.token).status, 200);
        QVERIFY(m_http->get(u"/users/chats"_s, b.token).array().isEmpty());
        QVERIFY(!m_harness.service().message(third));
    }

    void mediaRoundTrip()
    {
        const Signed a = signedUser(), b = signedUser(), stranger = signedUser();
        // A non-ASCII name with spaces, parentheses and '#' exercises filename encoding in headers
        // and JSON.
        const QString name = u"Отчёт за 2024 (финал) #1.pdf"_s;
        QByteArray data;
        // 300000 bytes of the pattern char(i * 7), so any truncation or shift of the body changes
        // the bytes compared.
        for (int i = 0; i < 300000; ++i)
            data.append(char(i * 7));
        const auto upload = m_http->postMultipart(u"/media/v2/upload"_s, {{u"purpose"_s, u"file"_s}}, a.token, name, data);
        QCOMPARE(upload.status, 200);
        const QString fileId = upload.json().value(u"file_id"_s).toString();
        QVERIFY(!fileId.isEmpty());
        QCOMPARE(upload.json().value(u"file_name"_s).toString(), name);

        // B may read it only once A has sent it to B.
        QCOMPARE(m_http->get(u"/media/"_s + fileId, b.token).status, 404);
        // Posting a file frame as a, naming b as receiver, is what grants b read access to fileId.
        m_harness.postFrame(a.user.id, {{u"type"_s, u"private_message"_s}, {u"receiver_id"_s, b.user.id},
                                        {u"message_type"_s, u"file"_s}, {u"content"_s, u"e30="_s}, {u"temp_id"_s, 5},
                                        {u"file_id"_s, fileId}, {u"encrypted_key"_s, u"a2V5"_s}, {u"file_name"_s, name}});
        const auto download = m_http->get(u"/media/"_s + fileId, b.token);
        QCOMPARE(download.status, 200);
        QCOMPARE(download.body, data);
        const QByteArray disposition = download.header("content-disposition");
        // The name is sent in the filename*=UTF-8'' form with percent-encoding; the test checks
        // the exact header and then decodes it back.
        QCOMPARE(disposition, "attachment; filename*=UTF-8''" + QUrl::toPercentEncoding(name));
        // 17 is the length of the prefix filename*=UTF-8'' (8 + 1 + 1 + 5 + 2 characters), so mid
        // starts at the encoded name.
        const QByteArray encoded = disposition.mid(disposition.indexOf("filename*=UTF-8''") + 17);
        QCOMPARE(QString::fromUtf8(QByteArray::fromPercentEncoding(encoded)), name);

        const auto size = m_http->get(u"/media/size/"_s + fileId, b.token);
        QCOMPARE(size.status, 200);
        QCOMPARE(size.json().value(u"size"_s).toInteger(), data.size());
        // The size endpoint returns file_name percent-encoded too, hence the Latin-1 round trip
        // before decoding.
        QCOMPARE(QString::fromUtf8(QByteArray::fromPercentEncoding(size.json().value(u"file_name"_s).toString().toLatin1())), name);

        // A signed-in user outside the exchange gets 404, the same as for an unknown file; no
        // token at all gives 401.
        QCOMPARE(m_http->get(u"/media/"_s + fileId, stranger.token).status, 404);
        QCOMPARE(m_http->get(u"/media/"_s + fileId).status, 401);
        QCOMPARE(m_http->get(u"/media/size/"_s + fileId).status, 401);

        // B forwards it to the stranger: a copy the stranger may read.
        const auto copy = m_http->postMultipart(u"/media/copy"_s, {{u"file_id"_s, fileId}, {u"receiver_id"_s, QString::number(stranger.user.id)}}, b.token);
        QCOMPARE(copy.status, 200);
        const QString copyId = copy.json().value(u"new_file_id"_s).toString();
        QVERIFY(!copyId.isEmpty() && copyId != fileId);
        QCOMPARE(m_http->get(u"/media/"_s + copyId, stranger.token).body, data);
        // Copying an unknown file id is refused with 404.
        QCOMPARE(m_http->postMultipart(u"/media/copy"_s, {{u"file_id"_s, u"nope"_s}, {u"receiver_id"_s, QString::number(a.user.id)}}, b.token).status, 404);
    }

    void avatars()
    {
        const Signed a = signedUser(), b = signedUser();
        // Nine bytes with a PNG-like start; the upload succeeds with them as an avatar.
        const QByteArray png("\x89PNG fake", 9);
        const auto upload = m_http->postMultipart(u"/media/v2/upload"_s, {{u"purpose"_s, u"avatar"_s}}, a.token, u"media.enc"_s, png);
        QCOMPARE(upload.status, 200);
        const QString fileId = upload.json().value(u"file_id"_s).toString();
        QCOMPARE(m_http->putJson(u"/users/me/avatar"_s, {{u"avatar_file_id"_s, fileId}}, a.token).status, 200);
        QCOMPARE(m_http->get(u"/users/me"_s, a.token).json().value(u"avatar_file_id"_s).toString(), fileId);
        // Avatar files are served without a token, unlike the "file" upload in mediaRoundTrip,
        // which gives 401.
        const auto open = m_http->get(u"/media/"_s + fileId); // no token
        QCOMPARE(open.status, 200);
        QCOMPARE(open.body, png);
        const QJsonObject seen = m_http->get(u"/users/"_s + QString::number(a.user.id), b.token).json();
        // Other users see the avatar as a relative /media/ URL built from the file id.
        QCOMPARE(seen.value(u"avatar_url"_s).toString(), u"/media/"_s + fileId);
        QCOMPARE(seen.value(u"show_avatar"_s).toBool(), true);
        QCOMPARE(m_http->putJson(u"/users/me/avatar"_s, {{u"avatar_file_id"_s, u"missing"_s}}, a.token).status, 404);
    }

    void administration()
    {
        // A fresh admin token is taken each time, so this test does not depend on tokens made
        // elsewhere.
        const QString admin = m_harness.signIn(m_admin).accessToken;
        const auto created = m_http->postJson(u"/admin/users"_s,
                                              {{u"username"_s, u"новичок"_s}, {u"password"_s, u"temp-pass"_s},
                                               {u"first_name"_s, u"Нина"_s}, {u"last_name"_s, u""_s}, {u"id"_s, 500}}, admin);
        QCOMPARE(created.status, 200);
        QCOMPARE(created.json().value(u"id"_s).toInt(), 500);
        // Duplicate username gives 400, duplicate id gives 400, and an id sent as a string fails
        // validation with 422.
        QCOMPARE(m_http->postJson(u"/admin/users"_s, {{u"username"_s, u"новичок"_s}, {u"password"_s, u"x"_s}}, admin).status, 400);
        QCOMPARE(m_http->postJson(u"/admin/users"_s, {{u"username"_s, u"other"_s}, {u"password"_s, u"temp-pass"_s}, {u"id"_s, 500}}, admin).status, 400);
        QCOMPARE(m_http->postJson(u"/admin/users"_s, {{u"username"_s, u"other"_s}, {u"password"_s, u"temp-pass"_s}, {u"id"_s, u"7"_s}}, admin).status, 422);
        auto signIn = m_http->postJson(u"/auth/login"_s, {{u"username"_s, u"новичок"_s}, {u"password"_s, u"temp-pass"_s}});
        QCOMPARE(signIn.status, 200);

        QJsonObject listed;
        // listed stays empty if id 500 is not listed, which makes the username comparison below
        // fail.
        for (const auto &v : m_http->get(u"/admin/users"_s, admin).array()) {
            if (v.toObject().value(u"id"_s).toInt() == 500)
                listed = v.toObject();
        }
        QCOMPARE(listed.value(u"username"_s).toString(), u"новичок"_s);
        // is_blocked is read as an integer, 0 for not blocked.
        QCOMPARE(listed.value(u"is_blocked"_s).toInt(), 0);

        QCOMPARE(m_http->putJson(u"/admin/users/500/profile"_s,
                                 {{u"first_name"_s, u"Нина"_s}, {u"last_name"_s, u"Ли"_s}, {u"about"_s, u""_s},
                                  {u"phone"_s, u"+7"_s}, {u"email"_s, u""_s}}, admin).status, 200);
        QCOMPARE(m_http->putJson(u"/admin/users/404404/profile"_s, {{u"first_name"_s, u"x"_s}}, admin).status, 404);

        // Blocking refuses new logins with 403 and also voids the token issued earlier, which now
        // gets 401.
        QCOMPARE(m_http->postJson(u"/admin/users/500/block"_s, {}, admin).status, 200);
        QCOMPARE(m_http->postJson(u"/auth/login"_s, {{u"username"_s, u"новичок"_s}, {u"password"_s, u"temp-pass"_s}}).status, 403);
        QCOMPARE(m_http->get(u"/users/me"_s, signIn.json().value(u"access_token"_s).toString()).status, 401);
        // After unblocking, the same credentials log in again.
        QCOMPARE(m_http->postJson(u"/admin/users/500/unblock"_s, {}, admin).status, 200);
        QCOMPARE(m_http->postJson(u"/auth/login"_s, {{u"username"_s, u"новичок"_s}, {u"password"_s, u"temp-pass"_s}}).status, 200);
        // Blocking user 1 is refused with 400.
        QCOMPARE(m_http->postJson(u"/admin/users/1/block"_s, {}, admin).status, 400);

        const auto upload = m_http->postMultipart(u"/media/v2/upload"_s, {{u"purpose"_s, u"avatar"_s}}, admin, u"media.enc"_s, "img");
        const QString fileId = upload.json().value(u"file_id"_s).toString();
        QCOMPARE(m_http->putJson(u"/admin/users/500/avatar"_s, {{u"avatar_file_id"_s, fileId}}, admin).status, 200);
        // The stored bytes of the avatar are read straight from the service to confirm the upload
        // landed.
        QCOMPARE(m_harness.service().mediaData(fileId), QByteArray("img"));
    }

    void broadcast()
    {
        const QString admin = m_harness.signIn(m_admin).accessToken;
        const Signed a = signedUser(), b = signedUser();
        TestSocket socket;
        // The socket is opened before the broadcast so a's live delivery can be taken from it.
        QVERIFY(socket.open(m_harness.socketUrl(a.token)));
        // user_ids limits the broadcast to a; the content has surrounding spaces that must be
        // trimmed.
        auto reply = m_http->postJson(u"/admin/broadcast"_s, {{u"content"_s, u"  Плановые работы  "_s}, {u"user_ids"_s, QJsonArray{a.user.id}}}, admin);
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.json().value(u"message"_s).isString());
        const auto frame = socket.take(u"private_message"_s);
        QVERIFY(frame);
        // Broadcasts arrive with sender_id 0.
        QCOMPARE(frame->value(u"sender_id"_s).toInt(), 0);
        QCOMPARE(frame->value(u"content"_s).toString(), u"Плановые работы"_s);
        // b was not in user_ids, so nothing is stored between sender 0 and b.
        QVERIFY(m_harness.service().messagesBetween(0, b.user.id).isEmpty());

        // Without user_ids the broadcast reaches b (one stored message) but not user 1.
        QCOMPARE(m_http->postJson(u"/admin/broadcast"_s, {{u"content"_s, u"Всем"_s}}, admin).status, 200);
        QCOMPARE(m_harness.service().messagesBetween(0, b.user.id).size(), 1);
        QVERIFY(m_harness.service().messagesBetween(0, 1).isEmpty());
        // Content of spaces only trims to empty and is refused with 400 and a detail string.
        const auto refused = m_http->postJson(u"/admin/broadcast"_s, {{u"content"_s, u"   "_s}}, admin);
        QCOMPARE(refused.status, 400);
        QVERIFY(refused.json().value(u"detail"_s).isString());
    }

    void checkUpdate()
    {
        const QByteArray installer(4096, 'x');
        // publishUpdate returns the installer's URL, which check-update must report verbatim for
        // windows.
        const QUrl url = m_harness.publishUpdate(u"9.9.9"_s, installer);
        const auto reply = m_http->get(u"/check-update?platform=windows"_s);
        QCOMPARE(reply.json().value(u"latest_version"_s).toString(), u"9.9.9"_s);
        QCOMPARE(reply.json().value(u"download_url"_s).toString(), url.toString());
        // The APK fields are present as null for a windows request.
        QVERIFY(reply.json().value(u"apk_url"_s).isNull());
        QVERIFY(reply.json().value(u"apk_zip_url"_s).isNull());
        // A request without platform fails validation with 422.
        QCOMPARE(m_http->get(u"/check-update"_s).status, 422);

        // The installer comes signed: CMS signed data (DER) carrying it, larger than the program.
        const QString path = url.path();
        const auto download = m_http->get(path);
        QCOMPARE(download.status, 200);
        QVERIFY(download.body.size() > installer.size());
        // A DER-encoded SEQUENCE begins with byte 0x30, and the signed container must include the
        // installer bytes unchanged.
        QVERIFY(download.body.startsWith('\x30'));
        QVERIFY(download.body.contains(installer));
        const auto head = m_http->send("HEAD", path);
        QCOMPARE(head.status, 200);
        // HEAD must report the same length as the GET body while sending no body.
        QCOMPARE(head.header("content-length"), QByteArray::number(download.body.size()));
        QVERIFY(head.body.isEmpty());
        QCOMPARE(m_http->get(u"/devservice/downloads/other.exe"_s).status, 404);

        // A test may give the whole answer.
        m_harness.service().settings().checkUpdateBody = QByteArray("not json");
        QCOMPARE(m_http->get(u"/check-update?platform=linux"_s).body, QByteArray("not json"));
        // Reset because the harness is shared and later tests call /check-update.
        m_harness.service().settings().checkUpdateBody.reset();
    }

    // Downloads as a test shapes them: without a length the body ends with the connection, a
    // throttled body comes in pieces, a HEAD may name no length or one that is no number; a body
    // of several megabytes (written as the socket drains) comes whole.
    void downloadShapes()
    {
        devservice::DevService &service = m_harness.service();
        // 40000 bytes plus "end", 40003 in all, so a cut-off tail is easy to see.
        const QByteArray data = QByteArray(40000, 'd') + "end";
        devservice::DownloadOptions noLength;
        noLength.contentLength = false;
        noLength.headContentLength = false;
        const QUrl unsized = service.publishDownload(u"unsized"_s, data, noLength);
        const auto got = m_http->get(unsized.path());
        QCOMPARE(got.status, 200);
        QCOMPARE(got.body, data);
        QVERIFY(got.header("content-length").isEmpty());
        // With no length, "Connection: close" is how the client knows where the body ends.
        QCOMPARE(got.header("connection"), "close");
        const auto head = m_http->send("HEAD", unsized.path());
        QCOMPARE(head.status, 200);
        QVERIFY(head.header("content-length").isEmpty());

        devservice::DownloadOptions textLength;
        textLength.headLengthText = "many";
        const QUrl texted = service.publishDownload(u"texted"_s, data, textLength);
        // The HEAD length is sent exactly as given, even text, while GET still carries the true
        // length, 40003.
        QCOMPARE(m_http->send("HEAD", texted.path()).header("content-length"), "many");
        QCOMPARE(m_http->get(texted.path()).header("content-length"), QByteArray::number(data.size()));

        devservice::DownloadOptions slow;
        slow.chunkBytes = 4096;
        // 4096-byte pieces every 5 ms: 40003 bytes make 10 pieces, about 50 ms in all.
        slow.chunkIntervalMs = 5;
        const QUrl throttled = service.publishDownload(u"throttled"_s, data, slow);
        // QNetworkAccessManager is used here rather than TestHttp so each readyRead can be
        // counted.
        QNetworkAccessManager nam;
        std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(throttled)));
        int pieces = 0;
        QByteArray body;
        connect(reply.get(), &QIODevice::readyRead, this, [&] {
            ++pieces;
            body += reply->readAll();
        });
        // QTRY_VERIFY runs the event loop until the reply finishes or the default timeout passes.
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        // Reads bytes that arrived after the last readyRead handler ran.
        body += reply->readAll();
        QCOMPARE(body, data);
        // At least 5 of the 10 pieces must arrive separately; this allows the client to merge some
        // of them.
        QVERIFY2(pieces >= 5, qPrintable(QString::number(pieces)));
        // The connection goes on serving after a throttled body.
        QCOMPARE(m_http->get(u"/check-update?platform=linux"_s).status, 200);

        // 5 MiB + 7 bytes. The i / 4093 term shifts the pattern every 4093 bytes, so a block
        // placed at the wrong offset no longer matches.
        QByteArray large(5 * 1024 * 1024 + 7, Qt::Uninitialized);
        for (qsizetype i = 0; i < large.size(); ++i)
            large[i] = char(i * 7 + i / 4093);
        const QUrl big = service.publishDownload(u"big"_s, large);
        const auto whole = m_http->get(big.path());
        QCOMPARE(whole.status, 200);
        QCOMPARE(whole.header("content-length"), QByteArray::number(large.size()));
        QVERIFY(whole.body == large);
        const auto bigHead = m_http->send("HEAD", big.path());
        QCOMPARE(bigHead.header("content-length"), QByteArray::number(large.size()));
        QVERIFY(bigHead.body.isEmpty());
        QCOMPARE(m_http->get(u"/check-update?platform=linux"_s).status, 200);
    }

    void faults()
    {
        const Signed a = signedUser();
        // The next 2 requests to /users/me answer 503; the third reaches the real handler.
        m_harness.failNext(u"/users/me"_s, 503, 2);
        QCOMPARE(m_http->get(u"/users/me"_s, a.token).status, 503);
        QCOMPARE(m_http->get(u"/users/me"_s, a.token).status, 503);
        QCOMPARE(m_http->get(u"/users/me"_s, a.token).status, 200);
        // A trailing * matches any path under /users/, and the injected failure carries the given
        // JSON body.
        m_harness.failNext(u"/users/*"_s, 500, 1, {{u"detail"_s, u"boom"_s}});
        const auto failed = m_http->get(u"/users/chats"_s, a.token);
        QCOMPARE(failed.status, 500);
        QCOMPARE(failed.json().value(u"detail"_s).toString(), u"boom"_s);

        // A delay is waited out by the client, not by a sleep here.
        m_harness.setDelay(u"/users/all"_s, 50);
        QCOMPARE(m_http->get(u"/users/all"_s, a.token).status, 200);
        m_harness.setDelay(u"/users/all"_s, 0);

        // Refusing also ends connections kept alive from earlier requests.
        TestHttp client(m_harness.baseUrl());
        QCOMPARE(client.get(u"/check-update?platform=windows"_s).status, 200);
        m_harness.setRefuseConnections(true);
        // Status 0 means no HTTP response was received at all.
        QCOMPARE(client.get(u"/check-update?platform=windows"_s).status, 0);
        m_harness.setRefuseConnections(false);
        QCOMPARE(client.get(u"/check-update?platform=windows"_s).status, 200);

        // The request as the client sent it is readable afterwards.
        const auto recorded = m_harness.waitForRequest(u"GET"_s, u"/users/chats"_s);
        QVERIFY(recorded);
        QCOMPARE(recorded->userId, a.user.id);
        QCOMPARE(recorded->header("authorization"), "Bearer " + a.token.toLatin1());
    }

    void malformedRequests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        const QByteArray host = "Host: 127.0.0.1\r\n";
        // Each Content-Length equals its body: "{bad json" is 9 bytes and {"username":"a"} is 16.
        QTest::newRow("bad json") << QByteArray("POST /auth/login HTTP/1.1\r\n" + host + "Content-Length: 9\r\n\r\n{bad json") << 400;
        QTest::newRow("json array") << QByteArray("POST /auth/login HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n[]") << 400;
        QTest::newRow("missing password") << QByteArray("POST /auth/login HTTP/1.1\r\n" + host + "Content-Length: 16\r\n\r\n{\"username\":\"a\"}") << 422;
        // The declared length exceeds the accepted size, so 413 comes before any body is read.
        QTest::newRow("huge content-length") << QByteArray("POST /auth/login HTTP/1.1\r\n" + host + "Content-Length: 99999999999\r\n\r\n{") << 413;
        QTest::newRow("negative content-length") << QByteArray("POST /auth/login HTTP/1.1\r\n" + host + "Content-Length: -5\r\n\r\n") << 400;
        QTest::newRow("dot segments") << QByteArray("GET /media/../x HTTP/1.1\r\n" + host + "\r\n") << 404;
        QTest::newRow("encoded traversal") << QByteArray("GET /media/..%2F..%2Fetc%2Fpasswd HTTP/1.1\r\n" + host + "\r\n") << 404;
        QTest::newRow("size traversal") << QByteArray("GET /media/size/../../x HTTP/1.1\r\n" + host + "\r\n") << 404;
        // A request target in absolute form is refused with 400.
        QTest::newRow("absolute target") << QByteArray("GET http://example.test/ HTTP/1.1\r\n" + host + "\r\n") << 400;
        QTest::newRow("garbage line") << QByteArray("HELLO\r\n\r\n") << 400;
        QTest::newRow("bad header") << QByteArray("GET /check-update HTTP/1.1\r\nno colon here\r\n\r\n") << 400;
        // A single 40000-byte header gives 431.
        QTest::newRow("huge headers") << QByteArray("GET / HTTP/1.1\r\nX-Big: " + QByteArray(40000, 'a') + "\r\n\r\n") << 431;
        // A chunked body with no Content-Length is refused with 411.
        QTest::newRow("chunked") << QByteArray("POST /auth/login HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n") << 411;
        // TOKEN is replaced with a real token before sending, so the 400 comes from the body
        // format, not from authorization.
        QTest::newRow("upload not multipart") << QByteArray("POST /media/v2/upload HTTP/1.1\r\n" + host + "Authorization: Bearer TOKEN\r\nContent-Length: 3\r\n\r\nabc") << 400;
        QTest::newRow("unknown path") << QByteArray("GET /nowhere HTTP/1.1\r\n" + host + "\r\n") << 404;
        QTest::newRow("ws without upgrade path") << QByteArray("GET /ws/other HTTP/1.1\r\n" + host + "Upgrade: websocket\r\nConnection: Upgrade\r\n\r\n") << 404;
        // Both a 3-character room id and a 32-character upper-case one are refused with 400.
        QTest::newRow("qr room too short") << QByteArray("GET /ws/qr?room_id=abc HTTP/1.1\r\n" + host + "Upgrade: websocket\r\nConnection: Upgrade\r\n\r\n") << 400;
        QTest::newRow("qr room upper case") << QByteArray("GET /ws/qr?room_id=ABCDEF0123456789ABCDEF0123456789 HTTP/1.1\r\n" + host + "Upgrade: websocket\r\nConnection: Upgrade\r\n\r\n") << 400;
    }
    void malformedRequests()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        const Signed a = signedUser();
        request.replace("TOKEN", a.token.toLatin1());
        const QByteArray reply = m_http->raw(request);
        // Compares the whole status line prefix; on failure the message shows the first 80 bytes
        // of the reply.
        QVERIFY2(reply.startsWith(QByteArray("HTTP/1.1 " + QByteArray::number(status) + " ")), reply.left(80).constData());
        // Still serving.
        QCOMPARE(m_http->get(u"/check-update?platform=windows"_s).status, 200);
    }

    void demoSeed()
    {
        // A separate harness keeps the demo accounts and chats apart from the shared service.
        ServiceHarness demo;
        QVERIFY(demo.start());
        const auto accounts = demo.service().seedDemo();
        QCOMPARE(accounts.size(), 4);
        QCOMPARE(accounts.first().username, u"admin"_s);
        TestHttp http(demo.baseUrl());
        QString aliceToken;
        for (const auto &account : accounts) {
            const auto reply = http.postJson(u"/auth/login"_s, {{u"username"_s, account.username}, {u"password"_s, account.password}});
            QCOMPARE(reply.status, 200);
            const QString token = reply.json().value(u"access_token"_s).toString();
            const QJsonObject me = http.get(u"/users/me"_s, token).json();
            // Every demo account must log in and have keys with these decoded sizes.
            QCOMPARE(QByteArray::fromBase64(me.value(u"public_key"_s).toString().toLatin1()).size(), 32);
            QCOMPARE(QByteArray::fromBase64(me.value(u"encrypted_private_key"_s).toString().toLatin1()).size(), 60);
            if (account.username == u"alice")
                aliceToken = token;
        }
        QCOMPARE(http.postJson(u"/auth/login"_s, {{u"username"_s, u"admin"_s}, {u"password"_s, u"wrong"_s}}).status, 401);
        const QJsonArray chats = http.get(u"/users/chats"_s, aliceToken).array();
        QCOMPARE(chats.size(), 3);
        int unread = 0;
        for (const auto &chat : chats) {
            unread += chat.toObject().value(u"unread_count"_s).toInt();
            // Previews are base64 ciphertext, not plain text, longer than 28 bytes once decoded.
            QVERIFY(QByteArray::fromBase64(chat.toObject().value(u"last_message"_s).toString().toLatin1()).size() > 28);
        }
        QCOMPARE(unread, 3);

        // The long chat of alice and bob: days of real ciphertext, its last message unread.
        const QList<devservice::StoredMessage> aliceBob = demo.service().messagesBetween(2, 3);
        QVERIFY(aliceBob.size() >= 300);
        QVERIFY(aliceBob.first().timestamp.daysTo(aliceBob.last().timestamp) >= 3);
        // Timestamps must be strictly increasing, and every message except the last must be read.
        for (qsizetype i = 0; i + 1 < aliceBob.size(); ++i) {
            QVERIFY(aliceBob[i].timestamp < aliceBob[i + 1].timestamp);
            QVERIFY(aliceBob[i].readAt.isValid());
        }
        QCOMPARE(aliceBob.last().senderId, 3);
        QVERIFY(!aliceBob.last().readAt.isValid());
        bool listed = false;
        for (const auto &chat : chats) {
            if (chat.toObject().value(u"id"_s).toInt() == 3) {
                listed = true;
                QCOMPARE(chat.toObject().value(u"unread_count"_s).toInt(), 1);
                // The listing must agree with the store: one unread message, and it is the last
                // one.
                QCOMPARE(chat.toObject().value(u"first_unread_message_id"_s).toInteger(), aliceBob.last().id);
            }
        }
        QVERIFY(listed);
        CryptoService crypto;
        const QJsonObject aliceMe = http.get(u"/users/me"_s, aliceToken).json();
        // accounts[1].masterPassword unlocks the encrypted private key returned for alice.
        const QString privateKey = QCoro::waitFor(crypto.decryptPrivateKey(
            aliceMe.value(u"encrypted_private_key"_s).toString(), accounts[1].masterPassword));
        const QJsonObject bob = http.get(u"/users/3"_s, aliceToken).json();
        const QByteArray chatKey =
            QCoro::waitFor(crypto.deriveSharedSecret(privateKey, bob.value(u"public_key"_s).toString()));
        int replies = 0;
        for (const auto &m : aliceBob) {
            // Every message must decrypt to non-empty text with the chat key.
            QVERIFY(!QCoro::waitFor(crypto.decryptMessage(m.content, chatKey)).isEmpty());
            if (m.replyToId) {
                ++replies;
                // The quoted text stored with a reply must decrypt to the same text as the message
                // it refers to.
                QCOMPARE(QCoro::waitFor(crypto.decryptMessage(m.replyToText, chatKey)),
                         QCoro::waitFor(crypto.decryptMessage(demo.service().message(m.replyToId)->content, chatKey)));
            }
        }
        // More than 10 replies must be present, so the check above ran on real data.
        QVERIFY(replies > 10);
    }

    void keepAliveServesSeveralRequests()
    {
        const QByteArray one = "GET /check-update?platform=windows HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        // Three requests are written at once on one connection; the last asks the server to close
        // it, and all three must get 200 OK.
        const QByteArray reply = m_http->raw(one + one + "GET /check-update?platform=windows HTTP/1.1\r\nConnection: close\r\n\r\n", 3);
        QCOMPARE(reply.count("HTTP/1.1 200 OK"), 3);
    }
};

// A QCoreApplication main without GUI, enough for the event loop and networking these tests use.
QTEST_GUILESS_MAIN(TestDevServiceRest)
#include "tst_devservice_rest.moc"
