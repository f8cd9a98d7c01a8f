#pragma once

#include "logic/local_contact_names.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVariantList>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

// Another user's profile: the service's record of the user with the device-local names applied,
// kept current by a reload every minute and by the user's presence and profile events. One state
// shows one user for its whole life; its owner makes a new one for another user.
//
// Loads may overlap (the minute's reload, a "user_updated", the local-name dialog): only the
// answer of the newest load is applied, so an older answer never replaces a newer one.
class UserProfileScreenState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QVariant userId READ userIdValue WRITE setUserIdValue NOTIFY changed)
    Q_PROPERTY(Content content READ content NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
    Q_PROPERTY(QString shownName READ shownName NOTIFY changed)
    Q_PROPERTY(QString firstName READ shownFirstName NOTIFY changed)
    Q_PROPERTY(QString lastName READ shownLastName NOTIFY changed)
    Q_PROPERTY(QString initial READ initial NOTIFY changed)
    Q_PROPERTY(QString usernameLine READ usernameLine NOTIFY changed)
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY changed)
    Q_PROPERTY(bool showsAvatarImage READ showsAvatarImage NOTIFY changed)
    Q_PROPERTY(bool isAvatarExpanded READ isAvatarExpanded NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool isOnline READ isOnline NOTIFY changed)
    Q_PROPERTY(QVariantList infoRows READ infoRows NOTIFY changed)

public:
    // What the pane shows, first matching case first.
    enum class Content
    {
        LoadingContent,
        ErrorContent,
        EmptyContent,
        ProfileContent
    };
    Q_ENUM(Content)

    explicit UserProfileScreenState(QObject *parent = nullptr);
    ~UserProfileScreenState() override;

    // Starts the first load, the minute's reload and the event subscription.
    void open(qint64 userId);
    // Stops the reload and the subscription; loads still running then change nothing.
    void close();
    bool isOpen() const { return m_isOpen; }

    qint64 userId() const { return m_userId; }
    const std::optional<QJsonObject> &userData() const { return m_userData; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<QString> &localFirstName() const { return m_localFirstName; }
    const std::optional<QString> &localLastName() const { return m_localLastName; }
    bool refreshRunning() const { return m_refreshTimer.isActive(); }

    Content content() const;
    QString errorText() const { return m_error.value_or(QString()); }
    // The display name, empty when there is none; shownName writes "Без имени" for that.
    QString displayName() const;
    QString shownName() const;
    QString shownFirstName() const;
    QString shownLastName() const;
    QString initial() const;
    // "@" and the user name; empty without one.
    QString usernameLine() const;
    // The avatar's address, with the service's base before a path; empty without one.
    QString avatarAddress() const;
    // The address the image is loaded from: only when shown.
    QString avatarUrl() const { return showsAvatarImage() ? avatarAddress() : QString(); }
    bool showsAvatarImage() const;
    bool isAvatarExpanded() const { return m_isAvatarExpanded; }
    QString statusText() const;
    bool isOnline() const;
    // The card's rows: {icon, value, label, maxLines}.
    QVariantList infoRows() const;

    // GET /users/{id}, then the local names; one change with both.
    QCoro::Task<void> loadUserData();
    // One frame of the socket.
    void handleIncomingMessage(const QJsonObject &frame);

    Q_INVOKABLE void toggleAvatar();
    // The local-name dialog: each way it closes ends in a reload.
    Q_INVOKABLE void saveLocalName(const QString &first, const QString &last);
    Q_INVOKABLE void resetLocalName();
    Q_INVOKABLE void dismissLocalNameDialog();

    // First and last name as shown: a stored local name, also an empty one, before the service's.
    static QString shownFirstNameOf(const QJsonObject &user, const LocalContactNames::Names &local);
    static QString shownLastNameOf(const QJsonObject &user, const LocalContactNames::Names &local);
    // Both joined by a blank and trimmed; empty when there is no name.
    static QString displayNameOf(const QJsonObject &user, const LocalContactNames::Names &local);
    // How long ago "last_online" was: the time plus the offset, against the local time now.
    static QString formatLastSeen(const QJsonValue &lastOnline, const QDateTime &now, int offsetSeconds);
    // A failed load's text: "Соединение разорвано" for a connection that failed, else the message.
    static QString failureMessage(const std::exception &error);

    // The clock of the last-seen text and the reload interval; tests set their own.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
    std::chrono::milliseconds refreshInterval{std::chrono::seconds(60)};
    int timeZoneOffset() const { return m_timeZoneOffset; }

    void classBegin() override {}
    void componentComplete() override;

signals:
    void changed();
    // A load's answer came: applied (its profile or its failure shown), or dropped for a newer load.
    void loadEnded(bool applied);

private:
    QVariant userIdValue() const;
    void setUserIdValue(const QVariant &value);
    QString textOf(const QString &key) const;
    LocalContactNames::Names localNames() const { return {m_localFirstName, m_localLastName}; }

    qint64 m_userId = 0;
    bool m_userIdGiven = false;
    bool m_componentComplete = false;
    bool m_isOpen = false;
    std::optional<QJsonObject> m_userData;
    bool m_isLoading = true;
    std::optional<QString> m_error;
    int m_timeZoneOffset = 0;
    QTimer m_refreshTimer;
    QMetaObject::Connection m_messageSubscription;
    std::optional<QString> m_localFirstName;
    std::optional<QString> m_localLastName;
    bool m_isAvatarExpanded = false;
    quint64 m_loadGeneration = 0;
};
