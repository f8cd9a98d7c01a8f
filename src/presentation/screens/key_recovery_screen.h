#pragma once

#include "logic/auth_provider.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QVariant>

#include <optional>

// A signed-in account whose private key is not on this computer: restore it from the service's
// master-password backup, or start afresh with new keys.
class KeyRecoveryScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AuthProvider *authProvider READ authProvider WRITE setAuthProvider NOTIFY authProviderChanged)
    Q_PROPERTY(QString masterPassword MEMBER m_masterPassword NOTIFY changed)
    Q_PROPERTY(QString masterPasswordError READ masterPasswordError NOTIFY changed)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY changed)
    Q_PROPERTY(QVariant errorMessage READ errorMessageValue NOTIFY changed)

public:
    explicit KeyRecoveryScreenState(QObject *parent = nullptr);

    AuthProvider *authProvider() const { return m_authProvider; }
    void setAuthProvider(AuthProvider *authProvider);

    const QString &masterPassword() const { return m_masterPassword; }
    void setMasterPassword(const QString &text);
    const QString &masterPasswordError() const { return m_masterPasswordError; }
    bool isProcessing() const { return m_isProcessing; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }

    bool validate();

    // "Восстановить" and "Продолжить".
    Q_INVOKABLE void restore();
    Q_INVOKABLE void startAfresh();
    QCoro::Task<void> runRestore();
    QCoro::Task<void> runStartAfresh();

signals:
    void changed();
    void authProviderChanged();
    void focusCleared();
    // This screen is to be replaced by the route.
    void replaceRequested(const QString &route);

private:
    QVariant errorMessageValue() const;
    // The backup ("encrypted_private_key") from the service's profile of the signed-in user.
    static QCoro::Task<QString> readBackup();
    // Reads the backup, opens it with the master password as typed and stores the key.
    static QCoro::Task<void> restoreKey(QString masterPassword, QPointer<AuthProvider> auth);

    QPointer<AuthProvider> m_authProvider;
    QString m_masterPassword;
    QString m_masterPasswordError;
    bool m_isProcessing = false;
    std::optional<QString> m_errorMessage;
};
