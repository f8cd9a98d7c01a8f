#include "presentation/screens/chat/decrypted_files.h"

#include "core/failure_text.h"
#include "data/datasources/local_db_service.h"
#include "platform/preferences.h"
#include "presentation/screens/chat/local_copies.h"

#include <QDebug>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace DecryptedFiles {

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
