#include "deferred_storage.h"
#include "fake_notification_server.h"
#include "fake_root_stack.h"
#include "main_window_fixture.h"
#include "service_test_client.h"

#include "app/app_globals.h"
#include "app/navigator.h"
#include "app/notification_launch.h"
#include "core/notification_payload.h"
#include "data/datasources/ws_client.h"
#include "domain/services/api_service.h"
#include "logic/outbox.h"
#include "presentation/screens/contacts_screen_state.h"
#include "platform/desktop_notifications.h"
#include "presentation/widgets/chat_notifications.h"

#include <QDBusConnection>
#include <QScopeGuard>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The main window's handling of real-time frames: the service sends them over the real socket,
// the state changes the chat list and shows notifications.
class TstContactsEvents : public QObject
{
    Q_OBJECT

    MainWindowFixture f;
    ApiService m_api;
    std::unique_ptr<ContactsScreenState> m_state;
    QDateTime m_clock = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);

    QDateTime nextTime()
    {
        m_clock = m_clock.addSecs(60);
        return m_clock;
    }

    // A message as the other user's client sends it; the service relays it to me.
    void sendToMe(const ServiceHarness::TestUser &from, const QString &text,
                  const QString &type = u"text"_s)
    {
        f.harness.postFrame(from.id, QJsonObject{{u"type"_s, u"private_message"_s},
                                                 {u"receiver_id"_s, f.me.id},
                                                 {u"content"_s, f.encrypt(from, f.me, text)},
                                                 {u"content50"_s, f.encrypt(from, f.me, text)},
                                                 {u"message_type"_s, type},
                                                 {u"temp_id"_s, QDateTime::currentMSecsSinceEpoch()}});
    }

    void sendFromMe(const ServiceHarness::TestUser &to, const QString &text)
    {
        f.harness.postFrame(f.me.id, QJsonObject{{u"type"_s, u"private_message"_s},
                                                 {u"receiver_id"_s, to.id},
                                                 {u"content"_s, f.encrypt(f.me, to, text)},
                                                 {u"content50"_s, f.encrypt(f.me, to, text)},
                                                 {u"message_type"_s, u"text"_s},
                                                 {u"temp_id"_s, QDateTime::currentMSecsSinceEpoch()}});
    }

    qint64 newestId(const ServiceHarness::TestUser &a, const ServiceHarness::TestUser &b)
    {
        return f.harness.service().messagesBetween(a.id, b.id).last().id;
    }

    // A message from Anna, then the list loaded again so that its entry carries that message's id
    // (an incoming message's entry takes the user's profile ids).
    qint64 annasNewestInTheList(const QString &text)
    {
        sendToMe(f.anna, text);
        if (!QTest::qWaitFor([&] { return preview(f.anna.id) == text; }))
            return -1;
        awaitTask(f.provider->loadContacts());
        const qint64 id = newestId(f.anna, f.me);
        return f.find(f.anna.id)->lastMessageId() == id ? id : -1;
    }

    QString preview(qint64 id) const
    {
        const Contact *c = f.find(id);
        return c && c->lastMessage() ? *c->lastMessage() : QString();
    }

private slots:
    void initTestCase()
    {
        // Made first: the navigator installs the shell's environment, the fixture then its own.
        Navigator::instance();
        QVERIFY(f.start());
        f.store(f.vera, f.me, u"Привет от Веры"_s, nextTime());
        f.store(f.me, f.boris, u"Привет, Борис"_s, nextTime());
        f.store(f.anna, f.me, u"Привет от Анны"_s, nextTime());
        f.reset();
        SocketService::instance().delays.reconnectDelay = 50ms;
        awaitTask(SocketService::instance().connect(&m_api));
        QVERIFY(f.harness.waitForSockets(f.me.id));
    }

    void init()
    {
        f.reset();
        awaitTask(f.provider->loadContacts());
        QVERIFY(f.find(f.anna.id) && f.find(f.boris.id) && f.find(f.vera.id));
        m_state = std::make_unique<ContactsScreenState>();
        m_state->setWindowSize(1400, 900);
        f.harness.clearRecords();
    }

    void cleanup() { m_state.reset(); }

    void incomingMessageNotifiesAndCounts()
    {
        const qint64 before = f.find(f.anna.id)->unreadCount();
        sendToMe(f.anna, u"Как дела?"_s);
        QTRY_COMPARE(preview(f.anna.id), u"Как дела?"_s);
        const Contact *anna = f.find(f.anna.id);
        QVERIFY(anna->isLastMsgDecrypted());
        // The service's count: every unread message from Anna.
        QCOMPARE(anna->unreadCount(), before + 1);
        QCOMPARE(f.provider->contacts().first().id(), f.anna.id);

        QCOMPARE(f.shown.size(), 1);
        QCOMPARE(f.shown[0].title, u"Анна Петрова"_s);
        QCOMPARE(f.shown[0].body, u"Как дела?"_s);
        const auto payload = NotificationPayload::decodeObject(f.shown[0].payload);
        QVERIFY(payload);
        QCOMPARE(payload->keys(), (QStringList{u"sender_id"_s, u"timestamp"_s, u"type"_s}));
        QCOMPARE(payload->value(u"type"_s).toString(), u"enc_message"_s);
        QCOMPARE(payload->value(u"sender_id"_s).toInteger(), f.anna.id);
        QVERIFY(f.shown[0].payload.startsWith(u"{\"type\":\"enc_message\",\"sender_id\":"_s));
        // Shown under the message's id.
        QCOMPARE(qint64(f.shown[0].id), newestId(f.anna, f.me));
    }

    // An attachment without a caption: its type names it in the list and the notification; a
    // caption still wins.
    void incomingAttachmentIsNamedByItsType_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("shown");
        QTest::newRow("photo") << u"image"_s << QString() << u"[Фото]"_s;
        QTest::newRow("video") << u"video"_s << QString() << u"[Видео]"_s;
        QTest::newRow("file") << u"file"_s << u"  "_s << u"[Файл]"_s;
        QTest::newRow("voice note") << u"voice_note"_s << QString() << u"[Голосовое]"_s;
        QTest::newRow("video note") << u"video_note"_s << QString() << u"[Кружок]"_s;
        QTest::newRow("photo with a caption") << u"image"_s << u"Смотри"_s << u"Смотри"_s;
    }
    void incomingAttachmentIsNamedByItsType()
    {
        QFETCH(QString, type);
        QFETCH(QString, caption);
        QFETCH(QString, shown);
        sendToMe(f.anna, caption, type);
        QTRY_COMPARE(f.shown.size(), 1);
        QCOMPARE(f.shown[0].body, shown);
        QTRY_COMPARE(preview(f.anna.id), shown);
        QVERIFY(f.find(f.anna.id)->isLastMsgDecrypted());
    }

    void openChatShowsNoNotification()
    {
        m_state->selection().selectContact(*f.find(f.anna.id));
        const Contact annaBefore = *f.find(f.anna.id);
        sendToMe(f.anna, u"в открытом чате"_s);
        sendToMe(f.boris, u"а это Борису"_s);
        QTRY_COMPARE(preview(f.boris.id), u"а это Борису"_s);
        QCOMPARE(f.shown.size(), 1);
        QCOMPARE(f.shown[0].title, u"Борис"_s);
        QCOMPARE(f.find(f.anna.id)->fields(), annaBefore.fields());
    }

    // Two messages close together: the second counts from the entry the first left, so the
    // chat's first unread stays the first message.
    void closeMessagesKeepTheFirstUnread()
    {
        const auto gleb = f.harness.createUser({.firstName = u"Глеб"_s, .withKeys = true});
        f.store(f.me, gleb, u"начало"_s, nextTime());
        awaitTask(f.provider->loadContacts());
        QCOMPARE(f.find(gleb.id)->unreadCount(), 0);
        sendToMe(gleb, u"один"_s);
        sendToMe(gleb, u"два"_s);
        QTRY_COMPARE(f.shown.size(), 2);
        QTRY_COMPARE(preview(gleb.id), u"два"_s);
        const auto messages = f.harness.service().messagesBetween(gleb.id, f.me.id);
        QCOMPARE(f.find(gleb.id)->unreadCount(), 2);
        QCOMPARE(f.find(gleb.id)->firstUnreadMessageId(), messages[messages.size() - 2].id);
    }

    // Two frames of a user the list does not have: one fetch for the entry, one entry.
    void newUserIsFetchedOnce()
    {
        const auto dmitri = f.harness.createUser({.firstName = u"Дмитрий"_s, .withKeys = true});
        sendToMe(dmitri, u"первое"_s);
        sendToMe(dmitri, u"второе"_s);
        QTRY_COMPARE(preview(dmitri.id), u"второе"_s);
        QTRY_COMPARE(f.shown.size(), 2);
        int entries = 0;
        for (const Contact &c : f.provider->contacts())
            entries += c.id() == dmitri.id ? 1 : 0;
        QCOMPARE(entries, 1);
        // The entry's fetch once, and each frame's own update.
        QCOMPARE(f.userFetches(dmitri), 3);
        QCOMPARE(f.find(dmitri.id)->unreadCount(), 2);
    }

    void openingAChatCancelsItsNotifications()
    {
        sendToMe(f.vera, u"раз"_s);
        sendToMe(f.vera, u"два"_s);
        QTRY_COMPARE(f.shown.size(), 2);
        QTRY_COMPARE(preview(f.vera.id), u"два"_s);
        const QList<qint64> ids{f.shown[0].id, f.shown[1].id};
        QCOMPARE(ChatNotifications::shownFor(f.vera.id), ids);
        m_state->selection().selectContact(*f.find(f.vera.id));
        QCOMPARE(f.cancelled, ids);
        QVERIFY(ChatNotifications::shownFor(f.vera.id).isEmpty());
    }

    void failingNotificationStillUpdatesTheList()
    {
        f.notificationsFail = true;
        sendToMe(f.boris, u"без уведомления"_s);
        QTRY_COMPARE(preview(f.boris.id), u"без уведомления"_s);
    }

    void readMarksLowerTheCount()
    {
        sendToMe(f.anna, u"прочти меня"_s);
        QTRY_COMPARE(preview(f.anna.id), u"прочти меня"_s);
        const Contact *anna = f.find(f.anna.id);
        QVERIFY(anna->unreadCount() > 0);
        const qint64 newest = *anna->lastMessageId();
        f.harness.postFrame(f.me.id, {{u"type"_s, u"read_receipt"_s}, {u"message_id"_s, newest}});
        // The frame carries the service's own count of what is left unread.
        const auto unreadLeft = [this] {
            qint64 n = 0;
            for (const auto &m : f.harness.service().messagesBetween(f.anna.id, f.me.id))
                n += m.senderId == f.anna.id && !m.readAt.isValid() ? 1 : 0;
            return n;
        };
        QTRY_COMPARE(f.find(f.anna.id)->unreadCount(), unreadLeft());

        f.harness.postFrame(f.me.id, {{u"type"_s, u"read_all_chat"_s}, {u"contact_id"_s, f.anna.id}});
        QTRY_COMPARE(f.find(f.anna.id)->unreadCount(), 0);
    }

    // A null "unread_count" counts as absent: the entry counts for itself.
    void nullUnreadCountCountsAsAbsent()
    {
        const qint64 before = f.find(f.boris.id)->unreadCount();
        awaitTask(m_state->events().handleIncomingMessage({{u"type"_s, u"private_message"_s},
                                                  {u"id"_s, 987654},
                                                  {u"sender_id"_s, f.boris.id},
                                                  {u"receiver_id"_s, f.me.id},
                                                  {u"content"_s, f.encrypt(f.boris, f.me, u"без счёта"_s)},
                                                  {u"timestamp"_s, u"2026-03-01T10:00:00"_s},
                                                  {u"unread_count"_s, QJsonValue::Null}}));
        QCOMPARE(preview(f.boris.id), u"без счёта"_s);
        QCOMPARE(f.find(f.boris.id)->unreadCount(), before + 1);
        awaitTask(m_state->events().handleIncomingMessage({{u"type"_s, u"message_read"_s},
                                                  {u"sender_id"_s, f.boris.id},
                                                  {u"receiver_id"_s, f.me.id},
                                                  {u"unread_count"_s, QJsonValue::Null}}));
        QCOMPARE(f.find(f.boris.id)->unreadCount(), before);
    }

    void ownSentMessageUpdatesPreviewAndOpenChat()
    {
        m_state->selection().selectContact(*f.find(f.boris.id));
        const qint64 unread = f.find(f.boris.id)->unreadCount();
        sendFromMe(f.boris, u"с другого устройства"_s);
        QTRY_COMPARE(preview(f.boris.id), u"с другого устройства"_s);
        const Contact *boris = f.find(f.boris.id);
        QVERIFY(boris->isLastMsgDecrypted());
        QCOMPARE(boris->unreadCount(), unread);
        QCOMPARE(m_state->selection().selectedContact()->lastMessage(), boris->lastMessage());
        QCOMPARE(m_state->selection().selectedContact()->lastMessageId(), boris->lastMessageId());
        QVERIFY(f.shown.isEmpty());
    }

    // A confirmation the list cannot take is dropped: it never changes or removes the chat.
    void malformedSentConfirmationsKeepTheEntry_data()
    {
        QTest::addColumn<QJsonObject>("frame");
        const QString content = f.encrypt(f.me, f.anna, u"ответ"_s);
        QTest::newRow("timestamp not text")
            << QJsonObject{{u"type"_s, u"message_sent"_s}, {u"receiver_id"_s, f.anna.id},
                           {u"server_id"_s, 777777}, {u"content"_s, content}, {u"timestamp"_s, 1700000000}};
        QTest::newRow("nothing but the receiver")
            << QJsonObject{{u"type"_s, u"message_sent"_s}, {u"receiver_id"_s, f.anna.id}};
    }

    void malformedSentConfirmationsKeepTheEntry()
    {
        QFETCH(QJsonObject, frame);
        const Contact before = *f.find(f.anna.id);
        awaitTask(m_state->events().handleIncomingMessage(frame));
        QVERIFY(f.find(f.anna.id));
        QCOMPARE(f.find(f.anna.id)->fields(), before.fields());
    }

    void deletionOfTheNewestRefreshesThePreview()
    {
        sendFromMe(f.vera, u"удалю это"_s);
        QTRY_COMPARE(preview(f.vera.id), u"удалю это"_s);
        const qint64 id = *f.find(f.vera.id)->lastMessageId();
        f.harness.postFrame(f.me.id, {{u"type"_s, u"delete_message"_s}, {u"message_id"_s, id}});
        QTRY_VERIFY(f.find(f.vera.id)->lastMessageId() != id);
        QVERIFY(preview(f.vera.id) != u"удалю это"_s);
    }

    void chatDeletedRemovesTheEntryAndClosesIt()
    {
        m_state->selection().selectContact(*f.find(f.vera.id));
        f.harness.sendChatDeleted(f.me.id, f.vera.id);
        QTRY_VERIFY(!f.find(f.vera.id));
        QTRY_VERIFY(!m_state->selection().selectedContact());
        QCOMPARE(f.activeChat, std::nullopt);
    }

    // A deletion of a chat the list does not hold (a repeated frame, say) never brings it in.
    void chatDeletedForAnAbsentChatAddsNothing()
    {
        const qint64 count = f.provider->contacts().size();
        const auto stranger = f.harness.createUser({.firstName = u"Чужой"_s, .withKeys = true});
        awaitTask(m_state->events().handleIncomingMessage(
            {{u"type"_s, u"chat_deleted"_s}, {u"contact_id"_s, stranger.id}}));
        QVERIFY(!f.find(stranger.id));
        QCOMPARE(f.provider->contacts().size(), count);
        QCOMPARE(f.userFetches(stranger), 0);
    }

    void userUpdatedRefetchesAndReloadsLocalNames()
    {
        Preferences::instance()->setString(u"firstname_%1"_s.arg(f.anna.id), u"Сестра"_s);
        f.harness.sendUserUpdated(f.me.id, f.anna.id);
        QTRY_COMPARE(m_state->chatList().localNames().value(f.anna.id), u"Сестра"_s);
        QCOMPARE(f.userFetches(f.anna), 1);
        Preferences::instance()->remove(u"firstname_%1"_s.arg(f.anna.id));
    }

    // Anna makes new keys on another device: her next message reads in the notification and the
    // list, and so does the list loaded again. Her old keys are hers again at the end.
    void messagesAfterThePeersNewKeys()
    {
        TestHttp http(f.harness.baseUrl());
        const QString annasToken = f.harness.signIn(f.anna).accessToken;
        const auto setKeys = [&](const QString &publicKey) {
            return http.postJson(u"/auth/setup-account"_s,
                                 {{u"first_name"_s, u"Анна"_s}, {u"last_name"_s, u"Петрова"_s},
                                  {u"public_key"_s, publicKey}, {u"encrypted_private_key"_s, u"backup"_s}},
                                 annasToken).status;
        };
        const ServiceHarness::TestUser old = f.anna;
        const auto restore = qScopeGuard([&] {
            f.anna = old;
            setKeys(old.publicKey);
            QTRY_COMPARE(f.find(old.id)->publicKey(), std::optional(old.publicKey));
        });
        sendToMe(f.anna, u"до"_s);
        QTRY_COMPARE(preview(f.anna.id), u"до"_s);

        const ServiceHarness::KeyPair keys = ServiceHarness::generateKeyPair();
        QCOMPARE(setKeys(keys.publicKey), 200);
        QTRY_COMPARE(f.find(f.anna.id)->publicKey(), std::optional(keys.publicKey));
        f.anna.publicKey = keys.publicKey;
        f.anna.privateKey = keys.privateKey;
        f.shown.clear();
        sendToMe(f.anna, u"после"_s);
        QTRY_COMPARE(f.shown.size(), 1);
        QCOMPARE(f.shown[0].body, u"после"_s);
        QTRY_COMPARE(preview(f.anna.id), u"после"_s);
        QVERIFY(f.find(f.anna.id)->isLastMsgDecrypted());
        awaitTask(f.provider->loadContacts());
        QCOMPARE(preview(f.anna.id), u"после"_s);
    }

    // What changed while the socket was down reaches the list once a socket is back: here a
    // message from Vera that another device of mine took (no frame brings it to this one). Its
    // preview, the unread count and the chat's place come from the service again.
    void listIsLoadedAgainWhenTheSocketComesBack()
    {
        QVERIFY(f.provider->contacts().first().id() != f.vera.id);
        const qint64 unread = f.find(f.vera.id)->unreadCount();
        QSignalSpy opened(&SocketService::instance(), &SocketService::channelOpened);
        f.harness.dropSockets(f.me.id);
        devservice::StoredMessage m;
        m.senderId = f.vera.id;
        m.receiverId = f.me.id;
        m.content = f.encrypt(f.vera, f.me, u"Пока связи не было"_s);
        m.content50 = m.content;
        m.timestamp = QDateTime::currentDateTimeUtc();
        m.deliveredAt = m.timestamp;
        f.harness.service().insertMessage(m);

        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(preview(f.vera.id), u"Пока связи не было"_s, 10000);
        QCOMPARE(f.find(f.vera.id)->unreadCount(), unread + 1);
        QCOMPARE(f.provider->contacts().first().id(), f.vera.id);
    }

    void presenceFollowsAndRefreshesTheOpenChat()
    {
        m_state->selection().selectContact(*f.find(f.boris.id));
        f.harness.pushFrame(f.me.id, {{u"type"_s, u"user_online"_s}, {u"user_id"_s, f.boris.id}});
        QTRY_VERIFY(f.find(f.boris.id)->isOnline());
        QTRY_VERIFY(m_state->selection().selectedContact()->isOnline());
        f.harness.pushFrame(f.me.id,
                            {{u"type"_s, u"user_offline"_s}, {u"user_id"_s, QString::number(f.boris.id)}});
        QTRY_VERIFY(!f.find(f.boris.id)->isOnline());
        QTRY_VERIFY(!m_state->selection().selectedContact()->isOnline());
    }

    void editOfTheNewestShowsTheNewText()
    {
        const qint64 id = annasNewestInTheList(u"опечтка"_s);
        QVERIFY(id > 0);
        const QString fixed = f.encrypt(f.anna, f.me, u"опечатка"_s);
        f.harness.postFrame(f.anna.id, {{u"type"_s, u"edit_message"_s},
                                        {u"message_id"_s, id},
                                        {u"content"_s, fixed},
                                        {u"content50"_s, fixed}});
        QTRY_COMPARE(preview(f.anna.id), u"опечатка (изменено)"_s);
    }

    // The service echoes an own edit with the signed-in user as "sender_id": the chat is the
    // receiver's, and no entry is made for the signed-in user.
    void ownEditChangesThePartnersEntry()
    {
        sendFromMe(f.boris, u"моя опечтка"_s);
        QTRY_COMPARE(preview(f.boris.id), u"моя опечтка"_s);
        const qint64 id = *f.find(f.boris.id)->lastMessageId();
        const QString fixed = f.encrypt(f.me, f.boris, u"моя опечатка"_s);
        f.harness.postFrame(f.me.id, {{u"type"_s, u"edit_message"_s},
                                      {u"message_id"_s, id},
                                      {u"content"_s, fixed},
                                      {u"content50"_s, fixed}});
        QTRY_COMPARE(preview(f.boris.id), u"моя опечатка (изменено)"_s);
        QVERIFY(!f.find(f.me.id));
        QCOMPARE(f.userFetches(f.me), 0);
    }

    // A newer message that lands while an edit of the newest one is decrypted stays the preview.
    void editDoesNotBringBackTheMessageItFollowed()
    {
        const qint64 id = annasNewestInTheList(u"опечтка"_s);
        QVERIFY(id > 0);
        const QJsonObject edit{{u"type"_s, u"message_edited"_s},
                               {u"message_id"_s, id},
                               {u"sender_id"_s, f.anna.id},
                               {u"content"_s, f.encrypt(f.anna, f.me, u"опечатка"_s)}};
        // Storage answering on a later turn: the edit waits for the private key meanwhile.
        auto deferred = std::make_shared<DeferredProtectedStorage>();
        deferred->values = f.storage->values;
        ProtectedStorage::setInstance(deferred);
        const auto restore = qScopeGuard([this] { ProtectedStorage::setInstance(f.storage); });
        QCoro::Task<void> editing = m_state->events().handleIncomingMessage(edit);
        awaitTask(f.provider->updateContactLastMessage(f.anna.id, u"новое"_s, id + 1000,
                                                      QDateTime::currentDateTime(), false, true));
        awaitTask(std::move(editing));
        QCOMPARE(preview(f.anna.id), u"новое"_s);
        QCOMPARE(f.find(f.anna.id)->lastMessageId(), id + 1000);
    }

    // The entry of an incoming message carries that message's id: its deletion or edit by the
    // sender changes the preview at once.
    void incomingNewestFollowsItsDeletionAndEdit_data()
    {
        QTest::addColumn<bool>("edited");
        QTest::newRow("deleted") << false;
        QTest::newRow("edited") << true;
    }

    void incomingNewestFollowsItsDeletionAndEdit()
    {
        QFETCH(bool, edited);
        sendToMe(f.anna, u"раньше"_s);
        QTRY_COMPARE(preview(f.anna.id), u"раньше"_s);
        sendToMe(f.anna, u"последнее"_s);
        QTRY_COMPARE(preview(f.anna.id), u"последнее"_s);
        const qint64 id = newestId(f.anna, f.me);
        QCOMPARE(f.find(f.anna.id)->lastMessageId(), std::optional<qint64>(id));
        if (edited) {
            const QString text = f.encrypt(f.anna, f.me, u"исправлено"_s);
            f.harness.postFrame(f.anna.id, {{u"type"_s, u"edit_message"_s},
                                            {u"message_id"_s, id},
                                            {u"content"_s, text},
                                            {u"content50"_s, text}});
            QTRY_COMPARE(preview(f.anna.id), u"исправлено (изменено)"_s);
        } else {
            f.harness.postFrame(f.anna.id, {{u"type"_s, u"delete_message"_s}, {u"message_id"_s, id}});
            QTRY_COMPARE(preview(f.anna.id), u"раньше"_s);
        }
    }

    // Whenever the conversation view goes away without closing the chat itself, the chat is no
    // longer the open one: the next message of its user counts and notifies again.
    void leavingTheChatEndsTheOpenChat_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("grows to wide on the settings tab") << u"layout"_s;
        QTest::newRow("wide layout leaves the chats tab") << u"tab"_s;
        QTest::newRow("window closed") << u"window"_s;
        QTest::newRow("tap on a chat not in the list") << u"tap"_s;
    }

    void leavingTheChatEndsTheOpenChat()
    {
        QFETCH(QString, how);
        // The open-chat id as the shell keeps it, and a root navigator for the tap.
        ScreenEnvironment &env = ScreenEnvironment::current();
        env.activeChatId = [] { return AppGlobals::instance()->activeChatId(); };
        env.setActiveChatId = [](std::optional<qint64> id) { AppGlobals::instance()->setActiveChatId(id); };
        AppGlobals::instance()->setActiveChatId(std::nullopt);
        const auto restore = qScopeGuard([this] {
            AppGlobals::instance()->setActiveChatId(std::nullopt);
            f.installEnvironment();
        });
        const auto reopen = [this] {
            m_state = std::make_unique<ContactsScreenState>();
            m_state->setWindowSize(1400, 900);
        };

        ServiceHarness::TestUser peer = f.vera;
        if (how == u"tap") {
            peer = f.harness.createUser({.firstName = u"Глеб"_s, .withKeys = true});
            FakeRootStack stack;
            QVERIFY(Navigator::instance()->push(u"/contacts"_s));
            NotificationLaunch::onSelectNotification(NotificationPayload::encode(peer.id, u"t"_s));
            QTRY_COMPARE(stack.calls.last().operation, u"replaceAll"_s);
            // The main window the tap opened: its chat is not in the list, so nothing opens.
            reopen();
            m_state->setTargetChatId(peer.id);
            m_state->chatList().firstLoadDelay = 0ms;
            m_state->chatList().onFirstFrame();
            QTRY_VERIFY(m_state->chatList().contactsInitialized());
            QVERIFY(!m_state->selection().selectedContact());
        } else {
            if (how == u"layout") {
                m_state->setWindowSize(500, 800);
                m_state->setSelectedTab(ContactsScreenState::settingsTab);
            }
            m_state->selection().selectContact(*f.find(peer.id));
            QCOMPARE(AppGlobals::instance()->activeChatId(), std::optional<qint64>(peer.id));
            if (how == u"layout")
                m_state->setWindowSize(1400, 900);
            else if (how == u"tab")
                m_state->setSelectedTab(ContactsScreenState::profileTab);
            else
                reopen();
        }
        QCOMPARE(AppGlobals::instance()->activeChatId(), std::nullopt);

        const qint64 before = f.find(peer.id) ? f.find(peer.id)->unreadCount() : 0;
        const QString text = u"снова: "_s + how;
        sendToMe(peer, text);
        QTRY_COMPARE(preview(peer.id), text);
        QCOMPARE(f.find(peer.id)->unreadCount(), before + 1);
        QCOMPARE(f.shown.size(), 1);
    }

    // A notification server that never answers holds up neither the list nor the sender's
    // next message.
    void stalledNotificationServerHoldsNothingUp()
    {
        QDBusConnection serverBus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"zv-events-notification-server"_s);
        FakeNotificationServer server;
        server.stalls = true;
        const QString name = FakeNotificationServer::uniqueServiceName();
        QVERIFY(server.registerOn(serverBus, name));
        DesktopNotifications notifications(QDBusConnection::sessionBus(), name);
        notifications.initialize({u"Zanthorvale"_s, {}, {}, {}}, {});
        notifications.answerWait = 20ms;
        ScreenEnvironment::current().showNotification = [&](qint64 id, QString title, QString body,
                                                            QString payload) {
            return notifications.show(id, std::move(title), std::move(body), std::move(payload));
        };
        const auto restore = qScopeGuard([&] {
            f.installEnvironment();
            serverBus.unregisterObject(u"/org/freedesktop/Notifications"_s);
            serverBus.unregisterService(name);
        });

        sendToMe(f.vera, u"первое"_s);
        sendToMe(f.vera, u"второе"_s);
        QTRY_COMPARE(preview(f.vera.id), u"второе"_s);
        QCOMPARE(server.shown.size(), 2);
        QCOMPARE(server.shown.last().body, u"второе"_s);
        server.answerStalled();
    }

    void editOfAnOlderMessageChangesNothing()
    {
        sendToMe(f.anna, u"старое"_s);
        QTRY_COMPARE(preview(f.anna.id), u"старое"_s);
        const qint64 older = newestId(f.anna, f.me);
        sendToMe(f.anna, u"новое"_s);
        QTRY_COMPARE(preview(f.anna.id), u"новое"_s);
        awaitTask(f.provider->loadContacts());
        const QString text = f.encrypt(f.anna, f.me, u"старое исправлено"_s);
        f.harness.postFrame(f.anna.id, {{u"type"_s, u"edit_message"_s},
                                        {u"message_id"_s, older},
                                        {u"content"_s, text},
                                        {u"content50"_s, text}});
        // A later frame as a barrier: frames are handled in the order they arrive.
        sendToMe(f.boris, u"барьер"_s);
        QTRY_COMPARE(preview(f.boris.id), u"барьер"_s);
        QCOMPARE(preview(f.anna.id), u"новое"_s);
    }

    // A broadcast is plain text by design: its notification and the system chat's preview show it
    // as it came. The same plain text from an ordinary user is what fails to decrypt.
    void plainTextMessages_data()
    {
        QTest::addColumn<bool>("broadcast");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shownText");
        QTest::addColumn<QString>("preview"); // how the list's preview begins
        QTest::newRow("broadcast") << true << u"Системные уведомления"_s << u"Плановые работы в 22:00"_s
                                   << u"Плановые работы в 22:00"_s;
        QTest::newRow("plain text from a user")
            << false << u"Анна Петрова"_s << u"Новое сообщение"_s << u"[не удалось расшифровать: Exception: "_s;
    }
    void plainTextMessages()
    {
        QFETCH(bool, broadcast);
        QFETCH(QString, title);
        QFETCH(QString, shownText);
        QFETCH(QString, preview);
        const QString text = u"Плановые работы в 22:00"_s;
        const qint64 sender = broadcast ? 0 : f.anna.id;
        if (broadcast) {
            QCOMPARE(f.harness.broadcast(text, {f.me.id}), 200);
        } else {
            f.harness.postFrame(f.anna.id, QJsonObject{{u"type"_s, u"private_message"_s},
                                                       {u"receiver_id"_s, f.me.id},
                                                       {u"content"_s, text},
                                                       {u"content50"_s, text},
                                                       {u"message_type"_s, u"text"_s},
                                                       {u"temp_id"_s, QDateTime::currentMSecsSinceEpoch()}});
        }
        QTRY_COMPARE(f.shown.size(), 1);
        QCOMPARE(f.shown[0].title, title);
        QCOMPARE(f.shown[0].body, shownText);
        QCOMPARE(NotificationPayload::decodeObject(f.shown[0].payload)->value(u"sender_id"_s).toInteger(), sender);
        QTRY_VERIFY2(this->preview(sender).startsWith(preview), qPrintable(this->preview(sender)));
        // Decrypted or not, it is settled: the list shows no decrypting state for it.
        QVERIFY(f.find(sender)->isLastMsgDecrypted());
    }

    // A preview that does not decrypt says so instead of showing the decrypting state for ever:
    // an incoming message, an own one sent from another device, an edit of the newest message.
    // A chat whose user has no keys settles the same way: nothing would ever decrypt it.
    void undecryptablePreviews_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<bool>("keyless"); // the other user has no public key
        QTest::newRow("incoming message") << u"private_message"_s << false;
        QTest::newRow("own message from another device") << u"message_sent"_s << false;
        QTest::newRow("edit of the newest message") << u"message_edited"_s << false;
        QTest::newRow("incoming message from a user without keys") << u"private_message"_s << true;
        QTest::newRow("own message to a user without keys") << u"message_sent"_s << true;
    }
    void undecryptablePreviews()
    {
        QFETCH(QString, frame);
        QFETCH(bool, keyless);
        // Under the chat key of another chat: the entry's key does not open it.
        const QString foreign = f.encrypt(f.vera, f.me, u"чужое"_s);
        const auto postForeign = [&](const ServiceHarness::TestUser &from, qint64 receiver) {
            f.harness.postFrame(from.id, QJsonObject{{u"type"_s, u"private_message"_s},
                                                     {u"receiver_id"_s, receiver},
                                                     {u"content"_s, foreign},
                                                     {u"content50"_s, foreign},
                                                     {u"message_type"_s, u"text"_s},
                                                     {u"temp_id"_s, QDateTime::currentMSecsSinceEpoch()}});
        };
        qint64 party = f.anna.id;
        if (keyless) {
            const ServiceHarness::TestUser stranger = f.harness.createUser({.firstName = u"Без ключей"_s});
            party = stranger.id;
            if (frame == u"private_message"_s)
                postForeign(stranger, f.me.id);
            else
                postForeign(f.me, stranger.id);
        } else if (frame == u"private_message"_s) {
            // A preview that reads first, so that what follows is this frame's doing.
            sendToMe(f.anna, u"ясное"_s);
            QTRY_COMPARE(preview(f.anna.id), u"ясное"_s);
            postForeign(f.anna, f.me.id);
        } else if (frame == u"message_sent"_s) {
            party = f.boris.id;
            sendFromMe(f.boris, u"ясное"_s);
            QTRY_COMPARE(preview(f.boris.id), u"ясное"_s);
            postForeign(f.me, f.boris.id);
        } else {
            const qint64 newest = annasNewestInTheList(u"исходное"_s);
            QVERIFY(newest > 0);
            f.harness.postFrame(f.anna.id, {{u"type"_s, u"edit_message"_s},
                                            {u"message_id"_s, newest},
                                            {u"content"_s, foreign},
                                            {u"content50"_s, foreign}});
        }
        QTRY_VERIFY2(preview(party).startsWith(u"[не удалось расшифровать: "_s), qPrintable(preview(party)));
        QVERIFY(f.find(party)->isLastMsgDecrypted());
    }

    // The service confirms a message the user deleted before it was confirmed: its copy is being
    // taken back, so the chat's preview never shows it, not even for a moment.
    void confirmationOfADeletedMessageLeavesThePreview()
    {
        sendFromMe(f.boris, u"ясное"_s);
        QTRY_COMPARE(preview(f.boris.id), u"ясное"_s);
        const Contact before = *f.find(f.boris.id);
        const qint64 tempId = QDateTime::currentMSecsSinceEpoch();
        Outbox::instance().withdraw(tempId);
        awaitTask(m_state->events().handleIncomingMessage({{u"type"_s, u"message_sent"_s},
                                                           {u"receiver_id"_s, f.boris.id},
                                                           {u"server_id"_s, 987654},
                                                           {u"temp_id"_s, tempId},
                                                           {u"content"_s, f.encrypt(f.me, f.boris, u"удалённое"_s)},
                                                           {u"timestamp"_s, u"2026-03-02T10:00:00"_s}}));
        QCOMPARE(f.find(f.boris.id)->fields(), before.fields());
    }
};

// A full application: the tap test drives the navigator over a stand-in of the root stack.
QTEST_MAIN(TstContactsEvents)
#include "tst_contacts_events.moc"
