#pragma once

#include "platform/protected_storage.h"

#include <QString>

#include <functional>
#include <memory>

class SealedFile;

// Protected storage in one sealed file: a JSON map of keys to values, encrypted and
// authenticated with AES-256-GCM under a random 32-byte key that lives in the Secret Service.
// Nothing is ever written in the clear: without the Secret Service every operation fails.
//
// The file is read once and its map kept in memory, shared by every store on the same file in
// this process; reads answer from it, at once when nothing is queued before them and the file is
// unchanged on disk. Operations run one at a time in call order. Writes and
// deletions that follow one another without a read between them are saved together, in one
// sealed atomic replacement of the file, and each of them answers once that save is on disk; a
// failed save fails all of them and the map stays as the file is. A file that someone else has
// replaced or changed (its size, modification time or inode differ from what was last read or
// written) is read again before the next operation. A file that is damaged, sealed under another
// key or whose key is gone is set aside under its name, damagedMark and the time, and a new empty
// one takes its place; deleteAll removes such copies too. A file that cannot be read at all is
// reported and left as it is. Use it from the interface thread.
class SealedFileStorage : public ProtectedStorage
{
public:
    // keyService names the Secret Service entry that holds the file's key.
    explicit SealedFileStorage(QString filePath, QString keyService = defaultKeyService());
    ~SealedFileStorage() override;

    // "protected_storage.sealed" in the application-support folder.
    static QString defaultFilePath();
    static QString defaultKeyService();
    static inline const QString damagedMark = QStringLiteral(".damaged-");

    QString filePath() const { return m_filePath; }

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;
    QCoro::Task<QMap<QString, QString>> readAll() override;
    QCoro::Task<void> deleteAll() override;

    // Runs on a worker thread once per save of this file, after the new file is written and
    // before it replaces the old one; false fails the save as an interruption would. It holds for
    // every store on the file. Tests use it; production code leaves it empty.
    void setBeforeCommit(std::function<bool()> hook);

private:
    const QString m_filePath;
    std::shared_ptr<SealedFile> m_file;
};
