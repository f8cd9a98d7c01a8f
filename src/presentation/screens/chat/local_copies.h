#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QTemporaryFile>

#include <functional>
#include <memory>
#include <optional>

// The plain copies of a conversation's files that this device keeps beside the service's
// encrypted ones: "dec_" and the file id in the documents folder, with the copy's complete
// length kept under "valid_dec_size_" and the file id.
namespace LocalCopies {

// Where the copies and the temporary uploads go; tests point them at folders of their own.
struct Folders
{
    std::function<QString()> documents;
    std::function<QString()> temporary;
};
Folders &folders();

// A file id names a file only when it is a plain name: not empty, no separator, not "." or "..".
// The service chooses it, so anything else could reach outside the folder.
bool isPlainFileId(const QString &fileId);

QString validSizeKey(const QString &fileId);

// The copy's path for a plain file id; none (logged) for any other.
std::optional<QString> copyPath(const QString &fileId);

// Copies source to the copy of fileId on a worker thread, replacing an older copy. Answers the
// copy's path; none when the id is not plain or the copy failed (logged as failureLine and the
// error).
QCoro::Task<std::optional<QString>> copyTo(QString source, QString fileId, QString failureLine);

// A folder of this process's own in the temporary folder, made fresh with mode 0700 under a random
// name that begins with prefix, and removed when the program ends: another local user can never
// have made it first. One per prefix and temporary folder, locked while the process lives; the
// first one of a run removes what killed runs left under the prefix. Throws AppError (failureText
// and the reason) when none can be made.
QString privateFolder(const QString &prefix, const QString &failureText);

// The file an upload's encrypted copy goes to, not yet opened: "enc_" and a random name in this
// run's private upload folder, so that the sweep of a later run takes what a killed one left.
// Throws AppError as privateFolder does.
std::unique_ptr<QTemporaryFile> uploadWorkFile();

// Removes the folders under prefix in the temporary folder that this user made and no live process
// holds (a killed run's recordings and thumbnails); never follows a link. Answers how many.
int removeLeftovers(const QString &prefix);
// The same for every prefix of the program's private folders, and the work files that killed
// downloads left in the media folder, logged; start-up calls it.
int removeLeftovers();

// Keeps length as fileId's complete size when it is above 0 and the id is plain.
void rememberSize(const QString &fileId, qint64 length);

} // namespace LocalCopies
