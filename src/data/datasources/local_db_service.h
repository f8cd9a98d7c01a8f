#pragma once

#include "data/datasources/local_db_rows.h"
#include "data/models/message_model.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <chrono>
#include <memory>
#include <optional>
#include <variant>

class LocalDbWorker;

// The local cache of conversations: "chat_app.db" in the database folder, tables "messages" and
// "file_name_mappings". The connection lives on one worker thread; every operation is queued to it,
// runs alone, and is awaited from the interface thread. SQLite and conversion failures are thrown
// as AppError. Use it from the interface thread.
class LocalDbService
{
public:
    static constexpr int schemaVersion = 9;
    static constexpr int pageSize = 40;       // newest rows without an anchor
    static constexpr int anchorHalfPage = 20; // rows on each side of an anchor

    // The process-wide instance, created on first use; its file opens at the first operation.
    static std::shared_ptr<LocalDbService> instance();

    // The folder in which databases are opened and deleted by file name. Start-up sets it.
    static void setDatabaseFolder(const QString &folder);
    static QString databaseFolder();
    // The signed-in user whose rows the file holds; none while nobody is signed in. A file left by
    // another user (one that sign-out could not delete) is replaced by a new one before any
    // statement reads it, so one account never sees another's conversations or unsent items.
    static void setOwner(std::optional<qint64> userId);
    static std::optional<qint64> owner();
    // How long a statement waits while another running copy of the client holds the file locked
    // (one writing a page of history) before it fails as busy. Applies to files opened afterwards.
    static inline constexpr std::chrono::milliseconds defaultLockWait{2000};
    static void setLockWait(std::chrono::milliseconds wait);
    static inline const QString fileName = QStringLiteral("chat_app.db");
    // What SQLite keeps beside the file: "" for the file itself, then its journal, WAL and index.
    static inline const QStringList companionSuffixes{QString(), QStringLiteral("-journal"),
                                                      QStringLiteral("-wal"), QStringLiteral("-shm")};
    // A file that is not a database, or a damaged one, is moved to its name, this mark and the
    // time, with its companions, and a new file takes its place: the cache fills again from the
    // service. One set is kept.
    static inline const QString damagedMark = QStringLiteral(".damaged-");
    // The files set aside in folder, companions included.
    static QStringList damagedFiles(const QString &folder);

    // Deletes a database file, closing the instance first when it holds that file. Throws on failure.
    static QCoro::Task<void> deleteDatabase(QString path);

    ~LocalDbService();
    LocalDbService(const LocalDbService &) = delete;
    LocalDbService &operator=(const LocalDbService &) = delete;

    // The file this instance opens.
    QString path() const;

    // Closes the connection once the statements queued before it have run, then forgets the
    // instance: the next instance() makes a new one. Operations on this one fail afterwards.
    QCoro::Task<void> closeDatabase();

    // A message as the conversation holds it, or a message map of the service.
    using SaveItem = std::variant<MessageModel, QJsonObject>;

    // Converts every item, then writes them all by INSERT OR REPLACE in one transaction. A failure
    // anywhere writes nothing. Marks of replaced rows are cleared.
    QCoro::Task<void> saveMessages(QList<SaveItem> items);
    // INSERT OR REPLACE under the server id, else the temporary id, else a fresh one.
    QCoro::Task<void> insertMessage(MessageModel message);

    // Rows of the conversation of the two users, newest first: the 40 newest without an anchor;
    // with one, up to 20 older than it and up to 20 from it on. An anchor not stored: no rows.
    QCoro::Task<QList<QVariantMap>> getMessages(qint64 contactId, qint64 myUserId,
                                                std::optional<qint64> anchorId = std::nullopt);

    // Stamps "read_at" with the local time now on the unread rows from sender to receiver.
    QCoro::Task<void> markAllAsRead(qint64 senderId, qint64 receiverId);
    QCoro::Task<void> updateReadAt(qint64 messageId, QDateTime time);
    QCoro::Task<void> updateDeliveredAt(qint64 messageId, QDateTime time);
    QCoro::Task<void> updateMessageContent(qint64 messageId, QString content,
                                           std::optional<QDateTime> editedAt);
    QCoro::Task<void> deleteMessage(qint64 messageId);
    QCoro::Task<bool> messageExists(qint64 messageId);
    // Deletes both directions of the conversation; answers the number of rows deleted.
    QCoro::Task<qint64> deleteChatHistory(qint64 contactId, qint64 myUserId);

    QCoro::Task<void> saveOriginalFileNameForFileId(QString fileId, QString originalFileName);
    QCoro::Task<std::optional<QString>> getOriginalFileNameForFileId(QString fileId);

private:
    explicit LocalDbService(QString path);
    static QCoro::Task<void> closeWorker(std::shared_ptr<LocalDbWorker> worker);

    std::shared_ptr<LocalDbWorker> m_worker;
};
