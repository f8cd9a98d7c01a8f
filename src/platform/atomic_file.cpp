#include "platform/atomic_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

QString writeFileAtomically(const QString &path, const QByteArray &data, const AtomicFileWrite &options)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return path % u": cannot create folder "_s % folder;

    QSaveFile file(path);
    // Unbuffered, so that a write the disk refuses fails here; a buffered one is flushed by
    // commit(), which can answer true on a full disk and put a cut file in place of the old one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return path % u": "_s % file.errorString();
    const auto cancel = [&](const QString &cause) -> QString {
        file.cancelWriting();
        return path % u": "_s % cause;
    };
    // Restrict the temporary file before any byte lands in it.
    if (options.permissions && !file.setPermissions(options.permissions))
        return cancel(u"cannot set permissions: "_s % file.errorString());
    if (file.write(data) != data.size() || !file.flush())
        return cancel(file.errorString());
    // Every byte on the disk before the name moves: a file system that writes back later can still
    // refuse them then, and after the rename there is no old file to fall back to.
    if (::fsync(file.handle()) != 0)
        return cancel(u"cannot sync: "_s % systemError(errno));
    if (options.beforeCommit && !options.beforeCommit())
        return cancel(u"write interrupted before commit"_s);
    if (!file.commit())
        return path % u": "_s % file.errorString();
    return {};
}

QString writeFailure(const QFileDevice &file, qint64 written)
{
    // What Qt says when the system gave no error number: a flushed short write.
    if (written >= 0 || file.errorString() == u"Unknown error"_s)
        return u"на диске не хватило места"_s;
    return file.errorString();
}

QString copyWhole(QFileDevice &in, QFileDevice &out)
{
    QByteArray block(256 * 1024, Qt::Uninitialized);
    qint64 copied = 0;
    for (;;) {
        const qint64 got = in.read(block.data(), block.size());
        if (got < 0)
            return in.errorString();
        if (got == 0)
            break;
        if (const qint64 written = out.write(block.constData(), got); written != got)
            return writeFailure(out, written);
        copied += got;
    }
    // A read that fails can end the loop as the end of the file would.
    if (copied != in.size())
        return in.errorString();
    return {};
}
