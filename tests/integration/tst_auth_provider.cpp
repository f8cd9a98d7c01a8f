/*
 * Exercises AuthProvider end to end against ServiceHarness's local TLS service: sign-in, automatic
 * sign-in, account status, first-run setup, key reset, avatars, the device list and sign-out with
 * its local erase. A message handler copies every info line into s_lines, so tests can count log
 * lines by prefix and check that no token or private key was logged. init gives each test new
 * in-memory protected storage, a preferences file and a database folder in a fresh temporary
 * directory, cleared service faults and records, and a new AuthProvider with millisecond delays.
 * cleanup clears storage, drops the socket and closes the database. The shell hooks set once count
 * login-screen shows and contact-cache clears.
 */
#include "await_task.h"
#include "service_harness.h"
#include "service_test_client.h"
#include "task_errors.h"
#include "test_jwt.h"

#include "core/app_error.h"
#include "core/storage_keys.h"
#include "data/datasources/local_db_service.h"
#include "data/datasources/ws_client.h"
#include "domain/services/crypto_service.h"
#include "logic/auth_provider.h"
#include "platform/device_info.h"
#include "platform/preferences.h"
#include "platform/protected_storage.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Guards s_lines, because Qt may call the handler from any thread that logs.
QMutex s_linesMutex;
QStringList s_lines;
QtMessageHandler s_previousHandler = nullptr;

// Keeps only info messages, and passes every message on to the handler that was installed before
// it.
void captureInfo(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtInfoMsg) {
        QMutexLocker lock(&s_linesMutex);
        s_lines.append(message);
    }
    s_previousHandler(type, context, message);
}

// Returns a copy taken under the lock, so callers can iterate without holding the mutex.
QStringList lines()
{
    QMutexLocker lock(&s_linesMutex);
    return s_lines;
}

QStringList linesStartingWith(const QString &prefix)
{
    QStringList found;
    for (const QString &line : lines())
        if (line.startsWith(prefix))
            found.append(line);
    return found;
}

// The database file and the journal, WAL and shared-memory files that SQLite may create beside it.
const QString dbFiles[] = {u"chat_app.db"_s, u"chat_app.db-journal"_s, u"chat_app.db-wal"_s, u"chat_app.db-shm"_s};

} // namespace

// AuthProvider against the local service over TLS.
class TstAuthProvider : public QObject
{
    Q_OBJECT

private:
    // Started once in initTestCase and shared by every test.
    ServiceHarness m_harness;
    // Replaced in init, so stored keys never carry over between tests.
    std::shared_ptr<MemoryProtectedStorage> m_storage;
    std::shared_ptr<Preferences> m_preferences;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<AuthProvider> m_auth;
    // The three hook fields are reset in init; m_mounted is what hasMountedNavigator reports.
    int m_loginScreens = 0;
    int m_contactCacheClears = 0;
    bool m_mounted = true;

    QString stored(const QString &key) const { return m_storage->values.value(key); }
    // Resolves a name inside the database folder that init sets to the per-test temporary
    // directory.
    QString dbPath(const QString &name) const { return QDir(LocalDbService::databaseFolder()).filePath(name); }

    // Tokens of a fresh session, stored as a sign-in would store them.
    void storeSession(const ServiceHarness::TestUser &user)
    {
        // Signs in on the harness directly, so AuthProvider sends no /auth/login and knows no
        // profile until refreshMe.
        const devservice::IssuedSession session = m_harness.signIn(user);
        m_storage->values.insert(StorageKeys::accessToken, session.accessToken);
        m_storage->values.insert(StorageKeys::refreshToken, session.refreshToken);
    }

    // Answers the next GET /users/me with this profile.
    void serveProfile(const QJsonObject &profile) { m_harness.failNext(u"/users/me"_s, 200, 1, profile); }

    void signInWithSocket(const ServiceHarness::TestUser &user)
    {
        QVERIFY(awaitTask(m_auth->login(user.username, user.password)));
        // The realtime task's result is not checked; waitForSockets confirms that the socket
        // reached the service.
        awaitTask(m_auth->initRealtime());
        QVERIFY(m_harness.waitForSockets(user.id));
    }

    int logoutRequests() const { return int(m_harness.requests(u"POST"_s, u"/auth/logout"_s).size()); }

private slots:
    void initTestCase()
    {
        // From here on, info lines from every test are captured.
        s_previousHandler = qInstallMessageHandler(captureInfo);
        QVERIFY(m_harness.start());
        // No reconnects between tests: each test opens the socket it needs.
        SocketService::instance().delays.reconnectDelay = 1h;
        SocketService::instance().delays.watchdogInterval = 1h;
        // The hooks capture this, which lives as long as the test run; cleanupTestCase removes
        // them.
        AuthProvider::setShellHooks({
            .hasMountedNavigator = [this] { return m_mounted; },
            .clearContactProviderCache = [this] { ++m_contactCacheClears; },
            .showLoginScreen = [this] { ++m_loginScreens; },
        });
    }

    void cleanupTestCase()
    {
        AuthProvider::setShellHooks({});
        qInstallMessageHandler(s_previousHandler);
    }

    void init()
    {
        m_storage = std::make_shared<MemoryProtectedStorage>();
        ProtectedStorage::setInstance(m_storage);
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
        m_preferences = std::make_shared<Preferences>(m_folder->filePath(u"preferences.json"_s));
        Preferences::setInstance(m_preferences);
        QVERIFY(QDir(m_folder->path()).mkdir(u"databases"_s));
        // A per-test database folder confines logout's file deletion to this temporary directory.
        LocalDbService::setDatabaseFolder(m_folder->filePath(u"databases"_s));
        m_harness.service().clearFaults();
        m_harness.clearRecords();
        m_loginScreens = 0;
        m_contactCacheClears = 0;
        m_mounted = true;
        m_auth = std::make_unique<AuthProvider>();
        // Millisecond settle and retry delays keep the deletion-retry tests fast.
        m_auth->delays = {.databaseSettle = 1ms, .deleteRetry = 1ms};
        // Cleared at the end, so prefix counts see only this test's lines.
        QMutexLocker lock(&s_linesMutex);
        s_lines.clear();
    }

    void cleanup()
    {
        m_storage->values.clear();
        SocketService::instance().disconnect();
        // The database is closed before init points LocalDbService at the next test's folder.
        awaitTask(LocalDbService::instance()->closeDatabase());
        m_auth.reset();
    }

    // --- sign-in ---

    void login_data()
    {
        QTest::addColumn<bool>("totp");
        QTest::newRow("password only") << false;
        QTest::newRow("with a TOTP code") << true;
    }

    void login()
    {
        QFETCH(bool, totp);
        const ServiceHarness::TestUser user = m_harness.createUser({.withKeys = true, .totp = totp});
        QSignalSpy changed(m_auth.get(), &AuthProvider::changed);
        // A code is sent only for the TOTP row, taken from the harness for this user.
        const std::optional<QString> code = totp ? std::optional(m_harness.totpCode(user)) : std::nullopt;

        QVERIFY(awaitTask(m_auth->login(user.username, user.password, code)));

        const auto sent = m_harness.requests(u"POST"_s, u"/auth/login"_s);
        QCOMPARE(sent.size(), 1);
        const QString device = DeviceInfo::computerName();
        QCOMPARE(sent[0].header("X-Device-Name"), device.toUtf8());
        QCOMPARE(sent[0].header("Content-Type"), QByteArray("application/json"));
        // Compared byte for byte, so key order matters: username, password and device_name, then
        // totp_code only when a code was given.
        QByteArray body = "{\"username\":\"" + user.username.toUtf8() + "\",\"password\":\"" + user.password.toUtf8()
            + "\",\"device_name\":\"" + device.toUtf8() + '"';
        if (totp)
            body += ",\"totp_code\":\"" + code->toUtf8() + '"';
        QCOMPARE(sent[0].body, body + '}');
        QCOMPARE(sent[0].json().contains(u"totp_code"_s), totp);

        QVERIFY(!stored(StorageKeys::accessToken).isEmpty());
        QVERIFY(!stored(StorageKeys::refreshToken).isEmpty());
        QCOMPARE(stored(StorageKeys::userId), QString::number(user.id));
        QCOMPARE(m_auth->userId(), std::optional<qint64>(user.id));
        QCOMPARE(m_auth->username(), std::optional(user.username));
        QCOMPARE(m_auth->publicKey(), std::optional(user.publicKey));
        // After sign-in the public key comes from the profile, but storage holds no private key.
        QVERIFY(m_auth->needsKeyRecovery()); // the key is on the service, not on this device
        QVERIFY(!m_auth->isLoading());
        QVERIFY(changed.size() >= 2);

        const auto me = m_harness.requests(u"GET"_s, u"/users/me"_s);
        QCOMPARE(me.size(), 1);
        // The profile request carries the new bearer token; a GET has no Content-Type.
        QCOMPARE(me[0].header("Authorization"), "Bearer " + stored(StorageKeys::accessToken).toUtf8());
        QCOMPARE(me[0].header("Content-Type"), QByteArray());
    }

    void loginFailure_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("401 with detail") << u"wrong password"_s << u"Неверное имя пользователя или пароль"_s;
        QTest::newRow("401 code missing") << u"totp"_s << u"TOTP код требуется"_s;
        QTest::newRow("500 without detail") << u"500"_s << u"Ошибка запроса"_s;
    }

    void loginFailure()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        const ServiceHarness::TestUser user = m_harness.createUser({.totp = fault == u"totp"_s});
        if (fault == u"500"_s)
            m_harness.failNext(u"/auth/login"_s, 500, 1, {{u"error"_s, u"boom"_s}});
        // Only the wrong-password row sends a bad password; the TOTP row omits the code the
        // account needs.
        const QString password = fault == u"wrong password"_s ? u"wrong"_s : user.password;

        QCOMPARE(zvtest::errorOf(m_auth->login(user.username, password)), message);
        QVERIFY(!m_auth->isLoading());
        // A failed sign-in stores nothing.
        QVERIFY(m_storage->values.isEmpty());
        // Without a code, totp_code is left out of the body entirely.
        QVERIFY(!m_harness.requests(u"POST"_s, u"/auth/login"_s).at(0).json().contains(u"totp_code"_s));
    }

    void loginTransportErrorPassesThrough()
    {
        const ServiceHarness::TestUser user = m_harness.createUser();
        m_harness.setRefuseConnections(true);
        // Transport failures are thrown as NetworkError instead of being turned into a message.
        QVERIFY_THROWS_EXCEPTION(NetworkError, awaitTask(m_auth->login(user.username, user.password)));
        QVERIFY(!m_auth->isLoading());
    }

    void tryAutoLogin_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QString>("error");
        QTest::newRow("fresh token") << u"session"_s << true << QString();
        QTest::newRow("nothing stored") << QString() << false << QString();
        QTest::newRow("not a token") << u"garbage"_s << false << u"Exception: Invalid token+_aup_tal_1"_s;
    }

    void tryAutoLogin()
    {
        QFETCH(QString, token);
        QFETCH(bool, expected);
        QFETCH(QString, error);
        // "session" stores a real token pair, an empty value stores nothing, and any other text is
        // stored as the access token.
        if (token == u"session"_s)
            storeSession(m_harness.createUser());
        else if (!token.isEmpty())
            m_storage->values.insert(StorageKeys::accessToken, token);
        const QString before = stored(StorageKeys::accessToken);

        // Rows with an error expect the task to fail with exactly that text.
        if (!error.isEmpty()) {
            QCOMPARE(zvtest::errorOf(m_auth->tryAutoLogin()), error);
            return;
        }
        QCOMPARE(awaitTask(m_auth->tryAutoLogin()), expected);
        // Even a fresh token is refreshed.
        QCOMPARE(m_harness.requests(u"POST"_s, u"/auth/refresh"_s).size(), expected ? 1 : 0);
        if (expected)
            QVERIFY(stored(StorageKeys::accessToken) != before);
    }

    // --- account status ---

    void accountStatus_data()
    {
        QTest::addColumn<bool>("keyOnService");
        QTest::addColumn<bool>("emptyKey");
        QTest::addColumn<QString>("keyOnDevice"); // none, "own", "other" (another pair's)
        QTest::addColumn<bool>("setup");
        QTest::addColumn<bool>("recovery");
        QTest::newRow("no key on the service") << false << false << u"none"_s << true << false;
        // The profile reports an empty public_key, which counts as no key: setup is asked for even
        // with a private key on the device.
        QTest::newRow("empty public key") << false << true << u"other"_s << true << false;
        QTest::newRow("key without private key") << true << false << u"none"_s << false << true;
        QTest::newRow("both keys") << true << false << u"own"_s << false << false;
        // New keys were made on another device: this one's no longer reads what comes.
        QTest::newRow("a private key of another pair") << true << false << u"other"_s << false << true;
        // Text that does not parse as a key asks for neither setup nor recovery.
        QTest::newRow("a private key this client cannot read") << true << false << u"unreadable"_s << false << false;
    }

    void accountStatus()
    {
        QFETCH(bool, keyOnService);
        QFETCH(bool, emptyKey);
        QFETCH(QString, keyOnDevice);
        QFETCH(bool, setup);
        QFETCH(bool, recovery);
        const ServiceHarness::TestUser user = m_harness.createUser({.withKeys = keyOnService});
        storeSession(user);
        if (keyOnDevice == u"own"_s)
            m_storage->values.insert(StorageKeys::privateKey, user.privateKey);
        else if (keyOnDevice == u"other"_s)
            m_storage->values.insert(StorageKeys::privateKey, ServiceHarness::generateKeyPair().privateKey);
        else if (keyOnDevice == u"unreadable"_s)
            m_storage->values.insert(StorageKeys::privateKey, u"not a key"_s);
        if (emptyKey)
            serveProfile({{u"id"_s, user.id}, {u"username"_s, user.username}, {u"public_key"_s, u""_s}});

        awaitTask(m_auth->refreshMe());
        QCOMPARE(m_auth->needsAccountSetup(), setup);
        QCOMPARE(m_auth->needsKeyRecovery(), recovery);
        QCOMPARE(m_auth->hasPublicKey(), keyOnService);
    }

    void accountStatusReadsTheProfile()
    {
        storeSession(m_harness.createUser());
        // The avatar path comes from storage, not from the profile.
        m_storage->values.insert(StorageKeys::avatarPath, u"/home/me/face.png"_s);
        // Null last_name and missing email become nullopt, the numeric phone becomes "12345", and
        // avatar_file_id becomes the media URL under the service's base URL.
        serveProfile({{u"id"_s, 7}, {u"username"_s, u"anna"_s}, {u"first_name"_s, u"Анна"_s},
                      {u"last_name"_s, QJsonValue::Null}, {u"phone"_s, 12345}, {u"about"_s, u"hi"_s},
                      {u"avatar_file_id"_s, u"f-1"_s}});
        awaitTask(m_auth->refreshMe());
        QCOMPARE(m_auth->userId(), std::optional<qint64>(7));
        QCOMPARE(m_auth->firstName(), std::optional(u"Анна"_s));
        QCOMPARE(m_auth->lastName(), std::nullopt);
        QCOMPARE(m_auth->phone(), std::optional(u"12345"_s));
        QCOMPARE(m_auth->email(), std::nullopt);
        QCOMPARE(m_auth->avatarUrl(), std::optional(m_harness.baseUrlText() + u"/media/f-1"_s));
        QCOMPARE(m_auth->avatarPath(), std::optional(u"/home/me/face.png"_s));
        // An empty optional reads as an invalid QVariant through the property system.
        QCOMPARE(m_auth->property("lastName"), QVariant());
        QCOMPARE(m_auth->property("firstName"), QVariant(u"Анна"_s));
        QCOMPARE(m_auth->property("userId").toLongLong(), 7);
    }

    void accountStatusFailures()
    {
        storeSession(m_harness.createUser()); // no key: asks for setup
        awaitTask(m_auth->refreshMe());
        QVERIFY(m_auth->needsAccountSetup());

        // A failed status check leaves the earlier flags as they were.
        m_harness.failNext(u"/users/me"_s, 500);
        awaitTask(m_auth->refreshMe());
        QVERIFY(m_auth->needsAccountSetup()); // another status changes nothing

        // A token the service rejects clears both flags, emits changed once and logs one status
        // error.
        m_storage->values.insert(StorageKeys::accessToken, u"not a token"_s);
        QSignalSpy changed(m_auth.get(), &AuthProvider::changed);
        awaitTask(m_auth->refreshMe());
        QVERIFY(!m_auth->needsAccountSetup());
        QVERIFY(!m_auth->needsKeyRecovery());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(linesStartingWith(u"Ошибка проверки статуса: "_s).size(), 1);
    }

    void displayName_data()
    {
        QTest::addColumn<QJsonObject>("profile");
        QTest::addColumn<QString>("expected");
        const auto profile = [](QJsonValue first, QJsonValue last, QJsonValue username) {
            return QJsonObject {{u"first_name"_s, first}, {u"last_name"_s, last}, {u"username"_s, username}};
        };
        const QJsonValue none(QJsonValue::Null);
        QTest::newRow("both names") << profile(u"Иван"_s, u"Петров"_s, u"ivan"_s) << u"Иван Петров"_s;
        // Names are trimmed; a blank first name falls back to the user name, and with nothing
        // usable the name is "User".
        QTest::newRow("first name only") << profile(u" Иван"_s, none, u"ivan"_s) << u"Иван"_s;
        QTest::newRow("last name only") << profile(none, u"Петров"_s, u"ivan"_s) << u"Петров"_s;
        QTest::newRow("blank first name") << profile(u"  "_s, none, u"ivan"_s) << u"ivan"_s;
        QTest::newRow("empty user name") << profile(u""_s, u""_s, u""_s) << u"User"_s;
        QTest::newRow("nothing") << profile(none, none, none) << u"User"_s;
    }

    void displayName()
    {
        QFETCH(QJsonObject, profile);
        QFETCH(QString, expected);
        // "User" before any profile has been loaded.
        QCOMPARE(m_auth->displayName(), u"User"_s);
        storeSession(m_harness.createUser());
        serveProfile(profile);
        awaitTask(m_auth->refreshMe());
        QCOMPARE(m_auth->displayName(), expected);
        QCOMPARE(m_auth->property("displayName").toString(), expected);
    }

    // --- first-run setup ---

    void setupAccount_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("expected");
        QTest::newRow("accepted") << QString() << true;
        QTest::newRow("profile update fails afterwards") << u"/users/me"_s << true;
        QTest::newRow("setup refused") << u"/auth/setup-account"_s << false;
    }

    void setupAccount()
    {
        QFETCH(QString, fault);
        QFETCH(bool, expected);
        const ServiceHarness::TestUser user = m_harness.createUser();
        storeSession(user);
        awaitTask(m_auth->refreshMe());
        QVERIFY(m_auth->needsAccountSetup());
        if (!fault.isEmpty())
            m_harness.failNext(fault, fault == u"/users/me"_s ? 500 : 400); // the PUT comes before any GET
        // Records are cleared so only setupAccount's requests are counted.
        m_harness.clearRecords();

        QCOMPARE(awaitTask(m_auth->setupAccount(u"Анна"_s, u"Иванова"_s, u"master password"_s,
                                                {.about = u"hi"_s, .email = u"a@b.c"_s})),
                 expected);

        const auto setup = m_harness.requests(u"POST"_s, u"/auth/setup-account"_s);
        QCOMPARE(setup.size(), 1);
        const QJsonObject body = setup[0].json();
        // Four fields in all; only first_name, encrypted_private_key and public_key are checked by
        // name.
        QCOMPARE(body.keys().size(), 4);
        QCOMPARE(body.value(u"first_name"_s).toString(), u"Анна"_s);
        QVERIFY(!body.value(u"encrypted_private_key"_s).toString().isEmpty());
        QCOMPARE(setup[0].header("Authorization"), "Bearer " + stored(StorageKeys::accessToken).toUtf8());
        // The new key is kept whatever the answer.
        QCOMPARE(m_auth->publicKey(), std::optional(body.value(u"public_key"_s).toString()));
        QVERIFY(!stored(StorageKeys::privateKey).isEmpty());
        QVERIFY(!m_auth->isLoading());
        QCOMPARE(m_auth->needsAccountSetup(), !expected);

        if (!expected) {
            QCOMPARE(linesStartingWith(u"Ошибка настройки профиля: "_s).size(), 1);
            // A refused setup stops before the profile update.
            QVERIFY(m_harness.requests(u"PUT"_s, u"/users/me"_s).isEmpty());
            return;
        }
        const auto update = m_harness.requests(u"PUT"_s, u"/users/me"_s);
        QCOMPARE(update.size(), 1);
        // phone is sent as null because none was given.
        QCOMPARE(update[0].body, "{\"username\":\"" + user.username.toUtf8()
                                     + "\",\"first_name\":\"Анна\",\"last_name\":\"Иванова\",\"phone\":null,"
                                       "\"email\":\"a@b.c\",\"about\":\"hi\"}");
        // A failed profile update still returns true and logs one line.
        QCOMPARE(linesStartingWith(u"Ошибка обновления профиля после настройки аккаунта: "_s).size(),
                 fault.isEmpty() ? 0 : 1);
        // The service holds the key that was sent; a later check asks for nothing.
        QVERIFY(m_auth->hasPublicKey());
        awaitTask(m_auth->refreshMe());
        QVERIFY(!m_auth->needsAccountSetup());
        QVERIFY(!m_auth->needsKeyRecovery());
        QCOMPARE(m_auth->publicKey(), std::optional(body.value(u"public_key"_s).toString()));
    }

    void resetKeys()
    {
        const ServiceHarness::TestUser user = m_harness.createUser({.withKeys = true});
        storeSession(user);
        // A second session gives clear-others something to end.
        m_harness.signIn(user, u"Other device"_s);
        m_storage->values.insert(StorageKeys::privateKey, user.privateKey);
        m_storage->values.insert(StorageKeys::contactSharedKey(u"fp"_s, 5), u"k"_s);
        m_storage->values.insert(StorageKeys::contactPublicKey(u"fp"_s, 5), u"p"_s);
        m_storage->values.insert(StorageKeys::themeMode, u"dark"_s);
        const QStringList kept {StorageKeys::accessToken, StorageKeys::refreshToken, StorageKeys::themeMode};

        // The reset drops the private key and contact keys, keeps the tokens and theme, ends other
        // sessions and clears the contact cache once.
        awaitTask(m_auth->resetKeys());
        QCOMPARE(m_storage->values.keys(), kept);
        QCOMPARE(m_harness.requests(u"DELETE"_s, u"/auth/sessions/clear-others"_s).size(), 1);
        QCOMPARE(m_contactCacheClears, 1);
        QVERIFY(!m_auth->needsKeyRecovery());
    }

    // --- avatar ---

    void avatarOfAnotherUserLeavesTheOwnOne()
    {
        // An admin account is used because updateAvatarForUser targets another user through the
        // admin route.
        const ServiceHarness::TestUser admin = m_harness.createUser({.admin = true});
        const ServiceHarness::TestUser other = m_harness.createUser();
        storeSession(admin);
        const QString image = m_folder->filePath(u"face.png"_s);
        QImage face(8, 8, QImage::Format_RGB32);
        face.fill(Qt::red);
        QVERIFY(face.save(image, "PNG"));

        QVERIFY(awaitTask(m_auth->updateAvatar(image)));
        QCOMPARE(m_auth->avatarPath(), std::optional(image));
        QCOMPARE(stored(StorageKeys::avatarPath), image);
        QVERIFY(m_auth->avatarUrl());
        const std::optional<QString> ownUrl = m_auth->avatarUrl();

        // Setting another user's avatar leaves this account's path and URL unchanged.
        QVERIFY(awaitTask(m_auth->updateAvatarForUser(image, other.id)));
        QCOMPARE(m_harness.requests(u"PUT"_s, u"/admin/users/%1/avatar"_s.arg(other.id)).size(), 1);
        QCOMPARE(m_auth->avatarPath(), std::optional(image));
        QCOMPARE(m_auth->avatarUrl(), ownUrl);

        // A missing file fails the update and logs one line.
        QVERIFY(!awaitTask(m_auth->updateAvatar(m_folder->filePath(u"missing.png"_s))));
        QCOMPARE(linesStartingWith(u"Ошибка обновления аватарки: "_s).size(), 1);
    }

    // --- signed-in devices ---

    void fetchSessionsLogsNoToken()
    {
        const ServiceHarness::TestUser user = m_harness.createUser();
        QVERIFY(awaitTask(m_auth->login(user.username, user.password)));
        // A second session gives the device list two entries.
        const devservice::IssuedSession other = m_harness.signIn(user, u"Second device"_s);

        awaitTask(m_auth->fetchSessions());
        QCOMPARE(m_auth->sessions().size(), 2);
        QCOMPARE(m_auth->errorMessage(), std::nullopt);
        QVERIFY(!m_auth->isLoading());
        // One log line names the devices, but it contains no token field and no token value.
        const QStringList logged = linesStartingWith(u"Fetched sessions: "_s);
        QCOMPARE(logged.size(), 1);
        QVERIFY(logged[0].contains(u"Second device"_s));
        QVERIFY(!logged[0].contains(u"session_token"_s));
        for (const QString &line : lines()) {
            QVERIFY(!line.contains(stored(StorageKeys::accessToken)));
            QVERIFY(!line.contains(other.accessToken));
        }

        // A failure keeps the list; only a visible load reports it.
        m_harness.failNext(u"/auth/sessions"_s, 500, 2);
        awaitTask(m_auth->fetchSessions(true));
        QCOMPARE(m_auth->errorMessage(), std::nullopt);
        awaitTask(m_auth->fetchSessions());
        QCOMPARE(m_auth->errorMessage(),
                 std::optional(u"Произошла ошибка при загрузке сессий: Exception: Не удалось загрузить список сессий"_s));
        QCOMPARE(m_auth->sessions().size(), 2);
        QCOMPARE(linesStartingWith(u"Ошибка при загрузке сессий: "_s).size(), 2);

        // Revoking removes the session from the local list; revoking the same id again fails with
        // a message.
        QVERIFY(awaitTask(m_auth->revokeSession(other.sessionId)));
        QCOMPARE(m_auth->sessions().size(), 1);
        QCOMPARE(m_auth->errorMessage(), std::nullopt);
        QVERIFY(!awaitTask(m_auth->revokeSession(other.sessionId)));
        QCOMPARE(m_auth->errorMessage(), std::optional(u"Не удалось завершить сессию."_s));
    }

    // --- sign-out ---

    void logoutWipesTheDevice()
    {
        const ServiceHarness::TestUser user = m_harness.createUser({.withKeys = true});
        QVERIFY(awaitTask(m_auth->login(user.username, user.password)));
        const QString accessToken = stored(StorageKeys::accessToken);
        const QString refreshToken = stored(StorageKeys::refreshToken);
        const QMap<QString, QString> extra {
            {StorageKeys::privateKey, user.privateKey},
            {StorageKeys::avatarPath, u"/a.png"_s},
            {StorageKeys::themeMode, u"dark"_s},
            {StorageKeys::accentColor, u"4280590814"_s},
            {StorageKeys::wallpaperPath, u"/w.png"_s},
            {StorageKeys::contactSharedKey(u"fp"_s, 5), u"k"_s},
            {StorageKeys::contactPublicKey(u"fp"_s, 5), u"p"_s},
        };
        m_storage->values.insert(extra);
        // Preferences entries have to be erased by sign-out.
        QVERIFY(m_preferences->setString(u"notification_launch_data"_s, u"{}"_s));
        QVERIFY(m_preferences->setString(u"firstname_5"_s, u"Аня"_s));
        // A saved message gives the database real content before it is deleted.
        awaitTask(LocalDbService::instance()->saveMessages(
            {QJsonObject {{u"id"_s, 1}, {u"sender_id"_s, 2}, {u"receiver_id"_s, 3}, {u"content"_s, u"x"_s}}}));
        // Opening in Append creates any file that is missing, so all four exist before sign-out.
        for (const QString &name : dbFiles) {
            QFile file(dbPath(name));
            QVERIFY(file.open(QIODevice::Append));
        }
        // A damaged file set aside earlier holds the history too.
        const QStringList damaged{u"chat_app.db.damaged-20260101-120000"_s,
                                  u"chat_app.db.damaged-20260101-120000-wal"_s};
        for (const QString &name : damaged) {
            QFile file(dbPath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const ServiceHarness::KeyPair mine = ServiceHarness::generateKeyPair();
        const ServiceHarness::KeyPair theirs = ServiceHarness::generateKeyPair();
        // A stale cached key for id 77; afterwards a new derivation has to give different bytes,
        // which shows the cache was cleared.
        const QByteArray stale(32, 'k');
        CryptoService::cacheSharedKey(77, stale);
        QVERIFY(m_auth->publicKey());
        QVERIFY(m_auth->needsKeyRecovery());

        awaitTask(m_auth->logout());

        // Only the theme and accent colour survive sign-out.
        QCOMPARE(m_storage->values,
                 (QMap<QString, QString> {{StorageKeys::themeMode, u"dark"_s}, {StorageKeys::accentColor, u"4280590814"_s}}));
        QVERIFY(m_preferences->keys().isEmpty());
        for (const QString &name : dbFiles)
            QVERIFY2(!QFileInfo::exists(dbPath(name)), qPrintable(name));
        for (const QString &name : damaged)
            QVERIFY2(!QFileInfo::exists(dbPath(name)), qPrintable(name));
        QCOMPARE(linesStartingWith(u"БАЗА ДАННЫХ УСПЕШНО УНИЧТОЖЕНА В ЦЕЛЯХ БЕЗОПАСНОСТИ"_s).size(), 1);

        const auto logout = m_harness.requests(u"POST"_s, u"/auth/logout"_s);
        QCOMPARE(logout.size(), 1);
        // The sign-out request uses the access token from before the erase.
        QCOMPARE(logout[0].header("Authorization"), "Bearer " + accessToken.toUtf8());
        QCOMPARE(m_auth->userId(), std::nullopt);
        QCOMPARE(m_auth->username(), std::nullopt);
        QCOMPARE(m_auth->avatarPath(), std::nullopt);
        // Nothing of the account stays in memory for the next one.
        QCOMPARE(m_auth->publicKey(), std::nullopt);
        QVERIFY(!m_auth->needsKeyRecovery());
        QVERIFY(!m_auth->isLoading());
        QCOMPARE(m_contactCacheClears, 1);
        QCOMPARE(m_loginScreens, 1);
        CryptoService crypto;
        QVERIFY(awaitTask(crypto.deriveSharedSecret(mine.privateKey, theirs.publicKey, 77)) != stale);
        // No captured line may contain either token or the private key.
        for (const QString &line : lines()) {
            QVERIFY(!line.contains(accessToken));
            QVERIFY(!line.contains(refreshToken));
            QVERIFY(!line.contains(user.privateKey));
        }
    }

    void logoutWithoutNavigatorLeavesTheChatListAlone()
    {
        // Without a mounted navigator the contact cache is left alone, but the login screen is
        // still shown.
        m_mounted = false;
        awaitTask(m_auth->logout());
        QCOMPARE(m_contactCacheClears, 0);
        QCOMPARE(m_loginScreens, 1);
    }

    void undeletableDatabaseFile_data()
    {
        // failures is how many times removeFile refuses the database file; the directory row puts
        // a non-empty directory in its place.
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("directory");
        QTest::newRow("fails twice") << 2 << false;
        QTest::newRow("directory in its place") << 0 << true;
    }

    void undeletableDatabaseFile()
    {
        QFETCH(int, failures);
        QFETCH(bool, directory);
        storeSession(m_harness.createUser());
        for (const QString &name : dbFiles) {
            if (directory && name == dbFiles[0]) {
                // Deleting a directory as a file fails for root too.
                QVERIFY(QDir().mkpath(dbPath(name) + u"/inside"_s));
                continue;
            }
            QFile file(dbPath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        int attempts = 0;
        // Refuses only the main database file, and only for its first `failures` attempts;
        // otherwise QFile::remove, which cannot remove a directory.
        m_auth->removeFile = [&](const QString &path) {
            if (path == dbPath(dbFiles[0]) && ++attempts <= failures)
                return false;
            return QFile::remove(path);
        };

        awaitTask(m_auth->logout());

        if (directory) {
            // Every attempt fails, so deletion gives up after deleteAttempts tries, logs a give-up
            // line and an overall error, leaves all four paths in place and logs no success line.
            QCOMPARE(attempts, AuthProvider::deleteAttempts);
            QCOMPARE(linesStartingWith(u"Не удалось удалить файл после 5 попыток: "_s).size(), 1);
            QCOMPARE(linesStartingWith(u"Ошибка удаления файлов БД: "_s).size(), 1);
            for (const QString &name : dbFiles)
                QVERIFY2(QFileInfo::exists(dbPath(name)), qPrintable(name)); // the rest stay
            QVERIFY(linesStartingWith(u"БАЗА ДАННЫХ"_s).isEmpty());
        } else {
            // The third attempt succeeds (2 failures + 1), and one "Файл " line is logged for each
            // of the four files.
            QCOMPARE(attempts, failures + 1);
            for (const QString &name : dbFiles)
                QVERIFY2(!QFileInfo::exists(dbPath(name)), qPrintable(name));
            QCOMPARE(linesStartingWith(u"Файл "_s).size(), 4);
        }
        // Signed out all the same.
        QVERIFY(m_storage->values.isEmpty());
        QVERIFY(!m_auth->isLoading());
        QCOMPARE(m_loginScreens, 1);
    }

    // A service that keeps the sign-out's answer back does not keep the device signed in: the
    // erase goes on once the sign-out request's short limit has passed.
    void logoutEndsWhenTheServiceKeepsSilent_data()
    {
        QTest::addColumn<bool>("withheld"); // else answered, but only long after the limit
        QTest::newRow("answer withheld") << true;
        QTest::newRow("answer late") << false;
    }

    void logoutEndsWhenTheServiceKeepsSilent()
    {
        QFETCH(bool, withheld);
        const ServiceHarness::TestUser user = m_harness.createUser({.withKeys = true});
        QVERIFY(awaitTask(m_auth->login(user.username, user.password)));
        m_storage->values.insert(StorageKeys::privateKey, user.privateKey);
        QVERIFY(m_preferences->setString(u"firstname_5"_s, u"Аня"_s));
        // The sign-out request gets 200 ms, while the service withholds its answer or sends it 60
        // s late.
        m_auth->delays.serviceLogout = 200ms;
        if (withheld)
            m_harness.holdAnswers(u"/auth/logout"_s);
        else
            m_harness.setDelay(u"/auth/logout"_s, 60'000);

        // The 5 s limit proves sign-out never waited for the delayed answer.
        awaitTask(m_auth->logout(), 5000);

        QCOMPARE(logoutRequests(), 1);
        QVERIFY(m_storage->values.isEmpty());
        QVERIFY(m_preferences->keys().isEmpty());
        QCOMPARE(m_auth->userId(), std::nullopt);
        QVERIFY(!m_auth->isLoading());
        QCOMPARE(m_loginScreens, 1);
        // The 200 ms limit appears in the log as 0.2 s.
        QCOMPARE(linesStartingWith(u"Сервер не ответил на logout, продолжаем локальное стирание: "
                                   u"Exception: Сервер не ответил за 0.2 с"_s)
                     .size(),
                 1);
    }

    void sessionTerminatedTwiceSignsOutOnce()
    {
        const ServiceHarness::TestUser user = m_harness.createUser();
        signInWithSocket(user);
        // Keeps the first sign-out running while the second frame arrives.
        m_harness.setDelay(u"/auth/logout"_s, 300);

        m_harness.pushFrame(user.id, {{u"type"_s, u"session_terminated"_s}});
        m_harness.pushFrame(user.id, {{u"type"_s, u"session_terminated"_s}});
        // Both frames are logged, and the provider is still loading because the first sign-out is
        // waiting on the delayed request.
        QVERIFY(ServiceHarness::waitUntil([&] { return linesStartingWith(u"Сессия завершена"_s).size() == 2; }));
        QVERIFY(m_auth->isLoading());
        // A sign-out asked for meanwhile returns at once.
        awaitTask(m_auth->logout());
        QVERIFY(m_auth->isLoading());

        // Two termination frames and one explicit sign-out give one login screen and one request.
        QVERIFY(ServiceHarness::waitUntil([&] { return m_loginScreens > 0 && !m_auth->isLoading(); }));
        QCOMPARE(m_loginScreens, 1);
        QCOMPARE(logoutRequests(), 1);
        QVERIFY(m_storage->values.isEmpty());
        QVERIFY(!SocketService::instance().hasChannel());
    }

    void sessionTerminatedDuringDeviceListLoad()
    {
        const ServiceHarness::TestUser user = m_harness.createUser();
        signInWithSocket(user);
        const devservice::IssuedSession other = m_harness.signIn(user, u"Phone"_s);
        // Delays the device-list answer so the session can end while the load is still pending.
        m_harness.setDelay(u"/auth/sessions"_s, 300);

        // Started but not awaited yet, so it runs during the sign-out.
        QCoro::Task<void> load = m_auth->fetchSessions();
        QVERIFY(m_harness.waitForRequest(u"GET"_s, u"/auth/sessions"_s));
        QVERIFY(m_auth->isLoading());
        // The phone ends this device's session: the service says so on the socket.
        const QList<qint64> ids = m_harness.service().sessionIds(user.id);
        TestHttp http(m_harness.baseUrl());
        // This device's session is whichever id the phone does not own.
        const qint64 mine = ids.first() == other.sessionId ? ids.last() : ids.first();
        // The phone's token ends this device's session, and the service announces it over this
        // device's socket.
        QCOMPARE(http.del(u"/auth/sessions/%1"_s.arg(mine), other.accessToken).status, 200);

        QVERIFY(ServiceHarness::waitUntil([&] { return m_loginScreens == 1; }));
        // The pending load is awaited only after the sign-out has finished.
        awaitTask(std::move(load));
        QCOMPARE(linesStartingWith(u"Сессия завершена"_s).size(), 1);
        QCOMPARE(logoutRequests(), 1);
        QVERIFY(m_storage->values.isEmpty());
        QCOMPARE(m_auth->userId(), std::nullopt);
        QVERIFY(!m_auth->isLoading());
    }
};

QTEST_GUILESS_MAIN(TstAuthProvider)
#include "tst_auth_provider.moc"
