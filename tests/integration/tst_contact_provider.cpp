/*
 * Tests ContactProvider and ContactRepository against the in-process service over TLS, using real
 * key pairs. initTestCase creates four users and one message per chat. When the peer has a public
 * key, the content and a 50-character preview are encrypted with the secret derived from the
 * signed-in user's private key and the peer's public key. init refills memory storage with the
 * access token and private key and clears the crypto cache, request records and faults, so each
 * test starts from the same state. The tests check decrypted previews, failed loads keeping the
 * list, new and refreshed chats, and ordering by newest message.
 */
#include "data/repositories/contact_repository.h"
#include "domain/services/crypto_service.h"
#include "logic/contact_provider.h"
#include "platform/protected_storage.h"
#include "service_harness.h"

#include <QCoro/QCoroTask>
#include <QTcpServer>
#include <QtTest>

using namespace Qt::StringLiterals;

// The chat list against the in-process service over TLS: users with key pairs, chats whose
// newest messages were encrypted here, and the requests the client sent.
class TestContactProvider : public QObject
{
    Q_OBJECT

private:
    ServiceHarness m_harness;
    // Installed as the ProtectedStorage instance; init resets its values before each test.
    std::shared_ptr<MemoryProtectedStorage> m_storage;
    CryptoService m_crypto;
    ServiceHarness::TestUser m_me;
    ServiceHarness::TestUser m_anna;  // with keys, wrote last
    ServiceHarness::TestUser m_boris; // with keys, I wrote last
    ServiceHarness::TestUser m_vera;  // no keys
    QString m_token;
    // Longer than 50 characters, so the stored preview differs from the full text.
    const QString m_longText = u"Очень длинное сообщение, которое длиннее пятидесяти знаков превью"_s;

    // Blocks until the shared secret of the signed-in user and the peer is derived; both the
    // encryption in send and the checks use it.
    QByteArray chatKey(const ServiceHarness::TestUser &peer)
    {
        return QCoro::waitFor(m_crypto.deriveSharedSecret(m_me.privateKey, peer.publicKey));
    }

    qint64 send(const ServiceHarness::TestUser &from, const ServiceHarness::TestUser &to, const QString &text,
                const QDateTime &time)
    {
        // The peer is whichever side is not the signed-in user, so a chat uses the same key
        // whichever way a message travels.
        const ServiceHarness::TestUser &peer = from.id == m_me.id ? to : from;
        devservice::StoredMessage m;
        m.senderId = from.id;
        m.receiverId = to.id;
        if (peer.publicKey.isEmpty()) {
            m.content = text; // no key to encrypt with: the service holds what it got
        } else {
            const QByteArray key = chatKey(peer);
            m.content = QCoro::waitFor(m_crypto.encryptMessage(text, key));
            // The first 50 characters are encrypted on their own into content50, which
            // loadDecryptsPreviews expects to see as the list preview.
            m.content50 = QCoro::waitFor(m_crypto.encryptMessage(text.left(50), key));
        }
        m.timestamp = time;
        // Returns the id the service gives the stored message, which refreshTakesTheNewestMessage
        // compares against lastMessageId.
        return m_harness.service().insertMessage(m);
    }

    static QList<qint64> ids(const QList<Contact> &list)
    {
        QList<qint64> out;
        for (const Contact &c : list)
            out.append(c.id());
        return out;
    }

    // Returns a pointer into provider.contacts(), which stays valid only until that list changes.
    static const Contact *find(const ContactProvider &provider, qint64 id)
    {
        for (const Contact &c : provider.contacts()) {
            if (c.id() == id)
                return &c;
        }
        return nullptr;
    }

    // A fresh provider per test, signed in as m_me and sharing the test's CryptoService.
    std::unique_ptr<ContactProvider> signedInProvider()
    {
        auto provider = std::make_unique<ContactProvider>(m_crypto);
        provider->setCurrentUserId(m_me.id);
        return provider;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_harness.service().settings().passwordIterations = 1;
        QVERIFY(m_harness.start());
        m_storage = std::make_shared<MemoryProtectedStorage>();
        ProtectedStorage::setInstance(m_storage);

        m_me = m_harness.createUser({.firstName = u"Я"_s, .withKeys = true});
        m_anna = m_harness.createUser({.firstName = u"Анна"_s, .lastName = u"Петрова"_s, .withKeys = true});
        m_boris = m_harness.createUser({.firstName = u"Борис"_s, .withKeys = true});
        m_vera = m_harness.createUser({.firstName = u"Вера"_s});
        const QDateTime base(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
        // Times of 0, 60 and 120 s after base set the expected list order: Anna newest, then
        // Boris, then Vera.
        send(m_vera, m_me, u"открытый текст"_s, base);
        send(m_me, m_boris, u"Привет, Борис"_s, base.addSecs(60));
        send(m_anna, m_me, m_longText, base.addSecs(120));
        m_token = m_harness.signIn(m_me).accessToken;
    }

    void init()
    {
        // Replaces all stored values, so anything a test wrote to storage is gone.
        m_storage->values = {{u"access_token"_s, m_token}, {u"private_key"_s, m_me.privateKey}};
        // The cache is cleared so that each test derives keys and decrypts again instead of
        // reusing earlier results.
        CryptoService::clearCache();
        m_harness.clearRecords();
        m_harness.service().clearFaults();
    }

    void loadDecryptsPreviews()
    {
        auto provider = signedInProvider();
        QCoro::waitFor(provider->loadContacts());
        QVERIFY(provider->errorMessage().isNull());
        QCOMPARE(provider->isLoading(), false);
        // The service's order: newest message first.
        QCOMPARE(ids(provider->contacts()), (QList<qint64>{m_anna.id, m_boris.id, m_vera.id}));
        const QList<Contact> &list = provider->contacts();
        // Only the 50-character preview is shown, not the full message.
        QCOMPARE(list[0].lastMessage(), std::optional(m_longText.left(50))); // the service's preview
        QCOMPARE(list[0].isLastMsgDecrypted(), true);
        QCOMPARE(list[0].name(), u"Анна"_s);
        QCOMPARE(list[1].lastMessage(), std::optional(u"Привет, Борис"_s));
        // No public key: nothing decrypts it, and it says so.
        QCOMPARE(list[2].lastMessage(),
                 std::optional(u"[не удалось расшифровать: Exception: Публичный ключ собеседника не найден]"_s));
        // The flag is true even when decryption failed: the preview is final text to show, not
        // ciphertext to try again.
        QCOMPARE(list[2].isLastMsgDecrypted(), true);
        QCOMPARE(provider->model()->rowCount(), 3);

        const auto requests = m_harness.requests(u"GET"_s, u"/users/chats"_s);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().header("Authorization"), QByteArray("Bearer " + m_token.toLatin1()));
        QCOMPARE(requests.first().header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(requests.first().userId, m_me.id);
    }

    void loadWithoutEnrichmentKeepsCiphertext()
    {
        auto provider = signedInProvider();
        // Passing false skips decryption: the preview stays ciphertext, which the test decrypts
        // itself with the chat key.
        QCoro::waitFor(provider->loadContacts(false));
        const Contact *anna = find(*provider, m_anna.id);
        QVERIFY(anna);
        QCOMPARE(anna->isLastMsgDecrypted(), false);
        const QString plain = QCoro::waitFor(m_crypto.decryptMessage(*anna->lastMessage(), chatKey(m_anna)));
        QVERIFY(plain.startsWith(u"Очень длинное"_s));
    }

    void failedLoadKeepsTheList_data()
    {
        QTest::addColumn<bool>("refuse");
        QTest::newRow("status 500") << false;
        QTest::newRow("connection refused") << true;
    }

    void failedLoadKeepsTheList()
    {
        QFETCH(bool, refuse);
        auto provider = signedInProvider();
        QCoro::waitFor(provider->loadContacts(false));
        QCOMPARE(provider->contacts().size(), 3);
        // The provider's open connection would outlive a closed listener: point it at a port
        // where nothing listens instead.
        QTcpServer closed;
        // Listening on port 0 picks a free port; closing the listener then leaves a port where
        // connections are refused.
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const QString gone = u"https://127.0.0.1:%1"_s.arg(closed.serverPort());
        closed.close();
        if (refuse)
            qputenv("ZV_SERVICE_URL", gone.toUtf8());
        else
            m_harness.failNext(u"/users/chats"_s, 500);
        QCoro::waitFor(provider->loadContacts(false));
        // Restored right after the failing load, so later tests reach the harness again.
        qputenv("ZV_SERVICE_URL", m_harness.baseUrlText().toUtf8());
        // A 500 status and a refused connection both produce this message, and the earlier list of
        // 3 is kept.
        QCOMPARE(provider->errorMessage(),
                 u"Exception: Нет доступа к сети. Проверте подключение к интернету."_s);
        QCOMPARE(provider->contacts().size(), 3);
        QCOMPARE(provider->isLoading(), false);
    }

    void newChatIsFetchedAndSorted()
    {
        auto provider = signedInProvider();
        QCoro::waitFor(provider->loadContacts());
        const auto gleb = m_harness.createUser({.firstName = u"Глеб"_s, .withKeys = true});
        const QDateTime now = QDateTime::currentDateTime();
        // Gleb is not in the list, so the provider fetches his user record once to fill in the
        // public key, then puts the chat first by its time.
        QCoro::waitFor(provider->updateContact(gleb.id, {.lastMessage = u"новый чат"_s,
                                                         .lastMessageTime = now,
                                                         .isLastMsgDecrypted = true,
                                                         .unreadCount = 1}));
        QCOMPARE(provider->contacts().first().id(), gleb.id);
        QCOMPARE(provider->contacts().first().publicKey(), std::optional(gleb.publicKey));
        QCOMPARE(provider->contacts().first().unreadCount(), 1);
        QCOMPARE(m_harness.requests(u"GET"_s, u"/users/%1"_s.arg(gleb.id)).size(), 1);
    }

    void refreshTakesTheNewestMessage()
    {
        auto provider = signedInProvider();
        QCoro::waitFor(provider->loadContacts());
        const qint64 id =
            send(m_boris, m_me, u"ответ Бориса"_s, QDateTime(QDate(2026, 3, 2), QTime(8, 0), Qt::UTC));
        QCoro::waitFor(provider->refreshContactLastMessage(m_boris.id));
        const Contact *boris = find(*provider, m_boris.id);
        QVERIFY(boris);
        QCOMPARE(boris->lastMessage(), std::optional(u"ответ Бориса"_s));
        QCOMPARE(boris->isLastMsgDecrypted(), true);
        QCOMPARE(boris->lastMessageId(), std::optional(id));
        QCOMPARE(boris->lastMessageTime()->toUTC(), QDateTime(QDate(2026, 3, 2), QTime(8, 0), Qt::UTC));
        QCOMPARE(provider->contacts().first().id(), m_boris.id);
        const auto requests = m_harness.requests(u"GET"_s, u"/messages/last"_s);
        QCOMPARE(requests.size(), 1);
        // The refresh asks for the last two messages of this contact only.
        QCOMPARE(requests.first().target,
                 QByteArray("/messages/last?contact_id=" + QByteArray::number(m_boris.id) + "&limit=2"));
    }

    void refreshWithoutMessagesRemovesTheChat()
    {
        auto provider = signedInProvider();
        QCoro::waitFor(provider->loadContacts());
        const auto lone = m_harness.createUser({.firstName = u"Дина"_s});
        // updateContact without fields adds a row for Дина, who has no messages; the refresh then
        // finds none and removes her row.
        QCoro::waitFor(provider->updateContact(lone.id));
        QVERIFY(find(*provider, lone.id));
        QCoro::waitFor(provider->refreshContactLastMessage(lone.id));
        QVERIFY(!find(*provider, lone.id));
        // Only the three seeded chats remain.
        QCOMPARE(provider->contacts().size(), 3);
    }

    void allUsersAreListed()
    {
        // The repository reads the access token from the installed storage, as the Authorization
        // check below shows.
        ContactRepository repository;
        const QList<Contact> users = QCoro::waitFor(repository.fetchAllUsers());
        QList<qint64> found = ids(users);
        QVERIFY(found.contains(m_anna.id));
        QVERIFY(found.contains(m_vera.id));
        QVERIFY(!found.contains(m_me.id));
        QCOMPARE(m_harness.requests(u"GET"_s, u"/users/all"_s).first().header("Authorization"),
                 QByteArray("Bearer " + m_token.toLatin1()));
    }

    // A broadcast is plain text by design: the system chat's preview is the text as it came, on a
    // load and on a refresh. The same plain text from a user with a key, or from one without keys
    // (nothing to decrypt with), is no decrypted preview, and says so instead of decrypting for
    // ever. Last: each row adds the newest message of a chat.
    void plainTextPreviews_data()
    {
        QTest::addColumn<bool>("broadcast");
        QTest::addColumn<bool>("keyless");
        QTest::newRow("broadcast") << true << false;
        QTest::newRow("plain text from a user with a key") << false << false;
        QTest::newRow("plain text from a user without keys") << false << true;
    }
    void plainTextPreviews()
    {
        QFETCH(bool, broadcast);
        QFETCH(bool, keyless);
        const QString text = u"Плановые работы в 22:00"_s;
        const QString newer = u"Работы завершены"_s;
        // A broadcast arrives in the system chat, id 0; otherwise the sender is Vera, who has no
        // keys, or Anna, who has a key.
        const qint64 peer = broadcast ? 0 : keyless ? m_vera.id : m_anna.id;
        const auto post = [&](const QString &content) {
            if (broadcast) {
                // A broadcast to the signed-in user must be accepted with status 200.
                QCOMPARE(m_harness.broadcast(content, {m_me.id}), 200);
                return;
            }
            devservice::StoredMessage m;
            m.senderId = peer;
            m.receiverId = m_me.id;
            m.content = content;
            // The preview is stored as plain text too, so there is no ciphertext anywhere in this
            // message.
            m.content50 = content;
            m.timestamp = QDateTime::currentDateTimeUtc();
            m_harness.service().insertMessage(m);
        };
        post(text);
        auto provider = signedInProvider();
        QCoro::waitFor(provider->loadContacts());
        const Contact *entry = find(*provider, peer);
        QVERIFY(entry);
        if (broadcast) {
            QCOMPARE(entry->lastMessage(), std::optional(text));
            QCOMPARE(entry->isLastMsgDecrypted(), true);
        } else {
            // A plain message from a user cannot be decrypted, so the preview carries the failure
            // text instead.
            QVERIFY(entry->lastMessage()->startsWith(u"[не удалось расшифровать: "_s));
            QCOMPARE(entry->isLastMsgDecrypted(), true);
        }

        // A newer message for the same chat, which the refresh must pick up.
        post(newer);
        QCoro::waitFor(provider->refreshContactLastMessage(peer));
        entry = find(*provider, peer);
        QVERIFY(entry);
        // Settled either way: a text that does not decrypt says so, as the load does.
        QCOMPARE(entry->isLastMsgDecrypted(), true);
        if (broadcast)
            QCOMPARE(entry->lastMessage(), std::optional(newer));
        else
            QVERIFY(entry->lastMessage()->startsWith(u"[не удалось расшифровать: "_s));
    }
};

QTEST_GUILESS_MAIN(TestContactProvider)
#include "tst_contact_provider.moc"
