#include "app/app_globals.h"

#include "platform/desktop_notifications.h"

void AppGlobals::setActiveChatId(std::optional<int> id)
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
    const int value = id.toInt(&ok);
    setActiveChatId(id.isNull() || !id.isValid() || !ok ? std::nullopt : std::optional<int>(value));
}

DesktopNotifications *localNotifications()
{
    static DesktopNotifications *const notifications = new DesktopNotifications();
    return notifications;
}
