#include "conversation_fixture.h"
#include "service_test_client.h"

#include "presentation/screen_environment.h"
#include "presentation/screens/chat/chat_events.h"
#include "presentation/screens/chat/chat_header.h"
#include "presentation/screens/chat/send_pipeline.h"

#include <QCoro/QCoroTimer>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Protected storage whose reads of the private key wait as long as the next delay given, one delay
// per read.
class SlowReadsStorage : public MemoryProtectedStorage
{
public:
    QList<int> delaysMs;
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        const int ms = delaysMs.isEmpty() || key != u"private_key"_s ? 0 : delaysMs.takeFirst();
        if (ms > 0)
            co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
        co_return co_await MemoryProtectedStorage::read(key);
    }
};

QString serviceTime(const QDateTime &utc)
{
    return devservice::DevService::isoTime(utc);
}

} // namespace

// The open conversation's real-time frames against the in-process service: what each does to the
// list, the stored rows, the chat list and the frames sent back; reads and typing.
class TstChatEvents : public QObject
{
    Q_OBJECT

    ConversationFixture f;
    QDateTime m_clock = QDateTime(QDate(2026, 5, 4), QTime(9, 0), Qt::UTC);

    ServiceHarness::TestUser m_peer; // a new chat partner for each test

    Contact anna() { return ConversationFixture::contactOf(m_peer, u"Анна"_s); }

    QDateTime nextTime()
    {
        m_clock = m_clock.addSecs(60);
        return m_clock;
    }

    // A frame straight to my socket; answers once the view has handled one frame of its type.
    bool push(ChatScreenState &state, const QJsonObject &frame)
    {
        QSignalSpy handled(state.events(), &ChatEvents::frameHandled);
        f.harness.pushFrame(f.me.id, frame);
        return QTest::qWaitFor([&] {
            for (const auto &args : std::as_const(handled)) {
                if (args.at(0).toString() == frame.value(u"type"_s).toString())
                    return true;
            }
            return false;
        });
    }

    // A message from Anna through the service; answers once the view has handled it.
    bool fromAnna(ChatScreenState &state, const QString &text)
    {
        QSignalSpy handled(state.events(), &ChatEvents::frameHandled);
        f.sendToMe(m_peer, text);
        return handled.wait(10000);
    }

    QJsonObject incoming(qint64 id, const QString &text, const QDateTime &utc)
    {
        return QJsonObject{{u"type"_s, u"private_message"_s},
                           {u"id"_s, id},
                           {u"sender_id"_s, m_peer.id},
                           {u"receiver_id"_s, f.me.id},
                           {u"content"_s, f.encrypt(m_peer, f.me, text)},
                           {u"timestamp"_s, serviceTime(utc)},
                           {u"message_type"_s, u"text"_s}};
    }

    std::optional<QVariantMap> storedRow(qint64 id)
    {
        for (const QVariantMap &row : awaitTask(LocalDbService::instance()->getMessages(m_peer.id, f.me.id))) {
            if (row.value(u"id"_s).toLongLong() == id)
                return row;
        }
        return std::nullopt;
    }

    QStringList texts(const MessageListModel &model)
    {
        QStringList out;
        for (const MessageModel &m : model.messages())
            out.append(m.text());
        return out;
    }

    // Sends a text from the view and waits until the service has confirmed it.
    qint64 sendConfirmed(ChatScreenState &state, const QString &text)
    {
        state.setMessageText(text);
        state.sendMessage();
        const qint64 tempId = *state.model()->at(state.model()->count() - 1).tempId();
        if (!QTest::qWaitFor([&] { return ConversationFixture::byTempId(*state.model(), tempId)->id().has_value(); }))
            return -1;
        return *ConversationFixture::byTempId(*state.model(), tempId)->id();
    }

private slots:
    void initTestCase() { QVERIFY(f.startConversation()); }

    void init()
    {
        f.resetConversation();
        m_peer = f.harness.createUser({.firstName = u"Анна"_s, .withKeys = true});
        awaitTask(f.provider->loadContacts(false));
    }

    void cleanup() { ScreenEnvironment::current().pushRoute = {}; }

    void cleanupTestCase() { SocketService::instance().disconnect(); }

    // A message from the contact is appended, stored as it came and later read; whatever does not
    // belong here, or is malformed, ends that frame only.
    void privateMessages_data()
    {
        QTest::addColumn<QString>("change"); // what is done to a well-formed frame
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("stored");
        QTest::newRow("well formed") << QString() << true << true;
        QTest::newRow("receiver as recipient_id") << u"recipient_id"_s << true << true;
        QTest::newRow("from another user") << u"sender"_s << false << false;
        QTest::newRow("to another user") << u"receiver"_s << false << false;
        QTest::newRow("no sender id") << u"no sender"_s << false << false;
        QTest::newRow("content not a string") << u"content number"_s << false << false;
        // What does not decrypt is kept and says so: nothing of the conversation is lost.
        QTest::newRow("content of another chat") << u"foreign content"_s << true << true;
        QTest::newRow("content in plain text") << u"plain content"_s << true << true;
        QTest::newRow("timestamp not a string") << u"timestamp number"_s << false << false;
        QTest::newRow("timestamp not a time") << u"timestamp text"_s << false << false;
        QTest::newRow("no id") << u"no id"_s << false << false;
        QTest::newRow("unknown type") << u"type"_s << false << false;
    }
    void privateMessages()
    {
        QFETCH(QString, change);
        QFETCH(bool, shown);
        QFETCH(bool, stored);
        auto state = f.openChat(anna());
        const QDateTime time = nextTime();
        QJsonObject frame = incoming(9001, u"Привет от Анны"_s, time);
        frame.insert(u"reply_to_id"_s, 12);
        frame.insert(u"reply_to_text"_s, f.encrypt(m_peer, f.me, u"цитата"_s));
        frame.insert(u"file_id"_s, u"abc"_s);
        frame.insert(u"encrypted_key"_s, u"d3JhcHBlZA=="_s);
        if (change == u"recipient_id"_s)
            frame.insert(u"recipient_id"_s, frame.take(u"receiver_id"_s));
        else if (change == u"sender"_s)
            frame.insert(u"sender_id"_s, f.boris.id);
        else if (change == u"receiver"_s)
            frame.insert(u"receiver_id"_s, f.vera.id);
        else if (change == u"no sender"_s)
            frame.remove(u"sender_id"_s);
        else if (change == u"content number"_s)
            frame.insert(u"content"_s, 5);
        else if (change == u"foreign content"_s)
            frame.insert(u"content"_s, f.encrypt(f.boris, f.me, u"чужое"_s));
        else if (change == u"plain content"_s)
            frame.insert(u"content"_s, u"Привет от Анны"_s);
        else if (change == u"timestamp number"_s)
            frame.insert(u"timestamp"_s, 20260504);
        else if (change == u"timestamp text"_s)
            frame.insert(u"timestamp"_s, u"вчера"_s);
        else if (change == u"no id"_s)
            frame.remove(u"id"_s);
        else if (change == u"type"_s)
            frame.insert(u"type"_s, u"private_message_v2"_s);

        QVERIFY(push(*state, frame));
        QCOMPARE(state->model()->count(), shown ? 1 : 0);
        QCOMPARE(storedRow(9001).has_value(), stored);
        if (!shown)
            return;
        const MessageModel m = state->model()->at(0);
        QCOMPARE(m.id(), std::optional<qint64>(9001));
        if (change.endsWith(u" content"_s)) {
            QVERIFY2(m.text().startsWith(u"[не удалось расшифровать: Exception: "_s), qPrintable(m.text()));
            QCOMPARE(storedRow(9001)->value(u"content"_s).toString(), frame.value(u"content"_s).toString());
            // The chat opened again shows it as it did.
            state.reset();
            state = f.openChat(anna());
            QCOMPARE(state->model()->count(), 1);
            QCOMPARE(state->model()->at(0).id(), std::optional<qint64>(9001));
            QCOMPARE(state->model()->at(0).text(), m.text());
            return;
        }
        QCOMPARE(m.text(), u"Привет от Анны"_s);
        QCOMPARE(m.replyToText(), std::optional(u"цитата"_s));
        QCOMPARE(m.replyToId(), std::optional<qint64>(12));
        QCOMPARE(m.status(), MessageStatus::delivered);
        QVERIFY(!m.isMe());
        QCOMPARE(m.createdAt(), IsoTime::addLocalOffset(*IsoTime::parse(serviceTime(time))));
        QCOMPARE(m.fileId(), std::optional(u"abc"_s));
        // Stored as it came: the texts stay ciphertext.
        const QVariantMap row = *storedRow(9001);
        QCOMPARE(row.value(u"content"_s).toString(), frame.value(u"content"_s).toString());
        QCOMPARE(row.value(u"replyToText"_s).toString(), frame.value(u"reply_to_text"_s).toString());
    }

    // The contact makes new keys on another device while the chat is open: once the chat knows
    // the new public key, from the list or from the presence refresh, what they send reads and
    // what I send is readable with their new keys.
    void peersNewKeysWhileTheChatIsOpen_data()
    {
        QTest::addColumn<bool>("fromTheList");
        QTest::newRow("the list learns it") << true;
        QTest::newRow("the presence refresh reads it") << false;
    }
    void peersNewKeysWhileTheChatIsOpen()
    {
        QFETCH(bool, fromTheList);
        f.store(m_peer, f.me, u"до"_s, nextTime());
        awaitTask(f.provider->loadContacts(false));
        auto state = f.openChat(anna());
        QCOMPARE(texts(*state->model()), QStringList{u"до"_s});

        const ServiceHarness::KeyPair keys = ServiceHarness::generateKeyPair();
        QCOMPARE(f.publishKeys(m_peer, keys, u"Анна"_s), 200);
        if (fromTheList) {
            // What the main window does on the "user_updated" that follows.
            awaitTask(f.provider->updateContact(m_peer.id));
        } else {
            // No frame came (a fresh start leaves no chat to tell); the chat is on screen.
            f.activeChat = m_peer.id;
            awaitTask(state->header()->loadOnlineStatus());
            QTRY_COMPARE(f.find(m_peer.id)->publicKey(), std::optional(keys.publicKey));
        }
        m_peer.publicKey = keys.publicKey;
        m_peer.privateKey = keys.privateKey;

        QVERIFY(fromAnna(*state, u"после"_s));
        QCOMPARE(texts(*state->model()), (QStringList{u"до"_s, u"после"_s}));
        QVERIFY(sendConfirmed(*state, u"ответ"_s) > 0);
        const auto stored = f.harness.service().messagesBetween(f.me.id, m_peer.id);
        QCOMPARE(f.decrypt(m_peer, stored.last().content), u"ответ"_s);
    }

    // The contact makes new keys and writes at once, before anything told this chat: the chat
    // asks for the contact's key, reads the message with the new one and answers under it. When
    // the service does not know the new key yet, the message stays, stored as it came and shown
    // as not decrypted, until the chat learns the key.
    void messageUnderKeysTheChatDoesNotKnow_data()
    {
        QTest::addColumn<bool>("serviceKnowsTheKey");
        QTest::addColumn<bool>("reopened"); // the chat is opened again before the key comes
        QTest::newRow("the service has the new key") << true << false;
        QTest::newRow("the key comes later") << false << false;
        QTest::newRow("the key comes after the chat opened again") << false << true;
    }
    void messageUnderKeysTheChatDoesNotKnow()
    {
        QFETCH(bool, serviceKnowsTheKey);
        QFETCH(bool, reopened);
        f.store(m_peer, f.me, u"до"_s, nextTime());
        auto state = f.openChat(anna());
        QCOMPARE(texts(*state->model()), QStringList{u"до"_s});

        const ServiceHarness::KeyPair keys = ServiceHarness::generateKeyPair();
        const auto publishKey = [&] { return f.publishKeys(m_peer, keys, u"Анна"_s); };
        if (serviceKnowsTheKey)
            QCOMPARE(publishKey(), 200);
        ServiceHarness::TestUser renewed = m_peer;
        renewed.publicKey = keys.publicKey;
        renewed.privateKey = keys.privateKey;

        const QDateTime time = nextTime();
        QJsonObject frame = incoming(9100, QString(), time);
        frame.insert(u"content"_s, f.encrypt(renewed, f.me, u"после"_s));
        QVERIFY(push(*state, frame));
        QCOMPARE(state->model()->count(), 2);
        QCOMPARE(storedRow(9100)->value(u"content"_s).toString(), frame.value(u"content"_s).toString());
        if (!serviceKnowsTheKey) {
            QVERIFY2(state->model()->at(1).text().startsWith(u"[не удалось расшифровать: "_s),
                     qPrintable(state->model()->at(1).text()));
            if (reopened) {
                state.reset();
                state = f.openChat(anna());
                QCOMPARE(state->model()->count(), 2);
                QVERIFY2(state->model()->at(1).text().startsWith(u"[не удалось расшифровать: "_s),
                         qPrintable(state->model()->at(1).text()));
            }
            // The chat learns the key from its presence refresh: the message reads.
            QCOMPARE(publishKey(), 200);
            f.activeChat = m_peer.id;
            awaitTask(state->header()->loadOnlineStatus());
        }
        QTRY_COMPARE(texts(*state->model()), (QStringList{u"до"_s, u"после"_s}));
        QCOMPARE(state->header()->currentContact().publicKey(), std::optional(keys.publicKey));

        m_peer = renewed;
        QVERIFY(sendConfirmed(*state, u"ответ"_s) > 0);
        const auto stored = f.harness.service().messagesBetween(f.me.id, m_peer.id);
        QCOMPARE(f.decrypt(m_peer, stored.last().content), u"ответ"_s);
    }

    // A broadcast comes as a message from the system account, plain text by design: the system
    // chat shows it as it came and stores it so.
    void broadcastInTheSystemChat()
    {
        Contact::Fields c;
        c.id = 0;
        c.username = u"system"_s;
        c.name = u"Системные"_s;
        c.surname = u"уведомления"_s;
        auto state = f.openChat(Contact(c));
        QCOMPARE(state->model()->count(), 0);
        const QString text = u"Плановые работы в 22:00"_s;
        QCOMPARE(f.harness.broadcast(text, {f.me.id}), 200);
        QTRY_COMPARE(texts(*state->model()), QStringList{text});
        const MessageModel m = state->model()->at(0);
        QCOMPARE(m.senderId(), qint64(0));
        QVERIFY(!m.isMe());
        QCOMPARE(m.replyToText(), std::nullopt);
        const QList<QVariantMap> rows = awaitTask(LocalDbService::instance()->getMessages(0, f.me.id));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].value(u"content"_s).toString(), text);
    }

    // Messages whose decryption overlaps are shown in the order they came.
    void arrivalOrderUnderSlowDecryption()
    {
        auto state = f.openChat(anna());
        auto slow = std::make_shared<SlowReadsStorage>();
        slow->values = f.storage->values;
        slow->delaysMs = {250, 0, 0};
        ProtectedStorage::setInstance(slow);
        QSignalSpy handled(state->events(), &ChatEvents::frameHandled);
        f.sendToMe(m_peer, u"первое"_s);
        QVERIFY(QTest::qWaitFor([&] { return !slow->delaysMs.contains(250); }));
        f.sendToMe(m_peer, u"второе"_s);
        f.sendToMe(m_peer, u"третье"_s);
        QTRY_COMPARE_WITH_TIMEOUT(state->model()->count(), 3, 10000);
        ProtectedStorage::setInstance(f.storage);
        QCOMPARE(texts(*state->model()), (QStringList{u"первое"_s, u"второе"_s, u"третье"_s}));
    }

    // In history mode a live message is stored but not shown; it shows once paging reaches the
    // newest end.
    void historyModeStoresOnly()
    {
        QList<qint64> ids;
        for (int i = 0; i < 45; ++i)
            ids.append(f.store(m_peer, f.me, u"старое %1"_s.arg(i), nextTime()));
        const Contact withAnchor = anna().copyWith({.firstUnreadMessageId = ids.at(10)});
        auto state = f.openChat(withAnchor);
        QVERIFY(state->model()->hasMoreNewer());
        QVERIFY(fromAnna(*state, u"живое"_s));
        const qint64 liveId = f.harness.service().messagesBetween(m_peer.id, f.me.id).last().id;
        QVERIFY(!state->model()->containsId(liveId));
        QVERIFY(storedRow(liveId).has_value());
        while (state->model()->hasMoreNewer())
            awaitTask(state->history()->loadNewerMessages());
        QVERIFY(state->model()->containsId(liveId));
    }

    // The service's confirmation of a message sent from this view, and of one sent elsewhere.
    void messageSent_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("count");
        QTest::newRow("from this view: confirmed in place") << u"own"_s << 1;
        QTest::newRow("from an earlier opening: nothing") << u"row only"_s << 0;
        QTest::newRow("from another device: inserted by time") << u"other device"_s << 3;
        // Sealed under a key this chat does not have: shown as such, as the contact's messages are.
        QTest::newRow("from another device, not decrypting: inserted, saying so") << u"other device, sealed"_s << 3;
        QTest::newRow("to another chat: nothing") << u"other receiver"_s << 2;
        QTest::newRow("without a temporary id: nothing") << u"no temp id"_s << 2;
    }
    void messageSent()
    {
        QFETCH(QString, kind);
        QFETCH(int, count);
        const bool sealed = kind == u"other device, sealed"_s;
        if (sealed)
            kind = u"other device"_s;
        if (kind == u"other device"_s || kind == u"other receiver"_s || kind == u"no temp id"_s) {
            f.store(m_peer, f.me, u"раньше"_s, QDateTime::currentDateTimeUtc().addSecs(-600));
            f.store(m_peer, f.me, u"позже"_s, QDateTime::currentDateTimeUtc().addSecs(600));
        }
        auto state = f.openChat(anna());
        if (kind == u"own"_s) {
            const qint64 serverId = sendConfirmed(*state, u"моё"_s);
            QCOMPARE(state->model()->count(), 1);
            const MessageModel m = state->model()->at(0);
            QCOMPARE(m.id(), std::optional(serverId));
            QCOMPARE(m.status(), MessageStatus::sent);
            const auto stored = f.harness.service().message(serverId);
            QCOMPARE(m.createdAt(), IsoTime::addLocalOffset(*IsoTime::parse(serviceTime(stored->timestamp))));
            QVERIFY(state->events()->messagesById().contains(serverId));
            return;
        }
        const qint64 tempId = QDateTime::currentMSecsSinceEpoch() - 5000;
        if (kind == u"row only"_s) {
            MessageModel::Fields row;
            row.tempId = tempId;
            row.senderId = f.me.id;
            row.receiverId = m_peer.id;
            row.createdAt = QDateTime::currentDateTime();
            awaitTask(LocalDbService::instance()->insertMessage(MessageModel(row)));
        }
        QJsonObject frame{{u"type"_s, u"private_message"_s},
                          {u"receiver_id"_s, kind == u"other receiver"_s ? f.boris.id : m_peer.id},
                          {u"content"_s, f.encrypt(f.me, kind == u"other receiver"_s || sealed ? f.boris : m_peer,
                                                   u"с ноутбука"_s)},
                          {u"message_type"_s, u"text"_s},
                          {u"reply_to_id"_s, 3},
                          {u"reply_to_text"_s, f.encrypt(f.me, m_peer, u"что-то"_s)}};
        if (kind != u"no temp id"_s)
            frame.insert(u"temp_id"_s, tempId);
        QSignalSpy handled(state->events(), &ChatEvents::frameHandled);
        f.harness.postFrame(f.me.id, frame);
        QVERIFY(QTest::qWaitFor([&] {
            return std::any_of(handled.cbegin(), handled.cend(),
                               [](const QList<QVariant> &a) { return a.at(0).toString() == u"message_sent"_s; });
        }));
        QCOMPARE(state->model()->count(), count);
        if (kind != u"other device"_s)
            return;
        const MessageModel m = state->model()->at(1);
        if (sealed) {
            QVERIFY2(m.text().startsWith(u"[не удалось расшифровать: "_s), qPrintable(m.text()));
            QVERIFY(m.isMe());
            return;
        }
        QCOMPARE(texts(*state->model()), (QStringList{u"раньше"_s, u"с ноутбука"_s, u"позже"_s}));
        QVERIFY(m.isMe());
        QCOMPARE(m.status(), MessageStatus::sent);
        QCOMPARE(m.replyToText(), std::optional(u"что-то"_s));
        QCOMPARE(m.replyToId(), std::optional<qint64>(3));
        // Neither stored nor indexed.
        QVERIFY(!storedRow(*m.id()).has_value());
        QVERIFY(!state->events()->messagesById().contains(*m.id()));
    }

    // Marks of the user's own messages: a delivery that names the temporary id confirms (sent,
    // not delivered); marks by id reach only messages confirmed while the view is open.
    void marks()
    {
        const qint64 fromHistory = f.store(f.me, m_peer, u"из истории"_s, nextTime());
        auto state = f.openChat(anna());
        const qint64 confirmed = sendConfirmed(*state, u"подтверждённое"_s);
        QVERIFY(confirmed > 0);
        const qint64 tempId = *state->model()->at(1).tempId();

        QVERIFY(push(*state, QJsonObject{{u"type"_s, u"message_delivered"_s},
                                         {u"message_id"_s, confirmed},
                                         {u"timestamp"_s, serviceTime(nextTime())}}));
        QCOMPARE(state->model()->at(1).status(), MessageStatus::delivered);
        QVERIFY(push(*state, QJsonObject{{u"type"_s, u"message_delivered"_s},
                                         {u"temp_id"_s, tempId},
                                         {u"server_id"_s, confirmed},
                                         {u"message_id"_s, confirmed},
                                         {u"timestamp"_s, serviceTime(nextTime())}}));
        QCOMPARE(state->model()->at(1).status(), MessageStatus::sent);

        for (const qint64 id : {fromHistory, confirmed})
            QVERIFY(push(*state, QJsonObject{{u"type"_s, u"message_read"_s},
                                             {u"message_id"_s, id},
                                             {u"timestamp"_s, serviceTime(nextTime())}}));
        QCOMPARE(state->model()->at(1).status(), MessageStatus::read);
        // Loaded from history: the mark waits for the next load; the row has it already.
        QCOMPARE(state->model()->at(0).status(), MessageStatus::sent);
        QTRY_VERIFY(!storedRow(fromHistory)->value(u"readAt"_s).isNull());

        // The contact read everything; another reader changes nothing.
        const qint64 another = sendConfirmed(*state, u"ещё одно"_s);
        QVERIFY(another > 0);
        QVERIFY(push(*state, QJsonObject{{u"type"_s, u"all_chat_read"_s},
                                         {u"sender_id"_s, f.me.id},
                                         {u"reader_id"_s, f.boris.id}}));
        QCOMPARE(state->model()->at(2).status(), MessageStatus::sent);
        QVERIFY(push(*state, QJsonObject{{u"type"_s, u"all_chat_read"_s},
                                         {u"sender_id"_s, f.me.id},
                                         {u"reader_id"_s, m_peer.id}}));
        for (const MessageModel &m : state->model()->messages())
            QCOMPARE(m.status(), MessageStatus::read);
    }

    // An edit shows its new text and time, replaces the stored content and, for the newest
    // message, the chat's preview; an edit of another chat's message changes nothing here.
    void edits_data()
    {
        QTest::addColumn<bool>("newest");
        QTest::addColumn<bool>("foreign");
        QTest::newRow("the newest message") << true << false;
        QTest::newRow("an older message") << false << false;
        QTest::newRow("another chat's message") << false << true;
    }
    void edits()
    {
        QFETCH(bool, newest);
        QFETCH(bool, foreign);
        const qint64 older = f.store(m_peer, f.me, u"старое"_s, nextTime());
        const qint64 latest = f.store(m_peer, f.me, u"новое"_s, nextTime());
        const qint64 borisId = f.store(f.boris, f.me, u"Борису"_s, nextTime());
        awaitTask(f.provider->loadContacts(false));
        auto state = f.openChat(anna());
        const qint64 id = foreign ? borisId : newest ? latest : older;
        const QString cipher = f.encrypt(foreign ? f.boris : m_peer, f.me, u"исправлено"_s);
        const QDateTime editedAt = nextTime();
        QVERIFY(push(*state, QJsonObject{{u"type"_s, u"message_edited"_s},
                                         {u"message_id"_s, id},
                                         {u"sender_id"_s, foreign ? f.boris.id : m_peer.id},
                                         {u"edited_at"_s, serviceTime(editedAt)},
                                         {u"content"_s, cipher}}));
        QCOMPARE(texts(*state->model()),
                 foreign ? QStringList({u"старое"_s, u"новое"_s})
                 : newest ? QStringList({u"старое"_s, u"исправлено"_s})
                          : QStringList({u"исправлено"_s, u"новое"_s}));
        if (foreign)
            return;
        const MessageModel m = state->model()->at(newest ? 1 : 0);
        QCOMPARE(m.editedAt(), std::optional(IsoTime::addLocalOffset(*IsoTime::parse(serviceTime(editedAt)))));
        QTRY_COMPARE(storedRow(id)->value(u"content"_s).toString(), cipher);
        // The chat list shows an edit of the newest message, marked.
        QTRY_COMPARE(f.find(m_peer.id)->lastMessage() == std::optional(u"исправлено (изменено)"_s), newest);
    }

    // In history mode the list's last message is not the chat's newest: its edit leaves the row,
    // also when the row knows no id to compare.
    void editOfTheWindowsLastMessage()
    {
        QList<qint64> ids;
        for (int i = 0; i < 25; ++i)
            ids.append(f.store(m_peer, f.me, u"сообщение %1"_s.arg(i), nextTime()));
        awaitTask(f.provider->updateContact(m_peer.id, {.lastMessage = u"сообщение 24"_s}));
        QCOMPARE(f.find(m_peer.id)->lastMessageId().value_or(0), 0); // the user's record names none
        auto state = f.openChat(anna().copyWith({.firstUnreadMessageId = ids[2]}));
        MessageListModel &model = *state->model();
        QVERIFY(model.hasMoreNewer());
        const qint64 windowEnd = *model.at(model.count() - 1).id();
        QVERIFY(windowEnd < ids.last());
        QVERIFY(push(*state, QJsonObject{{u"type"_s, u"message_edited"_s},
                                         {u"message_id"_s, windowEnd},
                                         {u"sender_id"_s, m_peer.id},
                                         {u"edited_at"_s, serviceTime(nextTime())},
                                         {u"content"_s, f.encrypt(m_peer, f.me, u"исправлено"_s)}}));
        QCOMPARE(model.at(model.count() - 1).text(), u"исправлено"_s);
        QTest::qWait(50);
        QCOMPARE(f.find(m_peer.id)->lastMessage(), std::optional(u"сообщение 24"_s));
    }

    // A deletion removes the message and its row; the chat's entry follows only a deletion in this
    // chat, and the chat leaves the list with its only message.
    void deletions_data()
    {
        QTest::addColumn<int>("messages");
        QTest::addColumn<bool>("foreign");
        QTest::addColumn<bool>("listed"); // the chat stays on the chat list
        QTest::newRow("one of two") << 2 << false << true;
        QTest::newRow("the only message") << 1 << false << false;
        QTest::newRow("another chat's message, this list empty") << 0 << true << true;
    }
    void deletions()
    {
        QFETCH(int, messages);
        QFETCH(bool, foreign);
        QFETCH(bool, listed);
        // The chat is on the list (through an earlier message the list knows) whatever the view
        // shows: an empty view is a chat still opening, or a new chat.
        QList<qint64> ids;
        for (int i = 0; i < messages; ++i)
            ids.append(f.store(m_peer, f.me, u"сообщение %1"_s.arg(i), nextTime()));
        const qint64 borisId = f.store(f.boris, f.me, u"Борису"_s, nextTime());
        awaitTask(f.provider->loadContacts(false));
        if (!f.find(m_peer.id)) {
            // A chat without messages is not on the service's list: put it there as a new chat is.
            awaitTask(f.provider->updateContactLastMessage(m_peer.id, u"черновик"_s, 1, QDateTime::currentDateTime()));
        }
        // The first load sets the chat's unread count: that update is over before the frame comes.
        QSignalSpy listChanged(f.provider.get(), &ContactProvider::changed);
        auto state = f.openChat(anna());
        QTRY_VERIFY(!listChanged.isEmpty());
        QVERIFY(f.find(m_peer.id));
        const qint64 id = foreign ? borisId : ids.last();
        QVERIFY(push(*state, QJsonObject{{u"type"_s, u"message_deleted"_s}, {u"message_id"_s, id}}));
        QCOMPARE(state->model()->containsId(id), false);
        QCOMPARE(state->model()->count(), foreign ? 0 : messages - 1);
        QVERIFY(!storedRow(id).has_value());
        if (listed)
            QTest::qWait(100);
        QTRY_COMPARE(f.find(m_peer.id) != nullptr, listed);
    }

    // The chat deleted by the service empties the view and closes it; another chat's deletion does
    // nothing here.
    void chatDeleted()
    {
        f.store(m_peer, f.me, u"сообщение"_s, nextTime());
        auto state = f.openChat(anna());
        QSignalSpy closed(state->events(), &ChatEvents::chatDeleted);
        QVERIFY(push(*state, QJsonObject{{u"type"_s, u"chat_deleted"_s}, {u"contact_id"_s, f.boris.id}}));
        QCOMPARE(state->model()->count(), 1);
        QCOMPARE(closed.size(), 0);
        QVERIFY(push(*state, QJsonObject{{u"type"_s, u"chat_deleted"_s}, {u"contact_id"_s, m_peer.id}}));
        QCOMPARE(state->model()->count(), 0);
        QCOMPARE(closed.size(), 1);
    }

    // A call opens the call page with the caller's name, whichever chat is open; a call id that is
    // not text opens nothing.
    void callCreated_data()
    {
        QTest::addColumn<QJsonValue>("callId");
        QTest::addColumn<QJsonValue>("name");
        QTest::addColumn<QString>("shownName"); // empty: nothing opens
        QTest::newRow("named caller") << QJsonValue(u"c-1"_s) << QJsonValue(u"Борис"_s) << u"Борис"_s;
        QTest::newRow("no name") << QJsonValue(u"c-2"_s) << QJsonValue() << u"Пользователь"_s;
        QTest::newRow("call id a number") << QJsonValue(5) << QJsonValue(u"Борис"_s) << QString();
    }
    void callCreated()
    {
        QFETCH(QJsonValue, callId);
        QFETCH(QJsonValue, name);
        QFETCH(QString, shownName);
        auto state = f.openChat(anna());
        QList<QVariantMap> opened;
        ScreenEnvironment::current().pushRoute = [&](const QString &route, const QVariantMap &props) -> QObject * {
            QVariantMap entry = props;
            entry.insert(u"route"_s, route);
            opened.append(entry);
            return nullptr;
        };
        QJsonObject frame{{u"type"_s, u"call_created"_s}, {u"call_id"_s, callId}};
        if (!name.isUndefined())
            frame.insert(u"receiver_name"_s, name);
        QVERIFY(push(*state, frame));
        if (shownName.isEmpty()) {
            QVERIFY(opened.isEmpty());
            return;
        }
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened[0].value(u"route"_s).toString(), u"/call"_s);
        QCOMPARE(opened[0].value(u"receiverName"_s).toString(), shownName);
        QCOMPARE(opened[0].value(u"callId"_s).toString(), callId.toString());
    }

    // The contact's presence reaches the view; another user's does not.
    void presence()
    {
        auto state = f.openChat(anna());
        QTRY_VERIFY(!f.harness.requests(u"GET"_s, u"/users/%1"_s.arg(m_peer.id)).isEmpty());
        f.harness.clearRecords();
        QSignalSpy reported(state->events(), &ChatEvents::presenceReported);
        QVERIFY(push(*state, QJsonObject{{u"type"_s, u"user_online"_s}, {u"user_id"_s, f.boris.id}}));
        QVERIFY(push(*state, QJsonObject{{u"type"_s, u"user_online"_s}, {u"user_id"_s, m_peer.id}}));
        QVERIFY(push(*state, QJsonObject{{u"type"_s, u"user_offline"_s}, {u"user_id"_s, m_peer.id}}));
        QCOMPARE(reported.size(), 2);
        QCOMPARE(reported[0].at(0).toBool(), true);
        QCOMPARE(reported[1].at(0).toBool(), false);
        // The header follows; going offline asks the service for the last-seen time.
        QVERIFY(!state->header()->isContactOnline());
        QVERIFY(state->header()->contactLastOnline());
        QVERIFY(f.harness.waitForRequest(u"GET"_s, u"/users/%1"_s.arg(m_peer.id)));
        QVERIFY(push(*state, QJsonObject{{u"type"_s, u"user_online"_s}, {u"user_id"_s, m_peer.id}}));
        QVERIFY(state->header()->isContactOnline());
    }

    // The contact's typing lasts 4 s, or until "stop_typing" or a message; nothing else changes.
    void peerTyping()
    {
        auto state = f.openChat(anna());
        state->events()->peerTypingDuration = 100ms;
        f.harness.postFrame(m_peer.id, QJsonObject{{u"type"_s, u"typing"_s}, {u"receiver_id"_s, f.me.id}});
        QTRY_VERIFY(state->events()->isPeerTyping());
        QTRY_VERIFY(!state->events()->isPeerTyping());
        f.harness.postFrame(m_peer.id, QJsonObject{{u"type"_s, u"typing"_s}, {u"receiver_id"_s, f.me.id}});
        QTRY_VERIFY(state->events()->isPeerTyping());
        state->events()->peerTypingDuration = 60s;
        f.harness.postFrame(m_peer.id, QJsonObject{{u"type"_s, u"typing"_s}, {u"receiver_id"_s, f.me.id}});
        f.harness.postFrame(m_peer.id, QJsonObject{{u"type"_s, u"stop_typing"_s}, {u"receiver_id"_s, f.me.id}});
        QTRY_VERIFY(!state->events()->isPeerTyping());
        f.harness.postFrame(f.boris.id, QJsonObject{{u"type"_s, u"typing"_s}, {u"receiver_id"_s, f.me.id}});
        f.harness.postFrame(m_peer.id, QJsonObject{{u"type"_s, u"typing"_s}, {u"receiver_id"_s, f.me.id}});
        QTRY_VERIFY(state->events()->isPeerTyping());
        QVERIFY(fromAnna(*state, u"напечатала"_s));
        QVERIFY(!state->events()->isPeerTyping());
        QCOMPARE(state->model()->count(), 1);
    }

    // "typing" goes out at most once in 3 s: typing at 0, 1, 2 and 3.5 s sends at 0 and 3.5 s; at
    // exactly 3 s after the last frame none goes.
    void typingFrames_data()
    {
        QTest::addColumn<QList<int>>("changesMs");
        QTest::addColumn<QList<int>>("sentMs");
        QTest::newRow("0, 1, 2, 3.5 s") << QList<int>{0, 1000, 2000, 3500} << QList<int>{0, 3500};
        QTest::newRow("exactly 3 s") << QList<int>{0, 3000} << QList<int>{0};
        QTest::newRow("just over 3 s") << QList<int>{0, 3001} << QList<int>{0, 3001};
        QTest::newRow("again 3 s after the second") << QList<int>{0, 3500, 6500, 6501} << QList<int>{0, 3500, 6501};
    }
    void typingFrames()
    {
        QFETCH(QList<int>, changesMs);
        QFETCH(QList<int>, sentMs);
        auto state = f.openChat(anna());
        const QDateTime start = QDateTime::currentDateTime();
        int now = 0;
        state->events()->clock = [&] { return start.addMSecs(now); };
        f.harness.clearRecords();
        QList<int> sentAt;
        for (const int at : std::as_const(changesMs)) {
            now = at;
            state->setMessageText(u"текст %1"_s.arg(at));
            if (state->events()->lastTypingSentAt() == start.addMSecs(at))
                sentAt.append(at);
        }
        QCOMPARE(sentAt, sentMs);
        QTRY_COMPARE(f.sent(u"typing"_s).size(), sentMs.size());
        QCOMPARE(f.sent(u"typing"_s).first().text, u"{\"type\":\"typing\",\"receiver_id\":%1}"_s.arg(m_peer.id));
    }

    // Each incoming message is read once: a receipt, its row's read time and the next unread id
    // told; an own message, a read one and one without id are not.
    void singleReads()
    {
        const qint64 first = f.store(m_peer, f.me, u"первое"_s, nextTime());
        const qint64 second = f.store(m_peer, f.me, u"второе"_s, nextTime());
        const qint64 own = f.store(f.me, m_peer, u"моё"_s, nextTime());
        auto state = f.openChat(anna().copyWith({.firstUnreadMessageId = first}));
        QSignalSpy told(state->events(), &ChatEvents::messageRead);
        f.harness.clearRecords();
        MessageListModel &model = *state->model();
        const auto at = [&](qint64 id) { return model.at(*model.positionOfId(id)); };

        state->events()->itemShown(at(first), 0.35);
        state->events()->itemShown(at(own), 1.0);
        QCOMPARE(told.size(), 0);
        state->events()->itemShown(at(first), 0.351);
        state->events()->itemShown(at(first), 0.9);
        QCOMPARE(told.size(), 1);
        QCOMPARE(told[0].at(0).toLongLong(), qint64(m_peer.id));
        QCOMPARE(told[0].at(1).toLongLong(), second);
        QCOMPARE(at(first).status(), MessageStatus::read);
        state->events()->itemShown(at(second), 0.5);
        QCOMPARE(told.size(), 2);
        QVERIFY(told[1].at(1).isNull());
        QTRY_COMPARE(f.sent(u"read_receipt"_s).size(), 2);
        QCOMPARE(f.sent(u"read_receipt"_s).first().text, u"{\"type\":\"read_receipt\",\"message_id\":%1}"_s.arg(first));
        QTRY_VERIFY(!storedRow(second)->value(u"readAt"_s).isNull());
        QCOMPARE(state->events()->readingIds(), (QSet<qint64>{first, second}));
    }

    // Opening a chat with nothing unread reads it all at once; with unread messages above the
    // newest end it waits until the newest end is in view.
    void wholeChatReads()
    {
        f.store(f.me, m_peer, u"моё"_s, nextTime());
        {
            auto state = f.openChat(anna());
            QTRY_COMPARE(f.sent(u"read_all_chat"_s).size(), 1);
            QCOMPARE(f.sent(u"read_all_chat"_s).first().text,
                     u"{\"type\":\"read_all_chat\",\"contact_id\":%1}"_s.arg(m_peer.id));
        }
        f.harness.clearRecords();
        const qint64 unread = f.store(m_peer, f.me, u"непрочитанное"_s, nextTime());
        awaitTask(f.provider->loadContacts(false));
        auto state = f.openChat(anna().copyWith({.firstUnreadMessageId = unread}));
        QTest::qWait(50);
        QVERIFY(f.sent(u"read_all_chat"_s).isEmpty());
        // The user reached the newest end.
        state->history()->updateScrollButtonVisibility({{0, 0.0, 0.2}});
        QTRY_COMPARE(f.sent(u"read_all_chat"_s).size(), 1);
        for (const MessageModel &m : state->model()->messages())
            QCOMPARE(m.status(), m.isMe() ? MessageStatus::sent : MessageStatus::read);
        QTRY_COMPARE(f.find(m_peer.id)->unreadCount(), 0);
        QTRY_VERIFY(!storedRow(unread)->value(u"readAt"_s).isNull());
        // Nothing left unread: the bottom sends nothing more.
        state->history()->updateScrollButtonVisibility({{0, 0.0, 0.2}});
        QTest::qWait(50);
        QCOMPARE(f.sent(u"read_all_chat"_s).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TstChatEvents)
#include "tst_chat_events.moc"
