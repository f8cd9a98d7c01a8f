/*
 * Keeps the GL driver's shader cache index from being left sparse on a nearly full disk. prepare
 * resolves the folder through folder(), then either backs the existing index file's blocks with
 * fallocate or, when no index exists yet, checks the free space of the volume that will hold it.
 * Both paths end in disable() when space is short, which sets the environment variable the driver
 * reads. It has to run before the driver loads, because only the environment at that point counts;
 * every other outcome leaves the environment as it was.
 */
#include "platform/shader_cache.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QtDebug>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace ShaderCache {

namespace {

constexpr const char kDisable[] = "MESA_SHADER_CACHE_DISABLE";

Outcome disable(const char *why)
{
    // Setting it here also makes any later prepare() in this process answer untouched.
    qputenv(kDisable, "true");
    qInfo().noquote() << u"Кэш шейдеров выключен на этот запуск: %1"_s.arg(QString::fromUtf8(why));
    return Outcome::disabled;
}

// Errors that mean the blocks cannot be had: no space left, the quota is reached, or the file size
// limit is exceeded.
bool outOfSpace(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

} // namespace

QString folder()
{
    const QString own = qEnvironmentVariable("MESA_SHADER_CACHE_DIR");
    if (!own.isEmpty())
        return QDir(own).filePath(u"mesa_shader_cache"_s);
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (base.isEmpty())
        base = QDir::home().filePath(u".cache"_s);
    return QDir(base).filePath(u"mesa_shader_cache"_s);
}

Outcome prepare()
{
    return prepare(folder());
}

Outcome prepare(const QString &cacheFolder)
{
    // Set to any value, even one that keeps the cache on, it is left for the driver to read as it
    // is.
    if (qEnvironmentVariableIsSet(kDisable))
        return Outcome::untouched;

    const QByteArray index = QFile::encodeName(QDir(cacheFolder).filePath(u"index"_s));
    const int fd = ::open(index.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            return Outcome::untouched; // the driver cannot open it either and goes without
        // Find the nearest folder that exists: that is where the driver will create it.
        QString existing = cacheFolder;
        // Climbs one parent at a time and stops at the root, whose parent is itself. Example: with
        // no ~/.cache yet, /home/u/.cache/mesa_shader_cache ends at /home/u.
        while (!QFileInfo(existing).isDir() && QFileInfo(existing).path() != existing)
            existing = QFileInfo(existing).path();
        const QStorageInfo volume(existing);
        // A volume Qt cannot describe keeps the cache on.
        if (volume.isValid() && volume.bytesAvailable() < kMinimumFreeBytes)
            return disable("на диске почти нет места");
        return Outcome::untouched;
    }

    Outcome outcome = Outcome::untouched;
    struct stat st{};
    // A failed fstat or an empty index has nothing to back, and the outcome stays untouched.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        // Allocates the holes and leaves every written byte as it is.
        int result = 0;
        do {
            // Mode 0 over the whole current length; an EINTR starts the call again.
            result = ::fallocate(fd, 0, 0, st.st_size);
        } while (result != 0 && errno == EINTR);
        // Any error other than the out-of-space ones leaves the cache on and the outcome
        // untouched.
        if (result == 0)
            outcome = Outcome::backed;
        else if (outOfSpace(errno))
            outcome = disable("на диске нет места для его индекса");
    }
    ::close(fd);
    return outcome;
}

} // namespace ShaderCache
