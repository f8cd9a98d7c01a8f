#pragma once

#include "platform/protected_storage.h"

#include <QString>

#include <chrono>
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

    // Starts reading the key and unsealing the file on the Secret Service's thread, so that both
    // are done while this thread is busy elsewhere (building the window). The first operation
    // takes what it found, when the file has not changed since; otherwise it opens the file as
    // usual, and reports any failure.
    // When the map holds `saveAgainWhenHolding`, it is also saved again there, as it is: a caller
    // about to spend that value (a refresh token) first writes it unchanged to learn that the
    // store can still save. The first write that changes nothing within seconds of that save,
    // with the file unchanged since, is then answered by it instead of a save of its own.
    void beginOpening(const QString &saveAgainWhenHolding = {});
    // Waits at most `limit`, without turning the event loop, for the opening begun above and
    // takes the map it read: reads then answer at once. False when the map is not in memory.
    bool finishOpening(std::chrono::milliseconds limit);

    // Runs on a worker thread once per save of this file, after the new file is written and
    // before it replaces the old one; false fails the save as an interruption would. It holds for
    // every store on the file. Tests use it; production code leaves it empty.
    void setBeforeCommit(std::function<bool()> hook);
    // Writes bytes as keyService's key entry, through the thread every keychain job runs on (the
    // library's job queue is not thread-safe), and waits for it. Tests damage the key with it.
    static bool writeKeyEntry(const QString &keyService, const QByteArray &bytes);

private:
    const QString m_filePath;
    std::shared_ptr<SealedFile> m_file;
};
