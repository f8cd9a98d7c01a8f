#pragma once

#include "core/session_generation.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QUrl>

#include <optional>

// The account password, the master password that protects the service's backup of the private
// key, and one-time codes at sign-in: three cards, each with its own busy flag.
class SecuritySettingsScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString currentPassword MEMBER m_currentPassword NOTIFY changed)
    Q_PROPERTY(QString newPassword MEMBER m_newPassword NOTIFY changed)
    Q_PROPERTY(QString confirmPassword MEMBER m_confirmPassword NOTIFY changed)
    Q_PROPERTY(QString currentEncryptionPassword MEMBER m_currentEncryptionPassword NOTIFY changed)
    Q_PROPERTY(QString newEncryptionPassword MEMBER m_newEncryptionPassword NOTIFY changed)
    Q_PROPERTY(QString confirmEncryptionPassword MEMBER m_confirmEncryptionPassword NOTIFY changed)
    Q_PROPERTY(QString currentPasswordError READ currentPasswordError NOTIFY changed)
    Q_PROPERTY(QString newPasswordError READ newPasswordError NOTIFY changed)
    Q_PROPERTY(QString confirmPasswordError READ confirmPasswordError NOTIFY changed)
    Q_PROPERTY(QString currentEncryptionPasswordError READ currentEncryptionPasswordError NOTIFY changed)
    Q_PROPERTY(QString newEncryptionPasswordError READ newEncryptionPasswordError NOTIFY changed)
    Q_PROPERTY(QString confirmEncryptionPasswordError READ confirmEncryptionPasswordError NOTIFY changed)
    Q_PROPERTY(bool isBiometricAvailable READ isBiometricAvailable NOTIFY changed)
    Q_PROPERTY(bool isSavingPassword READ isSavingPassword NOTIFY changed)
    Q_PROPERTY(bool isSavingEncryptionPassword READ isSavingEncryptionPassword NOTIFY changed)
    Q_PROPERTY(bool isTotpBusy READ isTotpBusy NOTIFY changed)
    Q_PROPERTY(bool isTotpEnabled READ isTotpEnabled NOTIFY changed)
    Q_PROPERTY(QString totpSecret READ totpSecretText NOTIFY changed)
    // The QR picture of the enabling under way, as decoded here; empty when there is none.
    Q_PROPERTY(QUrl totpQrImage READ totpQrImage NOTIFY changed)

public:
    struct PasswordFields
    {
        QString current{};
        QString next{};
        QString confirm{};
    };

    explicit SecuritySettingsScreenState(QObject *parent = nullptr);

    // The field messages, "" when the text is fine. All look at the text as typed.
    static QString validateRequired(const QString &text);
    // The service takes the new account password trimmed and refuses one under six characters.
    static QString validateNewPassword(const QString &text);
    static QString validateConfirmation(const QString &text, const QString &password);
    static QString validateCurrentEncryptionPassword(const QString &text, bool presenceAvailable);

    // The picture of a "data:" URL's Base64 payload; a null image for anything else.
    static QImage decodeDataUrlImage(const QString &dataUrl);

    PasswordFields passwordFields() const { return {m_currentPassword, m_newPassword, m_confirmPassword}; }
    void setPasswordFields(const PasswordFields &fields);
    PasswordFields encryptionFields() const
    {
        return {m_currentEncryptionPassword, m_newEncryptionPassword, m_confirmEncryptionPassword};
    }
    void setEncryptionFields(const PasswordFields &fields);

    const QString &currentPasswordError() const { return m_currentPasswordError; }
    const QString &newPasswordError() const { return m_newPasswordError; }
    const QString &confirmPasswordError() const { return m_confirmPasswordError; }
    const QString &currentEncryptionPasswordError() const { return m_currentEncryptionPasswordError; }
    const QString &newEncryptionPasswordError() const { return m_newEncryptionPasswordError; }
    const QString &confirmEncryptionPasswordError() const { return m_confirmEncryptionPasswordError; }
    bool isBiometricAvailable() const { return m_isBiometricAvailable; }
    bool isSavingPassword() const { return m_isSavingPassword; }
    bool isSavingEncryptionPassword() const { return m_isSavingEncryptionPassword; }
    bool isTotpBusy() const { return m_isTotpBusy; }
    bool isTotpEnabled() const { return m_isTotpEnabled; }
    const std::optional<QString> &totpSecret() const { return m_totpSecret; }
    QString totpSecretText() const { return m_totpSecret.value_or(QString()); }
    const std::optional<QString> &totpQrCode() const { return m_totpQrCode; }
    QUrl totpQrImage() const { return m_totpQrImage; }

    // Both start tasks, not awaited.
    Q_INVOKABLE void start();
    QCoro::Task<void> checkBiometricSupport();
    QCoro::Task<void> loadTotpStatus();

    bool validatePasswordForm();
    bool validateEncryptionForm();

    Q_INVOKABLE void submitPassword() { savePassword(); }
    Q_INVOKABLE void submitEncryptionPassword() { saveEncryptionPassword(); }
    Q_INVOKABLE void pressTotpButton() { setupTotp(); }
    Q_INVOKABLE void confirmTotpCode(const QString &code) { verifyTotp(code); }
    Q_INVOKABLE void chooseDisableTotp() { disableTotp(); }
    // Puts the secret on the clipboard and says so for a second; nothing without a secret.
    Q_INVOKABLE void copySecret();
    // The secret this screen copied leaves the clipboard, unless something else was copied since.
    Q_INVOKABLE void setupDialogClosed();

    QCoro::Task<void> savePassword();
    QCoro::Task<void> saveEncryptionPassword();
    QCoro::Task<void> setupTotp();
    // True when the service took the code: the setup dialog may close.
    QCoro::Task<bool> verifyTotp(QString code);
    QCoro::Task<void> disableTotp();

signals:
    void changed();
    void setupDialogRequested();
    void optionsDialogRequested();
    // The code was taken: the setup dialog closes.
    void totpVerified();

private:
    void setBusy(bool SecuritySettingsScreenState::*flag, bool on);
    // The private key to protect with the new password, by the road the fields choose.
    QCoro::Task<QString> keyToProtect(QString currentPassword, SessionGeneration session);

    QString m_currentPassword;
    QString m_newPassword;
    QString m_confirmPassword;
    QString m_currentEncryptionPassword;
    QString m_newEncryptionPassword;
    QString m_confirmEncryptionPassword;
    QString m_currentPasswordError;
    QString m_newPasswordError;
    QString m_confirmPasswordError;
    QString m_currentEncryptionPasswordError;
    QString m_newEncryptionPasswordError;
    QString m_confirmEncryptionPasswordError;
    bool m_isBiometricAvailable = false;
    bool m_isSavingPassword = false;
    bool m_isSavingEncryptionPassword = false;
    bool m_isTotpBusy = false;
    bool m_isTotpEnabled = false;
    std::optional<QString> m_totpSecret;
    std::optional<QString> m_totpQrCode;
    QUrl m_totpQrImage;
};
