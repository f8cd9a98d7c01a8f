/*
 * Integration tests for the account-setup and key-recovery screen states, run against the local
 * service that ServiceHarness starts. Each test gets a new SignedOutDevice from init(). signedIn()
 * then gives that device a session issued directly by the service, bypassing the sign-in screen,
 * and loads the profile. Setup tests fill the form and check validation, routing, and the setup
 * and profile requests the service recorded. Recovery tests build a master-password backup with
 * backupOf(), put it on an account, and then check the route, the error text and what protected
 * storage holds after runRestore() or runStartAfresh().
 */
#include "await_task.h"
#include "service_harness.h"
#include "signed_out_device.h"

#include "core/storage_keys.h"
#include "domain/services/crypto_primitives.h"
#include "domain/services/crypto_service.h"
#include "presentation/screens/account_setup_screen.h"
#include "presentation/screens/key_recovery_screen.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace CryptoPrimitives;

namespace {

// The master-password backup of a private key, derived with the given number of iterations.
QString backupOf(const QString &privateKey, const QString &masterPassword, int iterations)
{
    // Derives a 32-byte AES key from the password with PBKDF2-HMAC-SHA256. The salt literal and
    // the iteration count have to match what CryptoService uses when it decrypts, or restore() and
    // the decrypt check in setupSendsAKeyAndABackupOfIt fail.
    const QByteArray key = pbkdf2HmacSha256(masterPassword.toUtf8(), "deveruzuz_riraza", iterations, 32);
    // The buffer is 60 bytes: a 12-byte random nonce at the front, followed by 48 zero bytes that
    // the encrypt call below fills in.
    QByteArray backup = randomBytes(12) + QByteArray(48, '\0');
    // Encrypts the decoded private key under the nonce and writes output at offsets 28 and 12.
    // That splits the filled area into a 16-byte field (12..28) and a 32-byte field (28..60); the
    // whole buffer is then base64-encoded.
    AesGcm(key).encrypt(backup.first(12), decodeKey(privateKey), backup.data() + 28, backup.data() + 12);
    return encodeBase64(backup);
}

// Both the leading and trailing spaces matter. The "wrong password" recovery row uses
// master.trimmed(), so a restore that trimmed input before deriving the key would wrongly succeed
// there.
const QString master = u" мастер пароль "_s; // the spaces are part of it

} // namespace

// The account-setup and key-recovery screens' states against the local service.
class TstSetupRecoveryScreens : public QObject
{
    Q_OBJECT

private:
    // Started once in initTestCase and shared by all tests; init() clears its faults and recorded
    // requests so each test sees only its own traffic.
    ServiceHarness m_harness;
    // Replaced in init() and dropped in cleanup(), so every test begins with empty storage and a
    // signed-out auth provider.
    std::unique_ptr<SignedOutDevice> m_device;

    // Tokens of a fresh session stored, and the profile read as a sign-in reads it.
    void signedIn(int userId)
    {
        // The session comes straight from the service, so no login request is made. The tokens are
        // written where a sign-in would store them, and refreshMe() then loads the profile that
        // needsAccountSetup() and needsKeyRecovery() depend on.
        const devservice::IssuedSession session = m_harness.service().issueSession(userId);
        m_device->storage->values.insert(StorageKeys::accessToken, session.accessToken);
        m_device->storage->values.insert(StorageKeys::refreshToken, session.refreshToken);
        awaitTask(m_device->auth->refreshMe());
    }

    // Returns a user whose server account holds a master-password backup made with the given
    // PBKDF2 iteration count. The returned id and username belong to the second account; the
    // password and the key pair come from the first.
    ServiceHarness::TestUser userWithBackup(int iterations = 600000)
    {
        // withKeys gives this user a generated key pair. Only the public key and the backup are
        // copied to the account created below.
        ServiceHarness::TestUser keys = m_harness.createUser({.withKeys = true});
        // createUser made the pair; the backup goes on a second account with the same keys.
        devservice::AccountSpec accountSpec;
        accountSpec.username = keys.username + u"_b"_s;
        accountSpec.password = keys.password;
        accountSpec.publicKey = keys.publicKey;
        // The backup is encrypted under the file-wide master password. The restore tests therefore
        // type that exact string, or its trimmed form when a failure is wanted.
        accountSpec.encryptedPrivateKey = backupOf(keys.privateKey, master, iterations);
        // The id is replaced with the second account's id. signedIn(user.id) therefore signs into
        // the account that carries the backup.
        keys.id = m_harness.service().createAccount(accountSpec);
        keys.username = accountSpec.username;
        return keys;
    }

    std::unique_ptr<KeyRecoveryScreenState> recoveryScreen()
    {
        // Returns a fresh recovery screen for each test, wired to the current device's auth
        // provider. That provider is where restore reads tokens and the profile, and where it
        // stores the key.
        auto state = std::make_unique<KeyRecoveryScreenState>();
        state->setAuthProvider(m_device->auth.get());
        return state;
    }

    // Runs the restore; the route asked for, empty when the screen stayed.
    static QString restore(KeyRecoveryScreenState &state)
    {
        // The spy has to exist before runRestore() starts; otherwise a route requested during the
        // await would be missed.
        QSignalSpy replaced(&state, &KeyRecoveryScreenState::replaceRequested);
        awaitTask(state.runRestore(), 60000);
        // Returns the first argument of the first replaceRequested emission. If no emission
        // happened, it returns a null QString, which the failure tests compare against QString().
        return replaced.isEmpty() ? QString() : replaced.first().first().toString();
    }

private slots:
    void initTestCase() { QVERIFY(m_harness.start()); }

    void init()
    {
        // Faults armed with failNext in one test must not carry over into the next.
        m_harness.service().clearFaults();
        m_harness.clearRecords();
        m_device = std::make_unique<SignedOutDevice>();
    }

    void cleanup() { m_device.reset(); }

    // --- account setup ---

    void setupRules_data()
    {
        QTest::addColumn<QString>("firstName");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        // Each row lists the expected error text for the three fields, in field order; an empty
        // string means no error on that field.
        QTest::addColumn<QStringList>("errors"); // first name, master password, confirmation
        // The all-empty row shows that a confirmation matching an empty password produces no
        // confirmation error; only the name and password report.
        QTest::newRow("empty") << QString() << QString() << QString()
                               << QStringList{u"Введите ваше имя"_s, u"Введите мастер-пароль"_s, QString()};
        QTest::newRow("seven characters") << u"Анна"_s << u"1234567"_s << u"1234567"_s
                                          << QStringList{QString(), u"Пароль должен быть не менее 8 символов"_s, QString()};
        QTest::newRow("mismatch") << u"Анна"_s << u"12345678"_s << u"12345679"_s
                                  << QStringList{QString(), QString(), u"Пароли не совпадают"_s};
        // The leading space is not trimmed before comparing, so " 12345678" and "12345678" count
        // as different passwords.
        QTest::newRow("spaces count") << u"Анна"_s << u" 12345678"_s << u"12345678"_s
                                      << QStringList{QString(), QString(), u"Пароли не совпадают"_s};
        // A name made only of spaces passes validation. It is trimmed later, when the request is
        // built; setupSendsAKeyAndABackupOfIt shows it arriving as an empty first_name.
        QTest::newRow("a name of spaces passes") << u"   "_s << u"12345678"_s << u"12345678"_s
                                                 << QStringList{QString(), QString(), QString()};
    }
    void setupRules()
    {
        QFETCH(QString, firstName);
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(QStringList, errors);
        AccountSetupScreenState state;
        state.setFields({.firstName = firstName, .masterPassword = password, .confirmPassword = confirmation});
        // validate() must return true exactly when all three errors are empty. For the "mismatch"
        // row the joined errors are non-empty, so validate() is expected to return false.
        QCOMPARE(state.validate(), errors.join(QString()).isEmpty());
        QCOMPARE((QStringList{state.firstNameError(), state.masterPasswordError(), state.confirmPasswordError()}), errors);
    }

    void setupIsPrefilledFromTheProfile()
    {
        devservice::AccountSpec accountSpec;
        accountSpec.username = u"prefill"_s;
        accountSpec.password = u"password123"_s;
        accountSpec.firstName = u"Анна"_s;
        accountSpec.phone = u"+7 900 000-00-00"_s;
        accountSpec.about = u"О себе"_s;
        // The account is created directly on the service with first name, phone and about filled
        // and no last name or email. The test checks that the screen copies what the profile has
        // and leaves the rest empty.
        const int id = m_harness.service().createAccount(accountSpec);
        signedIn(id);
        AccountSetupScreenState state;
        state.setAuthProvider(m_device->auth.get());
        const auto fields = state.fields();
        QCOMPARE(fields.firstName, u"Анна"_s);
        QCOMPARE(fields.lastName, QString());
        QCOMPARE(fields.phone, u"+7 900 000-00-00"_s);
        QCOMPARE(fields.email, QString());
        QCOMPARE(fields.about, u"О себе"_s);
        // The master password is never prefilled from the profile.
        QCOMPARE(fields.masterPassword, QString());
    }

    void setupSendsAKeyAndABackupOfIt()
    {
        // The user is created with empty names and without withKeys, which is the state that makes
        // the auth provider ask for account setup.
        const auto user = m_harness.createUser({.firstName = QString(), .lastName = QString()});
        signedIn(user.id);
        QVERIFY(m_device->auth->needsAccountSetup());
        AccountSetupScreenState state;
        state.setAuthProvider(m_device->auth.get());
        // Every text field is padded with spaces so the test can show which fields are trimmed
        // when sent. The master password, which contains spaces of its own, is kept exactly as
        // typed.
        state.setFields({.firstName = u"   "_s, .lastName = u" Петрова "_s, .phone = u" 123 "_s,
                         .email = u"a@b.c"_s, .about = u"  текст "_s, .masterPassword = master,
                         .confirmPassword = master});
        QSignalSpy routed(&state, &AccountSetupScreenState::replaceAllRequested);
        awaitTask(state.runSubmit(), 60000);
        QCOMPARE(routed.size(), 1);
        // A successful submit replaces every route with the contacts list, and does so exactly
        // once.
        QCOMPARE(routed.first().first().toString(), u"/contacts"_s);

        const auto sent = m_harness.requests(u"POST"_s, u"/auth/setup-account"_s);
        QCOMPARE(sent.size(), 1);
        const QJsonObject body = sent.first().json();
        // "   " is sent as an empty first_name, and " Петрова " arrives trimmed, so names are
        // trimmed when the request is built and not during validation.
        QCOMPARE(body.value(u"first_name"_s).toString(), QString());
        QCOMPARE(body.value(u"last_name"_s).toString(), u"Петрова"_s);
        const QString stored = m_device->stored(StorageKeys::privateKey);
        // The public key sent must be the X25519 public key of the private key the screen stored
        // on the device. This ties the uploaded key to the locally kept one.
        QCOMPARE(body.value(u"public_key"_s).toString(), encodeBase64(x25519PublicKey(decodeKey(stored))));
        // The backup opens with the master password exactly as typed, and only so.
        CryptoService crypto;
        // An independent CryptoService opens the uploaded backup with the untrimmed master
        // password and must get back exactly the stored private key.
        QCOMPARE(awaitTask(crypto.decryptPrivateKey(body.value(u"encrypted_private_key"_s).toString(), master), 60000),
                 stored);
        const auto profile = m_harness.requests(u"PUT"_s, u"/users/me"_s);
        QCOMPARE(profile.size(), 1);
        // The profile update is a separate PUT to /users/me, made once, with about and phone
        // trimmed.
        QCOMPARE(profile.first().json().value(u"about"_s).toString(), u"текст"_s);
        QCOMPARE(profile.first().json().value(u"phone"_s).toString(), u"123"_s);
    }

    void aRefusedSetupStaysWithAnError()
    {
        const auto user = m_harness.createUser();
        signedIn(user.id);
        // Only the next setup-account request is refused with 400. Earlier requests, such as the
        // profile read in signedIn, are not affected.
        m_harness.failNext(u"/auth/setup-account"_s, 400);
        AccountSetupScreenState state;
        state.setAuthProvider(m_device->auth.get());
        state.setFields({.firstName = u"Анна"_s, .masterPassword = u"12345678"_s, .confirmPassword = u"12345678"_s});
        QSignalSpy routed(&state, &AccountSetupScreenState::replaceAllRequested);
        QSignalSpy snack(&state, &AccountSetupScreenState::errorSnackBarRequested);
        awaitTask(state.runSubmit(), 60000);
        QCOMPARE(routed.size(), 0);
        QCOMPARE(snack.size(), 1);
        // After a refusal the screen stays where it is, shows one snack bar and keeps the typed
        // master password so the user can resubmit.
        QCOMPARE(state.fields().masterPassword, u"12345678"_s);
    }

    // --- key recovery ---

    void restore_data()
    {
        QTest::addColumn<int>("iterations");
        // Two PBKDF2 iteration counts are tested; the restore must open backups made with either
        // one.
        QTest::newRow("600000 iterations") << 600000;
        QTest::newRow("10000 iterations") << 10000;
    }
    void restore()
    {
        QFETCH(int, iterations);
        const auto user = userWithBackup(iterations);
        signedIn(user.id);
        // A user whose account has a backup but whose device has no private key must be reported
        // as needing key recovery.
        QVERIFY(m_device->auth->needsKeyRecovery());
        auto state = recoveryScreen();
        state->setMasterPassword(master);
        QCOMPARE(restore(*state), u"/contacts"_s);
        // The key the restore stored must equal the private key that was originally backed up.
        QCOMPARE(m_device->stored(StorageKeys::privateKey), user.privateKey);
        // On success the screen stays in its processing state after asking to leave; only failure
        // resets it.
        QVERIFY(state->isProcessing()); // until the screen is gone
        QCOMPARE(state->errorMessage(), std::nullopt);
    }

    void restoreFailures_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("withBackup");
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<int>("profileStatus");
        QTest::addColumn<QString>("error");
        // The trimmed master password derives a different key, so decryption fails with the
        // generic wrong-password-or-corrupted-data message.
        QTest::newRow("wrong password") << master.trimmed() << true << true << 0
                                        << u"Ошибка восстановления: Неверный мастер-пароль или поврежденные данные"_s;
        // The account has keys but no backup on the service, which produces the key-not-found
        // message.
        QTest::newRow("no backup") << master << false << true << 0
                                   << u"Ошибка восстановления: Зашифрованный ключ не найден на сервере"_s;
        // Without signedIn the device stores no tokens, so the restore stops at the authorization
        // check.
        QTest::newRow("no token") << master << true << false << 0 << u"Ошибка восстановления: Не авторизован"_s;
        // The profile read is made to fail with 500, which yields the could-not-get-user-data
        // message.
        QTest::newRow("profile refused") << master << true << true << 500
                                         << u"Ошибка восстановления: Не удалось получить данные пользователя"_s;
    }
    void restoreFailures()
    {
        QFETCH(QString, password);
        QFETCH(bool, withBackup);
        QFETCH(bool, withToken);
        QFETCH(int, profileStatus);
        QFETCH(QString, error);
        // userWithBackup() adds a backup; createUser with withKeys alone leaves the account
        // without one.
        const auto user = withBackup ? userWithBackup() : m_harness.createUser({.withKeys = true});
        if (withToken)
            signedIn(user.id);
        // A zero status means no fault is armed; any other value fails the next /users/me request
        // with that status.
        if (profileStatus)
            m_harness.failNext(u"/users/me"_s, profileStatus);
        auto state = recoveryScreen();
        state->setMasterPassword(password);
        QCOMPARE(restore(*state), QString());
        // The expected message is the shared "Ошибка восстановления: " prefix followed by the
        // specific reason.
        QCOMPARE(state->errorMessage(), std::optional(error));
        QVERIFY(!state->isProcessing());
        QCOMPARE(state->masterPassword(), password);
        // No failure may leave a private key in storage.
        QVERIFY(m_device->stored(StorageKeys::privateKey).isEmpty());
    }

    void anEmptyPasswordSendsNothing()
    {
        auto state = recoveryScreen();
        // No master password is set at all, so the restore stops at field validation.
        QCOMPARE(restore(*state), QString());
        QCOMPARE(state->masterPasswordError(), u"Введите мастер-пароль"_s);
        QVERIFY(!state->isProcessing());
        // Validation failure must stop the restore before any request; the recorder is empty even
        // though the device never signed in.
        QVERIFY(m_harness.requests().isEmpty());
    }

    void startAfresh()
    {
        const auto user = userWithBackup();
        signedIn(user.id);
        auto &values = m_device->storage->values;
        // The storage is filled with the old private key, one contact's shared and public keys,
        // and a theme setting, so the test can check which of these survive starting afresh.
        values.insert(StorageKeys::privateKey, user.privateKey);
        values.insert(StorageKeys::contactSharedKey(u"fp"_s, 7), u"c2hhcmVk"_s);
        values.insert(StorageKeys::contactPublicKey(u"fp"_s, 7), u"cHVibGlj"_s);
        values.insert(StorageKeys::themeMode, u"dark"_s);
        // Expected contents afterwards: the two session tokens and the theme. Every key-related
        // entry must be gone.
        const QMap<QString, QString> kept{{StorageKeys::accessToken, values.value(StorageKeys::accessToken)},
                                          {StorageKeys::refreshToken, values.value(StorageKeys::refreshToken)},
                                          {StorageKeys::themeMode, u"dark"_s}};
        auto state = recoveryScreen();
        QSignalSpy replaced(state.get(), &KeyRecoveryScreenState::replaceRequested);
        awaitTask(state->runStartAfresh());
        QCOMPARE(replaced.size(), 1);
        QCOMPARE(replaced.first().first().toString(), u"/account-setup"_s);
        // Starting afresh deletes the account's messages and ends the other sessions on the
        // service, each with exactly one request.
        QCOMPARE(m_harness.requests(u"DELETE"_s, u"/messages/all"_s).size(), 1);
        QCOMPARE(m_harness.requests(u"DELETE"_s, u"/auth/sessions/clear-others"_s).size(), 1);
        // The whole map is compared, so any key-related entry left behind, or any extra entry
        // added, fails the test.
        QCOMPARE(values, kept);
        // With the old key given up, the provider no longer asks for key recovery; the route goes
        // to account setup instead.
        QVERIFY(!m_device->auth->needsKeyRecovery());
    }

    void aFailedMessageDeletionGoesOn()
    {
        const auto user = userWithBackup();
        signedIn(user.id);
        // A failed message deletion does not stop the process: the route is still requested once
        // and no error is shown.
        m_harness.failNext(u"/messages/all"_s, 500);
        auto state = recoveryScreen();
        QSignalSpy replaced(state.get(), &KeyRecoveryScreenState::replaceRequested);
        awaitTask(state->runStartAfresh());
        QCOMPARE(replaced.size(), 1);
        QCOMPARE(state->errorMessage(), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TstSetupRecoveryScreens)
#include "tst_setup_recovery_screens.moc"
