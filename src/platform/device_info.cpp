/*
 * Answers the host name Qt reports for this machine.
 */
#include "platform/device_info.h"

#include <QSysInfo>

QString DeviceInfo::computerName()
{
    return QSysInfo::machineHostName();
}
