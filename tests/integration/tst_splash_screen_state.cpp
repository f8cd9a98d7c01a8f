#include "app/app_registry.h"
#include "app/navigator.h"
#include "core/notification_payload.h"
#include "core/storage_keys.h"
#include "data/datasources/ws_client.h"
#include "domain/services/crypto_service.h"
#include "platform/preferences.h"
#include "platform/protected_storage.h"
#include "platform/sealed_file_storage.h"
#include "presentation/screen_environment.h"
#include "presentation/screens/splash_screen.h"

#include "await_task.h"
#include "deferred_storage.h"
#include "fake_root_stack.h"
#include "service_harness.h"
#include "service_test_client.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <atomic>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Compared verbatim against statusText(), so each must match the splash's own text exactly,
// including the trailing ellipsis.
const QString connecting = u"Подключение..."_s;
const QString authenticating = u"Аутентификация..."_s;
const QString loadingProfile = u"Загрузка профиля..."_s;
const QString loadingContacts = u"Загрузка контактов..."_s;

// Every wait for the splash to leave polls this observer's currentRoute.
RouteObserver *observer() { return Navigator::instance()->routeObserver(); }

// One splash on a stand-in root stack, with every status it showed.
struct Splash
{
    // Records the navigator's operations for this splash; tests read the last call for its
    // operation, transition and properties.
    std::unique_ptr<FakeRootStack> stack = std::make_unique<FakeRootStack>();
    // A QPointer, so it reads null once the page that owns the state is destroyed;
    // endsOnceAClickReplacedEveryRoute waits for exactly that.
    QPointer<SplashScreenState> state;
    QStringList statuses;

    // The 10 ms defaults replace the state's own 2000 ms reconnect and 3000 ms error delays, so
    // retries and error display finish quickly; both must be set before start().
    Splash(std::chrono::milliseconds reconnect = 10ms, std::chrono::milliseconds loginError = 10ms)
    {
        // The state is parented to the pushed page, so it dies when the page leaves the stack.
        QObject *page = Navigator::instance()->push(u"/splash"_s, {}, Navigator::Immediate);
        state = new SplashScreenState(page);
        state->delays.reconnect = reconnect;
        state->delays.loginErrorShown = loginError;
        // The lambda captures this, so the Splash must stay where it was built; the state as
        // context ends the connection when the state is destroyed.
        QObject::connect(state, &SplashScreenState::statusChanged, state, [this] {
            statuses.append(state->statusText().value_or(u"<none>"_s));
        });
        // Started only after the connection, so the very first status, the connecting text, is
        // recorded too.
        state->start();
    }

    // True once the route is anything but "/splash"; false after 20 s without a change.
    bool leaves() const
    {
        return QTest::qWaitFor([] { return observer()->currentRoute() != u"/splash"_s; }, 20000);
    }
    QString route() const { return observer()->currentRoute(); }
    // Needs at least one recorded call; the last one carries the properties of the final
    // navigation.
    QVariantMap properties() const { return stack->calls.last().properties; }
};

// Derives the expected chat key on its own and encodes it as base64, the same form the store
// keeps, so stored entries can be compared directly.
QString chatKeyOf(const QString &privateKey, const QString &publicKey)
{
    CryptoService crypto;
    return QString::fromLatin1(awaitTask(crypto.deriveSharedSecret(privateKey, publicKey)).toBase64());
}

// Counts what the client asks of the store it is given.
class CountingStorage : public ProtectedStorage
{
public:
    // Wraps another store and forwards every call to it; only read and readAll are counted.
    explicit CountingStorage(std::shared_ptr<ProtectedStorage> store) : m_store(std::move(store)) {}

    // Each single-key read is counted before it is forwarded; the warm-up test checks that this
    // stays below the number of contacts.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        ++reads;
        return m_store->read(key);
    }
    QCoro::Task<void> write(QString key, QString value) override { return m_store->write(key, value); }
    QCoro::Task<void> remove(QString key) override { return m_store->remove(key); }
    // Counted separately, since the warm-up must take every contact's entries from one whole-store
    // read.
    QCoro::Task<QMap<QString, QString>> readAll() override
    {
        ++readAlls;
        return m_store->readAll();
    }
    QCoro::Task<void> deleteAll() override { return m_store->deleteAll(); }

    int reads = 0;
    int readAlls = 0;

private:
    std::shared_ptr<ProtectedStorage> m_store;
};

} // namespace

// One ServiceHarness serves every test, so users and sessions created by earlier tests persist;
// tests that leave someone signed in either sign out or wait for the sign-out to finish.
class TstSplashScreenState : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Without the service every test would fail, so the run stops here.
        QVERIFY(m_service.start());
        // The shell's sign-out hooks need no window here.
        AppRegistry::authProvider();
    }

    void init()
    {
        // Drops any socket an earlier test left open, so each splash starts its connection from
        // nothing.
        SocketService::instance().disconnect();
        // Cached derived keys and contact caches are cleared, so the warm-up tests see the store
        // as the only source of keys.
        CryptoService::clearCache();
        AppRegistry::contactProvider()->clearCache();
        // A new directory per test keeps notification launch data and handled-payload keys from
        // carrying over.
        m_preferences = std::make_unique<QTemporaryDir>();
        Preferences::setInstance(std::make_shared<Preferences>(m_preferences->filePath(u"preferences.json"_s)));
        // Kept as a member so tests can seed and inspect its values map directly, bypassing the
        // async interface.
        m_storage = std::make_shared<MemoryProtectedStorage>();
        ProtectedStorage::setInstance(m_storage);
    }

    void cleanup()
    {
        // Runs after every test, pass or fail, so faults a test injected into the service do not
        // reach the next one.
        m_service.service().clearFaults();
    }

    void defaultDelays()
    {
        // Never started, so it reports no status at all.
        SplashScreenState state;
        QCOMPARE(state.delays.loginErrorShown, 3000ms);
        QCOMPARE(state.delays.reconnect, 2000ms);
        QCOMPARE(state.statusText(), std::nullopt);
    }

    void routesByTheAccount_data()
    {
        // Each row goes one step further into the start: with no tokens only the connecting status
        // appears before "/login"; a user without a public key goes to account setup after the
        // profile loads; a public key without a local private key goes to key recovery; with both,
        // contacts load and the splash opens "/contacts".
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("keysOnService");
        QTest::addColumn<bool>("privateKeyHere");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QStringList>("statuses");

        QTest::newRow("no tokens") << false << false << false << u"/login"_s << QStringList{connecting};
        QTest::newRow("no public key on the service")
            << true << false << false << u"/account-setup"_s << QStringList{connecting, authenticating, loadingProfile};
        QTest::newRow("no private key here")
            << true << true << false << u"/key-recovery"_s << QStringList{connecting, authenticating, loadingProfile};
        QTest::newRow("keys on both sides") << true << true << true << u"/contacts"_s
                                            << QStringList{connecting, authenticating, loadingProfile, loadingContacts};
    }

    void routesByTheAccount()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, keysOnService);
        QFETCH(bool, privateKeyHere);
        QFETCH(QString, route);
        QFETCH(QStringList, statuses);

        // Whether the service holds the user's public key comes from the row.
        const auto user = m_service.createUser({.withKeys = keysOnService});
        // The row's privateKeyHere decides whether the stored session also carries the private
        // key.
        if (signedIn)
            signIn(user, privateKeyHere);

        // The chat list, where every route ends, compiles from the start, before any answer.
        const auto refreshes = [this] { return m_service.requests(u"POST"_s, u"/auth/refresh"_s).size(); };
        // Counted before start; prepareRoute must run before any refresh is sent, so the count
        // seen then must equal this one.
        const qsizetype refreshesBefore = refreshes();
        qsizetype refreshesWhenPrepared = -1;
        QStringList prepared;
        // Must come before current() is read, so the hooks below are taken from the installed
        // environment.
        observer(); // the navigator installs the shell's environment when first used
        const auto keptPrepare = ScreenEnvironment::current().prepareRoute;
        // Records each prepared route and how many refreshes had been sent at that moment.
        ScreenEnvironment::current().prepareRoute = [&](const QString &r) {
            prepared.append(r);
            refreshesWhenPrepared = refreshes();
        };
        // The chat list is on its way before the main window's page is built.
        const auto chatLists = [this] { return m_service.requests(u"GET"_s, u"/users/chats"_s).size(); };
        const qsizetype chatListsBefore = chatLists();
        std::optional<bool> listAskedFirst;
        const auto keptReplace = ScreenEnvironment::current().replaceRoute;
        // Only for "/contacts" does it wait up to 3 s for a new chat-list request before the
        // replace goes ahead, so listAskedFirst stays empty for the other routes.
        ScreenEnvironment::current().replaceRoute = [&](const QString &r, const QVariantMap &p) {
            if (r == u"/contacts"_s)
                listAskedFirst = QTest::qWaitFor([&] { return chatLists() > chatListsBefore; }, 3000);
            // The original replace still runs, so the stack records the navigation.
            return keptReplace(r, p);
        };
        // Restores both hooks even when a failed QVERIFY returns early, so later tests get the
        // shell's own behaviour.
        const auto restore = qScopeGuard([&] {
            ScreenEnvironment::current().prepareRoute = keptPrepare;
            ScreenEnvironment::current().replaceRoute = keptReplace;
        });

        Splash splash;
        QVERIFY(splash.leaves());
        // For example, the "no tokens" row never replaces with "/contacts", so nullopt is
        // expected; the last row expects true.
        QCOMPARE(listAskedFirst, route == u"/contacts"_s ? std::optional(true) : std::nullopt);
        QCOMPARE(splash.route(), route);
        QCOMPARE(splash.statuses, statuses);
        // Every row, "/login" included, prepares the chat list exactly once.
        QCOMPARE(prepared, QStringList{u"/contacts"_s});
        QCOMPARE(refreshesWhenPrepared, refreshesBefore);
        QCOMPARE(splash.stack->calls.last().operation, u"replace"_s);
        // The leaving replace uses the Page transition, unlike the Immediate push that opened the
        // splash.
        QCOMPARE(splash.stack->calls.last().transition, int(Navigator::Page));
        if (route == u"/contacts"_s) {
            // No launch data was stored, so no chat is targeted.
            QVERIFY(splash.properties().value(u"targetChatId"_s).isNull());
            QCOMPARE(AppRegistry::authProvider()->userId(), std::optional<qint64>(user.id));
        }
        // Only rows with a stored session send a refresh.
        if (signedIn) // the stored token was refreshed first
            QVERIFY(!m_service.requests(u"POST"_s, u"/auth/refresh"_s).isEmpty());
    }

    void aStorageFailureIsShownBeforeSignIn()
    {
        // Every read fails, so the splash cannot even learn whether tokens exist.
        auto failing = std::make_shared<DeferredProtectedStorage>();
        failing->failReads = true;
        ProtectedStorage::setInstance(failing);

        // The 30 ms error delay keeps the error shown briefly before the splash moves on to
        // sign-in.
        Splash splash(10ms, 30ms);
        QVERIFY(splash.leaves());
        QCOMPARE(splash.route(), u"/login"_s);
        // Exactly two statuses: connecting, then the error.
        QCOMPARE(splash.statuses.size(), 2);
        QCOMPARE(splash.statuses.at(0), connecting);
        const QString shown = splash.statuses.at(1);
        QVERIFY2(shown.startsWith(u"Ошибка входа: Критическая ошибка инициализации внутренних библиотек."_s),
                 qPrintable(shown));
        // The error code is compared verbatim as the splash builds it.
        QVERIFY2(shown.endsWith(u"Код ошибки: _apis_gat_1+_aup_tal_1"_s), qPrintable(shown));
        // The raw exception text must not reach the user.
        QVERIFY(!shown.contains(u"Exception: "_s));
    }

    // A sealed file that no longer opens (cut, garbled, or its key gone from the Secret Service)
    // leads to the sign-in screen with nobody signed in, and the user can sign in again there:
    // the damaged bytes lie set aside, and a new store takes the session.
    void aDamagedSealedFileLetsTheUserSignInAgain_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("cut short") << u"cut"_s;
        QTest::newRow("garbled") << u"garbled"_s;
        QTest::newRow("key gone from the Secret Service") << u"key"_s;
    }
    void aDamagedSealedFileLetsTheUserSignInAgain()
    {
        QFETCH(QString, damage);
        const ServiceHarness::TestUser me = m_service.createUser({.withKeys = true});
        const auto session = m_service.signIn(me);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"protected_storage.sealed"_s);
        // A unique key name per run, so no key left by an earlier run can open the file.
        const QString keyService = u"zv-test-splash-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
        {
            SealedFileStorage sealed(path, keyService);
            awaitTask(sealed.write(StorageKeys::accessToken, session.accessToken));
            awaitTask(sealed.write(StorageKeys::refreshToken, session.refreshToken));
            awaitTask(sealed.write(StorageKeys::privateKey, me.privateKey));
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        // "cut" keeps the first 20 bytes; "garbled" flips bit 0x10 of the middle byte; "key"
        // leaves the bytes untouched and only changes the key name below.
        if (damage == u"cut"_s)
            bytes.truncate(20);
        else if (damage == u"garbled"_s)
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x10);
        // Emptied before writing, so the file holds exactly the altered bytes and nothing of the
        // old tail.
        QVERIFY(file.resize(0) && file.seek(0));
        QCOMPARE(file.write(bytes), bytes.size());
        file.close();
        // The file as another start finds it: with no key in memory, and for the key row with none
        // in the Secret Service either.
        ProtectedStorage::setInstance(std::make_shared<SealedFileStorage>(
            path, damage == u"key"_s ? keyService + u"-gone"_s : keyService));

        // No refresh may follow, because no token can be read from the damaged file.
        const qsizetype refreshes = m_service.requests(u"POST"_s, u"/auth/refresh"_s).size();

        Splash splash(10ms, 30ms);
        QVERIFY(splash.leaves());
        QCOMPARE(splash.route(), u"/login"_s);
        // Only the connecting status: a damaged file leads to sign-in without an error message.
        QCOMPARE(splash.statuses, QStringList{connecting});
        QCOMPARE(m_service.requests(u"POST"_s, u"/auth/refresh"_s).size(), refreshes);
        AuthProvider *auth = AppRegistry::authProvider();
        // The sign-in writes through the same store instance, which must have set the damaged file
        // aside and started anew.
        QVERIFY(awaitTask(auth->login(me.username, me.password)));
        QCOMPARE(auth->userId(), std::optional<qint64>(me.id));
        const std::optional<QString> stored =
            awaitTask(ProtectedStorage::instance()->read(StorageKeys::accessToken));
        // The stored token is the new session's, not the one sealed in the damaged file.
        QVERIFY(stored && !stored->isEmpty() && *stored != session.accessToken);
        // The set-aside file keeps the original name followed by damagedMark and any suffix;
        // exactly one is expected.
        const QStringList aside =
            QDir(dir.path())
                .entryList({u"protected_storage.sealed"_s + SealedFileStorage::damagedMark + u'*'},
                           QDir::Files);
        QCOMPARE(aside.size(), 1);
        QFile setAside(dir.filePath(aside.first()));
        QVERIFY(setAside.open(QIODevice::ReadOnly));
        // The set-aside bytes are exactly what was damaged; in the key row that is the unaltered
        // file.
        QCOMPARE(setAside.readAll(), bytes);
        // Signed out again, for the tests after this one.
        awaitTask(auth->logout());
        // The next test must not start while a sign-out is still running.
        QTRY_VERIFY_WITH_TIMEOUT(!auth->userId() && !auth->isLoggingOut(), 10000);
    }

    void retriesTheSocketWithoutLimit()
    {
        const auto user = m_service.createUser({.withKeys = true});
        signIn(user, true);

        Splash splash;
        // Once the token is refreshed, the service stops answering.
        QObject::connect(splash.state, &SplashScreenState::statusChanged, this, [this, &splash] {
            if (splash.statuses.last() == authenticating)
                m_service.setRefuseConnections(true);
            if (splash.statuses.last() == u"Соединение... (попытка 3)"_s)
                m_service.setRefuseConnections(false);
        });
        QVERIFY(splash.leaves());
        QCOMPARE(splash.route(), u"/contacts"_s);
        QCOMPARE(splash.statuses,
                 (QStringList{connecting, authenticating, u"Соединение... (попытка 1)"_s,
                              u"Соединение... (попытка 2)"_s, u"Соединение... (попытка 3)"_s, loadingProfile,
                              loadingContacts}));
    }

    // The service cannot be reached as the client starts (offline, or down): the stored session
    // is not given up. The splash waits for the service as it does for the socket, and goes on
    // once the refresh is answered. A refresh the service answers with a refusal or an error
    // still goes to the sign-in screen at once.
    void startsWhenTheServiceAnswersAgain_data()
    {
        // A status of 0 means the service refuses every connection instead of answering one
        // refresh with an error.
        QTest::addColumn<int>("refreshStatus"); // 0: no connection at all
        QTest::addColumn<QString>("route");
        QTest::addColumn<QStringList>("statuses");
        // Two waiting attempts come before the refresh gets through, because connections are
        // allowed again at attempt 2.
        const QStringList waited{connecting, u"Соединение... (попытка 1)"_s, u"Соединение... (попытка 2)"_s};
        QTest::newRow("no connection") << 0 << u"/contacts"_s
                                       << waited + QStringList{authenticating, loadingProfile, loadingContacts};
        // An answered refusal or server error ends the session at once, with no retry statuses.
        QTest::newRow("refused") << 401 << u"/login"_s << QStringList{connecting};
        QTest::newRow("service error") << 500 << u"/login"_s << QStringList{connecting};
    }
    void startsWhenTheServiceAnswersAgain()
    {
        QFETCH(int, refreshStatus);
        QFETCH(QString, route);
        QFETCH(QStringList, statuses);
        const auto user = m_service.createUser({.withKeys = true});
        signIn(user, true);
        // Kept so the test can check that the refresh replaced this token.
        const QString refreshToken = m_storage->values.value(StorageKeys::refreshToken);
        if (refreshStatus)
            m_service.failNext(u"/auth/refresh"_s, refreshStatus);
        else
            m_service.setRefuseConnections(true);

        Splash splash;
        QObject::connect(splash.state, &SplashScreenState::statusChanged, this, [this, &splash] {
            // Allowing connections again at attempt 2 lets the next attempt reach the service.
            if (splash.statuses.last() == u"Соединение... (попытка 2)"_s)
                m_service.setRefuseConnections(false);
        });
        QVERIFY(splash.leaves());
        QCOMPARE(splash.route(), route);
        QCOMPARE(splash.statuses, statuses);
        AuthProvider *auth = AppRegistry::authProvider();
        if (!refreshStatus) { // the session went on with the token the service handed out for the old one
            QVERIFY(m_storage->values.value(StorageKeys::refreshToken) != refreshToken);
            QCOMPARE(auth->userId(), std::optional<qint64>(user.id));
        } else { // a refusal ends the session an earlier test left signed in: let it end here
            QTRY_VERIFY_WITH_TIMEOUT(!auth->userId() && !auth->isLoggingOut(), 10000);
        }
    }

    // The 5 ms reconnect delay keeps the retry loop turning while the click replaces the routes.
    void endsOnceAClickReplacedEveryRoute()
    {
        const auto user = m_service.createUser({.withKeys = true});
        signIn(user, true);

        Splash splash(5ms);
        QObject::connect(splash.state, &SplashScreenState::statusChanged, this, [this, &splash] {
            if (splash.statuses.last() == authenticating)
                m_service.setRefuseConnections(true);
            // A notification click replaces every route, the splash's page included, while the
            // socket is still retrying.
            if (splash.statuses.last() == u"Соединение... (попытка 2)"_s)
                Navigator::instance()->replaceAll(u"/contacts"_s, {{u"targetChatId"_s, 5}});
        });
        QVERIFY(splash.leaves());
        // Snapshot of the navigator calls once the splash has left; none may be added afterwards.
        const qsizetype calls = splash.stack->calls.size();
        // Lets the retry succeed now, so any step still pending in the state would get to run.
        m_service.setRefuseConnections(false);
        // Its page is gone: the sequence has nothing left to show or open.
        QVERIFY(QTest::qWaitFor([&] { return !splash.state; }));
        QCOMPARE(splash.statuses.last(), u"Соединение... (попытка 2)"_s);
        // The destroyed state neither navigated again nor showed another status.
        QCOMPARE(splash.stack->calls.size(), calls);
        QCOMPARE(splash.route(), u"/contacts"_s);
    }

    void opensTheClickedChat_data()
    {
        // A sender id given as a number or as text both target chat 42; text that is not JSON,
        // JSON without a sender, and no launch data at all target nothing.
        QTest::addColumn<QVariant>("launchData");
        QTest::addColumn<QVariant>("target");

        QTest::newRow("sender 42") << QVariant(u"{\"type\":\"enc_message\",\"sender_id\":42,\"timestamp\":\"t\"}"_s)
                                   << QVariant(qint64(42));
        QTest::newRow("sender as text") << QVariant(u"{\"sender_id\":\"42\"}"_s) << QVariant(qint64(42));
        QTest::newRow("not JSON") << QVariant(u"sender 42"_s) << QVariant();
        QTest::newRow("no sender") << QVariant(u"{\"type\":\"enc_message\"}"_s) << QVariant();
        QTest::newRow("none") << QVariant() << QVariant();
    }

    void opensTheClickedChat()
    {
        QFETCH(QVariant, launchData);
        QFETCH(QVariant, target);

        // The launch data key is written only for rows that have data, so the "none" row leaves it
        // absent.
        if (!launchData.isNull())
            QVERIFY(Preferences::instance()->setString(NotificationPayload::launchDataKey, launchData.toString()));
        // Set beforehand to check that the splash leaves this key unchanged.
        QVERIFY(Preferences::instance()->setString(NotificationPayload::lastHandledPayloadKey, u"kept"_s));
        signIn(m_service.createUser({.withKeys = true}), true);

        Splash splash;
        QVERIFY(splash.leaves());
        QCOMPARE(splash.route(), u"/contacts"_s);
        // An absent target is expected as a QVariant holding nullptr, not an invalid QVariant.
        QCOMPARE(splash.properties().value(u"targetChatId"_s), target.isNull() ? QVariant::fromValue(nullptr) : target);
        // The launch data is consumed, so the next start does not reopen the same chat.
        QVERIFY(!Preferences::instance()->containsKey(NotificationPayload::launchDataKey));
        QCOMPARE(Preferences::instance()->getString(NotificationPayload::lastHandledPayloadKey), u"kept"_s);
    }

    void warmsUpTheChatKeys()
    {
        const auto me = m_service.createUser({.withKeys = true});
        const auto bob = m_service.createUser({.withKeys = true});
        const auto carol = m_service.createUser({.withKeys = true});
        // A sender without keys: no chat key can be derived for it, so none must be stored.
        const auto noKeys = m_service.createUser();
        for (const auto &other : {bob, carol, noKeys}) {
            devservice::StoredMessage message;
            message.senderId = other.id;
            message.receiverId = me.id;
            message.content = u"x"_s;
            message.timestamp = QDateTime::currentDateTimeUtc();
            m_service.service().insertMessage(message);
        }
        signIn(me, true);
        // Every contact entry in the store is keyed by this fingerprint of the user's private key.
        const QString fingerprint = SplashScreenState::fingerprint(me.privateKey);
        const auto sharedOf = [&](int id) { return m_storage->values.value(StorageKeys::contactSharedKey(fingerprint, id)); };
        const auto publicOf = [&](int id) { return m_storage->values.value(StorageKeys::contactPublicKey(fingerprint, id)); };

        {
            Splash splash;
            QVERIFY(splash.leaves());
            // Waits inside the block, so the Splash is destroyed before the stored entries are
            // compared.
            QVERIFY(QTest::qWaitFor([&] { return !publicOf(bob.id).isEmpty() && !publicOf(carol.id).isEmpty(); }));
        }
        QCOMPARE(sharedOf(bob.id), chatKeyOf(me.privateKey, bob.publicKey));
        QCOMPARE(publicOf(bob.id), bob.publicKey);
        QCOMPARE(sharedOf(carol.id), chatKeyOf(me.privateKey, carol.publicKey));
        QVERIFY(!m_storage->values.contains(StorageKeys::contactSharedKey(fingerprint, noKeys.id)));
        ContactProvider *contacts = AppRegistry::contactProvider();
        // The cache holds raw bytes, whose base64 equals the stored text.
        QCOMPARE(contacts->sharedKeyCache().value(bob.id).toBase64(), sharedOf(bob.id).toLatin1());
        QVERIFY(!contacts->sharedKeyCache().contains(noKeys.id));
        QCOMPARE(contacts->currentUserId(), std::optional<qint64>(me.id));

        // Bob starts afresh with a new pair; a stored key of Carol's is taken as it is.
        const auto fresh = ServiceHarness::generateKeyPair();
        const auto bobSession = m_service.signIn(bob);
        TestHttp http(m_service.baseUrl());
        QCOMPARE(http.postJson(u"/auth/setup-account"_s,
                               {{u"first_name"_s, u"Bob"_s}, {u"last_name"_s, u"New"_s},
                                {u"public_key"_s, fresh.publicKey}, {u"encrypted_private_key"_s, u"backup"_s}},
                               bobSession.accessToken)
                     .status,
                 200);
        // A fixed stored value unrelated to Carol's keys, so using it unchanged shows the key was
        // taken from the store, not derived again.
        const QString carolStored = u"QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUE="_s;
        m_storage->values.insert(StorageKeys::contactSharedKey(fingerprint, carol.id), carolStored);
        // Caches are emptied, so the second start has only the store and the service to go on.
        CryptoService::clearCache();
        contacts->clearCache();
        // Stores fresh tokens for the second start.
        signIn(me, true);

        Splash again;
        QVERIFY(again.leaves());
        // Bob's stored public key is replaced by the new one, and his chat key is derived again
        // from it.
        QVERIFY(QTest::qWaitFor([&] { return publicOf(bob.id) == fresh.publicKey; }));
        QVERIFY(QTest::qWaitFor([&] { return sharedOf(bob.id) == chatKeyOf(me.privateKey, fresh.publicKey); }));
        QVERIFY(QTest::qWaitFor([&] { return contacts->sharedKeyCache().contains(carol.id); }));
        // Carol's cached key is the stored value as it was, not a newly derived one.
        QCOMPARE(contacts->sharedKeyCache().value(carol.id).toBase64(), carolStored.toLatin1());
        QCOMPARE(sharedOf(carol.id), carolStored);
    }

    // Against the sealed file: the warm-up takes every contact's entries from one read of the whole
    // store, and what it writes reaches the file in one save, however many contacts there are and
    // however often it gives the event loop a turn.
    void warmUpReadsTheStoreOnceAndSavesOnce()
    {
        const auto me = m_service.createUser({.withKeys = true});
        // 25 chats, enough that any per-contact read or save would exceed the limits checked
        // below.
        const QList<ServiceHarness::TestUser> others = chatsWith(me, 25);
        QTemporaryDir dir;
        const auto sealed = std::make_shared<SealedFileStorage>(
            dir.filePath(u"protected_storage.sealed"_s),
            u"zv-test-splash-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces));
        const QString fingerprint = SplashScreenState::fingerprint(me.privateKey);
        // Reads the whole sealed file and checks both entries for every contact.
        const auto allStored = [&] {
            const QMap<QString, QString> values = awaitTask(sealed->readAll());
            return std::all_of(others.begin(), others.end(), [&](const auto &other) {
                return values.value(StorageKeys::contactPublicKey(fingerprint, other.id)) == other.publicKey &&
                       values.value(StorageKeys::contactSharedKey(fingerprint, other.id)) ==
                           chatKeyOf(me.privateKey, other.publicKey);
            });
        };

        // The first pass finds no contact entries and writes them; the second finds them already
        // stored.
        for (const bool keysStored : {false, true}) {
            const auto session = m_service.signIn(me);
            for (const auto &[key, value] : {std::pair{StorageKeys::accessToken, session.accessToken},
                                             std::pair{StorageKeys::refreshToken, session.refreshToken},
                                             std::pair{StorageKeys::userId, QString::number(me.id)},
                                             std::pair{StorageKeys::privateKey, me.privateKey}})
                awaitTask(sealed->write(key, value));
            CryptoService::clearCache();
            AppRegistry::contactProvider()->clearCache();
            const auto counting = std::make_shared<CountingStorage>(sealed);
            ProtectedStorage::setInstance(counting);
            std::atomic<int> saves = 0;
            // Counts each commit to the file and returns true every time; the result is checked
            // after the splash leaves.
            sealed->setBeforeCommit([&saves] {
                ++saves;
                return true;
            });

            Splash splash;
            // A turn of the event loop before every contact: the entries still go in one save.
            splash.state->delays.keySlice = 0ms;
            QVERIFY(splash.leaves());
            QVERIFY(QTest::qWaitFor([&] { return AppRegistry::contactProvider()->sharedKeyCache().size() == 25; }));
            QVERIFY(QTest::qWaitFor(allStored));
            // Exactly one whole-store read in each pass.
            QCOMPARE(counting->readAlls, 1);
            // The start's own reads (tokens, own key, profile), none per contact.
            QVERIFY2(counting->reads < others.size(), qPrintable(QString::number(counting->reads)));
            // The map saved again before the refresh spends its token, the refreshed tokens, then the
            // warm-up's entries when there were none yet.
            QCOMPARE(saves.load(), keysStored ? 2 : 3);
            // Removes the hook, since it captures saves, which dies at the end of the pass.
            sealed->setBeforeCommit({});
        }
    }

    // Each notification of the provider re-reads what the screens bind to it: a start with many
    // chats hands their keys over in one, whether they are derived or taken from the store.
    void handsTheChatKeysOverInOneNotification()
    {
        const auto me = m_service.createUser({.withKeys = true});
        // 12 chats in both passes; the first pass derives their keys, the second takes them from
        // the store.
        const QList<ServiceHarness::TestUser> others = chatsWith(me, 12);
        ContactProvider *contacts = AppRegistry::contactProvider();
        for (const bool keysStored : {false, true}) {
            signIn(me, true);
            CryptoService::clearCache();
            contacts->clearCache();
            // Each notification that brought new keys.
            int handOvers = 0;
            qsizetype known = 0;
            // Counts only notifications that grew the cache; one notification taking it from 0 to
            // 12 gives 1, two of six keys each would give 2.
            const QMetaObject::Connection counting = connect(contacts, &ContactProvider::changed, this, [&] {
                if (contacts->sharedKeyCache().size() > known)
                    ++handOvers;
                known = contacts->sharedKeyCache().size();
            });
            Splash splash;
            // One slice for every contact.
            splash.state->delays.keySlice = 60s;
            QVERIFY(splash.leaves());
            QVERIFY(QTest::qWaitFor([&] { return contacts->sharedKeyCache().size() == others.size(); }));
            // Disconnected before the next pass, because the lambda captures this pass's locals.
            disconnect(counting);
            QVERIFY2(handOvers == 1,
                     qPrintable(u"stored %1: %2 notifications"_s.arg(keysStored).arg(handOvers)));
            for (const auto &other : others)
                QCOMPARE(contacts->sharedKeyCache().value(other.id).toBase64(),
                         chatKeyOf(me.privateKey, other.publicKey).toLatin1());
            // In the first pass, waits until the last contact's entry is written, so the second
            // pass finds every key stored.
            if (!keysStored)
                QVERIFY(QTest::qWaitFor([&] {
                    return m_storage->values.contains(StorageKeys::contactSharedKey(
                        SplashScreenState::fingerprint(me.privateKey), others.last().id));
                }));
        }
    }

    void fingerprints_data()
    {
        QTest::addColumn<QString>("privateKey");
        QTest::addColumn<QString>("fingerprint");
        // The fingerprint drops '+', '/' and '=' and keeps at most the first 16 characters:
        // "ab+/cd=EF01gh23ij45kl67mn89" becomes "abcdEF01gh23ij45kl67mn89", cut to
        // "abcdEF01gh23ij45"; shorter results stay whole, and empty gives empty.
        QTest::newRow("cut to 16") << u"ab+/cd=EF01gh23ij45kl67mn89"_s << u"abcdEF01gh23ij45"_s;
        QTest::newRow("shorter is whole") << u"a+b/c=d"_s << u"abcd"_s;
        QTest::newRow("exactly 16 after removal") << u"AAAA+BBBB/CCCC=DDDD=="_s << u"AAAABBBBCCCCDDDD"_s;
        QTest::newRow("empty") << QString() << QString();
    }

    void fingerprints()
    {
        QFETCH(QString, privateKey);
        QFETCH(QString, fingerprint);
        QCOMPARE(SplashScreenState::fingerprint(privateKey), fingerprint);
    }

private:
    // That many users with keys, each with a message to the user, the newest first.
    QList<ServiceHarness::TestUser> chatsWith(const ServiceHarness::TestUser &me, int count)
    {
        QList<ServiceHarness::TestUser> others;
        for (int i = 0; i < count; ++i) {
            others.append(m_service.createUser({.withKeys = true}));
            devservice::StoredMessage message;
            message.senderId = others.last().id;
            message.receiverId = me.id;
            message.content = u"x"_s;
            // Each later user's message is one second older, so the first user created has the
            // newest chat.
            message.timestamp = QDateTime::currentDateTimeUtc().addSecs(-i);
            m_service.service().insertMessage(message);
        }
        return others;
    }

    void signIn(const ServiceHarness::TestUser &user, bool withPrivateKey)
    {
        const auto session = m_service.signIn(user);
        // Seeds the in-memory store the way a previous run would have left it.
        m_storage->values.insert(StorageKeys::accessToken, session.accessToken);
        m_storage->values.insert(StorageKeys::refreshToken, session.refreshToken);
        m_storage->values.insert(StorageKeys::userId, QString::number(user.id));
        if (withPrivateKey)
            m_storage->values.insert(StorageKeys::privateKey, user.privateKey);
        else
            m_storage->values.remove(StorageKeys::privateKey);
    }

    // Shared by every test, so users, messages and sessions accumulate across the run.
    ServiceHarness m_service;
    std::unique_ptr<QTemporaryDir> m_preferences;
    std::shared_ptr<MemoryProtectedStorage> m_storage;
};

QTEST_MAIN(TstSplashScreenState)
#include "tst_splash_screen_state.moc"
