#pragma once

#include "logic/auth_provider.h"
#include "presentation/back_guard.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>

// Editing the own profile. There is no save button: a back action saves, and the page closes
// once the service has taken the profile.
class AccountSettingsScreenState : public QObject, public BackGuard
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AuthProvider *authProvider READ authProvider WRITE setAuthProvider NOTIFY authProviderChanged)
    Q_PROPERTY(QString username MEMBER m_username NOTIFY changed)
    Q_PROPERTY(QString firstName MEMBER m_firstName NOTIFY changed)
    Q_PROPERTY(QString lastName MEMBER m_lastName NOTIFY changed)
    Q_PROPERTY(QString phone MEMBER m_phone NOTIFY changed)
    Q_PROPERTY(QString email MEMBER m_email NOTIFY changed)
    Q_PROPERTY(QString about MEMBER m_about NOTIFY changed)
    Q_PROPERTY(QString usernameError READ usernameError NOTIFY changed)
    Q_PROPERTY(QString firstNameError READ firstNameError NOTIFY changed)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY changed)

public:
    struct Fields
    {
        QString username{};
        QString firstName{};
        QString lastName{};
        QString phone{};
        QString email{};
        QString about{};

        bool operator==(const Fields &) const = default;
    };

    explicit AccountSettingsScreenState(QObject *parent = nullptr);

    AuthProvider *authProvider() const { return m_authProvider; }
    // Fills the six fields from the provider's profile, once: later profile changes do not
    // overwrite what is being edited.
    void setAuthProvider(AuthProvider *authProvider);

    Fields fields() const;
    void setFields(const Fields &fields);
    const QString &usernameError() const { return m_usernameError; }
    const QString &firstNameError() const { return m_firstNameError; }
    bool isSaving() const { return m_isSaving; }

    // The field messages for these texts, "" when fine; both look at the trimmed text.
    static QString validateUsername(const QString &text);
    static QString validateFirstName(const QString &text);
    bool validate();

    // True when the page may close: the service took the profile, or it refused a profile in
    // which nothing was changed (the user must be able to leave without network).
    QCoro::Task<bool> save();
    QCoro::Task<bool> mayLeave() override { return save(); }

signals:
    void changed();
    void authProviderChanged();

private:
    QPointer<AuthProvider> m_authProvider;
    bool m_filled = false;
    Fields m_start;
    QString m_username;
    QString m_firstName;
    QString m_lastName;
    QString m_phone;
    QString m_email;
    QString m_about;
    QString m_usernameError;
    QString m_firstNameError;
    bool m_isSaving = false;
};
