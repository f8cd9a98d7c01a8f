#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// A clicked desktop notification opens its chat: at once when a window is ready, else through
// the launch data that the splash and the main window read once they are up.
namespace NotificationLaunch {

// The payload of the click that started the program (none when it was not started so) becomes
// the launch data, unless it was handled before. Never throws.
void handleLaunchPayload(const std::optional<QString> &payload);

// The tap handler: payload is null when the notification carried none. Never throws. The work
// ends on a later turn of the event loop, as selectNotification does.
void onSelectNotification(const QString &payload);
// The same, for a caller that waits for it. Without a signed-in session (no stored token, or a
// sign-out under way) nothing is stored and nothing opens.
QCoro::Task<void> selectNotification(QString payload);

// Every route replaced by the main window on the chat with that user, when there is a window.
// The open-chat id is left to the main window, which sets it once the chat has really opened.
void navigateToChat(qint64 senderId);

} // namespace NotificationLaunch
