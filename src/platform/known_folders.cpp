#include "platform/known_folders.h"

#include <QDir>
#include <QStandardPaths>

namespace {

// A user folder named in the environment under its user-dirs name (XDG_DOWNLOAD_DIR, …), as a
// session that sources user-dirs.dirs has it; otherwise the one the system's settings name.
QString userFolder(const char *variable, QStandardPaths::StandardLocation location)
{
    const QString named = qEnvironmentVariable(variable);
    if (!named.isEmpty() && QDir::isAbsolutePath(named))
        return QDir::cleanPath(named);
    return QStandardPaths::writableLocation(location);
}

} // namespace

QString KnownFolders::applicationSupport()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(path);
    return path;
}

QString KnownFolders::documents()
{
    return userFolder("XDG_DOCUMENTS_DIR", QStandardPaths::DocumentsLocation);
}

QString KnownFolders::temporary()
{
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

QString KnownFolders::downloads()
{
    return userFolder("XDG_DOWNLOAD_DIR", QStandardPaths::DownloadLocation);
}
