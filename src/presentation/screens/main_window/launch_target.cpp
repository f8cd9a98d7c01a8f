/*
 * Opens the launch chat after the first list load: a set target directly, else the sender named in
 * saved notification launch data, which is removed once read; a chat opens only if the list has
 * its entry.
 */
#include "presentation/screens/main_window/launch_target.h"

#include "core/notification_payload.h"
#include "platform/preferences.h"
#include "presentation/screens/main_window/main_window_context.h"
#include "presentation/screens/main_window/selected_chat.h"

#include <QJsonValue>

using namespace Qt::StringLiterals;

LaunchTarget::LaunchTarget(MainWindowContext &context, SelectedChat &openChat)
    : m_context(context), m_selectedChat(openChat)
{
}

void LaunchTarget::openTarget()
{
    if (!m_targetChatId)
        checkSavedNotificationTarget();
    else
        navigateToTargetChatWithId(*m_targetChatId);
}

void LaunchTarget::navigateToTargetChatWithId(qint64 id)
{
    if (const auto found = m_context.entry(id))
        m_selectedChat.selectContact(*found);
}

void LaunchTarget::checkSavedNotificationTarget()
{
    std::shared_ptr<Preferences> prefs;
    // If preferences cannot be reached, there is no saved target and nothing opens.
    try {
        prefs = Preferences::instance();
    } catch (const std::exception &) {
        return;
    }
    const auto saved = prefs->getString(NotificationPayload::launchDataKey);
    if (!saved)
        return;
    // The key is removed before decoding, so a payload that fails to decode is not read again
    // later.
    prefs->remove(NotificationPayload::launchDataKey);
    const auto payload = NotificationPayload::decodeObject(*saved);
    if (!payload)
        return;
    const auto sender = NotificationPayload::senderIdOf(*payload);
    const QJsonValue type = payload->value(u"type"_s);
    const bool typeOk = type.isUndefined() || type.toString() == u"enc_message"_s;
    if (sender.id && typeOk)
        navigateToTargetChatWithId(*sender.id);
}
