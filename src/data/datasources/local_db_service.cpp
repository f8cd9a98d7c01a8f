#include "data/datasources/local_db_service.h"

#include "core/app_error.h"
#include "core/iso_time.h"
#include "data/datasources/sqlite_connection.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QStringEncoder>
#include <QThreadPool>
#include <QtConcurrent>
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <type_traits>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

QMutex s_mutex;
std::shared_ptr<LocalDbService> s_instance;
QString s_databaseFolder;
std::optional<qint64> s_owner;
std::chrono::milliseconds s_lockWait = LocalDbService::defaultLockWait;

constexpr const char *createMessages = R"(CREATE TABLE IF NOT EXISTS "messages" ()"
                                       R"("id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, )"
                                       R"("sender_id" INTEGER NOT NULL, )"
                                       R"("receiver_id" INTEGER NOT NULL, )"
                                       R"("content" TEXT NOT NULL, )"
                                       R"("timestamp" TEXT NOT NULL, )"
                                       R"("delivered_at" TEXT NULL, )"
                                       R"("read_at" TEXT NULL, )"
                                       R"("reply_to_id" INTEGER NULL, )"
                                       R"("reply_to_text" TEXT NULL, )"
                                       R"("edited_at" TEXT NULL, )"
                                       R"("message_type" TEXT NOT NULL DEFAULT 'text', )"
                                       R"("file_id" TEXT NULL, )"
                                       R"("encrypted_key" TEXT NULL, )"
                                       R"("file_name" TEXT NULL, )"
                                       R"("file_size" INTEGER NULL);)";

constexpr const char *createFileNameMappings = R"(CREATE TABLE IF NOT EXISTS "file_name_mappings" ()"
                                               R"("file_id" TEXT NOT NULL, )"
                                               R"("original_file_name" TEXT NOT NULL, )"
                                               R"(PRIMARY KEY ("file_id"));)";

// Whose rows the file holds. Outside the schema version: builds that do not know it leave it alone.
constexpr const char *createOwner = R"(CREATE TABLE IF NOT EXISTS "owner" ("user_id" INTEGER NOT NULL);)";
constexpr const char *selectOwnerTable = R"(SELECT 1 FROM "sqlite_master" )"
                                         R"(WHERE "type" = 'table' AND "name" = 'owner';)";
constexpr const char *selectOwner = R"(SELECT "user_id" FROM "owner" LIMIT 1;)";
constexpr const char *insertOwner = R"(INSERT INTO "owner" ("user_id") VALUES (?);)";
// A row of which the user is neither sender nor receiver: not this user's history.
constexpr const char *selectForeignRow = R"(SELECT 1 FROM "messages" )"
                                         R"(WHERE "sender_id" <> ?1 AND "receiver_id" <> ?1 LIMIT 1;)";

constexpr const char *createConversationIndex = R"(CREATE INDEX IF NOT EXISTS "messages_conversation" )"
                                                R"(ON "messages" ("sender_id", "receiver_id", "timestamp");)";

#define ZV_MESSAGE_COLUMNS                                                                                   \
    R"("id", "sender_id", "receiver_id", "content", "timestamp", "delivered_at", "read_at", )"              \
    R"("reply_to_id", "reply_to_text", "edited_at", "message_type", "file_id", "encrypted_key", )"         \
    R"("file_name", "file_size")"

#define ZV_CONVERSATION R"((("sender_id" = ?1 AND "receiver_id" = ?2) OR ("sender_id" = ?2 AND "receiver_id" = ?1)))"

constexpr const char *insertRow = R"(INSERT OR REPLACE INTO "messages" ()" ZV_MESSAGE_COLUMNS
                                  R"() VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);)";

// A page of the conversation: one direction and then the other, each read along the conversation
// index in time order and merged by SQLite, so a page reads only its own rows. (One query with an
// OR of both directions sorts the whole conversation first.) The second direction is left out when
// both users are the same, where the two would be the same rows. where: a condition on "timestamp".
#define ZV_PAGE(where, order)                                                                                \
    "SELECT " ZV_MESSAGE_COLUMNS R"( FROM "messages" WHERE "sender_id" = ?1 AND "receiver_id" = ?2)" where   \
    " UNION ALL SELECT " ZV_MESSAGE_COLUMNS                                                                  \
    R"( FROM "messages" WHERE "sender_id" = ?2 AND "receiver_id" = ?1 AND ?1 <> ?2)" where                   \
    R"( ORDER BY "timestamp" )" order " LIMIT ?4;"

constexpr const char *selectNewest = ZV_PAGE("", "DESC");
constexpr const char *selectOlder = ZV_PAGE(R"( AND "timestamp" < ?3)", "DESC");
constexpr const char *selectNewer = ZV_PAGE(R"( AND "timestamp" >= ?3)", "ASC");
constexpr const char *selectTimestamp = R"(SELECT "timestamp" FROM "messages" WHERE "id" = ?;)";
constexpr const char *markRead = R"(UPDATE "messages" SET "read_at" = ? )"
                                 R"(WHERE "sender_id" = ? AND "receiver_id" = ? AND "read_at" IS NULL;)";
constexpr const char *setReadAt = R"(UPDATE "messages" SET "read_at" = ? WHERE "id" = ?;)";
constexpr const char *setDeliveredAt = R"(UPDATE "messages" SET "delivered_at" = ? WHERE "id" = ?;)";
constexpr const char *setContent = R"(UPDATE "messages" SET "content" = ?, "edited_at" = ? WHERE "id" = ?;)";
constexpr const char *deleteRow = R"(DELETE FROM "messages" WHERE "id" = ?;)";
constexpr const char *selectExists = R"(SELECT 1 FROM "messages" WHERE "id" = ? LIMIT 1;)";
constexpr const char *deleteConversation = R"(DELETE FROM "messages" WHERE )" ZV_CONVERSATION ";";
constexpr const char *insertFileName = R"(INSERT OR REPLACE INTO "file_name_mappings" )"
                                       R"(("file_id", "original_file_name") VALUES (?, ?);)";
constexpr const char *selectFileName = R"(SELECT "original_file_name" FROM "file_name_mappings" )"
                                       R"(WHERE "file_id" = ?;)";

#undef ZV_MESSAGE_COLUMNS
#undef ZV_CONVERSATION
#undef ZV_PAGE

QString nowText()
{
    return IsoTime::write(QDateTime::currentDateTime());
}

std::optional<QString> timeText(const std::optional<QDateTime> &time)
{
    if (!time || !time->isValid())
        return std::nullopt;
    return IsoTime::write(*time);
}

// V is a QJsonValue or a reference into an object (which spares a copy of the value).
template <typename V> std::optional<qint64> wholeNumber(const V &v)
{
    if (!v.isDouble())
        return std::nullopt;
    // toInteger answers its default for anything that is not a whole number in range.
    const qint64 n = v.toInteger(0);
    if (n != 0 || v.toInteger(1) == 0)
        return n;
    return std::nullopt;
}

// What a value of the service map reads as: none for null.
template <typename V> std::optional<QString> textOf(const V &v)
{
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double:
        if (const std::optional<qint64> n = wholeNumber(v))
            return QString::number(*n);
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QJsonValue::Bool:
        return v.toBool() ? u"true"_s : u"false"_s;
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return std::nullopt;
}

template <typename V> std::optional<qint64> integerOf(const V &v)
{
    if (const std::optional<qint64> n = wholeNumber(v))
        return n;
    const std::optional<QString> t = textOf(v);
    bool ok = false;
    const qint64 n = t ? t->toLongLong(&ok, 10) : 0;
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

// Rows ready for the insert statement, converted first, as a whole: texts are encoded as UTF-8 (Qt's
// encoder is faster than SQLite's) into one buffer for the batch, which binding reads without a
// copy. Without an id, AUTOINCREMENT picks one. Marks are never carried in: a row is replaced whole.
class EncodedRows
{
public:
    explicit EncodedRows(qsizetype expected)
    {
        m_rows.reserve(size_t(expected));
        m_texts.resize(expected * 128);
    }

    // With the temporary id when the model has no server id and useTempId is set.
    void append(const MessageModel &m, bool useTempId)
    {
        Row r;
        r.id = m.id() ? m.id() : useTempId ? m.tempId() : std::nullopt;
        r.senderId = m.senderId();
        r.receiverId = m.receiverId();
        const QString timestamp = IsoTime::write(m.createdAt());
        if (timestamp.isNull())
            throw AppError(u"Message row: \"timestamp\" is required"_s);
        r.content = add(&Row::content, m.text());
        r.timestamp = add(&Row::timestamp, timestamp);
        r.replyToId = m.replyToId();
        r.replyToText = add(&Row::replyToText, m.replyToText());
        r.editedAt = add(&Row::editedAt, timeText(m.editedAt()));
        r.messageType = add(&Row::messageType, messageTypeName(m.messageType()));
        r.fileId = add(&Row::fileId, m.fileId());
        r.encryptedKey = add(&Row::encryptedKey, m.encryptedKey());
        r.fileName = add(&Row::fileName, m.fileName());
        r.fileSize = m.fileSize();
        m_rows.push_back(r);
    }

    // A message map of the service. now: the current local time as text, for a map without
    // "timestamp". A missing or non-numeric sender or receiver fails it.
    void append(const QJsonObject &map, const QString &now)
    {
        Row r;
        std::optional<qint64> sender, receiver;
        std::optional<Text> content, timestamp, messageType;
        // One pass over the entries: a search per key would cost twice as much on large pages.
        for (auto it = map.constBegin(), end = map.constEnd(); it != end; ++it) {
            const QString key = it.key();
            const QJsonValueConstRef v = it.value();
            if (key == "id"_L1)
                r.id = integerOf(v);
            else if (key == "sender_id"_L1)
                sender = integerOf(v);
            else if (key == "receiver_id"_L1)
                receiver = integerOf(v);
            else if (key == "content"_L1)
                content = present(add(&Row::content, textOf(v)));
            else if (key == "timestamp"_L1)
                timestamp = present(add(&Row::timestamp, textOf(v)));
            else if (key == "reply_to_id"_L1)
                r.replyToId = integerOf(v);
            else if (key == "reply_to_text"_L1)
                r.replyToText = add(&Row::replyToText, textOf(v));
            else if (key == "edited_at"_L1)
                r.editedAt = add(&Row::editedAt, textOf(v));
            else if (key == "message_type"_L1)
                messageType = present(add(&Row::messageType, textOf(v)));
            else if (key == "file_id"_L1)
                r.fileId = add(&Row::fileId, textOf(v));
            else if (key == "encrypted_key"_L1)
                r.encryptedKey = add(&Row::encryptedKey, textOf(v));
            else if (key == "file_name"_L1)
                r.fileName = add(&Row::fileName, textOf(v));
            else if (key == "file_size"_L1)
                r.fileSize = integerOf(v);
        }
        if (!sender)
            throw AppError(u"Message map: \"sender_id\" is not an integer"_s);
        if (!receiver)
            throw AppError(u"Message map: \"receiver_id\" is not an integer"_s);
        r.senderId = *sender;
        r.receiverId = *receiver;
        r.content = content ? *content : add(&Row::content, QString(u""_s));
        r.timestamp = timestamp ? *timestamp : add(&Row::timestamp, now);
        r.messageType = messageType ? *messageType : add(&Row::messageType, u"text"_s);
        m_rows.push_back(r);
    }

    void insertAll(SqliteStatement &s) const
    {
        // What each parameter holds: one that holds its value already is not bound again, as
        // consecutive rows share most of theirs (no marks, few replies and files).
        Bound bound(s, m_texts);
        for (const Row &r : m_rows) {
            bound.integer(1, r.id);
            bound.integer(2, r.senderId);
            bound.integer(3, r.receiverId);
            bound.text(4, r.content);
            bound.text(5, r.timestamp);
            bound.integer(6, std::nullopt);
            bound.integer(7, std::nullopt);
            bound.integer(8, r.replyToId);
            bound.text(9, r.replyToText);
            bound.text(10, r.editedAt);
            bound.text(11, r.messageType);
            bound.text(12, r.fileId);
            bound.text(13, r.encryptedKey);
            bound.text(14, r.fileName);
            bound.integer(15, r.fileSize);
            s.step();
            s.rewind();
        }
    }

private:
    // A slice of the buffer.
    struct Text
    {
        qsizetype at = 0;
        qsizetype size = -1; // none
        bool operator==(const Text &) const = default;
    };
    struct Row
    {
        std::optional<qint64> id;
        qint64 senderId = 0;
        qint64 receiverId = 0;
        std::optional<qint64> replyToId;
        std::optional<qint64> fileSize;
        Text content, timestamp, replyToText, editedAt, messageType, fileId, encryptedKey, fileName;
    };

    class Bound
    {
    public:
        Bound(SqliteStatement &s, const QByteArray &texts) : m_s(s), m_texts(texts) {}

        void integer(int index, std::optional<qint64> value)
        {
            Held &h = m_held[size_t(index)];
            const Held next{value ? Held::integer : Held::null, value.value_or(0), {}};
            if (h == next)
                return;
            if (value)
                m_s.bind(index, *value);
            else
                m_s.bindNull(index);
            h = next;
        }
        void text(int index, Text text)
        {
            Held &h = m_held[size_t(index)];
            const Held next{text.size < 0 ? Held::null : Held::text, 0, text.size < 0 ? Text{} : text};
            if (h == next)
                return;
            if (text.size < 0)
                m_s.bindNull(index);
            else
                m_s.bindUnowned(index, QByteArrayView(m_texts.constData() + text.at, text.size));
            h = next;
        }

    private:
        struct Held
        {
            enum Kind
            {
                unknown,
                null,
                integer,
                text
            } kind = unknown;
            qint64 value = 0;
            Text slice;
            bool operator==(const Held &) const = default;
        };
        SqliteStatement &m_s;
        const QByteArray &m_texts;
        std::array<Held, 16> m_held{};
    };

    static std::optional<Text> present(Text text)
    {
        return text.size < 0 ? std::nullopt : std::optional<Text>(text);
    }

    // The text encoded at the end of the buffer, or the same column's slice of the row before when
    // the bytes are the same (so that its parameter need not be bound again).
    Text add(Text Row::*column, const QString &text)
    {
        const qsizetype need = m_used + m_encoder.requiredSpace(text.size());
        if (need > m_texts.size())
            m_texts.resize(std::max(need, 2 * m_texts.size()));
        const qsizetype at = m_used;
        const qsizetype end = m_encoder.appendToBuffer(m_texts.data() + at, text) - m_texts.constData();
        if (!m_rows.empty()) {
            const Text before = m_rows.back().*column;
            if (before.size == end - at && std::memcmp(m_texts.constData() + before.at,
                                                       m_texts.constData() + at, size_t(before.size)) == 0)
                return before;
        }
        m_used = end;
        return {at, end - at};
    }
    Text add(Text Row::*column, const std::optional<QString> &text)
    {
        return text ? add(column, *text) : Text{};
    }

    std::vector<Row> m_rows;
    QByteArray m_texts; // the first m_used bytes hold the texts
    qsizetype m_used = 0;
    // Each text on its own, as QString::toUtf8 would encode it.
    QStringEncoder m_encoder{QStringConverter::Utf8, QStringConverter::Flag::Stateless};
};

Message readRow(const SqliteStatement &s)
{
    Message r;
    r.id = s.int64(0);
    r.senderId = s.int64(1);
    r.receiverId = s.int64(2);
    r.content = s.text(3);
    r.timestamp = s.text(4);
    r.deliveredAt = s.optionalText(5);
    r.readAt = s.optionalText(6);
    r.replyToId = s.optionalInt64(7);
    r.replyToText = s.optionalText(8);
    r.editedAt = s.optionalText(9);
    r.messageType = s.text(10);
    r.fileId = s.optionalText(11);
    r.encryptedKey = s.optionalText(12);
    r.fileName = s.optionalText(13);
    r.fileSize = s.optionalInt64(14);
    return r;
}

void appendRows(SqliteStatement &s, QList<QVariantMap> &out)
{
    while (s.step())
        out.append(readRow(s).toMap());
}

} // namespace

// Owns the connection and the one thread that ever touches it.
class LocalDbWorker
{
    // What a job hands back across threads.
    template <typename R> struct Outcome
    {
        std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, R>> value;
        std::exception_ptr error;
    };

    template <typename R>
    static QCoro::Task<R> awaitOutcome(std::shared_ptr<LocalDbWorker> worker, QFuture<Outcome<R>> future)
    {
        Outcome<R> outcome = co_await future;
        worker.reset();
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        if constexpr (!std::is_void_v<R>)
            co_return std::move(*outcome.value);
    }

public:
    explicit LocalDbWorker(QString path) : m_path(std::move(path))
    {
        m_pool.setMaxThreadCount(1);
        m_pool.setExpiryTimeout(-1); // the connection stays with one thread for its whole life
    }
    ~LocalDbWorker() { m_pool.waitForDone(); }

    const QString &path() const { return m_path; }

    // Worker thread only. Opens and migrates on first use.
    SqliteConnection &db()
    {
        if (m_closed)
            throw AppError(u"LocalDbService connection closed"_s);
        if (!m_db.isOpen())
            open();
        const std::optional<qint64> owner = LocalDbService::owner();
        if (owner && owner != m_checkedOwner) {
            claimFor(*owner);
            m_checkedOwner = owner;
        }
        return m_db;
    }

    void close()
    {
        m_db.close();
        m_closed = true;
    }

    // Queues job(worker) behind every job queued before it; the task resumes the caller with its
    // result or rethrows its failure. The task holds the worker until the job has run.
    // Not a coroutine itself: g++ 12 corrupts a by-value functor parameter of a coroutine that is
    // moved into a capture.
    template <typename F> static auto run(std::shared_ptr<LocalDbWorker> worker, F job)
    {
        using R = std::invoke_result_t<F &, LocalDbWorker &>;
        LocalDbWorker *w = worker.get();
        QFuture<Outcome<R>> future = QtConcurrent::run(&w->m_pool, [w, job = std::move(job)]() mutable {
            Outcome<R> o;
            try {
                w->recovering([&] {
                    if constexpr (std::is_void_v<R>) {
                        job(*w);
                        o.value.emplace();
                    } else {
                        o.value.emplace(job(*w));
                    }
                });
            } catch (...) {
                o.error = std::current_exception();
            }
            return o;
        });
        return awaitOutcome<R>(std::move(worker), std::move(future));
    }

private:
    // Runs attempt; when it meets a file that is not a database or is damaged, that file is set
    // aside and attempt runs once more on a new one. Any other failure (a full disk, a lock, an
    // I/O error) reaches the caller with the file untouched: those files are sound.
    template <typename G> void recovering(G &&attempt)
    {
        try {
            attempt();
            return;
        } catch (const SqliteError &e) {
            if (e.primaryCode() != SQLITE_NOTADB && e.primaryCode() != SQLITE_CORRUPT)
                throw;
            if (!setAside())
                throw;
        }
        attempt();
    }

    // Moves the file and its companions to one name that says they are damaged, replacing the
    // ones set aside before. Answers false when the file stays where it is.
    bool setAside()
    {
        m_db.close();
        const QFileInfo file(m_path);
        QDir folder = file.absoluteDir();
        for (const QString &old : LocalDbService::damagedFiles(folder.path()))
            QFile::remove(old);
        const QString aside = folder.filePath(file.fileName() + LocalDbService::damagedMark +
                                              QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss"_s));
        for (const QString &suffix : LocalDbService::companionSuffixes) {
            const QString from = m_path + suffix;
            if (!QFileInfo::exists(from))
                continue;
            if (!QFile::rename(from, aside + suffix) && !QFile::remove(from) && suffix.isEmpty())
                return false;
        }
        qInfo().noquote() << u"Локальная база данных повреждена и отложена как "_s +
                                 QFileInfo(aside).fileName() + u", создана новая"_s;
        return true;
    }

    // Makes the open file the user's own: a file marked for another user, or one from before the mark
    // that holds rows of other users, is replaced by a new one. An unmarked file holding only this
    // user's conversations (the same user's cache from an older build) is kept and marked.
    void claimFor(qint64 user)
    {
        std::optional<qint64> stored;
        bool marked = false;
        {
            auto q = m_db.prepared(selectOwnerTable);
            marked = q->step();
        }
        if (marked) {
            auto q = m_db.prepared(selectOwner);
            if (q->step())
                stored = q->int64(0);
        }
        if (stored == user)
            return;
        bool foreign = stored.has_value();
        if (!foreign) {
            auto q = m_db.prepared(selectForeignRow);
            q->bind(1, user);
            foreign = q->step();
        }
        if (foreign)
            replaceForeignFile();
        // What is left is the user's own: a file that takes no writes (a read-only folder) is
        // read unmarked, and checked again at the next start.
        try {
            m_db.exec(createOwner);
            SqliteTransaction transaction(m_db);
            m_db.exec(R"(DELETE FROM "owner";)");
            auto q = m_db.prepared(insertOwner);
            q->bind(1, user);
            q->step();
            transaction.commit();
        } catch (const SqliteError &e) {
            if (e.primaryCode() == SQLITE_NOTADB || e.primaryCode() == SQLITE_CORRUPT)
                throw;
            qInfo().noquote() << u"Владелец локальной базы данных не записан: "_s + e.message();
        }
    }

    // Deletes the file and opens a new one; when the file cannot be deleted, empties it in place
    // with its freed pages overwritten. Throws when neither can be done: reading on would show
    // another user's rows.
    void replaceForeignFile()
    {
        m_db.close();
        // Companions first: a journal left beside a new file would be played into it.
        bool removed = true;
        for (auto it = LocalDbService::companionSuffixes.crbegin();
             removed && it != LocalDbService::companionSuffixes.crend(); ++it) {
            QFile file(m_path + *it);
            removed = !file.exists() || file.remove();
        }
        open();
        if (!removed) {
            // A folder that takes no deletes takes no deleted journal either: it is emptied instead.
            m_db.exec("PRAGMA journal_mode = TRUNCATE;");
            m_db.exec("PRAGMA secure_delete = ON;");
            SqliteTransaction transaction(m_db);
            m_db.exec(R"(DELETE FROM "messages";)");
            m_db.exec(R"(DELETE FROM "file_name_mappings";)");
            transaction.commit();
            m_db.exec("PRAGMA secure_delete = OFF;");
        }
        qInfo().noquote() << u"Локальная база данных принадлежала другому пользователю, она очищена"_s;
    }

    void open()
    {
        if (m_path.isEmpty())
            throw AppError(u"The database folder is not set"_s);
        m_checkedOwner.reset();
        std::chrono::milliseconds lockWait;
        {
            QMutexLocker lock(&s_mutex);
            lockWait = s_lockWait;
        }
        m_db.open(m_path, lockWait);
        try {
            migrate();
        } catch (...) {
            m_db.close();
            throw;
        }
    }

    void migrate()
    {
        qint64 version = 0;
        {
            auto q = m_db.prepared("PRAGMA user_version;");
            if (q->step())
                version = q->int64(0);
        }
        // A newer build's file: leave its schema and version as they are.
        if (version > LocalDbService::schemaVersion)
            return;

        SqliteTransaction transaction(m_db);
        if (version < 8) {
            // Caches older than 8 are discarded rather than converted.
            if (version != 0)
                m_db.exec(R"(DROP TABLE IF EXISTS "messages";)");
            m_db.exec(createMessages);
            m_db.exec(createFileNameMappings);
        } else if (version == 8) {
            m_db.exec(createFileNameMappings);
        }
        // Written only when it changes: a file at its version opens without a write, so a file
        // whose folder takes no new files (a read-only one) is still read.
        if (version != LocalDbService::schemaVersion)
            m_db.exec("PRAGMA user_version = 9;");
        // Not part of the schema version: files of any build at version 9 get it, and builds that
        // do not know it are unaffected. Without it a page scans the whole table.
        m_db.exec(createConversationIndex);
        transaction.commit();
    }

    QString m_path;
    SqliteConnection m_db;
    bool m_closed = false;
    std::optional<qint64> m_checkedOwner; // the owner the open file was last checked against
    QThreadPool m_pool; // last: destroyed first, so no job outlives the connection
};

LocalDbService::LocalDbService(QString path) : m_worker(std::make_shared<LocalDbWorker>(std::move(path)))
{
    qInfo().noquote() << u"LocalDbService constructor called"_s;
}

LocalDbService::~LocalDbService() = default;

std::shared_ptr<LocalDbService> LocalDbService::instance()
{
    QMutexLocker lock(&s_mutex);
    if (!s_instance) {
        const QString path = s_databaseFolder.isEmpty() ? QString() : QDir(s_databaseFolder).filePath(fileName);
        s_instance.reset(new LocalDbService(path));
    }
    return s_instance;
}

void LocalDbService::setDatabaseFolder(const QString &folder)
{
    QMutexLocker lock(&s_mutex);
    s_databaseFolder = folder;
}

QString LocalDbService::databaseFolder()
{
    QMutexLocker lock(&s_mutex);
    return s_databaseFolder;
}

void LocalDbService::setOwner(std::optional<qint64> userId)
{
    QMutexLocker lock(&s_mutex);
    s_owner = userId;
}

std::optional<qint64> LocalDbService::owner()
{
    QMutexLocker lock(&s_mutex);
    return s_owner;
}

void LocalDbService::setLockWait(std::chrono::milliseconds wait)
{
    QMutexLocker lock(&s_mutex);
    s_lockWait = wait;
}

QStringList LocalDbService::damagedFiles(const QString &folder)
{
    const QDir dir(folder);
    QStringList paths;
    for (const QString &name : dir.entryList({fileName + damagedMark + u'*'}, QDir::Files | QDir::Hidden))
        paths.append(dir.filePath(name));
    return paths;
}

QString LocalDbService::path() const
{
    return m_worker->path();
}

QCoro::Task<void> LocalDbService::closeDatabase()
{
    return closeWorker(m_worker);
}

QCoro::Task<void> LocalDbService::closeWorker(std::shared_ptr<LocalDbWorker> worker)
{
    co_await LocalDbWorker::run(worker, [](LocalDbWorker &w) { w.close(); });
    {
        QMutexLocker lock(&s_mutex);
        if (s_instance && s_instance->m_worker == worker)
            s_instance.reset();
    }
    qInfo().noquote() << u"LocalDbService connection closed and instance reset."_s;
}

QCoro::Task<void> LocalDbService::deleteDatabase(QString path)
{
    std::shared_ptr<LocalDbService> current;
    {
        QMutexLocker lock(&s_mutex);
        current = s_instance;
    }
    if (current && !current->path().isEmpty() && QFileInfo(current->path()) == QFileInfo(path))
        co_await current->closeDatabase();
    QFile file(path);
    if (file.exists() && !file.remove())
        throw AppError(file.errorString());
}

QCoro::Task<void> LocalDbService::saveMessages(QList<SaveItem> items)
{
    return LocalDbWorker::run(m_worker, [items = std::move(items)](LocalDbWorker &w) {
        if (items.isEmpty())
            return;
        // Everything is converted before the transaction, so a bad item writes nothing.
        EncodedRows rows(items.size());
        const QString now = nowText();
        for (const SaveItem &item : items) {
            if (const auto *model = std::get_if<MessageModel>(&item))
                rows.append(*model, false);
            else
                rows.append(std::get<QJsonObject>(item), now);
        }
        SqliteConnection &db = w.db();
        SqliteTransaction transaction(db);
        rows.insertAll(*db.prepared(insertRow));
        transaction.commit();
    });
}

QCoro::Task<void> LocalDbService::insertMessage(MessageModel message)
{
    // Named outside the co_await: g++ 12 destroys a temporary inside one twice.
    QCoro::Task<void> inserting = LocalDbWorker::run(m_worker, [message](LocalDbWorker &w) {
        EncodedRows row(1);
        row.append(message, true);
        row.insertAll(*w.db().prepared(insertRow));
    });
    // The failure of the whole run, after a damaged file has been set aside and the insert retried.
    try {
        co_await std::move(inserting);
    } catch (const AppError &e) {
        qInfo().noquote() << u"LocalDbService.insertMessage failed: "_s + e.text();
        throw;
    }
}

QCoro::Task<QList<QVariantMap>> LocalDbService::getMessages(qint64 contactId, qint64 myUserId,
                                                            std::optional<qint64> anchorId)
{
    return LocalDbWorker::run(m_worker, [=](LocalDbWorker &w) {
        SqliteConnection &db = w.db();
        QList<QVariantMap> out;
        if (!anchorId) {
            auto q = db.prepared(selectNewest);
            q->bind(1, contactId);
            q->bind(2, myUserId);
            q->bind(4, qint64(pageSize));
            appendRows(*q, out);
            return out;
        }

        QString anchorTime;
        {
            auto q = db.prepared(selectTimestamp);
            q->bind(1, *anchorId);
            if (!q->step())
                return out;
            anchorTime = q->text(0);
        }
        const auto side = [&](const char *sql, QList<QVariantMap> &into) {
            auto q = db.prepared(sql);
            q->bind(1, contactId);
            q->bind(2, myUserId);
            q->bind(3, anchorTime);
            q->bind(4, qint64(anchorHalfPage));
            appendRows(*q, into);
        };
        side(selectOlder, out);
        QList<QVariantMap> newer;
        side(selectNewer, newer);
        std::reverse(newer.begin(), newer.end());
        out.append(std::move(newer));
        return out;
    });
}

QCoro::Task<void> LocalDbService::markAllAsRead(qint64 senderId, qint64 receiverId)
{
    return LocalDbWorker::run(m_worker, [=](LocalDbWorker &w) {
        auto q = w.db().prepared(markRead);
        q->bind(1, nowText());
        q->bind(2, senderId);
        q->bind(3, receiverId);
        q->step();
    });
}

namespace {
QCoro::Task<void> setTime(std::shared_ptr<LocalDbWorker> worker, const char *sql, qint64 messageId,
                          const QDateTime &time)
{
    return LocalDbWorker::run(std::move(worker), [=, text = IsoTime::write(time)](LocalDbWorker &w) {
        auto q = w.db().prepared(sql);
        q->bind(1, text.isNull() ? std::nullopt : std::optional<QString>(text));
        q->bind(2, messageId);
        q->step();
    });
}
} // namespace

QCoro::Task<void> LocalDbService::updateReadAt(qint64 messageId, QDateTime time)
{
    return setTime(m_worker, setReadAt, messageId, time);
}

QCoro::Task<void> LocalDbService::updateDeliveredAt(qint64 messageId, QDateTime time)
{
    return setTime(m_worker, setDeliveredAt, messageId, time);
}

QCoro::Task<void> LocalDbService::updateMessageContent(qint64 messageId, QString content,
                                                       std::optional<QDateTime> editedAt)
{
    return LocalDbWorker::run(m_worker, [=, edited = timeText(editedAt)](LocalDbWorker &w) {
        auto q = w.db().prepared(setContent);
        q->bind(1, content);
        q->bind(2, edited);
        q->bind(3, messageId);
        q->step();
    });
}

QCoro::Task<void> LocalDbService::deleteMessage(qint64 messageId)
{
    return LocalDbWorker::run(m_worker, [=](LocalDbWorker &w) {
        auto q = w.db().prepared(deleteRow);
        q->bind(1, messageId);
        q->step();
    });
}

QCoro::Task<bool> LocalDbService::messageExists(qint64 messageId)
{
    return LocalDbWorker::run(m_worker, [=](LocalDbWorker &w) {
        auto q = w.db().prepared(selectExists);
        q->bind(1, messageId);
        return q->step();
    });
}

QCoro::Task<qint64> LocalDbService::deleteChatHistory(qint64 contactId, qint64 myUserId)
{
    return LocalDbWorker::run(m_worker, [=](LocalDbWorker &w) {
        SqliteConnection &db = w.db();
        auto q = db.prepared(deleteConversation);
        q->bind(1, contactId);
        q->bind(2, myUserId);
        q->step();
        return db.changes();
    });
}

QCoro::Task<void> LocalDbService::saveOriginalFileNameForFileId(QString fileId, QString originalFileName)
{
    return LocalDbWorker::run(m_worker, [=](LocalDbWorker &w) {
        auto q = w.db().prepared(insertFileName);
        q->bind(1, fileId);
        q->bind(2, originalFileName);
        q->step();
    });
}

QCoro::Task<std::optional<QString>> LocalDbService::getOriginalFileNameForFileId(QString fileId)
{
    return LocalDbWorker::run(m_worker, [=](LocalDbWorker &w) -> std::optional<QString> {
        auto q = w.db().prepared(selectFileName);
        q->bind(1, fileId);
        if (!q->step())
            return std::nullopt;
        return q->text(0);
    });
}
