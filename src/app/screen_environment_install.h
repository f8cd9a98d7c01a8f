#pragma once

#include <QDBusConnection>

#include <memory>

class FilePicker;

// Lends the screens' state classes what they need of the shell: the open-chat id and the
// long-lived objects. Idempotent.
void installScreenEnvironment();

// The file dialog of the desktop the client runs on.
std::shared_ptr<FilePicker> desktopFilePicker(const QDBusConnection &bus = QDBusConnection::sessionBus());
