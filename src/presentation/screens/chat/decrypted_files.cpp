#include "presentation/screens/chat/decrypted_files.h"

#include "core/failure_text.h"
#include "data/datasources/local_db_service.h"
#include "platform/file_marks.h"
#include "platform/known_folders.h"
#include "platform/preferences.h"
#include "presentation/screens/chat/local_copies.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Room left in a cut name for " (n)".
constexpr qsizetype maxNameBytes = 255 - 12;

bool isReservedName(const QString &name)
{
    static const QRegularExpression reserved(u"^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\\..*)?$"_s,
                                             QRegularExpression::CaseInsensitiveOption);
    return reserved.match(name).hasMatch();
}

// Splits at the last dot; a leading dot or none gives no extension.
std::pair<QString, QString> stemAndExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0)
        return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}

// Encoded once and cut once: a peer's name can be as long as it likes.
QString cutToBytes(const QString &text, qsizetype bytes)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() <= bytes)
        return text;
    qsizetype end = bytes;
    while (end > 0 && (uchar(utf8[end]) & 0xC0) == 0x80)
        --end; // never inside a character
    return QString::fromUtf8(utf8.first(end));
}

bool isAcceptableName(const QString &n)
{
    if (n.isEmpty() || n == u"."_s || n == u".."_s || n.trimmed().isEmpty())
        return false;
    for (const QChar c : n) {
        if (c == u'/' || c == u'\\' || c == u':' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return !isReservedName(n) && !n.endsWith(u'.') && !n.endsWith(u' ');
}

} // namespace

namespace DecryptedFiles {

Folders &folders()
{
    static Folders f{&KnownFolders::downloads, &KnownFolders::documents};
    return f;
}

QString workPath(const QString &target)
{
    const QFileInfo info(target);
    return info.dir().filePath(u'.' + info.fileName() + u".part"_s);
}

int holdWorkFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int removeStaleWorkFiles()
{
    QStringList places{folders().documents ? folders().documents() : QString()};
    if (folders().downloads && !folders().downloads().isEmpty())
        places.append(folders().downloads() + u"/Zanthorvale"_s);
    int removed = 0;
    for (const QString &place : std::as_const(places)) {
        if (place.isEmpty())
            continue;
        const QDir dir(place);
        const QStringList names = dir.entryList({u".*.part"_s}, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
        for (const QString &name : names) {
            const QString path = dir.filePath(name);
            // Only a file that no download of a live run holds, and that this client wrote.
            const int fd = holdWorkFile(path);
            if (fd < 0)
                continue;
            struct stat st
            {
            };
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                FileMarks::ownerOf(path) && QFile::remove(path))
                ++removed;
            ::close(fd);
        }
    }
    return removed;
}

QString mediaDirectory()
{
    const QString downloads = folders().downloads ? folders().downloads() : QString();
    if (!downloads.isEmpty()) {
        const QString media = QDir::cleanPath(downloads + u"/Zanthorvale"_s);
        if (QDir().mkpath(media))
            return media;
    }
    return QDir::cleanPath(folders().documents());
}

bool isSafeFileId(const QString &fileId)
{
    static const QRegularExpression plain(u"^[A-Za-z0-9._-]{1,128}$"_s);
    return fileId != u"."_s && fileId != u".."_s && plain.match(fileId).hasMatch();
}

QString safeBaseName(const std::optional<QString> &name, const QString &fileId)
{
    const QString fallback = u"file_"_s + fileId;
    if (!name)
        return fallback;
    // Invisible format marks go: a right-to-left override makes "x\u202Efdp.exe" show as a PDF.
    QString n = *name;
    const auto isFormatMark = [](QChar c) {
        // Below U+0600 only the soft hyphen is one: most names never reach the table look-up.
        return c.unicode() < 0x0600 ? c.unicode() == 0x00AD : c.category() == QChar::Other_Format;
    };
    if (std::any_of(n.cbegin(), n.cend(), isFormatMark))
        n.removeIf(isFormatMark);
    if (!isAcceptableName(n))
        return fallback;
    if (n.toUtf8().size() > maxNameBytes) {
        auto [stem, extension] = stemAndExtension(n);
        if (extension.toUtf8().size() > 32)
            extension.clear();
        stem = cutToBytes(stem, maxNameBytes - extension.toUtf8().size());
        n = stem + extension;
        // What is left can be "." or end in a blank.
        if (stem.trimmed().isEmpty() || !isAcceptableName(n))
            return fallback;
    }
    return n;
}

namespace {
// A link takes its name even when it leads nowhere: no new file can be made under it.
bool isTaken(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}
} // namespace

QString resolveUniqueFilePath(const QString &folder, const QString &name)
{
    const QDir dir(folder);
    if (!isTaken(dir.filePath(name)))
        return dir.filePath(name);
    const auto [stem, extension] = stemAndExtension(name);
    for (int n = 1;; ++n) {
        const QString candidate = dir.filePath(stem + u" ("_s + QString::number(n) + u")"_s + extension);
        if (!isTaken(candidate))
            return candidate;
    }
}

std::optional<QString> createUniqueFile(const QString &folder, const QString &name, const QString &owner)
{
    // Another file may take a free name between the look and the creation: the exclusive
    // creation decides, and the next number is tried.
    for (int attempt = 0; attempt < 10000; ++attempt) {
        const QString path = resolveUniqueFilePath(folder, name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            if (!owner.isEmpty())
                FileMarks::mark(path, owner);
            return path;
        }
        if (!QDir(folder).exists())
            break;
        if (!isTaken(path))
            break; // a folder that takes no file
    }
    qInfo().noquote() << u"Не удалось создать файл в папке "_s + folder;
    return std::nullopt;
}

QString cachedPathKey(const QString &fileId)
{
    return u"cached_dec_file_path_"_s + fileId;
}

namespace {

// Only a full path counts: the mapping of a downloaded file holds the service's bare name, which
// must never find a file in whatever folder the program runs in.
bool isFile(const std::optional<QString> &path)
{
    if (!path || path->isEmpty())
        return false;
    const QFileInfo info(*path);
    return info.isAbsolute() && info.isFile();
}

} // namespace

QCoro::Task<std::optional<QString>> findExisting(std::shared_ptr<LocalDbService> db,
                                                 std::optional<QString> fileId, bool ownFile)
{
    if (!fileId || fileId->isEmpty())
        co_return std::nullopt;
    // Only the sender's own attachment is remembered by its path: for a received file the entry
    // is a name from outside, and a name must never pick a file on this device.
    if (db && ownFile) {
        try {
            const std::optional<QString> mapped = co_await db->getOriginalFileNameForFileId(*fileId);
            if (isFile(mapped))
                co_return mapped;
        } catch (const std::exception &e) {
            qInfo().noquote() << u"Ошибка проверки оригинального пути из БД: "_s + failureText(e);
        }
    }
    std::optional<QString> cached;
    std::optional<qint64> complete;
    try {
        cached = Preferences::instance()->getString(cachedPathKey(*fileId));
        complete = Preferences::instance()->getInt(LocalCopies::validSizeKey(*fileId));
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
    // The chosen place of a download holds a partial or empty file until it completes.
    if (isFile(cached) && complete && *complete > 0 && QFileInfo(*cached).size() == *complete)
        co_return cached;
    co_return std::nullopt;
}

} // namespace DecryptedFiles
