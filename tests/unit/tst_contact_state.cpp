#include "core/app_error.h"
#include "core/iso_time.h"
#include "data/repositories/contact_repository.h"
#include "domain/services/crypto_service.h"
#include "logic/contact_provider.h"
#include "platform/protected_storage.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QMutex>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Every diagnostic line while it lives, still passed on to the test's own output.
// The lines the process writes while one lives. The provider writes some from a pool thread, so
// every access holds the lock.
class LogCapture
{
public:
    LogCapture() { s_previous = qInstallMessageHandler(&LogCapture::handle); }
    ~LogCapture()
    {
        qInstallMessageHandler(s_previous);
        QMutexLocker lock(&s_mutex);
        s_lines.clear();
    }
    static QStringList lines()
    {
        QMutexLocker lock(&s_mutex);
        return s_lines;
    }
    static bool has(const QString &line) { return lines().contains(line); }
    static bool mentions(const QString &text)
    {
        const QStringList all = lines();
        return std::any_of(all.cbegin(), all.cend(), [&](const QString &l) { return l.contains(text); });
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        {
            QMutexLocker lock(&s_mutex);
            s_lines.append(message);
        }
        if (s_previous)
            s_previous(type, context, message);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QMutex s_mutex;
    static inline QStringList s_lines;
};

class Gate : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void opened();
};

// The repository's four reads, answered from memory.
class FakeRepository : public ContactRepository
{
public:
    QList<Contact> chats;
    std::optional<QString> chatsError;
    Gate *chatsGate = nullptr; // when set, the chat read waits for it
    QHash<qint64, Contact> users;
    QHash<qint64, QList<QJsonObject>> lastMessages;
    int userRequests = 0;

    QCoro::Task<QList<Contact>> fetchChatContacts() override
    {
        if (chatsGate)
            co_await qCoro(chatsGate, &Gate::opened);
        if (chatsError)
            throw AppError(*chatsError);
        co_return chats;
    }
    QCoro::Task<QList<Contact>> fetchAllUsers() override { co_return users.values(); }
    QCoro::Task<Contact> fetchContactById(qint64 userId) override
    {
        ++userRequests;
        if (!users.contains(userId))
            throw AppError(u"Не удалось загрузить данные контакта"_s);
        co_return users.value(userId);
    }
    QCoro::Task<QList<QJsonObject>> getLastMessagesForContact(qint64 contactId) override
    {
        if (!lastMessages.contains(contactId))
            throw AppError(u"Failed to load last messages"_s);
        co_return lastMessages.value(contactId);
    }
};

struct Peer
{
    qint64 id = 0;
    QString publicKey;
    QByteArray chatKey; // with the own key
};

Contact::Fields person(qint64 id, const QString &name = {})
{
    Contact::Fields f;
    f.id = id;
    f.username = u"user%1"_s.arg(id);
    f.name = name.isEmpty() ? u"Имя%1"_s.arg(id) : name;
    f.surname = u"Фамилия%1"_s.arg(id);
    return f;
}

QDateTime at(int minute)
{
    return QDateTime(QDate(2026, 3, 1), QTime(10, minute), Qt::UTC);
}

QList<qint64> ids(const QList<Contact> &list)
{
    QList<qint64> out;
    for (const Contact &c : list)
        out.append(c.id());
    return out;
}

const QString networkMessage = u"Нет доступа к сети. Проверте подключение к интернету."_s;

} // namespace

// ContactProvider against a repository in memory: load flags and filtering, preview decryption,
// the update, merge and removal rules, and the ordering.
class TestContactState : public QObject
{
    Q_OBJECT

private:
    std::shared_ptr<MemoryProtectedStorage> m_storage;
    std::unique_ptr<CryptoService> m_crypto;
    FakeRepository *m_repo = nullptr;
    std::unique_ptr<ContactProvider> m_provider;
    QString m_ownPrivateKey;
    QList<Peer> m_peers;

    QString encrypt(const QString &text, const QByteArray &chatKey)
    {
        return QCoro::waitFor(m_crypto->encryptMessage(text, chatKey));
    }

    // The provider's list as the given entries, in that order, through an undecrypted load.
    void seed(const QList<Contact::Fields> &entries)
    {
        QList<Contact> list;
        for (const Contact::Fields &f : entries)
            list.append(Contact(f));
        m_repo->chats = list;
        QCoro::waitFor(m_provider->loadContacts(false));
        QCOMPARE(m_provider->contacts().size(), entries.size());
    }

    const Contact &entry(qint64 id)
    {
        for (const Contact &c : m_provider->contacts()) {
            if (c.id() == id)
                return c;
        }
        qFatal("no entry %lld", id);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_storage = std::make_shared<MemoryProtectedStorage>();
        ProtectedStorage::setInstance(m_storage);
        CryptoService crypto;
        const X25519KeyPair own = QCoro::waitFor(crypto.generateTempKeyPair());
        m_ownPrivateKey = QString::fromLatin1(own.privateKey.toBase64());
        for (qint64 id : {11, 12, 13}) {
            const X25519KeyPair peer = QCoro::waitFor(crypto.generateTempKeyPair());
            const QByteArray key =
                QCoro::waitFor(crypto.deriveSharedSecret(m_ownPrivateKey, peer.publicKeyBase64()));
            m_peers.append({id, peer.publicKeyBase64(), key});
        }
    }

    void init()
    {
        m_storage->values.clear();
        CryptoService::clearCache();
        m_crypto = std::make_unique<CryptoService>();
        auto repo = std::make_unique<FakeRepository>();
        m_repo = repo.get();
        m_provider = std::make_unique<ContactProvider>(*m_crypto, std::move(repo));
    }

    void cleanup()
    {
        // The provider's per-chat lines come from a pool thread: none may spill into the next test.
        QThreadPool::globalInstance()->waitForDone();
        m_provider.reset();
        m_crypto.reset();
    }

    void onlyTheFirstLoadShowsLoading()
    {
        QList<bool> seen;
        connect(m_provider.get(), &ContactProvider::changed, this,
                [&] { seen.append(m_provider->isLoading()); });
        m_repo->chats = {Contact(person(1))};
        QCoro::waitFor(m_provider->loadContacts());
        QVERIFY(seen.contains(true));
        QCOMPARE(m_provider->isLoading(), false);

        seen.clear();
        Gate gate;
        m_repo->chatsGate = &gate;
        auto pending = m_provider->loadContacts();
        QCOMPARE(m_provider->isLoading(), false);
        Q_EMIT gate.opened();
        QCoro::waitFor(std::move(pending));
        QVERIFY(!seen.isEmpty());
        QVERIFY(!seen.contains(true));
    }

    void failedFirstLoadStillSpendsTheFlag()
    {
        m_repo->chatsError = networkMessage;
        QCoro::waitFor(m_provider->loadContacts());
        QCOMPARE(m_provider->isLoading(), false);
        QCOMPARE(m_provider->errorMessage(), u"Exception: "_s + networkMessage);

        m_repo->chatsError.reset();
        QList<bool> seen;
        connect(m_provider.get(), &ContactProvider::changed, this,
                [&] { seen.append(m_provider->isLoading()); });
        QCoro::waitFor(m_provider->loadContacts());
        QVERIFY(!seen.contains(true));
        QVERIFY(m_provider->errorMessage().isNull());
    }

    void failedLoadKeepsTheList()
    {
        seed({person(1), person(2)});
        LogCapture log;
        m_repo->chatsError = networkMessage;
        m_repo->chats = {Contact(person(3))};
        QSignalSpy changed(m_provider.get(), &ContactProvider::changed);
        QCoro::waitFor(m_provider->loadContacts());
        QCOMPARE(ids(m_provider->contacts()), (QList<qint64>{1, 2}));
        QCOMPARE(m_provider->errorMessage(),
                 u"Exception: Нет доступа к сети. Проверте подключение к интернету."_s);
        QCOMPARE(m_provider->property("errorMessage").toString(), m_provider->errorMessage());
        QVERIFY(log.has(u"❌ ОШИБКА ПРИ ЗАГРУЗКЕ КОНТАКТОВ: Exception: "_s + networkMessage));
        QCOMPARE(changed.size(), 2); // the start and the end
    }

    void ownEntryIsFilteredOut_data()
    {
        QTest::addColumn<QVariant>("currentUserId");
        QTest::addColumn<QList<qint64>>("expected");
        QTest::newRow("signed in as 2") << QVariant(qint64(2)) << QList<qint64>{3, 1};
        QTest::newRow("no user yet") << QVariant() << QList<qint64>{3, 2, 1};
    }

    void ownEntryIsFilteredOut()
    {
        QFETCH(QVariant, currentUserId);
        QFETCH(QList<qint64>, expected);
        if (currentUserId.isValid())
            m_provider->setCurrentUserId(currentUserId.toLongLong());
        QCOMPARE(m_provider->currentUserIdValue(), currentUserId);
        Contact::Fields late = person(1);
        late.lastMessageTime = at(59);
        // The service's order stands, even against the times.
        m_repo->chats = {Contact(person(3)), Contact(person(2)), Contact(late)};
        QCoro::waitFor(m_provider->loadContacts());
        QCOMPARE(ids(m_provider->contacts()), expected);
        QCOMPARE(m_provider->count(), expected.size());
        QCOMPARE(m_provider->model()->rowCount(), expected.size());
    }

    // The answer reaches the rows in the turn it arrives, with no worker's turn in between: the
    // frame that shows the names waits for nothing else.
    void answerReachesTheRowsInItsTurn()
    {
        m_repo->chats = {Contact(person(1)), Contact(person(2)), Contact(person(3))};
        m_provider->setCurrentUserId(2);
        // Answered at once: nothing else runs before the load's first wait.
        auto pending = m_provider->loadContacts(false);
        QCOMPARE(ids(m_provider->contacts()), (QList<qint64>{1, 3}));
        QCOMPARE(m_provider->model()->rowCount(), 2);
        QCOMPARE(m_provider->isLoading(), false);
        QCoro::waitFor(std::move(pending));
    }

    void userChangedWhileTheRequestIsPending()
    {
        m_repo->chats = {Contact(person(1)), Contact(person(2))};
        m_provider->setCurrentUserId(1);
        Gate gate;
        m_repo->chatsGate = &gate;
        auto pending = m_provider->loadContacts();
        m_provider->setCurrentUserId(2);
        Q_EMIT gate.opened();
        QCoro::waitFor(std::move(pending));
        QCOMPARE(ids(m_provider->contacts()), QList<qint64>{1});
        QCOMPARE(m_provider->isLoading(), false);
    }

    void previewsAreDecrypted_data()
    {
        QTest::addColumn<bool>("enrich");
        QTest::addColumn<bool>("withPrivateKey");
        QTest::newRow("decrypted") << true << true;
        QTest::newRow("not asked to") << false << true;
        QTest::newRow("no private key") << true << false;
    }

    void previewsAreDecrypted()
    {
        QFETCH(bool, enrich);
        QFETCH(bool, withPrivateKey);
        if (withPrivateKey)
            m_storage->values.insert(u"private_key"_s, m_ownPrivateKey);
        // 11: its public key; 12: a damaged public key, but its chat key is cached; 13: neither;
        // 14: no public key at all.
        Contact::Fields byKey = person(11);
        byKey.publicKey = m_peers[0].publicKey;
        byKey.lastMessage = encrypt(u"первое"_s, m_peers[0].chatKey);
        Contact::Fields byCache = person(12);
        byCache.publicKey = u"AAAA"_s;
        byCache.lastMessage = encrypt(u"второе"_s, m_peers[1].chatKey);
        Contact::Fields broken = person(13);
        broken.publicKey = u"AAAA"_s;
        broken.lastMessage = encrypt(u"третье"_s, m_peers[2].chatKey);
        Contact::Fields noKey = person(14);
        noKey.lastMessage = u"как прислал сервис"_s;
        m_repo->chats = {Contact(byKey), Contact(byCache), Contact(broken), Contact(noKey)};
        m_provider->setSharedKey(12, m_peers[1].chatKey);

        LogCapture log;
        QCoro::waitFor(m_provider->loadContacts(enrich));
        QThreadPool::globalInstance()->waitForDone(); // the per-chat lines, checked for secrets below
        const QList<Contact> &list = m_provider->contacts();
        QCOMPARE(ids(list), (QList<qint64>{11, 12, 13, 14}));
        if (!enrich || !withPrivateKey) {
            QCOMPARE(list[3].lastMessage(), noKey.lastMessage);
            QCOMPARE(list[3].isLastMsgDecrypted(), false);
            QCOMPARE(list[0].lastMessage(), byKey.lastMessage);
            QCOMPARE(list[0].isLastMsgDecrypted(), false);
            QCOMPARE(list[1].lastMessage(), byCache.lastMessage);
            QVERIFY(!log.mentions(u"Avialable cache"_s));
            return;
        }
        QCOMPARE(list[0].lastMessage(), u"первое"_s);
        QCOMPARE(list[0].isLastMsgDecrypted(), true);
        QCOMPARE(list[1].lastMessage(), u"второе"_s);
        QCOMPARE(list[1].isLastMsgDecrypted(), true);
        QVERIFY(list[2].lastMessage()->startsWith(u"[не удалось расшифровать: "_s));
        QCOMPARE(list[2].isLastMsgDecrypted(), true);
        // Without a public key nothing would ever decrypt it: settled, never left decrypting.
        QCOMPARE(list[3].lastMessage(),
                 std::optional(u"[не удалось расшифровать: Exception: Публичный ключ собеседника не найден]"_s));
        QCOMPARE(list[3].isLastMsgDecrypted(), true);
        QVERIFY(log.has(u"Avialable cache for contacts: 1"_s));
        for (const QString &secret : {u"первое"_s, u"второе"_s, u"третье"_s, m_ownPrivateKey})
            QVERIFY2(!log.mentions(secret), qPrintable(secret));
    }

    // A preview that changes while the worker decrypts keeps its new value.
    void updateDuringDecryptionIsKept()
    {
        m_storage->values.insert(u"private_key"_s, m_ownPrivateKey);
        Contact::Fields a = person(11);
        a.publicKey = m_peers[0].publicKey;
        a.lastMessage = encrypt(u"старое"_s, m_peers[0].chatKey);
        Contact::Fields b = person(12);
        b.publicKey = m_peers[1].publicKey;
        b.lastMessage = encrypt(u"другое"_s, m_peers[1].chatKey);
        m_repo->chats = {Contact(a), Contact(b)};
        m_provider->setWorkerHook([this](ContactProvider::Worker worker) {
            if (worker != ContactProvider::Worker::decrypt)
                return;
            auto done = m_provider->updateContactLastMessage(11, u"новое"_s, 77, at(30), false, true);
            Q_UNUSED(done);
            m_provider->updateContactOnlineStatus(12, true);
        });
        QCoro::waitFor(m_provider->loadContacts());
        QCOMPARE(entry(11).lastMessage(), u"новое"_s);
        QCOMPARE(entry(11).lastMessageId(), std::optional<qint64>(77));
        QCOMPARE(entry(12).lastMessage(), u"другое"_s);
        QCOMPARE(entry(12).isLastMsgDecrypted(), true);
        QCOMPARE(entry(12).isOnline(), true);
    }

    void updateContactAddsAnAbsentUser_data()
    {
        QTest::addColumn<bool>("withArguments");
        QTest::newRow("arguments") << true;
        QTest::newRow("fetched values") << false;
    }

    void updateContactAddsAnAbsentUser()
    {
        QFETCH(bool, withArguments);
        Contact::Fields older = person(1);
        older.lastMessageTime = at(10);
        seed({older});
        Contact::Fields fetched = person(7, u"Вера"_s);
        fetched.lastMessage = u"из профиля"_s;
        fetched.firstUnreadMessageId = 0;
        fetched.unreadCount = 9;
        fetched.isLastMsgDecrypted = true;
        m_repo->users.insert(7, Contact(fetched));

        LogCapture log;
        ContactUpdate update;
        if (withArguments)
            update = {.lastMessage = u"привет"_s,
                      .lastMessageTime = at(20),
                      .isLastMsgDecrypted = true,
                      .unreadCount = 2,
                      .firstUnreadMessageId = 40};
        QCoro::waitFor(m_provider->updateContact(7, update));
        const Contact &added = entry(7);
        if (withArguments) {
            QCOMPARE(ids(m_provider->contacts()), (QList<qint64>{7, 1})); // sorted by time
            QCOMPARE(added.lastMessage(), std::optional(u"привет"_s));
            QCOMPARE(added.lastMessageTime(), std::optional(at(20)));
            QCOMPARE(added.isLastMsgDecrypted(), true);
            QCOMPARE(added.unreadCount(), 2);
            QCOMPARE(added.firstUnreadMessageId(), std::optional<qint64>(40));
        } else {
            QCOMPARE(ids(m_provider->contacts()), (QList<qint64>{1, 7}));
            QCOMPARE(added.lastMessage(), std::optional(u"из профиля"_s));
            QCOMPARE(added.isLastMsgDecrypted(), false);
            QCOMPARE(added.unreadCount(), 0);
            QCOMPARE(added.firstUnreadMessageId(), std::optional<qint64>(0));
        }
        QVERIFY(log.has(u"Новый контакт Вера Фамилия7 добавлен в список чатов"_s));
    }

    void updateContactMergesThePresentEntry_data()
    {
        QTest::addColumn<bool>("withArguments");
        QTest::newRow("arguments") << true;
        QTest::newRow("no arguments") << false;
    }

    void updateContactMergesThePresentEntry()
    {
        QFETCH(bool, withArguments);
        Contact::Fields present = person(7, u"Старое"_s);
        present.lastMessage = u"фото"_s;
        present.lastMessageType = MessageType::image;
        present.lastMessageId = 55;
        present.lastMessageTime = at(5);
        present.avatarUrl = u"https://127.0.0.1/old.png"_s;
        present.avatarFileId = u"f-old"_s;
        present.publicKey = u"old-key"_s;
        present.unreadCount = 4;
        present.isLastMsgDecrypted = true;
        present.firstUnreadMessageId = 50;
        present.phone = u"+100"_s;
        Contact::Fields other = person(8);
        other.lastMessageTime = at(10);
        seed({present, other});

        // The user's own JSON: new names and online, no avatar, no key, no last-message fields.
        Contact::Fields fetched = person(7, u"Новое"_s);
        fetched.isOnline = true;
        fetched.lastMessageId = 0;
        fetched.firstUnreadMessageId = 0;
        fetched.phone = u"+999"_s;
        m_repo->users.insert(7, Contact(fetched));

        LogCapture log;
        ContactUpdate update;
        if (withArguments)
            update = {.lastMessageTime = at(30), .unreadCount = 0, .firstUnreadMessageId = 0};
        QCoro::waitFor(m_provider->updateContact(7, update));
        const Contact &merged = entry(7);
        QCOMPARE(merged.name(), u"Новое"_s);
        QCOMPARE(merged.isOnline(), true);
        QCOMPARE(merged.avatarUrl(), present.avatarUrl);
        QCOMPARE(merged.avatarFileId(), present.avatarFileId);
        QCOMPARE(merged.publicKey(), present.publicKey);
        QCOMPARE(merged.phone(), present.phone);
        QCOMPARE(merged.lastMessage(), present.lastMessage);
        QCOMPARE(merged.isLastMsgDecrypted(), true);
        QCOMPARE(merged.lastMessageType(), MessageType::text); // the user JSON carries no type
        QCOMPARE(merged.lastMessageId(), std::optional<qint64>(0));
        QCOMPARE(merged.firstUnreadMessageId(), std::optional<qint64>(0));
        if (withArguments) {
            QCOMPARE(merged.unreadCount(), 0);
            QCOMPARE(ids(m_provider->contacts()), (QList<qint64>{7, 8}));
        } else {
            QCOMPARE(merged.unreadCount(), 4);
            QCOMPARE(ids(m_provider->contacts()), (QList<qint64>{8, 7}));
        }
        QVERIFY(log.has(u"Контакт Новое Фамилия7 7 f-old https://127.0.0.1/old.png обновлен"_s));
    }

    void failedUpdateChangesNothing()
    {
        seed({person(1)});
        LogCapture log;
        QSignalSpy changed(m_provider.get(), &ContactProvider::changed);
        QCoro::waitFor(m_provider->updateContact(5, {.unreadCount = 3}));
        QCOMPARE(ids(m_provider->contacts()), QList<qint64>{1});
        QCOMPARE(changed.size(), 0);
        QVERIFY(log.has(u"Error updating contact: Exception: Не удалось загрузить данные контакта"_s));
    }

    void previewText_data()
    {
        QTest::addColumn<QVariant>("text");
        QTest::addColumn<bool>("isEdited");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QVariant(u"Привет"_s) << false << u"Привет"_s;
        QTest::newRow("edited") << QVariant(u"Привет"_s) << true << u"Привет (изменено)"_s;
        QTest::newRow("edited, marked already")
            << QVariant(u"Привет (изменено)"_s) << true << u"Привет (изменено)"_s;
        QTest::newRow("edited, marked without blank")
            << QVariant(u"Привет(изменено)"_s) << true << u"Привет(изменено)"_s;
        QTest::newRow("edited, empty") << QVariant(u""_s) << true << u"Сообщение изменено (изменено)"_s;
        QTest::newRow("empty keeps the preview") << QVariant(u""_s) << false << u"было"_s;
        QTest::newRow("none keeps the preview") << QVariant() << false << u"было"_s;
    }

    void previewText()
    {
        QFETCH(QVariant, text);
        QFETCH(bool, isEdited);
        QFETCH(QString, expected);
        Contact::Fields f = person(3);
        f.lastMessage = u"было"_s;
        f.lastMessageId = 1;
        seed({f});
        LogCapture log;
        const std::optional<QString> given = text.isValid() ? std::optional(text.toString()) : std::nullopt;
        QCoro::waitFor(m_provider->updateContactLastMessage(3, given, 2, at(1), isEdited, true));
        QCOMPARE(entry(3).lastMessage(), std::optional(expected));
        QCOMPARE(entry(3).lastMessageId(), std::optional<qint64>(2));
        QCOMPARE(entry(3).lastMessageTime(), std::optional(at(1)));
        QCOMPARE(entry(3).isLastMsgDecrypted(), true);
        QVERIFY(log.has(u"Последнее сообщение контакта Имя3 обновлено"_s));
        QVERIFY(!log.mentions(expected));
    }

    // An edit reaches the row only when no newer message than the edited one is known there.
    void editsOfOlderMessages_data()
    {
        QTest::addColumn<QVariant>("rowMessageId"); // the entry's newest message; invalid: unknown
        QTest::addColumn<qint64>("editedId");
        QTest::addColumn<QString>("expected");
        QTest::newRow("an older message") << QVariant(qint64(5)) << qint64(3) << u"новое"_s;
        QTest::newRow("the newest message") << QVariant(qint64(5)) << qint64(5) << u"исправлено (изменено)"_s;
        QTest::newRow("newer than the row knows") << QVariant(qint64(5)) << qint64(7)
                                                  << u"исправлено (изменено)"_s;
        QTest::newRow("the row knows no id") << QVariant() << qint64(3) << u"исправлено (изменено)"_s;
    }
    void editsOfOlderMessages()
    {
        QFETCH(QVariant, rowMessageId);
        QFETCH(qint64, editedId);
        QFETCH(QString, expected);
        Contact::Fields f = person(3);
        f.lastMessage = u"новое"_s;
        if (rowMessageId.isValid())
            f.lastMessageId = rowMessageId.toLongLong();
        f.lastMessageTime = at(5);
        seed({f});
        QCoro::waitFor(m_provider->updateContactLastMessage(3, u"исправлено"_s, editedId, at(9), true, true));
        QCOMPARE(entry(3).lastMessage(), std::optional(expected));
        if (expected == u"новое"_s)
            QCOMPARE(entry(3).lastMessageTime(), std::optional(at(5)));
    }

    void editWithoutTextChangesNothing()
    {
        Contact::Fields f = person(3);
        f.lastMessage = u"было"_s;
        seed({f});
        LogCapture log;
        QCoro::waitFor(m_provider->updateContactLastMessage(3, std::nullopt, 2, at(1), true));
        QCOMPARE(entry(3).lastMessage(), std::optional(u"было"_s));
        QVERIFY(!entry(3).lastMessageId());
        QVERIFY(log.mentions(u"Error updating contact last message: "_s));
    }

    void noMessagesLeftRemovesTheEntry()
    {
        seed({person(1), person(2)});
        LogCapture log;
        QCoro::waitFor(m_provider->updateContactLastMessage(2, std::nullopt, std::nullopt, std::nullopt));
        QCOMPARE(ids(m_provider->contacts()), QList<qint64>{1});
        QVERIFY(log.has(u"Контакт 2 удален из списка чатов, так как сообщений не осталось."_s));
    }

    void lastMessageForAnAbsentEntryFetchesTheUser()
    {
        seed({person(1)});
        m_repo->users.insert(9, Contact(person(9)));
        QCoro::waitFor(m_provider->updateContactLastMessage(9, u"привет"_s, 5, at(3), false, true));
        QCOMPARE(m_repo->userRequests, 1);
        QCOMPARE(ids(m_provider->contacts()), (QList<qint64>{9, 1}));
        QCOMPARE(entry(9).lastMessage(), std::optional(u"привет"_s));
        QCOMPARE(entry(9).isLastMsgDecrypted(), true);
        QVERIFY(!entry(9).lastMessageId()); // the message id is not passed on

        // Nothing left and no entry: the user is appended without a preview.
        m_repo->users.insert(10, Contact(person(10)));
        QCoro::waitFor(m_provider->updateContactLastMessage(10, std::nullopt, std::nullopt, std::nullopt));
        QCOMPARE(ids(m_provider->contacts()), (QList<qint64>{9, 1, 10}));
        QVERIFY(!entry(10).lastMessage());
    }

    void orderingPutsMissingTimesLast()
    {
        Contact::Fields a = person(1);
        Contact::Fields b = person(2);
        Contact::Fields c = person(3);
        c.lastMessageTime = at(1);
        Contact::Fields d = person(4);
        d.lastMessageTime = QDateTime(QDate(1970, 1, 1), QTime(0, 0, 1), Qt::UTC);
        seed({a, b, c, d}); // a load does not sort
        QCOMPARE(ids(m_provider->contacts()), (QList<qint64>{1, 2, 3, 4}));

        QCoro::waitFor(m_provider->updateContactLastMessage(2, u"x"_s, std::nullopt, std::nullopt));
        const QList<qint64> order = ids(m_provider->contacts());
        QCOMPARE(order.mid(0, 2), (QList<qint64>{3, 4}));
        QCOMPARE(QSet<qint64>(order.begin() + 2, order.end()), (QSet<qint64>{1, 2}));

        // Times compare as instants, whatever their zone.
        QCoro::waitFor(m_provider->updateContactLastMessage(1, u"y"_s, std::nullopt,
                                                            at(1).toOffsetFromUtc(3600).addSecs(1)));
        QCOMPARE(ids(m_provider->contacts()).first(), 1);
    }

    void presenceKeepsTheOrder()
    {
        Contact::Fields a = person(1);
        Contact::Fields b = person(2);
        b.lastMessageTime = at(9);
        seed({a, b});
        QSignalSpy changed(m_provider.get(), &ContactProvider::changed);
        m_provider->updateContactOnlineStatus(1, true);
        QCOMPARE(ids(m_provider->contacts()), (QList<qint64>{1, 2}));
        QCOMPARE(entry(1).isOnline(), true);
        QCOMPARE(changed.size(), 1);
        m_provider->updateContactOnlineStatus(42, true);
        QCOMPARE(changed.size(), 1);
    }

    void refresh_data()
    {
        QTest::addColumn<bool>("withPrivateKey");
        QTest::addColumn<bool>("withPublicKey");
        QTest::addColumn<bool>("decryptable");
        QTest::addColumn<QVariant>("content50");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<bool>("decrypted");
        QTest::newRow("decrypted") << true << true << true << QVariant(u"c50"_s) << u"новый текст"_s << true;
        // Settled as not decrypted, never left in the decrypting state.
        QTest::newRow("undecryptable")
            << true << true << false << QVariant(u"c50"_s) << u"[не удалось расшифровать: Exception: "_s << true;
        QTest::newRow("undecryptable, no content50")
            << true << true << false << QVariant() << u"[не удалось расшифровать: Exception: "_s << true;
        QTest::newRow("no private key") << false << true << true << QVariant(u"c50"_s)
                                        << u"[не удалось расшифровать: Exception: Приватный ключ не найден]"_s << true;
        QTest::newRow("no public key")
            << true << false << true << QVariant()
            << u"[не удалось расшифровать: Exception: Публичный ключ собеседника не найден]"_s << true;
    }

    void refresh()
    {
        QFETCH(bool, withPrivateKey);
        QFETCH(bool, withPublicKey);
        QFETCH(bool, decryptable);
        QFETCH(QVariant, content50);
        QFETCH(QString, preview);
        QFETCH(bool, decrypted);
        if (withPrivateKey)
            m_storage->values.insert(u"private_key"_s, m_ownPrivateKey);
        const Peer &peer = m_peers[0];
        Contact::Fields f = person(peer.id);
        f.lastMessage = u"удалённое"_s;
        if (withPublicKey)
            f.publicKey = peer.publicKey;
        seed({f});
        const QByteArray key = decryptable ? peer.chatKey : m_peers[1].chatKey;
        QJsonObject item{{u"id"_s, 31},
                         {u"content"_s, encrypt(u"новый текст"_s, key)},
                         {u"timestamp"_s, u"2026-03-01T10:15:00"_s}};
        if (content50.isValid())
            item.insert(u"content50"_s, content50.toString());
        m_repo->lastMessages.insert(peer.id, {item, QJsonObject{{u"id"_s, 30}}});

        LogCapture log;
        QCoro::waitFor(m_provider->refreshContactLastMessage(peer.id));
        if (preview.startsWith(u'['))
            QVERIFY2(entry(peer.id).lastMessage()->startsWith(preview), qPrintable(*entry(peer.id).lastMessage()));
        else
            QCOMPARE(entry(peer.id).lastMessage(), std::optional(preview));
        QCOMPARE(entry(peer.id).isLastMsgDecrypted(), decrypted);
        QCOMPARE(entry(peer.id).lastMessageId(), std::optional<qint64>(31));
        // Shown in local time like every other time of the list.
        const QDateTime expected = IsoTime::addLocalOffset(*IsoTime::parse(u"2026-03-01T10:15:00"_s));
        QCOMPARE(entry(peer.id).lastMessageTime(), std::optional(expected));
        QCOMPARE(log.mentions(u"Error decrypting last message: "_s), !withPrivateKey || !withPublicKey || !decryptable);
        QVERIFY(!log.mentions(u"новый текст"_s));
    }

    void refreshWithNothingLeftRemoves()
    {
        seed({person(1), person(2)});
        m_repo->lastMessages.insert(2, {});
        QCoro::waitFor(m_provider->refreshContactLastMessage(2));
        QCOMPARE(ids(m_provider->contacts()), QList<qint64>{1});
    }

    void refreshFailuresChangeNothing_data()
    {
        QTest::addColumn<qint64>("userId");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("request fails")
            << qint64(1)
            << u"Error refreshing contact last message: Exception: Failed to load last messages"_s;
        QTest::newRow("no entry") << qint64(5) << u"Error refreshing contact last message: "_s;
    }

    void refreshFailuresChangeNothing()
    {
        QFETCH(qint64, userId);
        QFETCH(QString, logLine);
        Contact::Fields f = person(1);
        f.lastMessage = u"было"_s;
        seed({f});
        m_repo->lastMessages.insert(5, {QJsonObject{{u"id"_s, 3}, {u"content50"_s, u"x"_s}}});
        LogCapture log;
        QSignalSpy changed(m_provider.get(), &ContactProvider::changed);
        QCoro::waitFor(m_provider->refreshContactLastMessage(userId));
        QCOMPARE(ids(m_provider->contacts()), QList<qint64>{1});
        QCOMPARE(entry(1).lastMessage(), f.lastMessage);
        QCOMPARE(changed.size(), 0);
        QVERIFY(log.mentions(logLine));
    }

    // A contact who made new keys: the chat key of the old ones is forgotten in both caches once
    // the list learns the new public key, whichever way it comes, and the previews decrypt again.
    // A key that stays the same keeps its cached chat key.
    void newKeysOfAContactGetANewChatKey_data()
    {
        QTest::addColumn<QString>("learnt");
        QTest::newRow("list loaded again") << u"list"_s;
        QTest::newRow("user fetched again") << u"user"_s;
    }
    void newKeysOfAContactGetANewChatKey()
    {
        QFETCH(QString, learnt);
        m_storage->values.insert(u"private_key"_s, m_ownPrivateKey);
        const Peer &before = m_peers[0];
        const Peer &after = m_peers[1];
        const Peer &same = m_peers[2];
        Contact::Fields renewing = person(11);
        renewing.publicKey = before.publicKey;
        renewing.lastMessage = encrypt(u"до"_s, before.chatKey);
        Contact::Fields keeping = person(13);
        keeping.publicKey = same.publicKey;
        keeping.lastMessage = encrypt(u"без перемен"_s, same.chatKey);
        m_repo->chats = {Contact(renewing), Contact(keeping)};
        m_provider->setSharedKey(11, before.chatKey);
        m_provider->setSharedKey(13, same.chatKey);
        QCoro::waitFor(m_provider->loadContacts(true));
        QCOMPARE(entry(11).lastMessage(), std::optional(u"до"_s));

        renewing.publicKey = after.publicKey;
        renewing.lastMessage = encrypt(u"после"_s, after.chatKey);
        m_repo->chats = {Contact(renewing), Contact(keeping)};
        if (learnt == u"user"_s) {
            m_repo->users.insert(11, Contact(renewing));
            QCoro::waitFor(m_provider->updateContact(11));
            QCOMPARE(entry(11).publicKey(), std::optional(after.publicKey));
        }
        QCoro::waitFor(m_provider->loadContacts(true));
        QCOMPARE(entry(11).lastMessage(), std::optional(u"после"_s));
        QCOMPARE(entry(11).isLastMsgDecrypted(), true);
        QVERIFY(!m_provider->sharedKeyCache().contains(11));
        QCOMPARE(QCoro::waitFor(m_crypto->deriveSharedSecret(m_ownPrivateKey, after.publicKey, 11)), after.chatKey);
        QCOMPARE(m_provider->sharedKeyCache().value(13), same.chatKey);
        QCOMPARE(entry(13).lastMessage(), std::optional(u"без перемен"_s));
    }

    // A chat key of the contact's old public key that is made after the list has learnt the new
    // one (the start-up's warm-up or a notification's decryption still under way) is not kept:
    // the new key's chat key is derived, and the previews decrypt with it.
    void lateChatKeyOfOldKeysIsNotKept_data()
    {
        QTest::addColumn<QString>("late");
        QTest::newRow("derived for the contact") << u"derived"_s;
        QTest::newRow("handed to the list") << u"handed"_s;
    }
    void lateChatKeyOfOldKeysIsNotKept()
    {
        QFETCH(QString, late);
        m_storage->values.insert(u"private_key"_s, m_ownPrivateKey);
        const Peer &before = m_peers[0];
        const Peer &after = m_peers[1];
        Contact::Fields renewing = person(11);
        renewing.publicKey = before.publicKey;
        renewing.lastMessage = encrypt(u"до"_s, before.chatKey);
        m_repo->chats = {Contact(renewing)};
        QCoro::waitFor(m_provider->loadContacts(false));

        renewing.publicKey = after.publicKey;
        renewing.lastMessage = encrypt(u"после"_s, after.chatKey);
        m_repo->chats = {Contact(renewing)};
        m_repo->users.insert(11, Contact(renewing));
        QCoro::waitFor(m_provider->updateContact(11));
        QCOMPARE(entry(11).publicKey(), std::optional(after.publicKey));

        if (late == u"derived"_s)
            QCoro::waitFor(m_crypto->deriveSharedSecret(m_ownPrivateKey, before.publicKey, 11));
        else
            m_provider->setSharedKey(11, before.chatKey, before.publicKey);
        QVERIFY(!m_provider->sharedKeyCache().contains(11));
        QCOMPARE(QCoro::waitFor(m_crypto->deriveSharedSecret(m_ownPrivateKey, after.publicKey, 11)), after.chatKey);
        QCoro::waitFor(m_provider->loadContacts(true));
        QCOMPARE(entry(11).lastMessage(), std::optional(u"после"_s));
    }

    void sharedKeysGoToBothCaches()
    {
        QSignalSpy changed(m_provider.get(), &ContactProvider::changed);
        m_provider->setSharedKey(12, m_peers[1].chatKey);
        QCOMPARE(m_provider->sharedKeyCache().value(12), m_peers[1].chatKey);
        // A cached key wins over the keys given.
        const QByteArray cached =
            QCoro::waitFor(m_crypto->deriveSharedSecret(m_ownPrivateKey, m_peers[0].publicKey, 12));
        QCOMPARE(cached, m_peers[1].chatKey);
        m_provider->clearCache();
        QVERIFY(m_provider->sharedKeyCache().isEmpty());
        QCOMPARE(changed.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestContactState)
#include "tst_contact_state.moc"
