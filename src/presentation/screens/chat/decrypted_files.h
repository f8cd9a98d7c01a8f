#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class LocalDbService;

// Where the decrypted copies of a conversation's files lie on this device: the media folder,
// the safe name a peer's or the service's file name becomes there, the exclusive reservation of
// a new file, and finding the copy a file id already has. Plain functions: the history, the
// media transfers and the bubbles use them alike.
namespace DecryptedFiles {

// Where the media folder is made; tests point them at folders of their own.
struct Folders
{
    std::function<QString()> downloads;
    std::function<QString()> documents;
};
Folders &folders();

// The downloads folder joined with "Zanthorvale", made with its parents; the documents folder
// (not made) when that fails.
QString mediaDirectory();
// Where a download decrypts before the whole file takes target's name: a hidden name beside it.
QString workPath(const QString &target);
// Removes the work files that downloads of killed runs left in the media folder: hidden ".part"
// files of this user's, marked as written by this client, that no live download holds. Never
// follows a link. Answers how many.
int removeStaleWorkFiles();
// A download holds its work file with this for as long as it writes it; -1 when it cannot.
int holdWorkFile(const QString &path);

// A file id names a file only when it is made of letters, digits, '-', '_' and '.', at most 128
// long, and is not "." or "..".
bool isSafeFileId(const QString &fileId);
// The name as one base name that is safe in any folder, without invisible format marks; "file_"
// and the id when it is not. Names longer than 255 bytes are cut before the extension.
QString safeBaseName(const std::optional<QString> &name, const QString &fileId);
// The first free name after the rule "stem (n).ext" for name in folder; nothing is created.
QString resolveUniqueFilePath(const QString &folder, const QString &name);
// The same, created empty and private at once, and marked as written for owner when one is
// named; none when the folder takes no file.
std::optional<QString> createUniqueFile(const QString &folder, const QString &name, const QString &owner = QString());

// The preference holding the path chosen for a file id's decrypted copy.
QString cachedPathKey(const QString &fileId);

// An existing file for the file id: for a file the user sent (ownFile), the file-name mapping's
// entry taken as a path; else the path kept under cachedPathKey when its length is the complete
// one kept for the id; none when neither exists or there is no file id. A failed database lookup
// is logged and the preference tried.
QCoro::Task<std::optional<QString>> findExisting(std::shared_ptr<LocalDbService> db,
                                                 std::optional<QString> fileId, bool ownFile);

} // namespace DecryptedFiles
