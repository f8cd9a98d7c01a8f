#include "platform/known_folders.h"

#include <QDir>
#include <QStandardPaths>

QString KnownFolders::applicationSupport()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(path);
    return path;
}

QString KnownFolders::documents()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString KnownFolders::temporary()
{
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

QString KnownFolders::downloads()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}
