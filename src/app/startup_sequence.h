#pragma once

#include "platform/desktop_notifications.h"

#include <QString>
#include <QStringList>

#include <chrono>

// What the program does before its window opens, in this order: Russian relative-time texts,
// the database folder, the local database service, the preferences with the launch data
// removed, desktop notifications with the tap handler, the launch payload, and the protected
// storage. Failures of the database service and of the launch payload are only logged.
namespace StartupSequence {

// "databases" in the application-support folder.
QString databaseFolder();
// Who the desktop notifications come from.
NotificationIdentity notificationIdentity();

// arguments: the process's (the payload of a clicked notification that started us is one).
void run(const QStringList &arguments);

// Opens the protected storage (its file and the key the Secret Service keeps for it) by reading
// the access token, waiting at most `limit`. Its answers travel over D-Bus on this thread; once
// the window renders they wait behind frames, so a signed-in start is quicker with the store
// opened before there is a window. A store that is slower or fails is left to the first reader.
void openProtectedStorage(std::chrono::milliseconds limit);

} // namespace StartupSequence
