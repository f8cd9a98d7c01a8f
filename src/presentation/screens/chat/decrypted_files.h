#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

class LocalDbService;

// Where the decrypted copy of a conversation's file already lies on this device.
namespace DecryptedFiles {

// The preference holding the path chosen for a file id's decrypted copy.
QString cachedPathKey(const QString &fileId);

// An existing file for the file id: for a file the user sent (ownFile), the file-name mapping's
// entry taken as a path; else the path kept under cachedPathKey when its length is the complete
// one kept for the id; none when neither exists or there is no file id. A failed database lookup
// is logged and the preference tried.
QCoro::Task<std::optional<QString>> findExisting(std::shared_ptr<LocalDbService> db,
                                                 std::optional<QString> fileId, bool ownFile);

} // namespace DecryptedFiles
