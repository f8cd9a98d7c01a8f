/*
 * Keeps the open chat's id, as an optional in C++ and as a number or null in QML, and the
 * process's notification object.
 */
#include "app/app_globals.h"

#include "platform/desktop_notifications.h"

void AppGlobals::setActiveChatId(std::optional<qint64> id)
{
    if (id == m_activeChatId)
        return;
    m_activeChatId = id;
    emit activeChatIdChanged();
}

QVariant AppGlobals::activeChatIdValue() const
{
    return m_activeChatId ? QVariant(*m_activeChatId) : QVariant::fromValue(nullptr);
}

void AppGlobals::setActiveChatIdValue(const QVariant &id)
{
    bool ok = false;
    const qint64 value = id.toLongLong(&ok);
    // A null, invalid or non-numeric value clears the id, and setActiveChatId emits only when the
    // value changes.
    setActiveChatId(id.isNull() || !id.isValid() || !ok ? std::nullopt : std::optional<qint64>(value));
}

DesktopNotifications *localNotifications()
{
    static DesktopNotifications *const notifications = new DesktopNotifications();
    return notifications;
}
