/*
 * Declares the state behind the first-run setup page: seven editable texts exposed to QML, three
 * error texts that validate() fills, a loading flag taken from the provider, and signals that tell
 * the page to clear focus, replace the route or show a snack bar.
 */
#pragma once

#include "logic/auth_provider.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>

// First-run setup: the profile as the service holds it, confirmed, and a new master password
// that protects the backup of the new private key.
class AccountSetupScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AuthProvider *authProvider READ authProvider WRITE setAuthProvider NOTIFY authProviderChanged)
    Q_PROPERTY(QString firstName MEMBER m_firstName NOTIFY changed)
    Q_PROPERTY(QString lastName MEMBER m_lastName NOTIFY changed)
    Q_PROPERTY(QString phone MEMBER m_phone NOTIFY changed)
    Q_PROPERTY(QString email MEMBER m_email NOTIFY changed)
    Q_PROPERTY(QString about MEMBER m_about NOTIFY changed)
    Q_PROPERTY(QString masterPassword MEMBER m_masterPassword NOTIFY changed)
    Q_PROPERTY(QString confirmPassword MEMBER m_confirmPassword NOTIFY changed)
    Q_PROPERTY(QString firstNameError READ firstNameError NOTIFY changed)
    Q_PROPERTY(QString masterPasswordError READ masterPasswordError NOTIFY changed)
    Q_PROPERTY(QString confirmPasswordError READ confirmPasswordError NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY loadingChanged)

public:
    explicit AccountSetupScreenState(QObject *parent = nullptr);

    AuthProvider *authProvider() const { return m_authProvider; }
    // Also fills the five profile fields from the provider's profile.
    void setAuthProvider(AuthProvider *authProvider);

    // The seven editable texts as one value, for reading or setting them together; setFields emits
    // changed once.
    struct Fields
    {
        QString firstName{};
        QString lastName{};
        QString phone{};
        QString email{};
        QString about{};
        QString masterPassword{};
        QString confirmPassword{};
    };
    Fields fields() const;
    void setFields(const Fields &fields);

    const QString &firstNameError() const { return m_firstNameError; }
    const QString &masterPasswordError() const { return m_masterPasswordError; }
    const QString &confirmPasswordError() const { return m_confirmPasswordError; }
    // False when no provider is set or the provider has been destroyed.
    bool isLoading() const { return m_authProvider && m_authProvider->isLoading(); }

    // Recomputes the three error texts and answers whether all are empty. It needs a first name, a
    // password of at least eight characters and a matching confirmation.
    bool validate();

    // The "Создать аккаунт" button.
    Q_INVOKABLE void submit();
    // The awaitable form of submit, which starts it without waiting for it.
    QCoro::Task<void> runSubmit();

signals:
    void changed();
    // Also forwarded from each changed signal of the current provider.
    void loadingChanged();
    void authProviderChanged();
    // Emitted at the start of every submit.
    void focusCleared();
    // Carries "/contacts" after a successful setup.
    void replaceAllRequested(const QString &route);
    void errorSnackBarRequested(const QString &text);

private:
    // Becomes null when the provider is destroyed.
    QPointer<AuthProvider> m_authProvider;
    QString m_firstName;
    QString m_lastName;
    QString m_phone;
    QString m_email;
    QString m_about;
    QString m_masterPassword;
    QString m_confirmPassword;
    QString m_firstNameError;
    QString m_masterPasswordError;
    QString m_confirmPasswordError;
};
