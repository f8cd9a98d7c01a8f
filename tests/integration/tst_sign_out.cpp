/*
 * Integration tests for signing out and then signing in as another account on the same device.
 * They use AppRegistry's auth and contact providers, the Navigator, the socket service, the outbox
 * and the local database, wired as the application wires them. A local service and a fake D-Bus
 * notification server stand in for the outside world. The users and their messages are created
 * once in initTestCase. init() installs fresh protected storage, preferences and a database
 * folder, and starts each test on the contacts route. Most tests hold a service answer so that
 * some operation is still waiting, end the session with logout() or a pushed session_terminated
 * frame, release the answer, and then check what storage, the routes, the notifications and the
 * next account can see or send.
 */
#include "await_task.h"
#include "fake_notification_server.h"
#include "fake_root_stack.h"
#include "service_harness.h"
#include "test_jwt.h"

#include "app/app_registry.h"
#include "app/navigator.h"
#include "app/notification_launch.h"
#include "core/app_error.h"
#include "core/notification_payload.h"
#include "core/theme_manager.h"
#include "core/session_generation.h"
#include "core/storage_keys.h"
#include "data/datasources/local_db_service.h"
#include "data/datasources/ws_client.h"
#include "domain/services/api_service.h"
#include "domain/services/crypto_primitives.h"
#include "domain/services/crypto_service.h"
#include "platform/desktop_notifications.h"
#include "platform/preferences.h"
#include "platform/protected_storage.h"
#include "presentation/screen_environment.h"
#include "logic/outbox.h"
#include "presentation/screens/chat/chat_screen_state.h"
#include "presentation/screens/chat/local_copies.h"
#include "presentation/screens/chat/send_pipeline.h"
#include "presentation/screens/contacts_screen_state.h"
#include "presentation/screens/key_recovery_screen.h"
#include "presentation/screens/security_settings_screen.h"
#include "presentation/screens/settings_screen.h"
#include "presentation/widgets/chat_notifications.h"

#include <QDBusConnection>
#include <QDir>
#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace CryptoPrimitives;

namespace {

using Ids = QSet<qint64>;

// Ends when the task does, whatever it ends in.
template <typename T> QCoro::Task<void> settled(QCoro::Task<T> task)
{
    // Only exceptions derived from std::exception are swallowed; the task's result is thrown away.
    // This lets a test await an operation that a sign-out may cut short by throwing.
    try {
        co_await std::move(task);
    } catch (const std::exception &) {
    }
}

// Ends when the task does; true only when it answered true.
QCoro::Task<void> answered(QCoro::Task<bool> task, bool &answer)
{
    // Set before the await so that a thrown exception leaves the answer false rather than whatever
    // the caller initialized it to.
    answer = false;
    try {
        answer = co_await std::move(task);
    } catch (const std::exception &) {
    }
}

// The frame the service pushes to end a session remotely. Several tests push it while a request is
// held, to start a sign-out in the middle of an operation.
const QJsonObject terminated{{u"type"_s, u"session_terminated"_s}};

// A store whose erase at once always fails, while its keys still go one at a time.
struct StorageWithoutErase : MemoryProtectedStorage
{
    // Overrides only the bulk erase. Per-key removal is inherited unchanged, which lets
    // failedEraseStillTakesEveryKey check that sign-out falls back to removing keys one by one.
    QCoro::Task<void> deleteAll() override
    {
        throw AppError(u"erase refused"_s);
        // The unreachable co_return makes this function a coroutine, so the throw happens inside
        // the coroutine body and not as a plain call.
        co_return;
    }
};

} // namespace

// One device signs out and someone else signs in on it: the registry's objects wired as the
// program wires them, the local service, and a desktop-notification server of our own.
class TstSignOut : public QObject
{
    Q_OBJECT

    ServiceHarness m_harness;
    // Holds the preferences file, the databases folder, and the documents and temporary folders
    // used by LocalCopies.
    QTemporaryDir m_folder;
    // A new store for each test, set as the ProtectedStorage instance in init(). Tests compare its
    // values map directly with what sign-out should leave.
    std::shared_ptr<MemoryProtectedStorage> m_storage;
    // Constructed with an empty name as a placeholder; initTestCase replaces it with a named
    // connection to the session bus, on which the fake server registers.
    QDBusConnection m_serverBus{QString()};
    FakeNotificationServer m_server;
    std::unique_ptr<DesktopNotifications> m_notifications;
    // Every payload the click handler received, in order; clickBarrier() relies on this order.
    QStringList m_clicks;
    std::unique_ptr<FakeRootStack> m_stack;
    ServiceHarness::TestUser m_alice, m_anna, m_boris, m_bob, m_vera, m_carol, m_dora;
    // Advanced by 60 seconds in store() before each message, so stored messages get strictly
    // increasing timestamps.
    QDateTime m_clock = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    const QString m_master = u"мастер-пароль"_s;

    static AuthProvider *auth() { return AppRegistry::authProvider(); }
    static ContactProvider *contacts() { return AppRegistry::contactProvider(); }

    // The ids of the contacts the shared contact provider currently lists.
    static Ids listed()
    {
        Ids ids;
        for (const Contact &c : contacts()->contacts())
            ids.insert(c.id());
        return ids;
    }

    // Encrypts the text with the secret derived from the sender's private key and the recipient's
    // public key, in the same way a real message would be.
    QString encrypt(const ServiceHarness::TestUser &from, const ServiceHarness::TestUser &to,
                    const QString &text)
    {
        CryptoService crypto;
        const QByteArray key = awaitTask(crypto.deriveSharedSecret(from.privateKey, to.publicKey));
        return awaitTask(crypto.encryptMessage(text, key));
    }

    void store(const ServiceHarness::TestUser &from, const ServiceHarness::TestUser &to, const QString &text)
    {
        devservice::StoredMessage m;
        m.senderId = from.id;
        m.receiverId = to.id;
        // Both content fields receive the same ciphertext.
        m.content = m.content50 = encrypt(from, to, text);
        m_clock = m_clock.addSecs(60);
        m.timestamp = m_clock;
        m_harness.service().insertMessage(m);
    }

    // Signed in by password with the private key on the device, and the socket open.
    bool signIn(const ServiceHarness::TestUser &user)
    {
        // A failed login stops here, before any private key is written or the socket is opened.
        if (!awaitTask(auth()->login(user.username, user.password)))
            return false;
        // The private key is written only after login. Users without a key on the device, such as
        // Carol and Dora, skip this step. That is also why the auth provider reports key recovery
        // as needed right after this sign-in.
        if (!user.privateKey.isEmpty())
            m_storage->values.insert(StorageKeys::privateKey, user.privateKey);
        awaitTask(auth()->initRealtime());
        // Succeeds only once the service sees a socket for this user, so later frame pushes reach
        // the app.
        return m_harness.waitForSockets(user.id);
    }

    // The sign-out has run to its end: the sign-in screen replaced every route.
    static bool signedOut()
    {
        // All three conditions are required: the generation reports no sign-out in progress, the
        // provider has stopped loading, and the route stack is exactly the login route.
        return ServiceHarness::waitUntil([] {
            return !SessionGeneration::signOutUnderWay() && !auth()->isLoading() &&
                   Navigator::instance()->routeObserver()->routeNames() == QStringList{u"/login"_s};
        });
    }

    // Clicks are handled in the order they come: one on a live notification proves that an
    // earlier one did nothing.
    bool clickBarrier()
    {
        // Shows a notification with its own id and payload, then clicks it as the server would.
        if (!awaitTask(m_notifications->show(424242, u"barrier"_s, u"barrier"_s, u"barrier"_s)))
            return false;
        emit m_server.ActionInvoked(m_server.shown.last().id, u"default"_s);
        // Seeing the barrier's payload proves that every click sent before it has been handled, so
        // an earlier click missing from m_clicks was ignored and is not merely still pending.
        return QTest::qWaitFor([this] { return m_clicks.contains(u"barrier"_s); });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        // Sets the service's password iteration count to 1, which keeps the many logins in these
        // tests fast.
        m_harness.service().settings().passwordIterations = 1;
        QVERIFY(m_harness.start());
        // Reconnect and watchdog delays of one hour mean neither fires during a test. A socket
        // dropped by a test stays closed until the test signs in again.
        SocketService::instance().delays.reconnectDelay = 1h;
        SocketService::instance().delays.watchdogInterval = 1h;

        // Resulting message graph: Anna and Boris have written to Alice, and Vera has written to
        // Bob. Alice's list is therefore {Anna, Boris} and Bob's is {Vera}.
        m_alice = m_harness.createUser({.firstName = u"Алиса"_s, .withKeys = true});
        m_anna = m_harness.createUser({.firstName = u"Анна"_s, .withKeys = true});
        m_boris = m_harness.createUser({.firstName = u"Борис"_s, .withKeys = true});
        m_bob = m_harness.createUser({.firstName = u"Боб"_s, .withKeys = true});
        m_vera = m_harness.createUser({.firstName = u"Вера"_s, .withKeys = true});
        m_carol = m_harness.createUser({.firstName = u"Кэрол"_s}); // still to be set up
        // Dora's key is on the service as a backup only (older iteration count: cheaper to make).
        const ServiceHarness::KeyPair doraKeys = ServiceHarness::generateKeyPair();
        // The same PBKDF2 salt and 32-byte key length as the recovery tests use, with 10000
        // iterations.
        const QByteArray backupKey = pbkdf2HmacSha256(m_master.toUtf8(), "deveruzuz_riraza", 10000, 32);
        // Same layout as there: a 12-byte nonce and 48 bytes that the encrypt call fills at
        // offsets 12 and 28.
        QByteArray backup = randomBytes(12) + QByteArray(48, '\0');
        AesGcm(backupKey).encrypt(backup.first(12), decodeKey(doraKeys.privateKey), backup.data() + 28,
                                  backup.data() + 12);
        m_dora = m_harness.createUser({.firstName = u"Дора"_s,
                                       .publicKey = doraKeys.publicKey,
                                       .encryptedPrivateKey = encodeBase64(backup)});

        store(m_anna, m_alice, u"от Анны"_s);
        store(m_boris, m_alice, u"от Бориса"_s);
        store(m_vera, m_bob, u"от Веры"_s);

        // The fake server gets its own bus connection so its service name is separate from the
        // client's default session-bus connection.
        m_serverBus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"zv-sign-out-notifications"_s);
        QVERIFY(m_server.registerOn(m_serverBus, FakeNotificationServer::uniqueServiceName()));
        // The client sends notifications on the default session bus but addresses them to the fake
        // server's unique name.
        m_notifications = std::make_unique<DesktopNotifications>(QDBusConnection::sessionBus(),
                                                                 FakeNotificationServer::uniqueServiceName());
        // Each click first records its payload and then goes through the application's normal
        // launch path, so tests can check both that a click arrived and what it opened.
        m_notifications->initialize({u"Zanthorvale"_s, {}, {}, {}}, [this](const QString &payload) {
            m_clicks.append(payload);
            NotificationLaunch::onSelectNotification(payload);
        });

        // The navigator installs the shell's environment when it is made: before ours goes in.
        Navigator::instance();
        ScreenEnvironment &env = ScreenEnvironment::current();
        // Screens show and cancel notifications through these hooks. Routing them to
        // m_notifications makes every notification a screen shows end up on the fake server.
        env.showNotification = [this](qint64 id, QString title, QString body, QString payload) {
            return m_notifications->show(id, std::move(title), std::move(body), std::move(payload));
        };
        env.cancelNotification = [this](qint64 id) { m_notifications->cancel(id); };
        // Shortens the sign-out's database-settle and delete-retry waits to 1 ms. The "during"
        // case in nothingOfTheLastAccountGoesOut widens the settle wait for itself.
        auth()->delays = {.databaseSettle = 1ms, .deleteRetry = 1ms};
        // Made now, so that its first read of the stored settings is over before a test sets any.
        AppRegistry::themeProvider();
        QVERIFY(QDir().mkpath(m_folder.filePath(u"documents"_s)) && QDir().mkpath(m_folder.filePath(u"temporary"_s)));
        // Local copies of attachments are directed into the temporary folder instead of real user
        // folders.
        LocalCopies::folders() = {[this] { return m_folder.filePath(u"documents"_s); },
                                  [this] { return m_folder.filePath(u"temporary"_s); }};
        // A zero wait processes the events queued by the setup above before the first test runs.
        QTest::qWait(0);
    }

    void init()
    {
        m_storage = std::make_shared<MemoryProtectedStorage>();
        // Every test starts with empty protected storage. Comparisons against an empty map
        // therefore show exactly what a test's own steps left behind.
        ProtectedStorage::setInstance(m_storage);
        // The preferences file path is the same for every test, but a new Preferences object is
        // installed each time.
        Preferences::setInstance(std::make_shared<Preferences>(m_folder.filePath(u"preferences.json"_s)));
        const QString databases = m_folder.filePath(u"databases"_s);
        QVERIFY(QDir().mkpath(databases));
        LocalDbService::setDatabaseFolder(databases);
        m_harness.service().clearFaults();
        m_harness.clearRecords();
        m_server.shown.clear();
        m_server.closed.clear();
        m_clicks.clear();
        // Clears contacts left by the previous test's account before any sign-in.
        contacts()->reset();
        m_stack = std::make_unique<FakeRootStack>();
        // Each test starts with the contacts route on a fresh root stack. signedOut() then waits
        // for the sign-in screen to replace it.
        QVERIFY(Navigator::instance()->push(u"/contacts"_s));
    }

    void cleanup()
    {
        // Closes the socket so the next test's sign-in opens its own socket.
        SocketService::instance().disconnect();
        m_stack.reset();
    }

    // Alice signs out and Bob signs in: nothing of Alice's chats, previews, searches or
    // notifications is ever shown to him, however his first load goes.
    void nothingOfTheLastAccountIsShown_data()
    {
        QTest::addColumn<QString>("firstLoad");
        QTest::newRow("first load delayed") << u"delayed"_s;
        QTest::newRow("first load fails") << u"fails"_s;
        QTest::newRow("the last account's load lands late") << u"late"_s;
    }

    void nothingOfTheLastAccountIsShown()
    {
        QFETCH(QString, firstLoad);
        // Alice's correspondents. No list state Bob sees may contain either of them.
        const Ids hers{m_anna.id, m_boris.id};

        QVERIFY(signIn(m_alice));
        contacts()->setCurrentUserId(m_alice.id);
        awaitTask(contacts()->loadContacts());
        QCOMPARE(listed(), hers);
        auto window = std::make_unique<ContactsScreenState>();
        window->setWindowSize(1400, 900);
        // A search for "ан" must return results for Alice; it must come up empty once she has
        // signed out.
        awaitTask(window->search().executeSearch(u"ан"_s));
        QVERIFY(!window->searchItems().isEmpty());
        // A message from Boris: its decrypted text in a notification and the preview.
        m_harness.postFrame(m_boris.id, {{u"type"_s, u"private_message"_s},
                                         {u"receiver_id"_s, m_alice.id},
                                         {u"content"_s, encrypt(m_boris, m_alice, u"секрет Бориса"_s)},
                                         {u"message_type"_s, u"text"_s}});
        QTRY_COMPARE(m_server.shown.size(), 1);
        QCOMPARE(m_server.shown[0].body, u"секрет Бориса"_s);
        const uint shown = m_server.shown[0].id;
        // Waits until the chat notification bookkeeping records exactly one notification for
        // Boris, so the sign-out has something to cancel.
        QTRY_VERIFY(ChatNotifications::shownFor(m_boris.id).size() == 1);
        // In the "late" row, Alice's chat-list refresh is held before she signs out. Her answer
        // then arrives only while Bob is loading.
        if (firstLoad == u"late") {
            m_harness.holdAnswers(u"/users/chats"_s);
            window->refreshData();
            QVERIFY(m_harness.waitForHeld(u"/users/chats"_s));
        }

        awaitTask(auth()->logout());
        // Right after logout() the contacts, the window's chat rows and its search results are all
        // empty, without waiting for any event.
        QVERIFY(contacts()->contacts().isEmpty());
        QCOMPARE(window->chatRows()->rowCount(), 0);
        QVERIFY(window->searchItems().isEmpty());
        // The notification that showed Boris's decrypted text is closed on the server, and no
        // shown-notification record remains for him.
        QTRY_VERIFY(m_server.closed.contains(shown));
        QVERIFY(ChatNotifications::shownFor(m_boris.id).isEmpty());
        // Neither a click on it nor its payload opens anything now.
        emit m_server.ActionInvoked(shown, u"default"_s);
        QVERIFY(clickBarrier());
        // The click on the closed notification never reached the handler; only the barrier's click
        // did.
        QCOMPARE(m_clicks, QStringList{u"barrier"_s});
        // Even a payload passed directly to the launch path opens nothing while signed out; the
        // route stays at login.
        awaitTask(NotificationLaunch::selectNotification(NotificationPayload::encode(m_boris.id, u"2026-03-01T10:00:00"_s)));
        QCOMPARE(Navigator::instance()->routeObserver()->routeNames(), QStringList{u"/login"_s});
        window.reset(); // the sign-in screen took its place

        // Every state of the list Bob's window could show.
        QList<Ids> seen;
        QObject watching;
        // Records the contact list after every change signal while Bob loads. The final loop
        // checks that none of these intermediate states held Alice's contacts.
        connect(contacts(), &ContactProvider::changed, &watching, [&] { seen.append(listed()); });
        if (firstLoad == u"delayed")
            m_harness.holdAnswers(u"/users/chats"_s);
        else if (firstLoad == u"fails")
            m_harness.failNext(u"/users/chats"_s, 500);
        QVERIFY(signIn(m_bob));
        window = std::make_unique<ContactsScreenState>();
        window->setWindowSize(1400, 900);
        // A zero first-load delay lets onFirstFrame() start the load immediately.
        window->chatList().firstLoadDelay = 0ms;
        QVERIFY(window->listEmpty());
        QCOMPARE(window->chatRows()->rowCount(), 0);
        window->chatList().onFirstFrame();
        if (firstLoad != u"fails") {
            // In the "late" row two chat requests are held: Alice's, which is still waiting, and
            // Bob's. releaseAnswers then lets both through, with Alice's answer arriving during
            // Bob's first load.
            QVERIFY(m_harness.waitForHeld(u"/users/chats"_s, firstLoad == u"late" ? 2 : 1));
            // While the answer is held the window shows loading with no rows, and no list from
            // before the sign-out.
            QVERIFY(window->listLoading());
            QCOMPARE(window->chatRows()->rowCount(), 0);
            m_harness.releaseAnswers(u"/users/chats"_s);
        }
        QTRY_VERIFY(window->chatList().contactsInitialized());
        if (firstLoad == u"fails") {
            // When the first load fails, the window shows an error and the contact list stays
            // empty; it does not fall back to the last account's list.
            QVERIFY(!window->listError().isEmpty());
            QVERIFY(contacts()->contacts().isEmpty());
        } else {
            // Once the load completes, Bob's list holds only Vera.
            QTRY_COMPARE(listed(), Ids{m_vera.id});
        }
        for (const Ids &ids : std::as_const(seen))
            QVERIFY(!ids.intersects(hers));
    }

    // A sign-in step still waiting (on the service, or a key derivation) when the session ends
    // writes nothing into protected storage afterwards.
    void stepsOvertakenBySignOutStoreNothing_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("held");
        QTest::newRow("sign-in") << u"login"_s << u"/auth/login"_s;
        QTest::newRow("token refresh") << u"refresh"_s << u"/auth/refresh"_s;
        QTest::newRow("account setup") << u"setup"_s << u"/auth/refresh"_s;
        QTest::newRow("key restore") << u"restore"_s << u"/users/me"_s;
        QTest::newRow("master-password change") << u"master"_s << u"/users/me"_s;
    }

    void stepsOvertakenBySignOutStoreNothing()
    {
        QFETCH(QString, step);
        QFETCH(QString, held);
        // Setup needs Carol, whose account has not been set up. Restore and master-password change
        // need Dora, whose key exists only as a backup. Every other step runs as Alice.
        const ServiceHarness::TestUser &user = step == u"setup"                          ? m_carol
                                               : step == u"restore" || step == u"master" ? m_dora
                                                                                         : m_alice;
        QVERIFY(signIn(user));
        if (step == u"setup") {
            // The stored token is about to expire: setup refreshes it first.
            m_storage->values.insert(StorageKeys::accessToken, testJwtExpiringIn(60));
        }
        ApiService api;
        KeyRecoveryScreenState recovery;
        recovery.setAuthProvider(auth());
        recovery.setMasterPassword(m_master);
        SecuritySettingsScreenState security;
        const QString next = u"новый мастер-пароль"_s;
        security.setEncryptionFields({m_master, next, next});

        m_harness.holdAnswers(held);
        // Starts the selected step, which stops at the held endpoint. The "login" row signs in
        // Vera while Alice's session is still open.
        QCoro::Task<void> running =
            step == u"login"     ? settled(auth()->login(m_vera.username, m_vera.password))
            : step == u"refresh" ? settled(api.getAccessToken(true))
            : step == u"setup"   ? settled(auth()->setupAccount(u"Кэрол"_s, {}, m_master))
            : step == u"master"  ? settled(security.saveEncryptionPassword())
                                 : settled(recovery.runRestore());
        QVERIFY(m_harness.waitForHeld(held));
        m_harness.pushFrame(user.id, {{u"type"_s, u"session_terminated"_s}});
        QVERIFY(signedOut());
        // After the sign-out finishes, protected storage is completely empty.
        QCOMPARE(m_storage->values, (QMap<QString, QString>{}));

        // Once released, the old step receives its answer. Storage must stay empty and no user id
        // may appear, so the step's late completion writes nothing.
        m_harness.releaseAnswers(held);
        awaitTask(std::move(running), 60000);
        QCOMPARE(m_storage->values, (QMap<QString, QString>{}));
        QCOMPARE(auth()->userId(), std::nullopt);
    }

    // A session ended by the service while a sign-in, a setup or a device-list load waits signs
    // out, and stays signed out once that operation ends. The settings menu's sign-out row
    // follows the sign-out alone.
    void terminatedSessionEndsWhateverRuns_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("held");
        QTest::newRow("sign-in") << u"login"_s << u"/users/me"_s;
        QTest::newRow("account setup") << u"setup"_s << u"/auth/setup-account"_s;
        QTest::newRow("device list") << u"devices"_s << u"/auth/sessions"_s;
    }

    void terminatedSessionEndsWhateverRuns()
    {
        QFETCH(QString, step);
        QFETCH(QString, held);
        const ServiceHarness::TestUser &user = step == u"setup" ? m_carol : m_alice;
        QVERIFY(signIn(user));
        SettingsScreenState menu;
        menu.setAuthProvider(auth());

        m_harness.holdAnswers(held);
        // The logout request is held as well, so the sign-out stays in progress while the
        // operation completes.
        m_harness.holdAnswers(u"/auth/logout"_s);
        bool signedIn = false;
        QCoro::Task<void> running = step == u"login" ? answered(auth()->login(m_vera.username, m_vera.password), signedIn)
                                    : step == u"setup" ? settled(auth()->setupAccount(u"Кэрол"_s, {}, m_master))
                                                       : settled(auth()->fetchSessions());
        QVERIFY(m_harness.waitForHeld(held));
        // While the operation waits, the provider reports loading but the settings menu does not
        // report signing out; the menu's flag follows only the sign-out.
        QVERIFY(auth()->isLoading());
        QVERIFY(!menu.isSigningOut());

        m_harness.pushFrame(user.id, terminated);
        // The second terminated frame must not start a second sign-out. The single logout released
        // below, and the single recorded logout request, confirm this.
        m_harness.pushFrame(user.id, terminated); // a second frame makes no second sign-out
        QVERIFY(m_harness.waitForHeld(u"/auth/logout"_s));
        QVERIFY(menu.isSigningOut());
        // The operation ends while the sign-out still runs: both stay busy.
        m_harness.releaseAnswers(held);
        awaitTask(std::move(running), 60000);
        // When the operation ends first, it must not clear the loading flag that the still-running
        // sign-out holds.
        QVERIFY(auth()->isLoading());
        QVERIFY(menu.isSigningOut());
        // The login overtaken by the sign-out reports failure, even though its held answer
        // arrived.
        QVERIFY(!signedIn);

        // Exactly one logout request was waiting, which shows that both frames together started
        // only one sign-out.
        QCOMPARE(m_harness.releaseAnswers(u"/auth/logout"_s), 1);
        QVERIFY(signedOut());
        QVERIFY(!menu.isSigningOut());
        QCOMPARE(m_storage->values, (QMap<QString, QString>{}));
        QCOMPARE(auth()->userId(), std::nullopt);
        QVERIFY(auth()->sessions().isEmpty());
        QCOMPARE(m_harness.requests(u"POST"_s, u"/auth/logout"_s).size(), 1);
    }

    // The service refusing the refresh token ends the session; a failure on the way does not.
    void refusedRefreshEndsTheSession_data()
    {
        // For status 0 no fault is armed: the refresh answer is held past a 50 ms timeout.
        QTest::addColumn<int>("status"); // 0: no answer in time
        QTest::addColumn<bool>("ends");
        QTest::newRow("401") << 401 << true;
        QTest::newRow("403") << 403 << true;
        QTest::newRow("service error") << 500 << false;
        QTest::newRow("no answer in time") << 0 << false;
    }

    void refusedRefreshEndsTheSession()
    {
        QFETCH(int, status);
        QFETCH(bool, ends);
        QVERIFY(signIn(m_alice));
        // An access token about to expire forces getAccessToken() to refresh.
        m_storage->values.insert(StorageKeys::accessToken, testJwtExpiringIn(60));
        ApiService api;
        if (status == 0) {
            api.setRefreshTimeout(50ms);
            m_harness.holdAnswers(u"/auth/refresh"_s);
        } else {
            m_harness.failNext(u"/auth/refresh"_s, status);
        }
        // All four cases give no access token; only 401 and 403 continue into a sign-out.
        QCOMPARE(awaitTask(api.getAccessToken()), std::nullopt);
        if (ends) {
            QVERIFY(signedOut());
            QCOMPARE(m_storage->values, (QMap<QString, QString>{}));
            QCOMPARE(auth()->userId(), std::nullopt);
            return;
        }
        // Runs queued events, so a sign-out posted by the failure would start before the checks
        // below.
        QCoreApplication::processEvents();
        QVERIFY(!auth()->isLoggingOut());
        QVERIFY(!SessionGeneration::signOutUnderWay());
        QCOMPARE(auth()->userId(), std::optional<qint64>(m_alice.id));
        // After a transient failure the refresh token is still stored, so a later refresh can
        // succeed.
        QVERIFY(m_storage->values.contains(StorageKeys::refreshToken));
        // Lets the held refresh through in the timeout case; in the other cases there is nothing
        // held to release.
        m_harness.releaseAnswers(u"/auth/refresh"_s);
    }

    // What Alice began to send (a message no socket took, a file still going up, a frame waiting
    // for its retry) never goes out once Bob has signed in on the same socket.
    void nothingOfTheLastAccountGoesOut_data()
    {
        QTest::addColumn<QString>("pending");
        QTest::newRow("message no socket took") << u"failed"_s;
        QTest::newRow("file still uploading") << u"upload"_s;
        QTest::newRow("frame waiting for its retry") << u"retry"_s;
        QTest::newRow("read mark and typing while the sign-out runs") << u"during"_s;
    }

    void nothingOfTheLastAccountGoesOut()
    {
        QFETCH(QString, pending);
        SocketService &socket = SocketService::instance();
        const auto delays = socket.delays;
        // The scope guard restores the socket delays even if a check fails, because the socket
        // service is shared by every test.
        const auto restore = qScopeGuard([&] { socket.delays = delays; });
        // A short retry base delay makes any leftover retry fire well within the 1000 wait for
        // frames below.
        socket.delays.retryBaseDelay = 20ms;
        QVERIFY(signIn(m_alice));
        Contact::Fields vera;
        vera.id = m_vera.id;
        vera.username = m_vera.username;
        vera.name = u"Вера"_s;
        vera.publicKey = m_vera.publicKey;
        auto chat = std::make_unique<ChatScreenState>();
        chat->setContact(Contact(vera));
        chat->open();

        QSignalSpy finished(chat->pipeline(), &SendPipeline::runFinished);
        if (pending == u"failed"_s) {
            m_harness.dropSockets(m_alice.id);
            QTRY_VERIFY(!socket.hasChannel());
            chat->setMessageText(u"секрет Алисы"_s);
            chat->sendMessage();
            // With no socket, the send pipeline finishes its run and leaves the message in the
            // outbox for Vera. This is the item the sign-out must discard.
            QTRY_COMPARE(finished.size(), 1);
            QCOMPARE(Outbox::instance().itemsFor(m_vera.id).size(), 1);
            awaitTask(auth()->logout());
        } else if (pending == u"upload"_s) {
            const QString file = m_folder.filePath(u"секрет.bin"_s);
            QFile out(file);
            // Writes a 4096-byte file so the upload has content. The upload is held, keeping it in
            // flight while the session is terminated.
            QVERIFY(out.open(QIODevice::WriteOnly) && out.write(QByteArray(4096, 's')) == 4096);
            out.close();
            m_harness.holdAnswers(u"/media/v2/upload"_s);
            chat->setMessageText(u"секрет Алисы"_s);
            chat->setAttachment(MessageType::file, file, u"секрет.bin"_s, std::nullopt);
            chat->sendMessage();
            QVERIFY(m_harness.waitForHeld(u"/media/v2/upload"_s));
            m_harness.pushFrame(m_alice.id, terminated);
            QVERIFY(signedOut());
        } else if (pending == u"during"_s) {
            // The view still shows the chat while the sign-out erases, after the socket closed.
            auth()->delays.databaseSettle = 300ms;
            QCoro::Task<void> signingOut = auth()->logout();
            QTRY_VERIFY(!socket.hasChannel());
            socket.sendReadReceipt(4242);
            socket.sendOrdered({{"type"_L1, u"typing"_s}, {"receiver_id"_L1, m_vera.id}});
            awaitTask(std::move(signingOut));
            auth()->delays.databaseSettle = 1ms;
        } else {
            m_harness.dropSockets(m_alice.id);
            QTRY_VERIFY(!socket.hasChannel());
            // With the socket dropped, the ordered send returns false; the frame stays waiting for
            // its retry.
            QVERIFY(!socket.sendOrdered({{"type"_L1, u"typing"_s}, {"receiver_id"_L1, m_vera.id}}));
            awaitTask(auth()->logout());
        }
        chat.reset(); // the sign-in screen took its place
        // After any of the four paths, the outbox holds nothing for Vera.
        QVERIFY(Outbox::instance().itemsFor(m_vera.id).isEmpty());

        // Requests and frames are cleared here, so anything seen from now on came through Bob's
        // session.
        m_harness.clearRecords();
        QVERIFY(signIn(m_bob));
        if (pending == u"upload"_s)
            QCOMPARE(m_harness.releaseAnswers(u"/media/v2/upload"_s), 1);
        // A resend would follow the history read of the reconnect, a retry its delay.
        QVERIFY(!m_harness.waitForFrame(u"private_message"_s, m_bob.id, 1000));
        QVERIFY(m_harness.frames(u"typing"_s).isEmpty());
        QVERIFY(m_harness.frames(u"stop_typing"_s).isEmpty());
        QVERIFY(m_harness.frames(u"read_receipt"_s).isEmpty());
        QVERIFY(Outbox::instance().itemsFor(m_vera.id).isEmpty());
    }

    // The store refuses to be erased at once: each of the account's keys still goes, and the
    // theme stays.
    void failedEraseStillTakesEveryKey()
    {
        auto store = std::make_shared<StorageWithoutErase>();
        m_storage = store;
        ProtectedStorage::setInstance(m_storage);
        QVERIFY(signIn(m_alice));
        // The theme mode and accent color are device settings that must survive sign-out.
        const QMap<QString, QString> kept{{StorageKeys::themeMode, u"dark"_s},
                                          {StorageKeys::accentColor, u"4283215696"_s}};
        m_storage->values.insert(kept);
        // One contact's shared key and public key under the storage key prefixes, with Anna's id
        // as the suffix. Both must be removed one key at a time once the bulk erase throws.
        m_storage->values.insert(StorageKeys::contactSharedKeyPrefix + u"f00d_"_s + QString::number(m_anna.id),
                                 u"c2VjcmV0"_s);
        m_storage->values.insert(StorageKeys::contactPublicKeyPrefix + u"f00d_"_s + QString::number(m_anna.id),
                                 m_anna.publicKey);
        m_storage->values.insert(StorageKeys::avatarPath, m_folder.filePath(u"alice.png"_s));
        m_storage->values.insert(StorageKeys::wallpaperPath, m_folder.filePath(u"wallpaper.png"_s));
        QVERIFY(m_storage->values.contains(StorageKeys::userId));

        awaitTask(auth()->logout());
        // Only the two device settings remain: tokens, user id, private key, contact keys, and
        // avatar and wallpaper paths are all gone despite the failed erase.
        QCOMPARE(m_storage->values, kept);
    }

    // Giving up the old keys on key recovery while the service deletes the messages, when the
    // session ends meanwhile and Bob signs in: his key, his other devices and his keys stay.
    void startAfreshOvertakenBySignOutLeavesTheNextAccount_data()
    {
        QTest::addColumn<QString>("held");
        QTest::newRow("deleting the messages") << u"/messages/all"_s;
        QTest::newRow("ending the other sessions") << u"/auth/sessions/clear-others"_s;
    }

    void startAfreshOvertakenBySignOutLeavesTheNextAccount()
    {
        QFETCH(QString, held);
        // Dora signs in without a private key on the device, which is the state the recovery
        // screen's start-afresh handles.
        QVERIFY(signIn(m_dora));
        auto recovery = std::make_unique<KeyRecoveryScreenState>();
        recovery->setAuthProvider(auth());
        m_harness.holdAnswers(held);
        QCoro::Task<void> afresh = settled(recovery->runStartAfresh());
        QVERIFY(m_harness.waitForHeld(held));
        m_harness.pushFrame(m_dora.id, terminated);
        QVERIFY(signedOut());
        // Dropping the screen matches the sign-in screen replacing it, so the start-afresh task
        // continues without its screen.
        recovery.reset(); // the sign-in screen took its place

        QVERIFY(signIn(m_bob));
        // A chat key for Bob and Vera. The old task must not remove it when it resumes.
        const QString chatKey = StorageKeys::contactSharedKeyPrefix + u"b0b_"_s + QString::number(m_vera.id);
        m_storage->values.insert(chatKey, u"c2VjcmV0"_s);
        m_harness.clearRecords();
        // Records are cleared before the release, so any request the old task makes from now on
        // can be seen.
        QCOMPARE(m_harness.releaseAnswers(held), 1);
        awaitTask(std::move(afresh), 60000);
        // When the old start-afresh resumes, Bob's private key and his chat key are both kept.
        QCOMPARE(m_storage->values.value(StorageKeys::privateKey), m_bob.privateKey);
        QVERIFY(m_storage->values.contains(chatKey));
        // No clear-others request is sent for Bob; the old task stops instead of ending the new
        // account's other sessions.
        QVERIFY(m_harness.requests(u"DELETE"_s, u"/auth/sessions/clear-others"_s).isEmpty());
    }

    // A token refresh still out when the session ends is not the next account's: his own
    // refresh goes out at once and is answered for him.
    void refreshOvertakenBySignOutIsNotTheNextAccounts()
    {
        QVERIFY(signIn(m_alice));
        ApiService aliceApi;
        m_harness.holdAnswers(u"/auth/refresh"_s);
        QCoro::Task<void> aliceRefresh = settled(aliceApi.getAccessToken(true));
        QVERIFY(m_harness.waitForHeld(u"/auth/refresh"_s));
        m_harness.pushFrame(m_alice.id, terminated);
        QVERIFY(signedOut());

        QVERIFY(signIn(m_bob));
        // Stored so the test can check later that Bob's own refresh replaced it.
        const QString bobRefresh = m_storage->values.value(StorageKeys::refreshToken);
        ApiService bobApi;
        std::optional<QString> bobToken;
        auto refreshed = [&]() -> QCoro::Task<void> { bobToken = co_await bobApi.getAccessToken(true); };
        QCoro::Task<void> bobRefreshing = refreshed();
        // Both refreshes are held at once, so Bob's request is not queued behind Alice's
        // outstanding one.
        QVERIFY(m_harness.waitForHeld(u"/auth/refresh"_s, 2));
        m_harness.releaseAnswers(u"/auth/refresh"_s);
        awaitTask(std::move(aliceRefresh), 60000);
        awaitTask(std::move(bobRefreshing), 60000);

        QVERIFY(bobToken);
        QCOMPARE(m_storage->values.value(StorageKeys::accessToken), *bobToken);
        // A different refresh token afterwards shows that an answer was stored: Bob's own, since
        // the access token matches the one his call returned.
        QVERIFY(m_storage->values.value(StorageKeys::refreshToken) != bobRefresh);
        // The user id stored is Bob's; Alice's late answer did not overwrite it.
        QCOMPARE(m_storage->values.value(StorageKeys::userId), QString::number(m_bob.id));
        awaitTask(auth()->refreshMe());
        QCOMPARE(auth()->userId(), std::optional<qint64>(m_bob.id));
    }

    // An avatar still going up when the session ends does not become the next account's.
    void avatarOvertakenBySignOutIsNotTheNextAccounts()
    {
        QVERIFY(signIn(m_alice));
        const QString picture = m_folder.filePath(u"alice.png"_s);
        // An 8x8 red image saved as a file gives the upload something real to send.
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(picture));
        m_harness.holdAnswers(u"/media/v2/upload"_s);
        // Starts as true so that only answered() can make it false, showing the avatar update
        // reported failure.
        bool changed = true;
        QCoro::Task<void> uploading = answered(auth()->updateAvatar(picture), changed);
        QVERIFY(m_harness.waitForHeld(u"/media/v2/upload"_s));
        m_harness.pushFrame(m_alice.id, terminated);
        QVERIFY(signedOut());

        QVERIFY(signIn(m_bob));
        QCOMPARE(m_harness.releaseAnswers(u"/media/v2/upload"_s), 1);
        awaitTask(std::move(uploading), 60000);
        QVERIFY(!changed);
        // The upload finished under Bob's session, yet no avatar was assigned to him and no avatar
        // path was kept in memory or storage.
        QVERIFY(m_harness.requests(u"PUT"_s, u"/users/me/avatar"_s).isEmpty());
        QCOMPARE(auth()->avatarPath(), std::nullopt);
        QVERIFY(!m_storage->values.contains(StorageKeys::avatarPath));
    }

    // A database file that the sign-out could not delete is not the next account's: Bob sees
    // neither Alice's chat with him nor the message she never got out to him.
    void undeletedDatabaseIsNotTheNextAccounts()
    {
        const QString databases = LocalDbService::databaseFolder();
        // The guard removes the append-only attribute even when a check fails or the test is
        // skipped, so later tests can delete files in the folder again.
        const auto unlock = qScopeGuard([databases] { QProcess::execute(u"chattr"_s, {u"-a"_s, databases}); });
        QVERIFY(signIn(m_alice));
        const std::shared_ptr<LocalDbService> hers = LocalDbService::instance();
        // One message cached from the service and one failed outgoing message, both stored in
        // Alice's database.
        awaitTask(hers->saveMessages({QJsonObject{{u"id"_s, 77},
                                                  {u"sender_id"_s, m_bob.id},
                                                  {u"receiver_id"_s, m_alice.id},
                                                  {u"content"_s, u"cached"_s},
                                                  {u"timestamp"_s, u"2026-03-01T10:00:00"_s}}}));
        awaitTask(hers->insertMessage(MessageModel({.tempId = 1700000000123,
                                                    .senderId = m_alice.id,
                                                    .receiverId = m_bob.id,
                                                    .text = u"never sent"_s,
                                                    .createdAt = QDateTime::currentDateTime(),
                                                    .isMe = true,
                                                    .status = MessageStatus::failed})));
        QCOMPARE(awaitTask(hers->getMessages(m_bob.id, m_alice.id)).size(), 2);
        // No entry of the folder can go while the sign-out runs.
        if (QProcess::execute(u"chattr"_s, {u"+a"_s, databases}) != 0)
            QSKIP("chattr +a is not available here");
        awaitTask(auth()->logout());
        QVERIFY(signedOut());
        // The sign-out finished even though the database file stayed behind.
        QVERIFY(QFileInfo::exists(QDir(databases).filePath(LocalDbService::fileName)));
        QProcess::execute(u"chattr"_s, {u"-a"_s, databases});

        QVERIFY(signIn(m_bob));
        const std::shared_ptr<LocalDbService> his = LocalDbService::instance();
        // Bob's database instance reads neither the cached message nor the failed one, although
        // the file they were written to was never deleted.
        QCOMPARE(awaitTask(his->getMessages(m_alice.id, m_bob.id)), QList<QVariantMap>());
        QVERIFY(!awaitTask(his->messageExists(1700000000123)));
    }

    // The next account sees nothing of the last one, even before its own loads have landed.
    void nextAccountSeesNothingOfTheLast()
    {
        QVERIFY(signIn(m_alice));
        awaitTask(auth()->fetchSessions());
        QVERIFY(!auth()->sessions().isEmpty());
        // Revoking a session id that does not exist fails and sets an error message, so the
        // provider has an error to clear at sign-out.
        QVERIFY(!awaitTask(auth()->revokeSession(987654321)));
        QVERIFY(auth()->errorMessage());
        QVERIFY(auth()->publicKey());
        QVERIFY(auth()->hasPublicKey());
        QVERIFY(auth()->needsKeyRecovery()); // her key was not on the device at the sign-in
        ThemeProvider *theme = AppRegistry::themeProvider();
        // Sets a wallpaper, which must not carry over to the next account.
        theme->updateWallpaper(m_folder.filePath(u"wallpaper.png"_s));

        awaitTask(auth()->logout());
        // Both of Bob's loads are held, so the checks below see the provider between the sign-out
        // and Bob's first data.
        m_harness.holdAnswers(u"/users/me"_s);
        m_harness.holdAnswers(u"/auth/sessions"_s);
        QCoro::Task<void> signingIn = settled(auth()->login(m_bob.username, m_bob.password));
        QVERIFY(m_harness.waitForHeld(u"/users/me"_s));
        QCoro::Task<void> loading = settled(auth()->fetchSessions());
        QVERIFY(m_harness.waitForHeld(u"/auth/sessions"_s));

        // While Bob's loads are held, nothing of Alice's shows: no sessions (in the list or the
        // QML-visible property), no error, no public key, no pending setup or recovery, and no
        // wallpaper.
        QVERIFY(auth()->sessions().isEmpty());
        QVERIFY(auth()->property("sessions").toList().isEmpty());
        QCOMPARE(auth()->errorMessage(), std::nullopt);
        QCOMPARE(auth()->publicKey(), std::nullopt);
        QVERIFY(!auth()->hasPublicKey());
        QVERIFY(!auth()->needsAccountSetup());
        QVERIFY(!auth()->needsKeyRecovery());
        QCOMPARE(theme->wallpaperPath(), std::nullopt);

        m_harness.releaseAnswers(u"/users/me"_s);
        m_harness.releaseAnswers(u"/auth/sessions"_s);
        awaitTask(std::move(signingIn));
        awaitTask(std::move(loading));
        // After the held answers are released, the provider belongs to Bob.
        QCOMPARE(auth()->userId(), std::optional<qint64>(m_bob.id));
    }
};

QTEST_MAIN(TstSignOut)
#include "tst_sign_out.moc"
