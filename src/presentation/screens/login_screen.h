#pragma once

#include "logic/auth_provider.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QVariant>

#include <chrono>
#include <optional>

// The password sign-in: the form's texts and messages, the TOTP field once the service asked for
// a code, and the text of the last failed attempt.
class LoginScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AuthProvider *authProvider READ authProvider WRITE setAuthProvider NOTIFY authProviderChanged)
    Q_PROPERTY(QString login READ login WRITE setLogin NOTIFY changed)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
    Q_PROPERTY(QString totpCode READ totpCode WRITE setTotpCode NOTIFY changed)
    Q_PROPERTY(QString loginError READ loginError NOTIFY changed)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY changed)
    Q_PROPERTY(QString totpError READ totpError NOTIFY changed)
    Q_PROPERTY(bool showTotpField READ showTotpField NOTIFY changed)
    Q_PROPERTY(QVariant errorMessage READ errorMessageValue NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY loadingChanged)

public:
    explicit LoginScreenState(QObject *parent = nullptr);

    AuthProvider *authProvider() const { return m_authProvider; }
    void setAuthProvider(AuthProvider *authProvider);

    const QString &login() const { return m_login; }
    void setLogin(const QString &text);
    const QString &password() const { return m_password; }
    void setPassword(const QString &text);
    const QString &totpCode() const { return m_totpCode; }
    void setTotpCode(const QString &text);

    const QString &loginError() const { return m_loginError; }
    const QString &passwordError() const { return m_passwordError; }
    const QString &totpError() const { return m_totpError; }
    bool showTotpField() const { return m_showTotpField; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    bool isLoading() const { return m_authProvider && m_authProvider->isLoading(); }

    // Runs every rule on the texts as typed; the messages show under the fields.
    bool validate();

    // The "Войти" button; a tap while the last one still runs does nothing.
    Q_INVOKABLE void submit();
    QCoro::Task<void> runSubmit();

    // The wait before the form is checked; tests shorten it.
    std::chrono::milliseconds submitDelay{200};

signals:
    void changed();
    void loadingChanged();
    void authProviderChanged();
    // The fields give up the focus.
    void focusCleared();
    // This screen is to be replaced by the route.
    void replaceRequested(const QString &route);

private:
    QVariant errorMessageValue() const;

    QPointer<AuthProvider> m_authProvider;
    bool m_submitting = false;
    bool m_signedIn = false; // its successor was asked for: this screen is done
    QString m_login;
    QString m_password;
    QString m_totpCode;
    QString m_loginError;
    QString m_passwordError;
    QString m_totpError;
    bool m_showTotpField = false;
    std::optional<QString> m_errorMessage;
};
