#include "presentation/screens/chat/local_copies.h"

#include "core/app_error.h"
#include "platform/atomic_file.h"
#include "platform/known_folders.h"
#include "platform/preferences.h"
#include "presentation/screens/chat/decrypted_files.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace LocalCopies {

Folders &folders()
{
    static Folders f{&KnownFolders::documents, &KnownFolders::temporary};
    return f;
}

bool isPlainFileId(const QString &fileId)
{
    if (fileId.isEmpty() || fileId == u"."_s || fileId == u".."_s)
        return false;
    for (const QChar c : fileId) {
        if (c == u'/' || c == u'\\' || c == u'\0' || c == u':')
            return false;
    }
    return true;
}

QString validSizeKey(const QString &fileId)
{
    return u"valid_dec_size_"_s + fileId;
}

std::optional<QString> copyPath(const QString &fileId)
{
    if (!isPlainFileId(fileId)) {
        qInfo().noquote() << u"Идентификатор файла не является именем файла, локальная копия пропущена"_s;
        return std::nullopt;
    }
    return QDir::cleanPath(folders().documents() + u"/dec_"_s + fileId);
}

QCoro::Task<std::optional<QString>> copyTo(QString source, QString fileId, QString failureLine)
{
    const std::optional<QString> target = copyPath(fileId);
    if (!target)
        co_return std::nullopt;
    // Into a file beside the copy, renamed over it only when every byte is on disk: a full disk
    // or a kill leaves the older copy, never a cut one under the name whose length is trusted.
    const auto copy = [source, path = *target]() -> QString {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly))
            return in.errorString();
        QSaveFile out(path);
        // Unbuffered, so that a write the disk refuses fails here and not unseen at the commit.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return out.errorString();
        // A message's content in the clear: for this user's eyes only, before any byte lands.
        if (!out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            out.cancelWriting();
            return out.errorString();
        }
        if (const QString error = copyWhole(in, out); !error.isEmpty()) {
            out.cancelWriting();
            return error;
        }
        if (::fsync(out.handle()) != 0) {
            out.cancelWriting();
            return u"не удалось записать "_s + path;
        }
        if (!out.commit())
            return out.errorString();
        return QString();
    };
    QFuture<QString> copying = QtConcurrent::run(copy);
    const QString error = co_await copying;
    if (!error.isNull()) {
        qInfo().noquote() << failureLine + error;
        co_return std::nullopt;
    }
    co_return target;
}

namespace {

// A folder made by privateFolder, with the descriptor whose lock says a live process owns it.
struct HeldFolder
{
    std::unique_ptr<QTemporaryDir> dir;
    int fd = -1;
    ~HeldFolder()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// A descriptor of a folder of this user's, locked when held: the lock lasts as long as the
// descriptor stays open, and the kernel drops it with the process, however that ends.
struct FolderLock
{
    // -1: not a folder of this user's, gone, or locked by another process.
    int fd = -1;
    // False with a descriptor: the file system takes no locks.
    bool held = false;
};

FolderLock lockOwnFolder(const QString &path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return {};
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return {fd, true};
    if (errno == EWOULDBLOCK) {
        ::close(fd);
        return {};
    }
    return {fd, false};
}

const QStringList &leftoverPrefixes()
{
    static const QStringList prefixes{u"zv-notes-"_s, u"zv-thumbs-"_s, u"zv-uploads-"_s};
    return prefixes;
}

} // namespace

int removeLeftovers(const QString &prefix)
{
    const QDir root(folders().temporary());
    int removed = 0;
    const QStringList names =
        root.entryList({prefix + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString &name : names) {
        const QString path = root.filePath(name);
        const FolderLock lock = lockOwnFolder(path);
        // Only a folder whose lock nobody holds is a killed run's.
        if (lock.held && QDir(path).removeRecursively()) // links inside go as links, never followed
            ++removed;
        if (lock.fd >= 0)
            ::close(lock.fd);
    }
    return removed;
}

int removeLeftovers()
{
    int removed = 0;
    for (const QString &prefix : leftoverPrefixes())
        removed += removeLeftovers(prefix);
    if (removed > 0)
        qInfo().noquote() << u"Удалены временные папки прежних запусков: "_s + QString::number(removed);
    if (const int parts = DecryptedFiles::removeStaleWorkFiles(); parts > 0) {
        qInfo().noquote() << u"Удалены недокачанные файлы прежних запусков: "_s + QString::number(parts);
        removed += parts;
    }
    return removed;
}

QString privateFolder(const QString &prefix, const QString &failureText)
{
    static QMutex mutex;
    static QHash<QString, std::shared_ptr<HeldFolder>> made;
    const QString root = folders().temporary();
    QMutexLocker lock(&mutex);
    std::shared_ptr<HeldFolder> &held = made[prefix + u'\n' + root];
    if (!held || !held->dir->isValid() || !QFileInfo(held->dir->path()).isDir()) {
        QDir().mkpath(root);
        // The first folder of this run clears what killed runs left.
        if (!held)
            removeLeftovers(prefix);
        auto next = std::make_shared<HeldFolder>();
        // Another run's sweep can take a new folder before its lock does: then make another.
        for (int attempt = 0; attempt < 5 && next->fd < 0; ++attempt) {
            next->dir = std::make_unique<QTemporaryDir>(QDir(root).filePath(prefix + u"XXXXXX"_s));
            if (!next->dir->isValid())
                throw AppError(failureText + next->dir->errorString());
            next->fd = lockOwnFolder(next->dir->path()).fd;
        }
        if (next->fd < 0)
            throw AppError(failureText + next->dir->path());
        held = next;
    }
    return held->dir->path();
}

std::unique_ptr<QTemporaryFile> uploadWorkFile()
{
    const QString folder = privateFolder(u"zv-uploads-"_s, u"Не удалось создать временный файл: "_s);
    return std::make_unique<QTemporaryFile>(folder + u"/enc_XXXXXX.tmp"_s);
}

void rememberSize(const QString &fileId, qint64 length)
{
    if (length <= 0 || !isPlainFileId(fileId))
        return;
    try {
        Preferences::instance()->setInt(validSizeKey(fileId), length);
    } catch (const std::exception &) {
        // No preferences installed: the copy is then checked against the service's size.
    }
}

} // namespace LocalCopies
