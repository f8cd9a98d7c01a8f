/*
 * Holds the state behind the security settings screen: the account password form, the
 * encryption-password form that re-encrypts the private key backup, and TOTP two-factor setup.
 * start runs the biometric check and the TOTP status load. Each action is a coroutine that
 * validates its form first, holds its own busy flag through setBusy, and reports through the snack
 * bar queue. Coroutines keep a QPointer to this and touch members only while it lives.
 * Re-encryption also checks a SessionGeneration after its awaits, so a sign-out or an account
 * switch stops it. Every change to fields, errors or flags is announced by changed.
 */
#include "presentation/screens/security_settings_screen.h"

#include "core/app_error.h"
#include "core/failure_text.h"
#include "domain/services/api_service.h"
#include "domain/services/crypto_primitives.h"
#include "domain/services/crypto_service.h"
#include "platform/secret_clipboard.h"
#include "platform/user_presence.h"
#include "presentation/screens/screen_text.h"
#include "presentation/widgets/snack_bar_queue.h"

#include <QBuffer>
#include <QDebug>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

// Duration for success messages; the copy notice uses 1000 and errors use the queue's own default.
constexpr int snackMs = 4000;

// The public half of a stored private key, "" when the key is no X25519 key.
QString publicHalfOf(const QString &privateKey)
{
    // decodeKey, then x25519PublicKey, then base64. An AppError anywhere gives "", which never
    // matches, since keyToProtect rejects an empty account key first.
    try {
        return CryptoPrimitives::encodeBase64(
            CryptoPrimitives::x25519PublicKey(CryptoPrimitives::decodeKey(privateKey)));
    } catch (const AppError &) {
        return QString();
    }
}

} // namespace

SecuritySettingsScreenState::SecuritySettingsScreenState(QObject *parent) : QObject(parent) {}

QString SecuritySettingsScreenState::validateRequired(const QString &text)
{
    // Only the empty string fails; whitespace passes here.
    return text.isEmpty() ? u"Обязательное поле"_s : QString();
}

QString SecuritySettingsScreenState::validateNewPassword(const QString &text)
{
    if (text.isEmpty())
        return validateRequired(text);
    // Length is counted after trimming, so "  abc  " gives 3, below 6, and is an error.
    return text.trimmed().size() < 6 ? u"Минимум 6 символов"_s : QString();
}

QString SecuritySettingsScreenState::validateConfirmation(const QString &text, const QString &password)
{
    // An exact comparison with no trimming, so a trailing space makes the two differ.
    return text != password ? u"Пароли не совпадают"_s : QString();
}

QString SecuritySettingsScreenState::validateCurrentEncryptionPassword(const QString &text, bool presenceAvailable)
{
    // With biometrics usable an empty current password is accepted, because keyToProtect then
    // takes the biometric path.
    return presenceAvailable || !text.isEmpty() ? QString() : u"Введите текущий пароль"_s;
}

QImage SecuritySettingsScreenState::decodeDataUrlImage(const QString &dataUrl)
{
    // The "data:" prefix is matched case-insensitively and only the text after the last comma is
    // decoded, so "data:image/png;base64,<payload>" yields the payload.
    if (!dataUrl.startsWith(u"data:"_s, Qt::CaseInsensitive))
        return {};
    const qsizetype comma = dataUrl.lastIndexOf(u',');
    if (comma < 0)
        return {};
    // Strict decoding: any invalid character gives nullopt and an empty image instead of a partial
    // one.
    const auto decoded = QByteArray::fromBase64Encoding(dataUrl.mid(comma + 1).trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    return QImage::fromData(*decoded);
}

void SecuritySettingsScreenState::setPasswordFields(const PasswordFields &fields)
{
    // All three fields change together with one signal; passing {} clears the form.
    m_currentPassword = fields.current;
    m_newPassword = fields.next;
    m_confirmPassword = fields.confirm;
    emit changed();
}

void SecuritySettingsScreenState::setEncryptionFields(const PasswordFields &fields)
{
    m_currentEncryptionPassword = fields.current;
    m_newEncryptionPassword = fields.next;
    m_confirmEncryptionPassword = fields.confirm;
    emit changed();
}

// A pointer to member lets one helper set any of the three busy flags and signal.
void SecuritySettingsScreenState::setBusy(bool SecuritySettingsScreenState::*flag, bool on)
{
    this->*flag = on;
    emit changed();
}

void SecuritySettingsScreenState::start()
{
    // The two are not awaited: they run side by side and each updates its own flag when done.
    checkBiometricSupport();
    loadTotpStatus();
}

QCoro::Task<void> SecuritySettingsScreenState::checkBiometricSupport()
{
    const QPointer<SecuritySettingsScreenState> self(this);
    bool available = false;
    try {
        const UserPresence::Availability answers = co_await UserPresence::instance()->availability();
        // A failure is logged and counts as unavailable; changed is emitted only when the flag
        // actually flips.
        available = answers.usable();
    } catch (const std::exception &error) {
        qInfo().noquote() << u"Ошибка проверки биометрии: "_s + failureText(error);
    }
    if (self && m_isBiometricAvailable != available) {
        m_isBiometricAvailable = available;
        emit changed();
    }
}

QCoro::Task<void> SecuritySettingsScreenState::loadTotpStatus()
{
    const QPointer<SecuritySettingsScreenState> self(this);
    bool enabled = false;
    try {
        ApiService api;
        const QJsonObject me = co_await api.getMe();
        // A missing field or a failed request both leave TOTP shown as off.
        enabled = me.value("totp_enabled"_L1).toBool(false);
    } catch (const std::exception &error) {
        qInfo().noquote() << u"Ошибка загрузки статуса TOTP: "_s + failureText(error);
    }
    if (self) {
        m_isTotpEnabled = enabled;
        emit changed();
    }
}

bool SecuritySettingsScreenState::validatePasswordForm()
{
    // All three checks run even if the first fails, so every field shows its own message.
    m_currentPasswordError = validateRequired(m_currentPassword);
    m_newPasswordError = validateNewPassword(m_newPassword);
    m_confirmPasswordError = validateConfirmation(m_confirmPassword, m_newPassword);
    emit changed();
    return m_currentPasswordError.isEmpty() && m_newPasswordError.isEmpty() && m_confirmPasswordError.isEmpty();
}

bool SecuritySettingsScreenState::validateEncryptionForm()
{
    // Depends on the biometric flag, which saveEncryptionPassword refreshes just before.
    m_currentEncryptionPasswordError =
        validateCurrentEncryptionPassword(m_currentEncryptionPassword, m_isBiometricAvailable);
    m_newEncryptionPasswordError = validateRequired(m_newEncryptionPassword);
    m_confirmEncryptionPasswordError = validateConfirmation(m_confirmEncryptionPassword, m_newEncryptionPassword);
    emit changed();
    return m_currentEncryptionPasswordError.isEmpty() && m_newEncryptionPasswordError.isEmpty()
        && m_confirmEncryptionPasswordError.isEmpty();
}

QCoro::Task<void> SecuritySettingsScreenState::savePassword()
{
    // Validation runs before the busy flag is set; a second tap while saving does nothing.
    if (m_isSavingPassword || !validatePasswordForm())
        co_return;
    const QPointer<SecuritySettingsScreenState> self(this);
    // Account passwords are trimmed before sending, unlike the encryption passwords below.
    const QString current = m_currentPassword.trimmed();
    const QString next = m_newPassword.trimmed();
    setBusy(&SecuritySettingsScreenState::m_isSavingPassword, true);
    try {
        ApiService api;
        // A false answer becomes an AppError, so it is shown like any other failure.
        if (!co_await api.changePassword(current, next))
            throw AppError(u"Не удалось изменить пароль"_s);
        if (!self)
            co_return;
        SnackBarQueue::instance()->show(u"Основной пароль успешно обновлен"_s, snackMs);
        setPasswordFields({});
    } catch (const std::exception &error) {
        if (self)
            SnackBarQueue::instance()->show(strippedErrorText(error));
    }
    // The busy flag is cleared on success and on failure alike.
    if (self)
        setBusy(&SecuritySettingsScreenState::m_isSavingPassword, false);
}

// Two ways to get the key: a typed current password decrypts the server's backup, while an empty
// one uses biometrics and the local key, checked against the account's public key. session is kept
// so each ensureCurrent after an await checks the account is still the one the action began with.
QCoro::Task<QString> SecuritySettingsScreenState::keyToProtect(QString currentPassword, SessionGeneration session)
{
    if (!currentPassword.isEmpty()) {
        ApiService api;
        const QJsonObject me = co_await api.getMe();
        session.ensureCurrent();
        const QString backup = me.value("encrypted_private_key"_L1).toString();
        if (backup.isEmpty())
            throw AppError(u"Ключ не найден на сервере."_s);
        CryptoService crypto;
        const QString key = co_await crypto.decryptPrivateKey(backup, currentPassword);
        // The derivation takes long: the account it was for may have signed out meanwhile.
        session.ensureCurrent();
        // The decrypted key is also stored locally, so the device holds the same key the new
        // backup will protect.
        co_await crypto.savePrivateKey(key);
        co_return key;
    }
    if (!m_isBiometricAvailable)
        throw AppError(u"Биометрия недоступна. Введите пароль."_s);
    bool confirmed = false;
    try {
        // A failing prompt is logged and treated like a cancel, so both show the same message.
        confirmed = co_await UserPresence::instance()->authenticate(u"Подтвердите личность для изменения крипто-пароля"_s);
    } catch (const std::exception &error) {
        qInfo().noquote() << u"Ошибка биометрии: "_s + failureText(error);
    }
    if (!confirmed)
        throw AppError(u"Аутентификация отменена."_s);
    CryptoService crypto;
    const std::optional<QString> key = co_await crypto.getPrivateKey();
    session.ensureCurrent();
    if (!key || key->isEmpty())
        throw AppError(u"Локальный ключ отсутствует."_s);
    // A key that is not the account's would leave a backup that opens to the wrong key.
    ApiService api;
    const QJsonObject me = co_await api.getMe();
    session.ensureCurrent();
    const QString accountKey = me.value("public_key"_L1).toString();
    // The local key's public half must equal the account's public_key; an empty account key is
    // refused outright.
    if (accountKey.isEmpty() || publicHalfOf(*key) != accountKey)
        throw AppError(u"Локальный ключ не совпадает с ключом аккаунта."_s);
    co_return *key;
}

QCoro::Task<void> SecuritySettingsScreenState::saveEncryptionPassword()
{
    // The busy check comes before the biometric refresh, so overlapping taps do not start two
    // refreshes.
    if (m_isSavingEncryptionPassword)
        co_return;
    const QPointer<SecuritySettingsScreenState> self(this);
    // Refreshed first so the current-password rule uses the present biometric state.
    co_await checkBiometricSupport();
    if (!self || !validateEncryptionForm())
        co_return;
    // Master passwords are used as typed, as account setup and key recovery use them.
    const QString current = m_currentEncryptionPassword;
    const QString next = m_newEncryptionPassword;
    setBusy(&SecuritySettingsScreenState::m_isSavingEncryptionPassword, true);
    // Captured before any await, so every later check compares against the moment the save began.
    const SessionGeneration session;
    try {
        const QString key = co_await keyToProtect(current, session);
        CryptoService crypto;
        const QString backup = co_await crypto.encryptPrivateKeyWithPassword(key, next);
        // Another account may be signed in by now: its backup must not become this key.
        session.ensureCurrent();
        ApiService api;
        if (!co_await api.updateEncryptedPrivateKey(backup))
            throw AppError(u"Сервер отклонил обновление крипто-ключа."_s);
        session.ensureCurrent();
        // Failing to end other sessions does not undo the change: it is logged and only the
        // message differs.
        bool othersEnded = false;
        try {
            othersEnded = co_await api.clearOtherSessions();
        } catch (const std::exception &error) {
            qInfo().noquote() << u"Error clearing other sessions on encryption password change: "_s
                    + failureText(error);
        }
        // By this point the backup is already updated on the server; only the feedback is skipped
        // when the screen is gone.
        if (!self)
            co_return;
        SnackBarQueue::instance()->show(othersEnded ? u"Крипто-пароль успешно изменен"_s
                                                    : u"Крипто-пароль изменен, но другие сеансы не завершены"_s,
                                        snackMs);
        setEncryptionFields({});
    } catch (const std::exception &error) {
        if (self)
            SnackBarQueue::instance()->show(strippedErrorText(error));
    }
    if (self)
        setBusy(&SecuritySettingsScreenState::m_isSavingEncryptionPassword, false);
}

QCoro::Task<void> SecuritySettingsScreenState::setupTotp()
{
    // Already enabled: the options dialog opens instead of a new setup.
    if (m_isTotpEnabled) {
        emit optionsDialogRequested();
        co_return;
    }
    if (m_isTotpBusy)
        co_return;
    const QPointer<SecuritySettingsScreenState> self(this);
    setBusy(&SecuritySettingsScreenState::m_isTotpBusy, true);
    try {
        ApiService api;
        const QJsonObject answer = co_await api.enableTotp();
        if (self) {
            const QJsonValue secret = answer.value("secret"_L1);
            const QJsonValue qr = answer.value("qr_code"_L1);
            // A field that is not a string is stored as absent.
            m_totpSecret = secret.isString() ? std::optional(secret.toString()) : std::nullopt;
            m_totpQrCode = qr.isString() ? std::optional(qr.toString()) : std::nullopt;
            // The QR image is re-encoded as a PNG data URL. If decoding or saving fails the image
            // stays empty, while m_totpQrCode still holds the server's value.
            m_totpQrImage.clear();
            if (m_totpQrCode) {
                const QImage picture = decodeDataUrlImage(*m_totpQrCode);
                QByteArray png;
                QBuffer buffer(&png);
                if (!picture.isNull() && picture.save(&buffer, "PNG"))
                    m_totpQrImage = QUrl(u"data:image/png;base64,"_s + QString::fromLatin1(png.toBase64()));
            }
            // changed comes before the dialog request, so the dialog opens with the new secret.
            emit changed();
            emit setupDialogRequested();
        }
    } catch (const std::exception &error) {
        if (self)
            SnackBarQueue::instance()->show(strippedErrorText(error));
    }
    if (self)
        setBusy(&SecuritySettingsScreenState::m_isTotpBusy, false);
}

void SecuritySettingsScreenState::copySecret()
{
    // Nothing is copied when there is no secret or it is empty.
    if (!m_totpSecret || m_totpSecret->isEmpty())
        return;
    SecretClipboard::put(*m_totpSecret);
    SnackBarQueue::instance()->show(u"Ключ скопирован в буфер"_s, 1000);
}

void SecuritySettingsScreenState::setupDialogClosed()
{
    SecretClipboard::clearIfOurs();
}

QCoro::Task<bool> SecuritySettingsScreenState::verifyTotp(QString code)
{
    const QString trimmed = code.trimmed();
    // A blank or whitespace-only code is refused without a request.
    if (trimmed.isEmpty())
        co_return false;
    const QPointer<SecuritySettingsScreenState> self(this);
    try {
        ApiService api;
        if (!co_await api.verifyTotp(trimmed))
            co_return false;
        // The server accepted the code, so true is returned even when the screen is gone.
        if (!self)
            co_return true;
        m_isTotpEnabled = true;
        emit changed();
        emit totpVerified();
        SnackBarQueue::instance()->show(u"Двухфакторный ключ успешно привязан"_s, snackMs);
        co_return true;
    } catch (const std::exception &error) {
        if (self)
            SnackBarQueue::instance()->show(strippedErrorText(error));
    }
    // Rejections and errors both give false; only errors show a snack.
    co_return false;
}

QCoro::Task<void> SecuritySettingsScreenState::disableTotp()
{
    if (m_isTotpBusy)
        co_return;
    const QPointer<SecuritySettingsScreenState> self(this);
    setBusy(&SecuritySettingsScreenState::m_isTotpBusy, true);
    try {
        ApiService api;
        const bool disabled = co_await api.disableTotp();
        // A false answer leaves the state unchanged and shows nothing.
        if (self && disabled) {
            m_isTotpEnabled = false;
            m_totpSecret.reset();
            m_totpQrCode.reset();
            m_totpQrImage.clear();
            emit changed();
            SnackBarQueue::instance()->show(u"Двухфакторная защита отключена"_s, snackMs);
        }
    } catch (const std::exception &error) {
        if (self)
            SnackBarQueue::instance()->show(strippedErrorText(error));
    }
    if (self)
        setBusy(&SecuritySettingsScreenState::m_isTotpBusy, false);
}
