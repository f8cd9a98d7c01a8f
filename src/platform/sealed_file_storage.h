#pragma once

#include "platform/protected_storage.h"

#include <QByteArray>
#include <QString>

#include <memory>

class SerialQueue;

// Protected storage in one sealed file: a JSON map of keys to values, encrypted and
// authenticated with AES-256-GCM under a random 32-byte key that lives in the Secret Service.
// Nothing is ever written in the clear: without the Secret Service every operation fails.
//
// Operations run one at a time in call order; stores on the same file in one process share
// that order, and each operation reads the file afresh, so one store sees another's writes.
// A file that cannot be opened (damaged, or sealed under another key) is reported and left
// as it is. Use it from the interface thread.
class SealedFileStorage : public ProtectedStorage
{
public:
    // keyService names the Secret Service entry that holds the file's key.
    explicit SealedFileStorage(QString filePath, QString keyService = defaultKeyService());
    ~SealedFileStorage() override;

    // "protected_storage.sealed" in the application-support folder.
    static QString defaultFilePath();
    static QString defaultKeyService();

    QString filePath() const { return m_filePath; }

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;
    QCoro::Task<QMap<QString, QString>> readAll() override;
    QCoro::Task<void> deleteAll() override;

private:
    QCoro::Task<QByteArray> sealingKey(bool fileExists);
    QCoro::Task<QMap<QString, QString>> load();
    QCoro::Task<void> save(const QMap<QString, QString> &values);

    const QString m_filePath;
    const QString m_keyService;
    std::shared_ptr<SerialQueue> m_queue;
    QByteArray m_key;
};
