/*
 * Drives the security settings screen state against a local service harness and checks what
 * reaches the service, the device's storage, the snack bar and the clipboard. init gives each test
 * a clean start: faults and snacks are cleared, a user-presence facility is installed as
 * unavailable, and a fresh user with keys is signed in, whose service backup opens with the fixed
 * master password. cleanup then asserts that no logged line carries that password or the account
 * password. Tests build the screen through opened(), which finishes the presence check and the
 * one-time-code status load before any action, and they read results back through the harness's
 * request log and the backup helpers.
 */
#include "await_task.h"
#include "info_lines.h"
#include "qr_reader.h"
#include "scripted_user_presence.h"
#include "service_harness.h"
#include "service_test_client.h"
#include "secrets.h"
#include "signed_in_device.h"

#include "core/app_error.h"
#include "core/storage_keys.h"
#include "domain/services/api_service.h"
#include "domain/services/crypto_service.h"
#include "presentation/screens/key_recovery_screen.h"
#include "presentation/screens/security_settings_screen.h"
#include "presentation/widgets/snack_bar_queue.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

using Fields = SecuritySettingsScreenState::PasswordFields;

namespace {

SnackBarQueue *snacks() { return SnackBarQueue::instance(); }
// The snack bar on screen, "" when none shows.
QString snack() { return snacks()->showing() ? snacks()->text() : QString(); }

// Encrypts the key with the password on a throwaway CryptoService and waits for the task;
// signInWithBackup uploads the result as the account's backup.
QString backupFor(const QString &privateKey, const QString &masterPassword)
{
    CryptoService crypto;
    return awaitTask(crypto.encryptPrivateKeyWithPassword(privateKey, masterPassword));
}

// Only an AppError counts as a failed open; any other exception still escapes and fails the test.
bool opens(const QString &backup, const QString &masterPassword)
{
    CryptoService crypto;
    try {
        awaitTask(crypto.decryptPrivateKey(backup, masterPassword));
        return true;
    } catch (const AppError &) {
        return false;
    }
}

} // namespace

// The security settings against the local service: passwords, the master password's roads and
// one-time codes.
class TstSecuritySettings : public QObject
{
    Q_OBJECT

private:
    ServiceHarness m_harness;
    // Replaced in each init, so every test signs in on a fresh device and its storage.
    std::unique_ptr<SignedInDevice> m_device;
    std::shared_ptr<ScriptedUserPresence> m_presence;
    // Emplaced in initTestCase and reset in cleanupTestCase, so the capture of info lines spans
    // the whole run.
    std::optional<InfoLines> m_lines;
    ServiceHarness::TestUser m_user;
    // Every backup made in signInWithBackup uses this password, and cleanup checks that it never
    // appears in a logged line.
    static inline const QString master = u"горный ключ 42"_s;

    // The account's backup on the service now.
    QString serviceBackup()
    {
        ApiService api;
        // A missing or null field becomes an empty string through toString(), which the
        // comparisons below can then match.
        return awaitTask(api.getMe()).value("encrypted_private_key"_L1).toString();
    }
    std::unique_ptr<SecuritySettingsScreenState> opened()
    {
        auto state = std::make_unique<SecuritySettingsScreenState>();
        // Both loads are awaited, so the presence availability and the one-time-code status
        // already hold when a test acts.
        awaitTask(state->checkBiometricSupport());
        awaitTask(state->loadTotpStatus());
        return state;
    }
    qsizetype sent(const QString &method, const QString &path) const
    {
        return m_harness.requests(method, path).size();
    }
    // A user with keys whose backup opens with the master password, signed in on this device.
    void signInWithBackup()
    {
        m_user = m_harness.createUser({.withKeys = true});
        // Sign-in traffic is recorded from here on; the harness records are cleared again at the
        // end, so the backup upload made below is never counted by tests that call sent().
        m_harness.service().clearRecords();
        m_device = std::make_unique<SignedInDevice>();
        m_device->signIn(m_harness, m_user);
        ApiService api;
        QVERIFY(awaitTask(api.updateEncryptedPrivateKey(backupFor(m_user.privateKey, master))));
        // The device holds the same key as the account, so the prompt road finds matching keys
        // unless a test replaces it.
        m_device->storage->values.insert(StorageKeys::privateKey, m_user.privateKey);
        m_harness.clearRecords();
    }

private slots:
    void initTestCase()
    {
        m_lines.emplace();
        QVERIFY(m_harness.start());
        snacks()->setDelays(60000, 1);
    }
    void cleanupTestCase() { m_lines.reset(); }
    void init()
    {
        m_harness.service().clearFaults();
        snacks()->clear();
        // Each test starts with no presence facility; the tests on the prompt road install an
        // available one themselves.
        m_presence = ScriptedUserPresence::install(false);
        signInWithBackup();
        InfoLines::clear();
    }
    void cleanup()
    {
        // No password, master password or secret ever reaches a line.
        const QString all = InfoLines::lines().join(u'\n');
        // The check runs before m_device is reset, so it covers each line the test wrote.
        QVERIFY2(!all.contains(master) && !all.contains(m_user.password), qPrintable(all));
        m_device.reset();
    }

    void validators_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("other");
        QTest::addColumn<bool>("presence");
        QTest::addColumn<QString>("message");
        QTest::newRow("current empty") << "required" << "" << "" << false << u"Обязательное поле"_s;
        // A blank current password passes the required check, while the new password's length
        // counts only after trimming: " abc12 " is five characters once trimmed.
        QTest::newRow("current blank") << "required" << " " << "" << false << QString();
        QTest::newRow("new password of blanks") << "new" << "        " << "" << false << u"Минимум 6 символов"_s;
        QTest::newRow("new password short") << "new" << "abc12" << "" << false << u"Минимум 6 символов"_s;
        QTest::newRow("new password short once trimmed") << "new" << " abc12 " << "" << false
                                                         << u"Минимум 6 символов"_s;
        QTest::newRow("new password six") << "new" << "abc123" << "" << false << QString();
        QTest::newRow("new password empty") << "new" << "" << "" << false << u"Обязательное поле"_s;
        // The confirmation is compared untrimmed, so a trailing blank is a mismatch.
        QTest::newRow("confirmation trailing blank") << "confirm" << "secret12 " << "secret12" << false
                                                     << u"Пароли не совпадают"_s;
        QTest::newRow("confirmation equal") << "confirm" << "secret12" << "secret12" << false << QString();
        // An empty master password is accepted only when presence is available, since the prompt
        // road then takes the place of typing it.
        QTest::newRow("master empty without presence") << "master" << "" << "" << false
                                                       << u"Введите текущий пароль"_s;
        QTest::newRow("master empty with presence") << "master" << "" << "" << true << QString();
        QTest::newRow("master typed without presence") << "master" << "x" << "" << false << QString();
    }
    void validators()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, other);
        QFETCH(bool, presence);
        QFETCH(QString, message);
        using S = SecuritySettingsScreenState;
        // Any field other than the three named ones goes to the master-password check.
        const QString got = field == u"required"_s ? S::validateRequired(text)
            : field == u"new"_s                    ? S::validateNewPassword(text)
            : field == u"confirm"_s                ? S::validateConfirmation(text, other)
                                                   : S::validateCurrentEncryptionPassword(text, presence);
        QCOMPARE(got, message);
    }

    // --- the account password ---

    void accountPassword_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("changes");
        QTest::newRow("right") << m_user.password << true;
        // The current password is trimmed before it is sent, so edge blanks still let the change
        // through.
        QTest::newRow("right with blanks") << u"  "_s + m_user.password + u" "_s << true;
        QTest::newRow("wrong") << u"not-my-password"_s << false;
    }
    void accountPassword()
    {
        QFETCH(QString, current);
        QFETCH(bool, changes);
        auto state = opened();
        // The new password and its confirmation carry edge blanks; the request check below shows
        // that they are trimmed before sending.
        const Fields typed{current, u" новый-пароль "_s, u" новый-пароль "_s};
        state->setPasswordFields(typed);
        awaitTask(state->savePassword());
        const auto put = m_harness.requests(u"PUT"_s, u"/users/me/password"_s);
        QCOMPARE(put.size(), 1);
        QCOMPARE(put[0].json().value("new_password"_L1).toString(), u"новый-пароль"_s);
        QCOMPARE(put[0].json().value("current_password"_L1).toString(), current.trimmed());
        QCOMPARE(snack(), changes ? u"Основной пароль успешно обновлен"_s : u"Не удалось изменить пароль"_s);
        // A success clears the current and confirmation fields; a failure keeps what was typed.
        QCOMPARE(state->passwordFields().current, changes ? QString() : current);
        QCOMPARE(state->passwordFields().confirm, changes ? QString() : typed.confirm);
        QVERIFY(!state->isSavingPassword());
        // Signs in over plain HTTP, outside the device, so the status shows whether the service
        // itself took the new password: 200 only after a change, 401 otherwise.
        const auto signIn = [&](const QString &password) {
            TestHttp http(m_harness.baseUrl());
            return http.postJson(u"/auth/login"_s, {{u"username"_s, m_user.username}, {u"password"_s, password}}).status;
        };
        QCOMPARE(signIn(u"новый-пароль"_s), changes ? 200 : 401);
    }

    // Both forms fail validation before any request. One has a confirmation that differs by a
    // trailing blank; the other has an empty master password with no presence facility, as init
    // installs it.
    void invalidFormSendsNothing()
    {
        auto state = opened();
        m_harness.clearRecords();
        state->setPasswordFields({m_user.password, u"secret12"_s, u"secret12 "_s});
        awaitTask(state->savePassword());
        QCOMPARE(state->confirmPasswordError(), u"Пароли не совпадают"_s);
        state->setEncryptionFields({QString(), u"a"_s, u"a"_s});
        awaitTask(state->saveEncryptionPassword());
        QCOMPARE(state->currentEncryptionPasswordError(), u"Введите текущий пароль"_s);
        QCOMPARE(m_harness.requests().size(), 0);
    }

    // --- the master password ---

    // With the current master password typed: the backup's key replaces the device's, the new
    // backup opens with the new password only, and the other devices are ended.
    void masterChangeWithCurrent()
    {
        // Another session with an open socket lets the test see the session_terminated push. The
        // stored key is swapped for an unrelated one, so the later check proves that the backup's
        // key replaced it.
        const devservice::IssuedSession other = m_harness.signIn(m_user, u"Телефон"_s);
        TestSocket otherSocket;
        QVERIFY(otherSocket.open(m_harness.socketUrl(other.accessToken)));
        QVERIFY(m_harness.waitForSockets(m_user.id));
        m_device->storage->values.insert(StorageKeys::privateKey, ServiceHarness::generateKeyPair().privateKey);
        // Presence is available, yet no prompt is asked because the current master password is
        // typed, as the empty reasons show.
        m_presence = ScriptedUserPresence::install(true);
        auto state = opened();
        const QString next = u" новый мастер "_s;
        state->setEncryptionFields({master, next, next});
        awaitTask(state->saveEncryptionPassword());
        QCOMPARE(snack(), u"Крипто-пароль успешно изменен"_s);
        QVERIFY(m_presence->reasons.isEmpty());
        QCOMPARE(m_device->stored(StorageKeys::privateKey), m_user.privateKey);
        const QString backup = serviceBackup();
        QVERIFY(opens(backup, next));
        QVERIFY(!opens(backup, master));
        // Neither the old password nor the trimmed new one opens the backup, because the master
        // password is kept with its edge blanks.
        QVERIFY(!opens(backup, next.trimmed()));
        QVERIFY(otherSocket.take(u"session_terminated"_s));
        QVERIFY(!m_harness.service().sessionIds(m_user.id).contains(other.sessionId));
        QCOMPARE(state->encryptionFields().current, QString());
        QCOMPARE(state->encryptionFields().next, QString());
        QVERIFY(!state->isSavingEncryptionPassword());
    }

    // A master password with blanks at its edges is kept as typed: key recovery on a new
    // device opens the backup with exactly that text.
    void edgeBlankReachesRecovery()
    {
        const QString next = u" с краю "_s;
        auto state = opened();
        state->setEncryptionFields({master, next, next});
        awaitTask(state->saveEncryptionPassword());
        QCOMPARE(snack(), u"Крипто-пароль успешно изменен"_s);

        SignedInDevice fresh;
        fresh.signIn(m_harness, m_user);
        // The trimmed text is tried first and must not lead to a replacement; only the exact text
        // asks for one. QTRY_VERIFY waits until processing ends or the signal arrives.
        for (const QString &typed : {next.trimmed(), next}) {
            KeyRecoveryScreenState recovery;
            recovery.setAuthProvider(fresh.auth.get());
            recovery.setMasterPassword(typed);
            QSignalSpy replaced(&recovery, &KeyRecoveryScreenState::replaceRequested);
            recovery.restore();
            QTRY_VERIFY(!recovery.isProcessing() || !replaced.isEmpty());
            QCOMPARE(replaced.isEmpty(), typed != next);
        }
        QCOMPARE(fresh.stored(StorageKeys::privateKey), m_user.privateKey);
    }

    // Failures before the upload: the message, no new backup, the fields keep their text.
    void masterFailures_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong master") << u"не тот"_s << QString() << u"Неверный мастер-пароль или поврежденные данные"_s;
        QTest::newRow("no backup") << master << u"no backup"_s << u"Ключ не найден на сервере."_s;
        QTest::newRow("profile unreadable") << master << u"/users/me"_s << u"Не удалось получить данные пользователя"_s;
        QTest::newRow("backup refused") << master << u"/users/me/encryption-key"_s
                                        << u"Сервер отклонил обновление крипто-ключа."_s;
    }
    void masterFailures()
    {
        QFETCH(QString, current);
        QFETCH(QString, fault);
        QFETCH(QString, message);
        const QString before = serviceBackup();
        auto state = opened();
        // For the no-backup row the next profile answer carries a null key. Other faults make the
        // named path answer 500. The wrong-master row has no fault at all: the backup simply does
        // not open.
        if (fault == u"no backup"_s)
            m_harness.failNext(u"/users/me"_s, 200, 1, {{u"id"_s, m_user.id}, {u"encrypted_private_key"_s, QJsonValue::Null}});
        else if (!fault.isEmpty())
            m_harness.failNext(fault, 500);
        const Fields typed{current, u"новый"_s, u"новый"_s};
        state->setEncryptionFields(typed);
        awaitTask(state->saveEncryptionPassword());
        QCOMPARE(snack(), message);
        // before was read ahead of the save, so equality shows that no new backup was stored.
        QCOMPARE(serviceBackup(), before);
        QCOMPARE(state->encryptionFields().current, typed.current);
        QCOMPARE(state->encryptionFields().confirm, typed.confirm);
        // Ending the other sessions comes only after a successful upload, so none of these
        // failures reaches it.
        QCOMPARE(sent(u"DELETE"_s, u"/auth/sessions/clear-others"_s), 0);
        QVERIFY(!state->isSavingEncryptionPassword());
    }

    // The prompt road with the current field empty: the device's own key, once confirmed.
    void promptRoad_data()
    {
        QTest::addColumn<bool>("available");
        QTest::addColumn<std::optional<bool>>("answer");
        QTest::addColumn<bool>("ownKey");
        QTest::addColumn<QString>("message");
        QTest::newRow("confirmed") << true << std::optional(true) << true << u"Крипто-пароль успешно изменен"_s;
        QTest::newRow("refused") << true << std::optional(false) << true << u"Аутентификация отменена."_s;
        // An empty optional makes the scripted prompt fail instead of answering; this ends with
        // the same cancelled message as a refusal.
        QTest::newRow("prompt fails") << true << std::optional<bool>() << true << u"Аутентификация отменена."_s;
        QTest::newRow("mismatched key") << true << std::optional(true) << false
                                        << u"Локальный ключ не совпадает с ключом аккаунта."_s;
        // The facility goes away only after the screen has opened, so the save finds none, shows
        // no snack and asks for the current password.
        QTest::newRow("unavailable") << false << std::optional(true) << true << QString();
    }
    void promptRoad()
    {
        QFETCH(bool, available);
        QFETCH(std::optional<bool>, answer);
        QFETCH(bool, ownKey);
        QFETCH(QString, message);
        m_presence = ScriptedUserPresence::install(true);
        m_presence->prompts.enqueue(answer);
        if (!ownKey)
            m_device->storage->values.insert(StorageKeys::privateKey, ServiceHarness::generateKeyPair().privateKey);
        auto state = opened();
        QVERIFY(state->isBiometricAvailable());
        // The facility can go between the screen's start and the press.
        if (!available)
            m_presence->answers = {};
        const QString before = serviceBackup();
        state->setEncryptionFields({QString(), u"новый"_s, u"новый"_s});
        awaitTask(state->saveEncryptionPassword());
        QCOMPARE(state->isBiometricAvailable(), available);
        QCOMPARE(snack(), message);
        if (!available) {
            QCOMPARE(state->currentEncryptionPasswordError(), u"Введите текущий пароль"_s);
            QVERIFY(m_presence->reasons.isEmpty());
        } else {
            // Each available row asks exactly once with this reason, even when the key then turns
            // out not to match.
            QCOMPARE(m_presence->reasons, QStringList{u"Подтвердите личность для изменения крипто-пароля"_s});
        }
        const bool changed = message == u"Крипто-пароль успешно изменен"_s;
        // Only the confirmed row uploads; every other outcome leaves the earlier backup in place.
        QCOMPARE(sent(u"PUT"_s, u"/users/me/encryption-key"_s), changed ? 1 : 0);
        QCOMPARE(opens(serviceBackup(), u"новый"_s), changed);
        if (!changed)
            QCOMPARE(serviceBackup(), before);
    }

    // Presence confirms, but no private key is stored on the device, so the prompt road stops with
    // its own message.
    void noLocalKey()
    {
        m_presence = ScriptedUserPresence::install(true);
        m_presence->prompts.enqueue(true);
        m_device->storage->values.remove(StorageKeys::privateKey);
        auto state = opened();
        state->setEncryptionFields({QString(), u"новый"_s, u"новый"_s});
        awaitTask(state->saveEncryptionPassword());
        QCOMPARE(snack(), u"Локальный ключ отсутствует."_s);
    }

    // Ending the other devices fails after the upload: the change stands and the user is told.
    void othersNotEnded()
    {
        const devservice::IssuedSession other = m_harness.signIn(m_user, u"Телефон"_s);
        // Only clear-others fails, so the upload before it stands, the other session remains, and
        // the new-password field is still cleared as after a success.
        m_harness.failNext(u"/auth/sessions/clear-others"_s, 500);
        auto state = opened();
        state->setEncryptionFields({master, u"новый"_s, u"новый"_s});
        awaitTask(state->saveEncryptionPassword());
        QCOMPARE(snack(), u"Крипто-пароль изменен, но другие сеансы не завершены"_s);
        QVERIFY(opens(serviceBackup(), u"новый"_s));
        QVERIFY(m_harness.service().sessionIds(m_user.id).contains(other.sessionId));
        QCOMPARE(state->encryptionFields().next, QString());
    }

    // --- one-time codes ---

    // The picture names the secret shown; a good code switches the codes on for sign-in.
    void enableTotp()
    {
        auto state = opened();
        QVERIFY(!state->isTotpEnabled());
        QSignalSpy setup(state.get(), &SecuritySettingsScreenState::setupDialogRequested);
        awaitTask(state->setupTotp());
        QCOMPARE(setup.size(), 1);
        QVERIFY(!state->isTotpBusy());
        const QString secret = state->totpSecret().value_or(QString());
        QVERIFY(!secret.isEmpty());
        const QImage picture = SecuritySettingsScreenState::decodeDataUrlImage(state->totpQrImage().toString());
        QVERIFY(!picture.isNull());
        // Scaled by four before decoding. It must hold exactly one code, and that code's otpauth
        // URI must carry the secret shown.
        const QStringList read = decodeQr(picture.scaled(picture.size() * 4));
        QCOMPARE(read.size(), 1);
        const QUrl uri(read[0]);
        QCOMPARE(uri.scheme(), u"otpauth"_s);
        QCOMPARE(QUrlQuery(uri).queryItemValue(u"secret"_s), secret);

        // Checked before copying: neither setup nor showing the secret writes it to a line.
        QVERIFY(!InfoLines::lines().join(u'\n').contains(secret));
        state->copySecret();
        QCOMPARE(QGuiApplication::clipboard()->text(), secret);
        QCOMPARE(snack(), u"Ключ скопирован в буфер"_s);
        // The copy message has its own display time of 1000 ms, not the run-wide delay.
        QCOMPARE(snacks()->displayMs(), 1000);
        snacks()->clear();

        // Nothing for an empty code; a wrong one keeps the dialog open without a word.
        QSignalSpy verified(state.get(), &SecuritySettingsScreenState::totpVerified);
        // A blank code returns false without sending any request.
        QVERIFY(!awaitTask(state->verifyTotp(u"   "_s)));
        QCOMPARE(sent(u"POST"_s, u"/auth/totp/verify"_s), 0);
        const auto bytes = devservice::base32Decode(secret);
        QVERIFY(bytes);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QString code = devservice::totpCode(*bytes, now);
        QStringList near;
        // The wrong code is kept off the codes for the previous, current and next 30-second steps,
        // so clock drift cannot make it pass. It starts at 000000 and steps by 111111; if 000000
        // is among them, 111111 is tried next, then 222222.
        for (const qint64 step : {now - 30, now, now + 30})
            near.append(devservice::totpCode(*bytes, step));
        QString wrong = u"000000"_s;
        while (near.contains(wrong))
            wrong = QString::number(wrong.toInt() + 111111);
        QVERIFY(!awaitTask(state->verifyTotp(wrong)));
        QCOMPARE(verified.size(), 0);
        QCOMPARE(snack(), QString());
        QVERIFY(!state->isTotpEnabled());

        // The code goes out with its blanks trimmed, as the body check below shows.
        QVERIFY(awaitTask(state->verifyTotp(u" "_s + code + u" "_s)));
        QCOMPARE(verified.size(), 1);
        QVERIFY(state->isTotpEnabled());
        QCOMPARE(snack(), u"Двухфакторный ключ успешно привязан"_s);
        QCOMPARE(m_harness.requests(u"POST"_s, u"/auth/totp/verify"_s).last().json().value("code"_L1).toString(), code);

        TestHttp http(m_harness.baseUrl());
        // With codes on, a password-only login fails with 401 and the service's detail.
        const auto without = http.postJson(u"/auth/login"_s, {{u"username"_s, m_user.username}, {u"password"_s, m_user.password}});
        QCOMPARE(without.status, 401);
        QCOMPARE(without.json().value("detail"_L1).toString(), u"TOTP код требуется"_s);

        // Opened again, the screen reads the status; the button opens the options instead.
        auto again = opened();
        QVERIFY(again->isTotpEnabled());
        QSignalSpy options(again.get(), &SecuritySettingsScreenState::optionsDialogRequested);
        m_harness.clearRecords();
        // With codes already on, setup opens the options dialog and asks for no new secret.
        awaitTask(again->setupTotp());
        QCOMPARE(options.size(), 1);
        QCOMPARE(sent(u"POST"_s, u"/auth/totp/enable"_s), 0);

        awaitTask(again->disableTotp());
        QVERIFY(!again->isTotpEnabled());
        QVERIFY(!again->totpSecret());
        // Dismissing the message on screen lets the queued disable message show, which
        // QTRY_COMPARE waits for.
        snacks()->dismiss();
        QTRY_COMPARE(snack(), u"Двухфакторная защита отключена"_s);
        QCOMPARE(http.postJson(u"/auth/login"_s, {{u"username"_s, m_user.username}, {u"password"_s, m_user.password}}).status,
                 200);
    }

    // Cancelling leaves the codes off; the next press asks for a new secret.
    void cancelThenNewSecret()
    {
        auto state = opened();
        awaitTask(state->setupTotp());
        const QString first = state->totpSecret().value_or(QString());
        awaitTask(state->setupTotp());
        QVERIFY(!state->isTotpEnabled());
        // Each press asks the service for a secret, so the second press gets a different one.
        QCOMPARE(sent(u"POST"_s, u"/auth/totp/enable"_s), 2);
        QVERIFY(state->totpSecret() && *state->totpSecret() != first);
    }

    // Whatever the service puts in "qr_code", only a data URL that decodes becomes a picture;
    // the secret shows in every case.
    void qrCodeForms_data()
    {
        QTest::addColumn<QJsonValue>("qr");
        QTest::addColumn<bool>("picture");
        QImage image(21, 21, QImage::Format_RGB32);
        image.fill(Qt::white);
        QByteArray png;
        QBuffer buffer(&png);
        image.save(&buffer, "PNG");
        // A real 21 by 21 PNG as a data URL is the only form expected to become a picture.
        QTest::newRow("data url") << QJsonValue(u"data:image/png;base64,"_s + QString::fromLatin1(png.toBase64())) << true;
        QTest::newRow("web address") << QJsonValue(m_harness.baseUrlText() + u"/qr.png"_s) << false;
        QTest::newRow("not base64") << QJsonValue(u"data:image/png;base64,@@@"_s) << false;
        QTest::newRow("no image") << QJsonValue(u"data:image/png;base64,aGVsbG8="_s) << false;
        QTest::newRow("missing") << QJsonValue() << false;
        QTest::newRow("a number") << QJsonValue(5) << false;
    }
    void qrCodeForms()
    {
        QFETCH(QJsonValue, qr);
        QFETCH(bool, picture);
        QJsonObject answer{{u"secret"_s, u"JBFHX9CSUMMI2IFV"_s}};
        // The missing row leaves out the qr_code key entirely, without sending null.
        if (!qr.isUndefined())
            answer.insert(u"qr_code"_s, qr);
        m_harness.failNext(u"/auth/totp/enable"_s, 200, 1, answer);
        auto state = opened();
        awaitTask(state->setupTotp());
        QCOMPARE(state->totpSecret(), std::optional(u"JBFHX9CSUMMI2IFV"_s));
        QCOMPARE(state->totpQrImage().isEmpty(), !picture);
        // A web address in qr_code is never fetched from the service.
        QVERIFY(m_harness.requests(u"GET"_s, u"/qr.png"_s).isEmpty());
    }

    // The copied secret leaves the clipboard when the setup dialog closes and at sign-out, but
    // only while the clipboard still holds it: what the user copied since stays.
    void copiedSecretLeavesTheClipboard_data()
    {
        QTest::addColumn<bool>("signOut");
        QTest::addColumn<bool>("copiedSince");
        QTest::newRow("dialog closes") << false << false;
        QTest::newRow("dialog closes after another copy") << false << true;
        QTest::newRow("sign-out") << true << false;
        QTest::newRow("sign-out after another copy") << true << true;
    }

    void copiedSecretLeavesTheClipboard()
    {
        QFETCH(bool, signOut);
        QFETCH(bool, copiedSince);
        QClipboard *clipboard = QGuiApplication::clipboard();
        auto state = opened();
        awaitTask(state->setupTotp());
        const QString secret = state->totpSecret().value_or(QString());
        QVERIFY(!secret.isEmpty());
        state->copySecret();
        QCOMPARE(clipboard->text(), secret);
        const QString other = u"адрес встречи"_s;
        if (copiedSince)
            clipboard->setText(other);
        if (signOut) {
            // The settle and retry waits are shortened so that logout finishes quickly.
            m_device->auth->delays = {.databaseSettle = 1ms, .deleteRetry = 1ms};
            awaitTask(m_device->auth->logout());
        } else {
            // Closing the dialog clears the clipboard only while it still holds the secret.
            state->setupDialogClosed();
        }
        QCOMPARE(clipboard->text(), copiedSince ? other : QString());
    }

    void totpRefusals()
    {
        // The service refuses with 400; its detail becomes the snack as sent, and no setup dialog
        // opens.
        m_harness.failNext(u"/auth/totp/enable"_s, 400, 1, {{u"detail"_s, u"TOTP уже включен"_s}});
        auto state = opened();
        QSignalSpy setup(state.get(), &SecuritySettingsScreenState::setupDialogRequested);
        awaitTask(state->setupTotp());
        QCOMPARE(setup.size(), 0);
        QCOMPARE(snack(), u"TOTP уже включен"_s);
        QVERIFY(!state->isTotpBusy());
    }
};

// QTEST_MAIN, not the GUI-less form, because the tests use the application clipboard.
QTEST_MAIN(TstSecuritySettings)
#include "tst_security_settings.moc"
