#pragma once

#include "data/models/session_model.h"
#include "logic/auth_provider.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

// The devices the user is signed in on. The list lives in AuthProvider; this screen polls it
// while open and ends one or all other sessions through it.
class SessionsScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AuthProvider *authProvider READ authProvider WRITE setAuthProvider NOTIFY authProviderChanged)
    // "loading", "error" or "list".
    Q_PROPERTY(QString view READ view NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    // The row of the current device as a map (see rowOf), empty without one.
    Q_PROPERTY(QVariantMap current READ current NOTIFY changed)
    Q_PROPERTY(QVariantList others READ others NOTIFY changed)
    // The list is empty and nothing loads: "Нет информации о сеансах.".
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY changed)

public:
    enum class Icon
    {
        desktop,
        globe,
        phone,
        device
    };

    struct Composition
    {
        std::optional<Session> current;
        QList<Session> others;
    };

    explicit SessionsScreenState(QObject *parent = nullptr);

    AuthProvider *authProvider() const { return m_authProvider; }
    void setAuthProvider(AuthProvider *authProvider);

    // The current session (the first marked current, else the first of all) and the others.
    static Composition compose(const QList<Session> &sessions);
    // The service's last-activity time is UTC even where it carries no zone.
    static QDateTime lastActiveUtc(const Session &session);
    // The current device, or one active less than 90 whole seconds before now.
    static bool isOnline(const Session &session, bool drawnAsCurrent, const QDateTime &now);
    static Icon iconFor(const QString &deviceName);
    static QString iconName(Icon icon);
    // What a row shows: "id", "deviceName", "ipAddress", "online", "activity" ("В сети" or
    // "Активность: " and how long ago), "icon", "isCurrent".
    static QVariantMap rowOf(const Session &session, bool drawnAsCurrent, const QDateTime &now);

    QString view() const;
    QString errorText() const;
    QVariantMap current() const;
    QVariantList others() const;
    bool isEmpty() const;

    // The poll's period; tests shorten it before start().
    int pollInterval() const { return m_pollTimer.interval(); }
    void setPollInterval(int ms) { m_pollTimer.setInterval(ms); }
    bool isPolling() const { return m_pollTimer.isActive(); }

    // Starts the poll and the first load.
    Q_INVOKABLE void start();
    Q_INVOKABLE void stop() { m_pollTimer.stop(); }
    // A manual load: "Попробовать снова" and pull-to-refresh.
    Q_INVOKABLE void reload();
    // After the user confirmed.
    void revoke(qint64 sessionId);
    // The view's form: the id as the decimal text its rows carry.
    Q_INVOKABLE void revoke(const QString &sessionId);
    Q_INVOKABLE void revokeAllOthers();

signals:
    void changed();
    void authProviderChanged();

private:
    void tick();

    QPointer<AuthProvider> m_authProvider;
    QMetaObject::Connection m_authConnection;
    QTimer m_pollTimer;
};
