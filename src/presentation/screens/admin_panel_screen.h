#pragma once

#include "domain/services/api_service.h"
#include "logic/auth_provider.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QUrl>
#include <QVariantList>

#include <optional>

// The administrator's users: the list with blocking, avatars and profile edits, and the form that
// creates an account. The service decides who may do this; the screen checks nothing itself.
class AdminPanelScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AuthProvider *authProvider MEMBER m_authProvider NOTIFY changed)
    Q_PROPERTY(QVariantList users READ users NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool isCreating READ isCreating NOTIFY changed)
    Q_PROPERTY(int currentTab MEMBER m_currentTab NOTIFY changed)
    Q_PROPERTY(QString newUserId MEMBER m_newUserId NOTIFY changed)
    Q_PROPERTY(QString username MEMBER m_username NOTIFY changed)
    Q_PROPERTY(QString password MEMBER m_password NOTIFY changed)
    Q_PROPERTY(QString firstName MEMBER m_firstName NOTIFY changed)
    Q_PROPERTY(QString lastName MEMBER m_lastName NOTIFY changed)
    Q_PROPERTY(QString newUserIdError READ newUserIdError NOTIFY changed)
    Q_PROPERTY(QString usernameError READ usernameError NOTIFY changed)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY changed)
    Q_PROPERTY(QString firstNameError READ firstNameError NOTIFY changed)

public:
    // What one user's card shows.
    struct Card
    {
        std::optional<qint64> id; // none: the object has no 64-bit integer "id", and the card no actions
        QString username;
        QString fullName;
        QString title;    // the full name, else "@" and the user name
        QString initials; // "?" without a name
        bool blocked = false;
        QUrl avatarUrl; // empty without an avatar
    };
    struct CreateFields
    {
        QString id{};
        QString username{};
        QString password{};
        QString firstName{};
        QString lastName{};
    };
    struct ProfileFields
    {
        QString firstName{};
        QString lastName{};
        QString about{};
        QString phone{};
        QString email{};
    };

    explicit AdminPanelScreenState(QObject *parent = nullptr);

    static QString cleanFirstName(const QJsonValue &value);
    static QString cleanLastName(const QJsonValue &value);
    static QString initialsOf(const QString &fullName);
    static Card cardOf(const QJsonObject &user);
    // The cards of a list in its order; the administrator (id 1) has none.
    static QList<Card> cardsOf(const QJsonArray &users);
    // The create form's rules, on the text as typed ("" when fine).
    static QString validateUserId(const QString &text);
    static QString validateUsername(const QString &text);
    static QString validatePassword(const QString &text);
    static QString validateFirstName(const QString &text);

    const QJsonArray &userObjects() const { return m_users; }
    QVariantList users() const;
    bool isLoading() const { return m_isLoading; }
    bool isCreating() const { return m_isCreating; }
    int currentTab() const { return m_currentTab; }
    CreateFields createFields() const { return {m_newUserId, m_username, m_password, m_firstName, m_lastName}; }
    void setCreateFields(const CreateFields &fields);
    const QString &newUserIdError() const { return m_newUserIdError; }
    const QString &usernameError() const { return m_usernameError; }
    const QString &passwordError() const { return m_passwordError; }
    const QString &firstNameError() const { return m_firstNameError; }

    Q_INVOKABLE void start() { loadUsers(); }
    Q_INVOKABLE void reload() { loadUsers(); }
    // The view hands ids back as the decimal text its rows carry; other text does nothing.
    Q_INVOKABLE void setBlocked(const QString &userId, bool blocked);
    Q_INVOKABLE void pickAvatar(const QString &userId);
    Q_INVOKABLE void saveProfile(const QString &userId, const QString &firstName, const QString &lastName,
                                 const QString &about, const QString &phone, const QString &email);
    Q_INVOKABLE void submitCreate() { createUser(); }
    // The stored fields of a user for the edit dialog ("" for null).
    QVariantMap profileOf(qint64 userId) const;
    // The edit dialog opens for this user: its fields, and a save for anyone else no longer closes it.
    Q_INVOKABLE QVariantMap beginEdit(const QString &userId);
    const std::optional<qint64> &editingUserId() const { return m_editingUserId; }

    QCoro::Task<void> loadUsers();
    QCoro::Task<void> changeBlocked(qint64 userId, bool blocked);
    QCoro::Task<void> changeAvatar(qint64 userId);
    // True when the service took the profile: the dialog closes when it is still this user's.
    QCoro::Task<bool> editProfile(qint64 userId, ProfileFields fields);
    bool validateCreate();
    QCoro::Task<void> createUser();

signals:
    void changed();
    void profileSaved();

private:
    QCoro::Task<std::optional<QString>> token();

    QPointer<AuthProvider> m_authProvider;
    std::optional<qint64> m_editingUserId;
    ApiService m_api;
    QJsonArray m_users;
    bool m_isLoading = true;
    quint64 m_loadsStarted = 0;
    quint64 m_loadApplied = 0;
    int m_currentTab = 0;
    QString m_newUserId;
    QString m_username;
    QString m_password;
    QString m_firstName;
    QString m_lastName;
    QString m_newUserIdError;
    QString m_usernameError;
    QString m_passwordError;
    QString m_firstNameError;
    bool m_isCreating = false;
};
