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

// run() begins opening the protected storage (its key from the Secret Service, its file read and
// unsealed) on a thread of its own, while this one builds the window. This waits at most `limit`
// for that opening, without turning the event loop, and puts the map in memory: the settings the
// first frame shows are then read at once. A store that is slower or fails is left to the first
// reader, as is a file that changed meanwhile.
bool openProtectedStorage(std::chrono::milliseconds limit);

} // namespace StartupSequence
