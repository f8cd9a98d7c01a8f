#pragma once

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <utility>

// A notification server of our own, under a bus name of this process only, so that tests
// running side by side never answer each other. It can be told to stall: a Notify call then
// gets no answer until answerStalled().
class FakeNotificationServer : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown
    {
        QString appName;
        uint replacesId;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        uint id; // what the server answered
    };
    QList<Shown> shown;
    QList<uint> closed;
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("actions")};
    bool stalls = false;

    static QString uniqueServiceName()
    {
        return QStringLiteral("org.zanthorvale.test.Notifications.p") +
               QString::number(QCoreApplication::applicationPid());
    }

    // Registers on a connection of its own under the given name; false when the bus refuses.
    bool registerOn(QDBusConnection &bus, const QString &service)
    {
        return bus.registerService(service) &&
               bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
    }

    // Answers every Notify call that stalled, in order.
    void answerStalled()
    {
        const QList<Stalled> waiting = std::exchange(m_stalled, {});
        for (const Stalled &call : waiting)
            call.bus.send(call.message.createReply(QVariant::fromValue(call.id)));
    }
    int stalledCount() const { return int(m_stalled.size()); }

public slots:
    uint Notify(const QString &app_name, uint replaces_id, const QString &app_icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expire_timeout)
    {
        Q_UNUSED(hints);
        Q_UNUSED(expire_timeout);
        const uint id = replaces_id != 0 ? replaces_id : m_nextId++;
        shown.append({app_name, replaces_id, app_icon, summary, body, actions, id});
        if (stalls) {
            setDelayedReply(true);
            m_stalled.append({connection(), message(), id});
        }
        return id;
    }
    void CloseNotification(uint id) { closed.append(id); }
    QStringList GetCapabilities() { return capabilities; }

signals:
    void ActionInvoked(uint id, const QString &action_key);
    void NotificationClosed(uint id, uint reason);

private:
    struct Stalled
    {
        QDBusConnection bus;
        QDBusMessage message;
        uint id;
    };
    QList<Stalled> m_stalled;
    uint m_nextId = 100;
};
