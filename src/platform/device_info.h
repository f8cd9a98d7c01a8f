#pragma once

#include <QString>

namespace DeviceInfo {
// The name the operating system reports for this computer.
QString computerName();
} // namespace DeviceInfo
