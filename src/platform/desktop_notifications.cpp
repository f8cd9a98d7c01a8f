// Linux: the freedesktop.org notification server on the session bus. A Windows build puts
// toasts registered under the identity's user model id and activator GUID in its place.
#include "platform/desktop_notifications.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroSignal>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDebug>
#include <QPointer>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace {
// The object path and interface of the freedesktop.org notification server; the bus service name
// is chosen per instance.
const QString kPath = u"/org/freedesktop/Notifications"_s;
const QString kInterface = u"org.freedesktop.Notifications"_s;
// The action key for a click on the notification itself: sent with every Notify and the only key
// onActionInvoked() accepts.
const QString kDefaultAction = u"default"_s;

void notShown(const QString &why)
{
    qInfo().noquote() << u"Desktop notification not shown: "_s % why;
}
} // namespace

QString DesktopNotifications::launchArgumentPrefix()
{
    return u"--notification-payload="_s;
}

// On the session bus the standard server's service name is the same text as its interface.
DesktopNotifications::DesktopNotifications(QObject *parent)
    : DesktopNotifications(QDBusConnection::sessionBus(), kInterface, parent)
{
}

DesktopNotifications::DesktopNotifications(const QDBusConnection &bus, const QString &service,
                                           QObject *parent)
    : QObject(parent), m_bus(bus), m_service(service)
{
    // Subscribed at construction, so clicks and closes are heard for every notification shown
    // later.
    m_bus.connect(m_service, kPath, kInterface, u"ActionInvoked"_s, this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(m_service, kPath, kInterface, u"NotificationClosed"_s, this,
                  SLOT(onNotificationClosed(uint, uint)));
}

void DesktopNotifications::initialize(const NotificationIdentity &identity, ClickHandler onClick,
                                      const QStringList &arguments)
{
    m_identity = identity;
    m_onClick = std::move(onClick);
    m_launchPayload.reset();
    // The first argument with the prefix wins: "--notification-payload=abc" gives "abc", and the
    // bare prefix gives an empty payload, not none.
    for (const QString &argument : arguments) {
        if (argument.startsWith(launchArgumentPrefix())) {
            m_launchPayload = argument.mid(launchArgumentPrefix().size());
            break;
        }
    }
    m_initialized = true;
}

QCoro::Task<std::optional<bool>> DesktopNotifications::bodyMarkup()
{
    // A known answer, false included, is cached; a failed query is not, so the next show asks
    // again.
    if (m_bodyMarkup)
        co_return m_bodyMarkup;
    const QPointer<DesktopNotifications> self(this);
    const QDBusMessage reply = co_await m_bus.asyncCall(
        QDBusMessage::createMethodCall(m_service, kPath, kInterface, u"GetCapabilities"_s));
    if (!self)
        co_return std::nullopt;
    if (reply.type() != QDBusMessage::ReplyMessage) {
        notShown(reply.errorName() % u' ' % reply.errorMessage());
        co_return std::nullopt;
    }
    // The first reply argument is the server's list of capabilities.
    m_bodyMarkup = reply.arguments().value(0).toStringList().contains(u"body-markup"_s);
    co_return m_bodyMarkup;
}

// One show's answer, shared by the caller that waits only so long and the delivery that waits
// for the server however long it takes.
class NotificationShowOutcome : public QObject
{
    Q_OBJECT
public:
    void settle(bool shown)
    {
        // The result is set before the signal, so show() sees an outcome that was settled before
        // it began to wait.
        result = shown;
        emit settled(shown);
    }
    std::optional<bool> result;

signals:
    void settled(bool shown);
};

QCoro::Task<bool> DesktopNotifications::show(qint64 id, QString title, QString text, QString payload)
{
    // Shared so it outlives show() when the wait times out; deliver() keeps its own copy and
    // settles it later.
    const auto outcome = std::make_shared<NotificationShowOutcome>();
    deliver(id, std::move(title), std::move(text), std::move(payload), outcome);
    // Already settled when deliver() ended before its first wait, as it does without initialize().
    if (outcome->result)
        co_return *outcome->result;
    // A stalled server must not hold up the caller (the next message of a sender waits for it).
    const std::optional<bool> settled =
        co_await qCoro(outcome.get(), &NotificationShowOutcome::settled, answerWait);
    if (settled)
        co_return *settled;
    qInfo().noquote() << u"Desktop notification sent, the server has not answered yet"_s;
    // The server may still show it; deliver() records its id when the answer comes.
    co_return false;
}

QCoro::Task<void> DesktopNotifications::deliver(qint64 id, QString title, QString text, QString payload,
                                                std::shared_ptr<NotificationShowOutcome> outcome)
{
    if (!m_initialized) {
        notShown(u"notifications are not initialised"_s);
        outcome->settle(false);
        co_return;
    }
    const QPointer<DesktopNotifications> self(this);
    // cancel() bumps this counter, so a change across the waits below means the id was cancelled
    // meanwhile.
    const quint64 cancelsBefore = m_cancels.value(id);

    const std::optional<bool> markup = co_await bodyMarkup();
    if (!self || !markup) {
        outcome->settle(false);
        co_return;
    }

    // Notify's arguments: app name, the server id to replace (0 for a new one), icon, summary,
    // body, key/label action pairs, hints, and -1 for the server's default timeout.
    QDBusMessage call = QDBusMessage::createMethodCall(m_service, kPath, kInterface, u"Notify"_s);
    // A server that reads markup in the body must show the text as it is, tags and all.
    call << m_identity.displayName << m_serverIds.value(id, 0u) << m_identity.iconPath << title
         << (*markup ? text.toHtmlEscaped() : text) << QStringList{kDefaultAction, u"Открыть"_s}
         << QVariantMap() << -1;
    const QDBusMessage reply = co_await m_bus.asyncCall(call);
    if (!self) {
        outcome->settle(false);
        co_return;
    }
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        notShown(reply.errorName() % u' ' % reply.errorMessage());
        outcome->settle(false);
        co_return;
    }

    const uint serverId = reply.arguments().constFirst().toUInt();
    if (m_cancels.value(id) != cancelsBefore) {
        // Cancelled while the server was still answering.
        close(serverId);
        // True: the server took the notification, even though it is closed at once.
        outcome->settle(true);
        co_return;
    }
    const uint previous = m_serverIds.value(id, 0u);
    // A server may answer a new id instead of reusing the old one: with previous 7 and answer 9, 7
    // is forgotten and 9 mapped.
    if (previous != 0u && previous != serverId)
        forget(previous);
    m_serverIds.insert(id, serverId);
    m_ids.insert(serverId, id);
    m_payloads.insert(serverId, payload);
    outcome->settle(true);
}

void DesktopNotifications::cancel(qint64 id)
{
    // Counted even when nothing is mapped yet, so a show still awaiting the server sees the
    // cancel.
    ++m_cancels[id];
    const uint serverId = m_serverIds.value(id, 0u);
    if (serverId == 0u)
        return;
    // Forgotten before closing, so the NotificationClosed that follows finds nothing left.
    forget(serverId);
    close(serverId);
}

void DesktopNotifications::close(uint serverId)
{
    QDBusMessage call = QDBusMessage::createMethodCall(m_service, kPath, kInterface, u"CloseNotification"_s);
    call << serverId;
    // Fire and forget: the reply is not awaited.
    m_bus.asyncCall(call);
}

void DesktopNotifications::forget(uint serverId)
{
    const auto it = m_ids.constFind(serverId);
    if (it != m_ids.constEnd()) {
        // The forward entry goes only while it still points here; a later show may have mapped our
        // id to a newer server id.
        if (m_serverIds.value(*it) == serverId)
            m_serverIds.remove(*it);
        m_ids.erase(it);
    }
    m_payloads.remove(serverId);
}

void DesktopNotifications::onActionInvoked(uint serverId, const QString &actionKey)
{
    // The server tells every client about every notification: only ours count.
    const auto it = m_payloads.constFind(serverId);
    if (actionKey != kDefaultAction || it == m_payloads.constEnd())
        return;
    // Copied before the handler runs, since the handler may cancel or show and so change
    // m_payloads.
    const QString payload = *it;
    if (m_onClick)
        m_onClick(payload);
}

void DesktopNotifications::onNotificationClosed(uint serverId, uint reason)
{
    // Any close, whether expired, dismissed or requested, drops the mapping alike.
    Q_UNUSED(reason);
    forget(serverId);
}

#include "desktop_notifications.moc"
