#include "platform/app_version.h"

#include <QCoreApplication>

std::optional<QString> AppVersion::running()
{
    // The application object's own version wins over the one the build was made with.
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QStringLiteral(ZV_VERSION);
    if (version.isEmpty())
        return std::nullopt;
    return version;
}
