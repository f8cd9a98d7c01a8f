/*
 * Exercises the chat screen's message menu end to end against an in-process service harness. A
 * data-driven test builds one message of a chosen kind and applies an edit, delete or forward to
 * it, optionally with an injected fault. It then checks the snack bar, the frames the current user
 * sent, the list model, the local database and the service's stored state. Helpers build contacts,
 * advance a test clock, post an encrypted photo as the peer and filter recorded frames. init()
 * gives each test a fresh peer, and cleanup() restores the socket delays and the openChat hook
 * that rows change, so a row's changes do not carry into the next.
 */
#include "conversation_fixture.h"

#include "domain/services/file_cipher.h"
#include "presentation/screen_environment.h"
#include "presentation/screens/chat/chat_events.h"
#include "presentation/screens/chat/message_actions.h"
#include "presentation/screens/chat/send_pipeline.h"
#include "presentation/screens/contacts_screen_state.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Edit, delete and forward from a bubble's menu against the in-process service: what the list
// shows, what is stored, which frames go out and what the snack bar says.
class TstMessageActions : public QObject
{
    Q_OBJECT

    ConversationFixture f;
    // Holds the files a row "picks" as attachments; initTestCase checks that it was created.
    QTemporaryDir m_picked;
    // Starts at a fixed UTC moment and only moves through nextTime(), so stored messages get
    // increasing, reproducible timestamps.
    QDateTime m_clock = QDateTime(QDate(2026, 5, 6), QTime(9, 0), Qt::UTC);
    // Created once per test case without keys, as the forward target that has no public key.
    ServiceHarness::TestUser m_keyless;
    QByteArray m_photoKey; // the file key of Anna's photo
    // The same 150000-byte payload serves as the peer's photo and as the own photo, which lets the
    // copy's size be compared against it at the end of actions().
    const QByteArray m_photo = QByteArray(150000, 'k');

    ServiceHarness::TestUser m_peer; // a new chat partner for each test

    // Reads m_peer at call time, so after init() it describes that test's new peer.
    Contact anna() { return ConversationFixture::contactOf(m_peer, u"Анна"_s); }
    Contact boris() { return ConversationFixture::contactOf(f.boris, u"Борис"_s); }

    // Each call moves the clock 60 seconds forward and returns the new value; the first call gives
    // the start time plus one minute.
    QDateTime nextTime()
    {
        m_clock = m_clock.addSecs(60);
        return m_clock;
    }

    // A photo from Anna, uploaded and sent the way her client does it.
    void annaSendsPhoto()
    {
        // A fixed 32-byte file key, kept so forwardedKeyIsTheSourceChats can compare the key that
        // reaches the target against it.
        m_photoKey = QByteArray(32, '\x07');
        FileEncryptor encryptor(m_photoKey);
        QByteArray body;
        QByteArrayView rest(m_photo);
        // Every time feed() reports a finished record, its header and record are appended to the
        // body; finish() then yields the final record, if there is one.
        while (encryptor.feed(rest))
            body += encryptor.header() + encryptor.takeRecord();
        if (encryptor.finish())
            body += encryptor.header() + encryptor.takeRecord();
        // The encrypted body is stored as the peer's media, and the returned id is what the frame
        // refers to.
        const QString fileId = f.harness.service().storeMedia(m_peer.id, body, u"кот.jpg"_s, u"image"_s);
        // The file key is wrapped with the key of the peer's chat; the result is dereferenced
        // unchecked, so this helper requires the wrap to succeed.
        const QString wrapped = *awaitTask(f.crypto.encryptAesKey(m_photoKey, f.chatKey(m_peer)));
        // Posted as if the peer sent it, with empty content and a preview in content50. The empty
        // text is what positionOfText(model, QString()) uses to find the photo.
        f.harness.postFrame(m_peer.id, QJsonObject{{u"type"_s, u"private_message"_s},
                                                   {u"receiver_id"_s, f.me.id},
                                                   {u"content"_s, f.encrypt(m_peer, f.me, QString())},
                                                   {u"content50"_s, f.encrypt(m_peer, f.me, u"[Фото]"_s)},
                                                   {u"message_type"_s, u"image"_s},
                                                   {u"file_id"_s, fileId},
                                                   {u"encrypted_key"_s, wrapped},
                                                   {u"temp_id"_s, 1}});
    }

    // Scans the local database rows of this conversation. Callers pass either a server id or a
    // temp id, with -1 when the message has none.
    std::optional<QVariantMap> storedRow(qint64 id)
    {
        for (const QVariantMap &row : awaitTask(LocalDbService::instance()->getMessages(m_peer.id, f.me.id))) {
            if (row.value(u"id"_s).toLongLong() == id)
                return row;
        }
        return std::nullopt;
    }

    // My frames of the types an action sends, in order.
    QStringList actionFrames() const
    {
        // Only the current user's frames of the three action types count, in the order the harness
        // recorded them; all other frames are ignored.
        QStringList types;
        for (const auto &fr : f.harness.frames()) {
            const QString type = fr.frame.value(u"type"_s).toString();
            if (fr.userId == f.me.id &&
                (type == u"edit_message"_s || type == u"delete_message"_s || type == u"private_message"_s))
                types.append(type);
        }
        return types;
    }

    // Returns the first index whose text matches exactly; an empty string finds the peer's photo.
    std::optional<qsizetype> positionOfText(const MessageListModel &model, const QString &text)
    {
        for (qsizetype i = 0; i < model.count(); ++i) {
            if (model.at(i).text() == text)
                return i;
        }
        return std::nullopt;
    }

private slots:
    void initTestCase()
    {
        // Every test depends on the conversation being set up, so the whole case stops here if it
        // fails.
        QVERIFY(f.startConversation());
        QVERIFY(m_picked.isValid());
        // Created once and kept for the whole case, unlike m_peer.
        m_keyless = f.harness.createUser({.firstName = u"Без ключа"_s});
    }

    void init()
    {
        // Each test gets a reset conversation and a new peer with keys, so no earlier row's
        // messages appear in the chat.
        f.resetConversation();
        m_peer = f.harness.createUser({.firstName = u"Анна"_s, .withKeys = true});
    }

    void cleanup()
    {
        // actions() points this hook at a lambda that captures a local variable by reference, so
        // it has to be cleared before that variable goes out of scope.
        ScreenEnvironment::current().openChat = {};
        // The offline rows set an hour-long reconnect delay; these values put the socket back to
        // fast reconnects for the next test.
        SocketService::instance().delays.reconnectDelay = 50ms;
        SocketService::instance().delays.retryBaseDelay = 20ms;
    }

    void cleanupTestCase() { SocketService::instance().disconnect(); }

    void actions_data()
    {
        QTest::addColumn<QString>("action");  // edit, delete, forward
        QTest::addColumn<QString>("message"); // which message of the chat
        QTest::addColumn<QString>("input");   // the dialog's answer, or the forward's target
        // The faults used are "no key", "copy refused" and "offline"; an empty string means no
        // fault.
        QTest::addColumn<QString>("fault");
        // The expected action frames from actionFrames(), in order; an empty list means the action
        // must send nothing.
        QTest::addColumn<QStringList>("frames");
        // An empty snack means no snack bar may be showing afterwards.
        QTest::addColumn<QString>("snack");
        // Compared through messageStatusName, so it holds a status name such as "sent".
        QTest::addColumn<QString>("status"); // of the item a forward to this chat appended

        const QStringList none;
        const QStringList edit{u"edit_message"_s};
        const QStringList del{u"delete_message"_s};
        const QStringList pm{u"private_message"_s};
        const QString noMediaKey = u"Невозможно переслать медиа: у получателя отсутствует публичный ключ шифрования E2EE."_s;

        // For "save:" inputs the new text follows the five-character prefix; "save:long" stands
        // for a 600-character text instead.
        QTest::newRow("edit to 600 characters")
            << u"edit"_s << u"own"_s << u"save:long"_s << QString() << edit << QString() << QString();
        QTest::newRow("edit with blanks only")
            << u"edit"_s << u"own"_s << u"save:   "_s << QString() << none << QString() << QString();
        QTest::newRow("edit, Отмена") << u"edit"_s << u"own"_s << u"cancel"_s << QString() << none << QString()
                                      << QString();
        QTest::newRow("edit, tap outside") << u"edit"_s << u"own"_s << u"dismiss"_s << QString() << none << QString()
                                           << QString();
        // The "unconfirmed" message has only a temp id, so an edit has no message_id to send.
        QTest::newRow("edit without a server id")
            << u"edit"_s << u"unconfirmed"_s << u"save:новое"_s << QString() << none << QString() << QString();
        // The "no key" fault removes the stored private key before the action, and the edit must
        // then send nothing.
        QTest::newRow("edit without a private key")
            << u"edit"_s << u"own"_s << u"save:новое"_s << u"no key"_s << none << QString() << QString();

        QTest::newRow("delete a confirmed message")
            << u"delete"_s << u"own"_s << QString() << QString() << del << QString() << QString();
        QTest::newRow("delete one without a server id")
            << u"delete"_s << u"unconfirmed"_s << QString() << QString() << none << QString() << QString();
        // The upload is held back by 300 ms, so the delete arrives while the file is still being
        // sent.
        QTest::newRow("delete while it uploads: never sent")
            << u"delete"_s << u"uploading"_s << QString() << QString() << none << QString() << QString();
        QTest::newRow("delete while offline: the next socket does not send it")
            << u"delete"_s << u"offline"_s << QString() << QString() << none << QString() << QString();

        QTest::newRow("forward a text to this chat")
            << u"forward"_s << u"theirText"_s << u"same"_s << QString() << pm << QString() << u"sent"_s;
        QTest::newRow("forward a text to another chat, which opens")
            << u"forward"_s << u"theirText"_s << u"boris"_s << QString() << pm << QString() << QString();
        QTest::newRow("forward a photo never downloaded")
            << u"forward"_s << u"theirPhoto"_s << u"boris"_s << QString() << pm << QString() << QString();
        QTest::newRow("forward an own photo: its local copy goes along")
            << u"forward"_s << u"ownPhoto"_s << u"boris"_s << QString() << pm << QString() << QString();
        // Clearing the target's public key still yields a frame, because the forward can obtain
        // the key by the target's username.
        QTest::newRow("forward media to a chat without key: fetched by name")
            << u"forward"_s << u"theirPhoto"_s << u"boris without key"_s << QString() << pm << QString() << QString();
        QTest::newRow("forward media to a user without any key")
            << u"forward"_s << u"theirPhoto"_s << u"keyless"_s << QString() << none << noMediaKey << QString();
        // Here the username belongs to another user, and the forward is refused with the same
        // message as for a target without a key.
        QTest::newRow("forward media: the name answers another user")
            << u"forward"_s << u"theirPhoto"_s << u"impostor"_s << QString() << none << noMediaKey << QString();
        QTest::newRow("forward a text to a user without key")
            << u"forward"_s << u"theirText"_s << u"keyless"_s << QString() << none
            << u"У получателя отсутствует публичный ключ для шифрования текста."_s << QString();
        QTest::newRow("forward media: the service refuses the copy")
            << u"forward"_s << u"theirPhoto"_s << u"boris"_s << u"copy refused"_s << none
            << u"Сервер отказал в копировании файла"_s << QString();
        // The first attempt fails and shows the socket error; once the socket reconnects the item
        // is resent and reaches "sent".
        QTest::newRow("forward to this chat while offline: failed, then sent")
            << u"forward"_s << u"theirText"_s << u"same"_s << u"offline"_s << pm << u"Ошибка отправки через сокет"_s
            << u"sent"_s;
    }
    void actions()
    {
        QFETCH(QString, action);
        QFETCH(QString, message);
        QFETCH(QString, input);
        QFETCH(QString, fault);
        QFETCH(QStringList, frames);
        QFETCH(QString, snack);
        QFETCH(QString, status);

        // The chat: a text from Anna, and Anna's photo when the row needs it.
        f.store(m_peer, f.me, u"текст Анны"_s, nextTime());
        if (message == u"theirPhoto"_s)
            annaSendsPhoto();
        // Waits until the service holds at least the stored text before the chat is opened.
        QTRY_COMPARE(f.harness.service().messagesBetween(m_peer.id, f.me.id).size() >= 1, true);
        auto state = f.openChat(anna());
        MessageListModel &model = *state->model();
        SocketService &socket = SocketService::instance();

        std::optional<MessageModel> m;
        // Own messages go through the real send path; the row waits up to 10 s until the last item
        // carries a server id.
        if (message == u"own"_s || message == u"ownPhoto"_s) {
            if (message == u"ownPhoto"_s) {
                QFile photo(m_picked.filePath(u"моё фото.jpg"_s));
                QVERIFY(photo.open(QIODevice::WriteOnly));
                photo.write(m_photo);
                photo.close();
                state->setAttachment(MessageType::image, photo.fileName(), std::nullopt, std::nullopt);
            } else {
                state->setMessageText(u"моё"_s);
            }
            state->sendMessage();
            QTRY_VERIFY_WITH_TIMEOUT(model.at(model.count() - 1).id().has_value(), 10000);
            m = model.at(model.count() - 1);
        } else if (message == u"unconfirmed"_s) {
            MessageModel::Fields fields;
            fields.tempId = 1234567;
            fields.senderId = f.me.id;
            fields.receiverId = m_peer.id;
            fields.text = u"неподтверждённое"_s;
            fields.createdAt = QDateTime::currentDateTime();
            fields.isMe = true;
            fields.status = MessageStatus::failed;
            m = MessageModel(fields);
            model.append({*m});
            awaitTask(LocalDbService::instance()->insertMessage(*m));
        } else if (message == u"uploading"_s) {
            // The delay and waitForRequest together guarantee the upload has started but not
            // finished when the delete runs.
            f.harness.setDelay(u"/media/v2/upload"_s, 300);
            QFile file(m_picked.filePath(u"большой.bin"_s));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(80000, 'b'));
            file.close();
            state->setAttachment(MessageType::file, file.fileName(), std::nullopt, std::nullopt);
            state->sendMessage();
            QVERIFY(f.harness.waitForRequest(u"POST"_s, u"/media/v2/upload"_s));
            m = model.at(model.count() - 1);
        } else if (message == u"offline"_s) {
            // An hour-long reconnect delay keeps the socket down for the rest of the row, and the
            // short retry base makes the send fail quickly.
            socket.delays.reconnectDelay = std::chrono::hours(1);
            socket.delays.retryBaseDelay = 100ms;
            socket.disconnect();
            state->setMessageText(u"без связи"_s);
            state->sendMessage();
            // Its row is stored before the frame is tried.
            QTRY_COMPARE(model.at(model.count() - 1).status(), MessageStatus::failed);
            m = model.at(model.count() - 1);
        } else if (message == u"theirPhoto"_s) {
            // The photo arrives asynchronously; it must not have a local file, which is what
            // "never downloaded" requires.
            QTRY_VERIFY(positionOfText(model, QString()).has_value());
            m = model.at(*positionOfText(model, QString()));
            QCOMPARE(m->messageType(), MessageType::image);
            QVERIFY(!m->localFile());
        } else {
            m = model.at(*positionOfText(model, u"текст Анны"_s));
        }
        // The delete rows expect one item fewer than this count, and a forward to the same chat
        // expects one more.
        const qsizetype countBefore = model.count();

        if (fault == u"no key"_s)
            f.storage->values.remove(u"private_key"_s);
        // Only the next /media/copy request fails, answered with status 500.
        if (fault == u"copy refused"_s)
            f.harness.failNext(u"/media/copy"_s, 500);
        std::optional<Contact> opened;
        // Records the chat a forward asks to open instead of opening it; cleanup() clears the hook
        // again.
        ScreenEnvironment::current().openChat = [&](const Contact &c) { opened = c; };
        // Clearing records here means that actionFrames() and requests() see only what the action
        // itself causes.
        f.harness.clearRecords();
        // Forward rows wait for exactly one forwardFinished, because showForwardContactPicker is
        // not awaited.
        QSignalSpy forwarded(state->actions(), &MessageActions::forwardFinished);

        if (action == u"edit"_s) {
            // The dialog is answered from inside the signal, so editMessage can complete within
            // awaitTask. A cancel carries text that must not be applied.
            QObject::connect(state->actions(), &MessageActions::editDialogRequested, state->actions(),
                             [&](const QString &current) {
                                 QCOMPARE(current, m->text());
                                 if (input == u"cancel"_s)
                                     state->actions()->answerEdit(false, u"не то"_s);
                                 else if (input == u"dismiss"_s)
                                     state->actions()->dismissEdit();
                                 else
                                     state->actions()->answerEdit(
                                         true, input == u"save:long"_s ? QString(600, u'ё') : input.mid(5));
                             });
            // The edit dialog is answered inside this call by the handler connected just above.
            awaitTask(state->actions()->editMessage(*m));
        } else if (action == u"delete"_s) {
            awaitTask(state->actions()->deleteMessage(*m));
        } else {
            Contact target = boris();
            if (input == u"same"_s)
                target = anna();
            else if (input == u"boris without key"_s)
                target.setPublicKey(std::nullopt);
            else if (input == u"keyless"_s)
                target = ConversationFixture::contactOf(m_keyless, u"Без ключа"_s, false);
            else if (input == u"impostor"_s) {
                // Boris as the list holds him without a key, under a name that is Vera's now.
                Contact::Fields c = boris().fields();
                c.publicKey.reset();
                c.username = f.vera.username;
                target = Contact(c);
            }
            // Replaces the picker with a coroutine that returns the captured target at once,
            // captured by value so it outlives this block.
            state->actions()->pickForwardTarget = [target]() -> QCoro::Task<std::optional<Contact>> {
                co_return target;
            };
            if (fault == u"offline"_s) {
                socket.delays.reconnectDelay = std::chrono::hours(1);
                socket.delays.retryBaseDelay = 100ms;
                socket.disconnect();
            }
            state->actions()->showForwardContactPicker(*m);
            QTRY_COMPARE_WITH_TIMEOUT(forwarded.size(), 1, 10000);
        }

        // --- what came of it ---
        SnackBarQueue *bar = SnackBarQueue::instance();
        if (snack.isEmpty()) {
            // The snack bar's text is printed on failure, which shows which unexpected message
            // appeared.
            QVERIFY2(!bar->showing(), qPrintable(bar->text()));
        } else {
            // Every expected snack is an error shown for 4000 ms and not floating.
            QCOMPARE(bar->text(), snack);
            QVERIFY(bar->isError());
            QCOMPARE(bar->displayMs(), 4000);
            QVERIFY(!bar->floating());
        }

        if (action == u"edit"_s) {
            // Waiting 50 ms gives any late frame time to arrive before the absence of frames is
            // checked.
            QTest::qWait(50);
            QCOMPARE(actionFrames(), frames);
            // The message under test was the last item, both for own sends and for the
            // hand-appended unconfirmed one.
            const MessageModel now = model.at(model.count() - 1);
            if (frames.isEmpty()) {
                QCOMPARE(now.text(), m->text());
                QCOMPARE(now.editedAt(), std::nullopt);
                return;
            }
            // For a 600-character text, content carries all 600 characters and content50 the first
            // 500, as the checks below show.
            const QString longText(600, u'ё');
            QCOMPARE(now.text(), longText);
            QVERIFY(now.editedAt());
            const auto sent = f.sent(u"edit_message"_s).first();
            // The edit frame's keys must appear in exactly this order.
            QCOMPARE(ConversationFixture::keysInOrder(sent.text),
                     (QStringList{u"type"_s, u"message_id"_s, u"content"_s, u"content50"_s}));
            QCOMPARE(sent.frame.value(u"message_id"_s).toInteger(), *m->id());
            QCOMPARE(f.decrypt(m_peer, sent.frame.value(u"content"_s).toString()), longText);
            QCOMPARE(f.decrypt(m_peer, sent.frame.value(u"content50"_s).toString()), longText.left(500));
            // The service took the edit.
            QTRY_COMPARE(f.decrypt(m_peer, f.harness.service().message(*m->id())->content), longText);
            return;
        }

        if (action == u"delete"_s) {
            // Neither the server id nor the temp id may remain in the list; value_or(-1) covers
            // messages that lack one of them.
            QVERIFY(!(m->id() && model.containsId(*m->id())));
            QVERIFY(!ConversationFixture::byTempId(model, m->tempId().value_or(-1)));
            if (message == u"offline"_s) {
                // After reconnecting, 300 ms gives a queued send time to go out; none may, and the
                // service must hold nothing from the current user.
                awaitTask(socket.connect(&f.api));
                socket.delays.reconnectDelay = 50ms;
                // Withdrawn before any socket took it: the new socket carries nothing of it.
                QTest::qWait(300);
                QCOMPARE(actionFrames(), frames);
                const auto held = f.harness.service().messagesBetween(f.me.id, m_peer.id);
                QVERIFY(std::none_of(held.cbegin(), held.cend(),
                                     [&](const devservice::StoredMessage &s) { return s.senderId == f.me.id; }));
                QCOMPARE(model.count(), countBefore - 1);
            } else {
                // For the uploading row, 500 ms outlasts the 300 ms upload delay, so a send after
                // the upload would already show up here.
                QTest::qWait(message == u"uploading"_s ? 500 : 50);
                QCOMPARE(actionFrames(), frames);
            }
            QCOMPARE(model.count(), countBefore - 1);
            // The local row is checked by both the server id and the temp id.
            QVERIFY(!storedRow(m->id().value_or(-1)).has_value());
            QVERIFY(!storedRow(m->tempId().value_or(-1)).has_value());
            // Only a confirmed message exists on the service, so only it is expected to disappear
            // there.
            if (message == u"own"_s)
                QTRY_VERIFY(!f.harness.service().message(*m->id()));
            return;
        }

        // forward
        if (fault == u"offline"_s) {
            // The forwarded item is the last one and first shows failed; reconnecting then allows
            // the resend that the frame check awaits.
            const std::optional<qsizetype> at = model.positionOfTempId(*model.at(model.count() - 1).tempId());
            QCOMPARE(model.at(*at).status(), MessageStatus::failed);
            awaitTask(socket.connect(&f.api));
            socket.delays.reconnectDelay = 50ms;
        }
        QTRY_COMPARE_WITH_TIMEOUT(actionFrames(), frames, 10000);
        const bool same = input == u"same"_s;
        // Only a forward into the open chat adds an item; a forward elsewhere leaves this list
        // unchanged.
        QCOMPARE(model.count(), countBefore + (same ? 1 : 0));
        if (same) {
            const MessageModel item = model.at(model.count() - 1);
            QCOMPARE(item.text(), m->text());
            QVERIFY(item.isMe());
            // Polled, because the status changes to "sent" only after the service confirms.
            QTRY_COMPARE(messageStatusName(model.at(model.count() - 1).status()), status);
            // A forward into the chat that is already open must not ask to open a chat.
            QCOMPARE(opened, std::nullopt);
        }
        if (frames.isEmpty())
            return;
        const auto sent = f.sent(u"private_message"_s).first();
        // Whether the source carries a file id decides whether file_id and encrypted_key must
        // follow the other keys.
        const bool media = m->fileId().has_value();
        QStringList keys{u"type"_s, u"receiver_id"_s, u"message_type"_s, u"content"_s, u"temp_id"_s};
        if (media)
            keys += QStringList{u"file_id"_s, u"encrypted_key"_s};
        QCOMPARE(ConversationFixture::keysInOrder(sent.text), keys);
        const ServiceHarness::TestUser &to = same ? m_peer : f.boris;
        QCOMPARE(sent.frame.value(u"receiver_id"_s).toInteger(), to.id);
        QCOMPARE(f.decrypt(to, sent.frame.value(u"content"_s).toString()), m->text());
        if (!same) {
            // Every other-chat forward, including the keyless-contact row, opens the chat with
            // boris's id.
            QTRY_VERIFY(opened.has_value());
            QCOMPARE(opened->id(), qint64(f.boris.id));
        }
        if (!media)
            return;
        const QString newFileId = sent.frame.value(u"file_id"_s).toString();
        // The service's copy has a new id, and exactly one copy request is made.
        QVERIFY(newFileId != *m->fileId());
        QCOMPARE(f.harness.requests(u"POST"_s, u"/media/copy"_s).size(), 1);
        // The file key, wrapped anew for the target's chat.
        const std::optional<QByteArray> fileKey =
            awaitTask(f.crypto.decryptAesKey(sent.frame.value(u"encrypted_key"_s).toString(), f.chatKey(to)));
        QVERIFY(fileKey);
        const std::optional<QByteArray> original =
            awaitTask(f.crypto.decryptAesKey(*m->encryptedKey(), f.chatKey(m_peer)));
        QCOMPARE(*fileKey, *original);
        // The decrypted local copy, named "dec_" plus the new id, exists only when the source had
        // a local file, and its size is then also recorded in preferences.
        const QString copy = f.documents.filePath(u"dec_"_s + newFileId);
        QCOMPARE(QFileInfo::exists(copy), m->localFile().has_value());
        if (m->localFile()) {
            QCOMPARE(QFileInfo(copy).size(), qint64(m_photo.size()));
            QCOMPARE(Preferences::instance()->getInt(u"valid_dec_size_"_s + newFileId), std::optional<qint64>(m_photo.size()));
        }
    }

    // A forward to another chat opens that chat in the main window, as if chosen from its list.
    void forwardOpensTheTargetInTheMainWindow()
    {
        f.store(m_peer, f.me, u"для Бориса"_s, nextTime());
        // The contacts window needs the loaded list in order to select contacts by id.
        awaitTask(f.provider->loadContacts(false));
        ContactsScreenState window;
        window.setWindowSize(1400, 900);
        window.selectContactById(m_peer.id);
        auto state = f.openChat(anna());
        // Waits for the single stored message before forwarding it.
        QTRY_COMPARE(state->model()->count(), 1);
        const Contact target = boris();
        state->actions()->pickForwardTarget = [target]() -> QCoro::Task<std::optional<Contact>> { co_return target; };
        awaitTask(state->actions()->showForwardContactPicker(state->model()->at(0)));
        QTRY_COMPARE(window.property("selectedContactId").toLongLong(), qint64(f.boris.id));
        QCOMPARE(f.activeChat, std::optional<qint64>(f.boris.id));
    }

    // A media forward unwraps the file key with the key of the chat it began in, though the view
    // shows another chat by the time the service has copied the file.
    void forwardedKeyIsTheSourceChats()
    {
        f.store(m_peer, f.me, u"текст Анны"_s, nextTime());
        annaSendsPhoto();
        auto state = f.openChat(anna());
        MessageListModel &model = *state->model();
        QTRY_VERIFY(positionOfText(model, QString()).has_value());
        const MessageModel photo = model.at(*positionOfText(model, QString()));
        f.harness.clearRecords();
        // The copy's answer is held, so the shown chat can be changed while the forward is still
        // waiting for it.
        f.harness.holdAnswers(u"/media/copy"_s);
        const Contact target = boris();
        state->actions()->pickForwardTarget = [target]() -> QCoro::Task<std::optional<Contact>> { co_return target; };
        // Not awaited, because the test must act while the copy request is held.
        state->actions()->showForwardContactPicker(photo);
        QVERIFY(f.harness.waitForHeld(u"/media/copy"_s));
        // The view now shows a third chat; the forward must still use the source chat's key and
        // the chosen target.
        state->setContact(ConversationFixture::contactOf(f.vera, u"Вера"_s));
        f.harness.releaseAnswers(u"/media/copy"_s);

        QTRY_COMPARE_WITH_TIMEOUT(f.sent(u"private_message"_s).size(), 1, 10000);
        const auto sent = f.sent(u"private_message"_s).first();
        QCOMPARE(sent.frame.value(u"receiver_id"_s).toInteger(), f.boris.id);
        const std::optional<QByteArray> fileKey =
            awaitTask(f.crypto.decryptAesKey(sent.frame.value(u"encrypted_key"_s).toString(), f.chatKey(f.boris)));
        QCOMPARE(fileKey, std::optional<QByteArray>(m_photoKey));
        QVERIFY(!SnackBarQueue::instance()->showing());
    }

    // A file id the service gives that is not a plain name never becomes a path.
    void fileIdsThatAreNoNames_data()
    {
        QTest::addColumn<QString>("fileId");
        QTest::newRow("separator") << u"../../.bashrc"_s;
        QTest::newRow("dot dot") << u".."_s;
        QTest::newRow("backslash") << u"a\\b"_s;
    }
    void fileIdsThatAreNoNames()
    {
        QFETCH(QString, fileId);
        // For each invalid id, no path, copy or remembered size may be produced, and no preference
        // key may be written.
        QVERIFY(!LocalCopies::isPlainFileId(fileId));
        QCOMPARE(LocalCopies::copyPath(fileId), std::nullopt);
        QCOMPARE(awaitTask(LocalCopies::copyTo(m_picked.filePath(u"x"_s), fileId, u"copy: "_s)), std::nullopt);
        LocalCopies::rememberSize(fileId, 10);
        QVERIFY(!Preferences::instance()->containsKey(u"valid_dec_size_"_s + fileId));
        // A control case: an id made of letters, digits and a dash is accepted.
        QVERIFY(LocalCopies::isPlainFileId(u"f3a9c2e1-77"_s));
    }
};

// Runs without a GUI; the moc include is needed because the Q_OBJECT class is declared in this
// .cpp file.
QTEST_GUILESS_MAIN(TstMessageActions)
#include "tst_message_actions.moc"
