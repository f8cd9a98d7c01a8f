#include "platform/known_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
    // The messages' database, the sealed store and the preferences (file names, contact names)
    // live here: nobody but the user may look in, whatever the umask made of it.
    constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    if (const QFileInfo info(path);
        info.isDir() && !info.isSymLink() &&
        (info.permissions() & ~(ownerOnly | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser)))
        QFile::setPermissions(path, ownerOnly);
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
