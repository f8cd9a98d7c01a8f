/*
 * Checks LocalDbService, the SQLite store of messages and original file names. It covers migration
 * at the first query, saving, updating and deleting rows, pages around an anchor, the owner mark
 * of the file, and setting damaged files aside. It also covers behaviour under locks, a full disk
 * and folders that take no new files. init gives each test an empty folder, and cleanup closes the
 * instance, resets the owner and lock wait, and clears chattr flags. Results are read back through
 * RawDb, a separate sqlite3 connection, and tasks run to completion through QCoro::waitFor. main
 * also acts as the helper process that holds a write lock for secondRunningCopyWaitsForTheLock.
 */
#include "core/app_error.h"
#include "core/iso_time.h"
#include "data/datasources/local_db_service.h"
#include "file_bytes.h"
#include "file_size_limit.h"
#include "info_lines.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <chrono>
#include <cstdio>
#include <sqlite3.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Direct access to the file, as another build of the client (or an older one) would have it.
class RawDb
{
public:
    // Opens the file, or creates it, through a connection of its own, apart from the service's. A
    // failure ends the whole run.
    explicit RawDb(const QString &path)
    {
        if (sqlite3_open(path.toUtf8().constData(), &m_db) != SQLITE_OK)
            qFatal("cannot open the test database");
    }
    ~RawDb() { sqlite3_close(m_db); }

    // A failed statement marks the current test failed through qFail but returns normally, so the
    // test goes on.
    void exec(const QString &sql)
    {
        char *error = nullptr;
        if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
            const QString text = QString::fromUtf8(error);
            sqlite3_free(error);
            QTest::qFail(qPrintable(text), __FILE__, __LINE__);
        }
    }

    // Every column as text; NULL as "<null>".
    QList<QStringList> rows(const QString &sql)
    {
        QList<QStringList> out;
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK)
            return {{u"<error> "_s + QString::fromUtf8(sqlite3_errmsg(m_db))}};
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            QStringList row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                if (sqlite3_column_type(stmt, c) == SQLITE_NULL)
                    row.append(u"<null>"_s);
                else
                    row.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, c)),
                                                 sqlite3_column_bytes(stmt, c)));
            }
            out.append(row);
        }
        sqlite3_finalize(stmt);
        return out;
    }

    // The first column of the first row, or a null QString when there is no row. An SQL NULL reads
    // as "<null>".
    QString scalar(const QString &sql)
    {
        const QList<QStringList> r = rows(sql);
        return r.isEmpty() || r.first().isEmpty() ? QString() : r.first().first();
    }

private:
    sqlite3 *m_db = nullptr;
};

// The schema as PRAGMA table_info reports it: name, type, notnull, default, pk.
const QList<QStringList> messagesColumns{
    {u"id"_s, u"INTEGER"_s, u"1"_s, u"<null>"_s, u"1"_s},
    {u"sender_id"_s, u"INTEGER"_s, u"1"_s, u"<null>"_s, u"0"_s},
    {u"receiver_id"_s, u"INTEGER"_s, u"1"_s, u"<null>"_s, u"0"_s},
    {u"content"_s, u"TEXT"_s, u"1"_s, u"<null>"_s, u"0"_s},
    {u"timestamp"_s, u"TEXT"_s, u"1"_s, u"<null>"_s, u"0"_s},
    {u"delivered_at"_s, u"TEXT"_s, u"0"_s, u"<null>"_s, u"0"_s},
    {u"read_at"_s, u"TEXT"_s, u"0"_s, u"<null>"_s, u"0"_s},
    {u"reply_to_id"_s, u"INTEGER"_s, u"0"_s, u"<null>"_s, u"0"_s},
    {u"reply_to_text"_s, u"TEXT"_s, u"0"_s, u"<null>"_s, u"0"_s},
    {u"edited_at"_s, u"TEXT"_s, u"0"_s, u"<null>"_s, u"0"_s},
    {u"message_type"_s, u"TEXT"_s, u"1"_s, u"'text'"_s, u"0"_s},
    {u"file_id"_s, u"TEXT"_s, u"0"_s, u"<null>"_s, u"0"_s},
    {u"encrypted_key"_s, u"TEXT"_s, u"0"_s, u"<null>"_s, u"0"_s},
    {u"file_name"_s, u"TEXT"_s, u"0"_s, u"<null>"_s, u"0"_s},
    {u"file_size"_s, u"INTEGER"_s, u"0"_s, u"<null>"_s, u"0"_s},
};
const QList<QStringList> fileNameColumns{
    {u"file_id"_s, u"TEXT"_s, u"1"_s, u"<null>"_s, u"1"_s},
    {u"original_file_name"_s, u"TEXT"_s, u"1"_s, u"<null>"_s, u"0"_s},
};

// The messages table as version 8 wrote it; its columns are the same as those in messagesColumns.
const QString version8Messages =
    uR"(CREATE TABLE "messages" ("id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "sender_id" INTEGER NOT NULL, )"
    uR"("receiver_id" INTEGER NOT NULL, "content" TEXT NOT NULL, "timestamp" TEXT NOT NULL, "delivered_at" TEXT NULL, )"
    uR"("read_at" TEXT NULL, "reply_to_id" INTEGER NULL, "reply_to_text" TEXT NULL, "edited_at" TEXT NULL, )"
    uR"("message_type" TEXT NOT NULL DEFAULT 'text', "file_id" TEXT NULL, "encrypted_key" TEXT NULL, )"
    uR"("file_name" TEXT NULL, "file_size" INTEGER NULL);)"_s;

// dflt_value is coalesced so that a missing default reads "<null>", as in the tables above. table
// is spliced into the SQL, so it must be a plain name.
QList<QStringList> tableInfo(RawDb &raw, const QString &table)
{
    return raw.rows(u"SELECT name, type, \"notnull\", coalesce(dflt_value, '<null>'), pk FROM pragma_table_info('"_s +
                    table + u"')"_s);
}

// Awaits a task that is expected to fail and answers its message; a null text when it succeeded.
template <typename T> QCoro::Task<QString> failureOf(QCoro::Task<T> task)
{
    try {
        co_await task;
    } catch (const AppError &e) {
        co_return e.message();
    }
    co_return QString();
}

template <typename T> QString failure(QCoro::Task<T> task)
{
    return QCoro::waitFor(failureOf(std::move(task)));
}

// A message in the shape the service sends, with snake_case keys; content defaults to "c".
QJsonObject serviceMap(qint64 id, qint64 sender, qint64 receiver, const QString &timestamp,
                       const QString &content = u"c"_s)
{
    return QJsonObject{{u"id"_s, id},
                       {u"sender_id"_s, sender},
                       {u"receiver_id"_s, receiver},
                       {u"content"_s, content},
                       {u"timestamp"_s, timestamp}};
}

// UTC minutes after 2024-01-01T00:00, so minute(3, 30) is 00:03:30. The result is what
// IsoTime::write makes of a UTC time, the form that expected rows compare against.
QString minute(int n, int seconds = 0)
{
    return IsoTime::write(QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC).addSecs(n * 60 + seconds));
}

// A model sent by me (1) to contact (2). Its fixed UTC time is stored as 2024-03-05T10:20:30.400Z.
MessageModel outgoing(std::optional<qint64> id, std::optional<qint64> tempId, const QString &text)
{
    MessageModel::Fields f;
    f.id = id;
    f.tempId = tempId;
    f.senderId = 1;
    f.receiverId = 2;
    f.text = text;
    f.createdAt = QDateTime(QDate(2024, 3, 5), QTime(10, 20, 30, 400), Qt::UTC);
    f.isMe = true;
    return MessageModel(f);
}

// The ids of the rows in the order returned.
QList<qint64> idsOf(const QList<QVariantMap> &rows)
{
    QList<qint64> ids;
    for (const QVariantMap &r : rows)
        ids.append(r.value(u"id"_s).toLongLong());
    return ids;
}

// Inclusive, in either direction.
QList<qint64> span(qint64 from, qint64 to)
{
    QList<qint64> out;
    for (qint64 i = from; from <= to ? i <= to : i >= to; i += from <= to ? 1 : -1)
        out.append(i);
    return out;
}

constexpr qint64 me = 1;
constexpr qint64 contact = 2;

// Rows of a larger file kept in memory, and the pages the conversation's rules give for them.
struct PageOracle
{
    struct Row
    {
        qint64 id, sender, receiver;
        QString timestamp;
    };
    QList<Row> rows;

    // The pair's rows in either direction. When c equals m, these are the notes to self.
    QList<Row> conversation(qint64 c, qint64 m) const
    {
        QList<Row> out;
        for (const Row &r : rows) {
            if ((r.sender == c && r.receiver == m) || (r.sender == m && r.receiver == c))
                out.append(r);
        }
        return out;
    }

    static QList<qint64> idsOf(const QList<Row> &rows, qsizetype limit)
    {
        QList<qint64> ids;
        for (qsizetype i = 0; i < rows.size() && i < limit; ++i)
            ids.append(rows[i].id);
        return ids;
    }

    // Without an anchor, the page is the pageSize newest rows. Otherwise the anchor is looked up
    // among all rows, not only this pair's, so only its time counts. An unknown id gives an empty
    // page.
    QList<qint64> page(qint64 c, qint64 m, std::optional<qint64> anchor) const
    {
        QList<Row> rows = conversation(c, m);
        const auto newestFirst = [](const Row &a, const Row &b) { return a.timestamp > b.timestamp; };
        std::sort(rows.begin(), rows.end(), newestFirst);
        if (!anchor)
            return idsOf(rows, LocalDbService::pageSize);
        const auto at =
            std::find_if(this->rows.begin(), this->rows.end(), [&](const Row &r) { return r.id == *anchor; });
        if (at == this->rows.end())
            return {};
        // Rows strictly earlier than the anchor are older. All the rest, including rows at the
        // anchor's own time, are newer.
        QList<Row> older, newer;
        for (const Row &r : rows)
            (r.timestamp < at->timestamp ? older : newer).append(r);
        std::reverse(newer.begin(), newer.end()); // oldest first
        // The page is the anchorHalfPage newest of the older rows, then the anchorHalfPage newer
        // rows nearest the anchor, and each block runs newest first. With halves of 20 and anchor
        // 50 among rows 1..100 a minute apart, that gives 49..30 and then 69..50.
        QList<qint64> out = idsOf(older, LocalDbService::anchorHalfPage);
        QList<qint64> newerIds = idsOf(newer, LocalDbService::anchorHalfPage);
        std::reverse(newerIds.begin(), newerIds.end());
        return out + newerIds;
    }
};

} // namespace

class TstLocalDb : public QObject
{
    Q_OBJECT
private:
    // Made anew by init, so every test starts in an empty folder.
    std::unique_ptr<QTemporaryDir> m_dir;

    QString dbPath() const { return m_dir->filePath(u"chat_app.db"_s); }
    // The current shared instance. After closeDatabase it hands out a new one, as
    // closingForgetsTheInstance checks.
    static std::shared_ptr<LocalDbService> db() { return LocalDbService::instance(); }

    template <typename T> static T wait(QCoro::Task<T> task) { return QCoro::waitFor(std::move(task)); }
    static void save(QList<LocalDbService::SaveItem> items) { wait(db()->saveMessages(std::move(items))); }

    // A fresh connection for each call, so it sees only committed rows; the columns come in table
    // order.
    QList<QStringList> allRows()
    {
        RawDb raw(dbPath());
        return raw.rows(u"SELECT * FROM messages ORDER BY id"_s);
    }

    // Conversation 1<->2 of 100 rows (ids 1..100, a minute apart, both directions), interleaved with
    // conversations 2<->3 and 1<->4 (ids 1001.., 2001..).
    void seedConversation()
    {
        QList<LocalDbService::SaveItem> items;
        for (int i = 1; i <= 100; ++i) {
            // Odd i comes from contact and even i from me. The rows of the other two chats sit 30
            // s after row i, between rows i and i+1 in time.
            items.append(i % 2 ? serviceMap(i, contact, me, minute(i)) : serviceMap(i, me, contact, minute(i)));
            items.append(serviceMap(1000 + i, contact, 3, minute(i, 30)));
            items.append(serviceMap(2000 + i, 4, me, minute(i, 30)));
        }
        save(items);
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // Must come before the test's first db() call, which takes its path from here.
        LocalDbService::setDatabaseFolder(m_dir->path());
    }

    void cleanup()
    {
        // Closing drops the instance, so the next test's first db() opens the file in its own new
        // folder.
        wait(db()->closeDatabase());
        LocalDbService::setOwner(std::nullopt);
        LocalDbService::setLockWait(LocalDbService::defaultLockWait);
        // Lifts the chattr flags that tests set; with a flag still on, the folder could not be
        // deleted. Exit codes are ignored, since the flag may not be set or chattr may not be
        // installed.
        QProcess::execute(u"chattr"_s, {u"-a"_s, m_dir->path()});
        QProcess::execute(u"chattr"_s, {u"-i"_s, m_dir->path()});
        m_dir.reset();
    }

    void openingMigrates_data()
    {
        QTest::addColumn<int>("version"); // -1: no file
        QTest::addColumn<int>("rowsKept");
        QTest::newRow("new file") << -1 << 0;
        QTest::newRow("version 7 loses its messages") << 7 << 0;
        QTest::newRow("version 8 keeps its messages") << 8 << 1;
        QTest::newRow("version 9 as it is") << 9 << 1;
    }
    void openingMigrates()
    {
        QFETCH(int, version);
        QFETCH(int, rowsKept);
        if (version >= 0) {
            RawDb raw(dbPath());
            // A version 7 table has none of the columns after timestamp.
            if (version == 7)
                raw.exec(u"CREATE TABLE messages (id INTEGER PRIMARY KEY, sender_id INTEGER, receiver_id INTEGER, "
                         u"content TEXT, timestamp TEXT)"_s);
            else
                raw.exec(version8Messages);
            // Version 9 also has the file-name table.
            if (version == 9)
                raw.exec(u"CREATE TABLE \"file_name_mappings\" (\"file_id\" TEXT NOT NULL, \"original_file_name\" "
                         u"TEXT NOT NULL, PRIMARY KEY (\"file_id\"))"_s);
            // Row 7 is the row that a kept table shows again.
            raw.exec(u"INSERT INTO messages (id, sender_id, receiver_id, content, timestamp) "
                     u"VALUES (7, 2, 1, 'old', '2023-01-01T00:00:00.000')"_s);
            // user_version is where the schema version is kept.
            raw.exec(u"PRAGMA user_version = "_s + QString::number(version));
        }

        // The instance alone opens nothing; the first query does.
        const auto service = db();
        QCOMPARE(service->path(), dbPath());
        // Asking for the instance made no file; only the query below creates or opens one.
        QCOMPARE(QFile::exists(dbPath()), version >= 0);
        // The first query opens the file and migrates it. Row 7 stays for versions 8 and 9 and is
        // gone for version 7.
        QCOMPARE(wait(service->messageExists(7)), rowsKept == 1);

        RawDb raw(dbPath());
        // Every case ends at version 9, with the same columns in both tables.
        QCOMPARE(raw.scalar(u"PRAGMA user_version"_s), u"9"_s);
        QCOMPARE(raw.scalar(u"SELECT count(*) FROM messages"_s).toInt(), rowsKept);
        QCOMPARE(tableInfo(raw, u"messages"_s), messagesColumns);
        QCOMPARE(tableInfo(raw, u"file_name_mappings"_s), fileNameColumns);
        // Pages read through the conversation index rather than scanning the table.
        QCOMPARE(raw.rows(u"SELECT name FROM pragma_index_info('messages_conversation')"_s),
                 QList<QStringList>({{u"sender_id"_s}, {u"receiver_id"_s}, {u"timestamp"_s}}));
    }

    void savingAgainReplacesTheWholeRow()
    {
        // The delivered and read times are set after this first save.
        save({serviceMap(5, contact, me, minute(1), u"first"_s)});
        wait(db()->updateDeliveredAt(5, QDateTime::currentDateTimeUtc()));
        wait(db()->updateReadAt(5, QDateTime::currentDateTimeUtc()));
        RawDb raw(dbPath());
        QCOMPARE(raw.rows(u"SELECT delivered_at IS NULL, read_at IS NULL FROM messages"_s),
                 QList<QStringList>({{u"0"_s, u"0"_s}}));

        // Saving id 5 again clears both times: the row is replaced, not merged.
        save({serviceMap(5, contact, me, minute(1), u"second"_s)});
        QCOMPARE(raw.rows(u"SELECT id, content, delivered_at, read_at FROM messages"_s),
                 QList<QStringList>({{u"5"_s, u"second"_s, u"<null>"_s, u"<null>"_s}}));
    }

    void temporaryIdThenServerId()
    {
        const qint64 tempId = 1'709'634'030'400;
        wait(db()->insertMessage(outgoing(std::nullopt, tempId, u"hi"_s)));
        QVERIFY(wait(db()->messageExists(tempId)));

        // The confirmed copy is a second row; saveMessages never falls back to the temporary id.
        save({outgoing(77, tempId, u"hi"_s), outgoing(std::nullopt, tempId, u"fresh id"_s)});
        RawDb raw(dbPath());
        QCOMPARE(raw.rows(u"SELECT id, content FROM messages ORDER BY id"_s),
                 QList<QStringList>({{u"77"_s, u"hi"_s},
                                     {QString::number(tempId), u"hi"_s},
                                     {QString::number(tempId + 1), u"fresh id"_s}}));
    }

    void modelRowsCarryEveryField()
    {
        // Starts from outgoing's fields and fills in every optional field.
        MessageModel::Fields f = outgoing(9, 123, u"text"_s).fields();
        f.replyToId = 3;
        f.replyToText = u"quoted"_s;
        // editedAt is a local time, so it is stored without the Z that the UTC createdAt gets.
        f.editedAt = QDateTime(QDate(2024, 3, 6), QTime(8, 0), Qt::LocalTime);
        f.messageType = MessageType::videoNote;
        f.fileId = u"f1"_s;
        f.encryptedKey = u"k1"_s;
        f.fileName = u"clip.mp4"_s;
        // The size is above 2^32, so it has to survive as a 64-bit integer.
        f.fileSize = 5'000'000'000;
        f.status = MessageStatus::read; // not stored
        wait(db()->insertMessage(MessageModel(f)));

        // Rows come back with camelCase keys. deliveredAt and readAt were never set and come back
        // as invalid QVariants.
        const QList<QVariantMap> rows = wait(db()->getMessages(contact, me));
        QCOMPARE(rows.size(), 1);
        const QVariantMap expected{
            {u"id"_s, qint64(9)},
            {u"senderId"_s, qint64(1)},
            {u"receiverId"_s, qint64(2)},
            {u"content"_s, u"text"_s},
            {u"timestamp"_s, u"2024-03-05T10:20:30.400Z"_s},
            {u"deliveredAt"_s, QVariant()},
            {u"readAt"_s, QVariant()},
            {u"replyToId"_s, qint64(3)},
            {u"replyToText"_s, u"quoted"_s},
            {u"editedAt"_s, u"2024-03-06T08:00:00.000"_s},
            {u"messageType"_s, u"videoNote"_s},
            {u"fileId"_s, u"f1"_s},
            {u"encryptedKey"_s, u"k1"_s},
            {u"fileName"_s, u"clip.mp4"_s},
            {u"fileSize"_s, qint64(5'000'000'000)},
        };
        // The whole map is compared, so a key that is missing or extra fails the test too.
        QCOMPARE(rows.first(), expected);
    }

    // Rows of one save that share some values and not others, the shared ones in changing places:
    // each row is stored with exactly its own.
    void aSaveKeepsEveryRowsOwnValues()
    {
        const auto full = [](qint64 id, const QString &text) {
            return QJsonObject{{u"id"_s, id},
                               {u"sender_id"_s, 2},
                               {u"receiver_id"_s, 1},
                               {u"content"_s, text},
                               {u"timestamp"_s, minute(int(id))},
                               {u"reply_to_id"_s, 7},
                               {u"reply_to_text"_s, text},
                               {u"edited_at"_s, minute(1)},
                               {u"message_type"_s, u"image"_s},
                               {u"file_id"_s, u"f"_s},
                               {u"encrypted_key"_s, u"k"_s},
                               {u"file_name"_s, u"a.png"_s},
                               {u"file_size"_s, 10}};
        };
        // The rows share values in shifting places. Rows 2 and 5 both have minute(2), rows 1, 2, 3
        // and 6 all say "same", and rows 4 and 5 are empty.
        const QList<LocalDbService::SaveItem> items{
            full(1, u"same"_s),
            serviceMap(2, 2, 1, minute(2), u"same"_s),
            full(3, u"same"_s),
            full(4, u""_s),
            serviceMap(5, 1, 2, minute(2), u""_s),
            outgoing(6, std::nullopt, u"same"_s),
            serviceMap(7, 1, 2, minute(7), u"другое"_s),
        };
        save(items);
        const QString n = u"<null>"_s;
        const auto fullRow = [&](const QString &id, const QString &text, const QString &time) {
            return QStringList{id,   u"2"_s,    u"1"_s,     text,   time,   n,          n,      u"7"_s,
                               text, minute(1), u"image"_s, u"f"_s, u"k"_s, u"a.png"_s, u"10"_s};
        };
        const auto bareRow = [&](const QString &id, const QString &sender, const QString &receiver,
                                 const QString &text, const QString &time) {
            // A bare row has NULL in every optional column and the default 'text' type.
            return QStringList{id, sender, receiver, text, time, n, n, n, n, n, u"text"_s, n, n, n, n};
        };
        const QList<QStringList> expected{
            fullRow(u"1"_s, u"same"_s, minute(1)),
            bareRow(u"2"_s, u"2"_s, u"1"_s, u"same"_s, minute(2)),
            fullRow(u"3"_s, u"same"_s, minute(3)),
            fullRow(u"4"_s, u""_s, minute(4)),
            bareRow(u"5"_s, u"1"_s, u"2"_s, u""_s, minute(2)),
            bareRow(u"6"_s, u"1"_s, u"2"_s, u"same"_s, u"2024-03-05T10:20:30.400Z"_s),
            bareRow(u"7"_s, u"1"_s, u"2"_s, u"другое"_s, minute(7)),
        };
        QCOMPARE(allRows(), expected);
    }

    void serviceMapsAreReadLeniently()
    {
        // Numbers given as strings are read as numbers, and a reply_to_id that is no number is
        // stored as NULL. A missing content becomes an empty string, message_type is kept as
        // written, and a null edited_at becomes NULL.
        save({QJsonObject{{u"id"_s, u"12"_s},
                          {u"sender_id"_s, u"2"_s},
                          {u"receiver_id"_s, 1},
                          {u"timestamp"_s, u"2024-01-01T00:00:00"_s},
                          {u"reply_to_id"_s, u"not a number"_s},
                          {u"file_size"_s, u"2048"_s},
                          {u"message_type"_s, u"voice_note"_s},
                          {u"edited_at"_s, QJsonValue::Null}},
              QJsonObject{{u"id"_s, u"x"_s}, {u"sender_id"_s, 1}, {u"receiver_id"_s, 2}}});
        RawDb raw(dbPath());
        const QList<QStringList> rows = raw.rows(u"SELECT * FROM messages ORDER BY id"_s);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0], QStringList({u"12"_s, u"2"_s, u"1"_s, u""_s, u"2024-01-01T00:00:00"_s, u"<null>"_s,
                                       u"<null>"_s, u"<null>"_s, u"<null>"_s, u"<null>"_s, u"voice_note"_s,
                                       u"<null>"_s, u"<null>"_s, u"<null>"_s, u"2048"_s}));
        // No usable id: the next AUTOINCREMENT value; no timestamp: the local time now.
        QCOMPARE(rows[1][0], u"13"_s);
        // With no message_type, the default type is stored.
        QCOMPARE(rows[1][10], u"text"_s);
        const std::optional<QDateTime> stamped = IsoTime::parse(rows[1][4]);
        // A stamp in local time carries no Z.
        QVERIFY(stamped && !rows[1][4].endsWith(u'Z'));
        QVERIFY(qAbs(stamped->secsTo(QDateTime::currentDateTime())) < 60);
    }

    void getMessages_data()
    {
        QTest::addColumn<std::optional<qint64>>("anchor");
        QTest::addColumn<QList<qint64>>("expected");
        // Of the 100 rows, the 40 newest run from 100 down to 61.
        QTest::newRow("no anchor: the 40 newest") << std::optional<qint64>() << span(100, 61);
        QTest::newRow("anchor not stored") << std::optional<qint64>(9999) << QList<qint64>();
        // Nothing is older than row 1, so the page is only the newer half, 1..20, shown newest
        // first.
        QTest::newRow("anchor is the oldest") << std::optional<qint64>(1) << span(20, 1);
        // Nothing is newer than row 100, so the page is the older half 99..80 and then 100 alone.
        QTest::newRow("anchor is the newest") << std::optional<qint64>(100) << span(99, 80) + QList<qint64>{100};
        QTest::newRow("anchor in the middle") << std::optional<qint64>(50) << span(49, 30) + span(69, 50);
        // Only its time counts: 1050 lies between rows 50 and 51.
        QTest::newRow("anchor from a third user's chat")
            << std::optional<qint64>(1050) << span(50, 31) + span(70, 51);
    }
    void getMessages()
    {
        QFETCH(std::optional<qint64>, anchor);
        QFETCH(QList<qint64>, expected);
        seedConversation();
        // The 200 rows of the other chats are interleaved in time and must not appear on any page.
        QCOMPARE(idsOf(wait(db()->getMessages(contact, me, anchor))), expected);
        // The same page from the other side of the conversation.
        QCOMPARE(idsOf(wait(db()->getMessages(me, contact, anchor))), expected);
    }

    void pagesOfLargeFiles_data()
    {
        QTest::addColumn<int>("rowCount");
        QTest::newRow("1,000 rows") << 1'000;
        QTest::newRow("100,000 rows") << 100'000;
    }

    // 40 conversations of the user, chats between contacts, and notes to self, in times that are
    // all different but follow neither the ids nor the conversations.
    void pagesOfLargeFiles()
    {
        QFETCH(int, rowCount);
        PageOracle oracle;
        QList<LocalDbService::SaveItem> items;
        const QDateTime base(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
        for (int i = 1; i <= rowCount; ++i) {
            // other runs through 2..41, since (i * 7) % 40 lies in 0..39.
            const qint64 other = 2 + (i * 7) % 40;
            qint64 sender = me, receiver = other;
            // Chosen by i % 5: 0 is incoming to me, 1 is between two contacts, 2 is a note to
            // myself, and 3 and 4 are outgoing to other.
            switch (i % 5) {
            case 0:
                std::swap(sender, receiver);
                break;
            case 1:
                sender = 2 + (i * 13) % 40; // between two contacts
                break;
            case 2:
                receiver = me; // a note to self
                break;
            default:
                break;
            }
            // A bijection of 1..rowCount onto itself scatters the times.
            const qint64 second = (qint64(i) * 7919) % rowCount;
            const QString timestamp = IsoTime::write(base.addSecs(second));
            oracle.rows.append({i, sender, receiver, timestamp});
            items.append(serviceMap(i, sender, receiver, timestamp));
        }
        save(items);

        // 2, 17 and 41 are contacts, me gives the notes to self, and 99 has no rows at all.
        for (const qint64 c : {qint64(2), qint64(17), qint64(41), me, qint64(99)}) {
            // The anchors are none, an id not stored (rowCount + 1), the first id, and a middle id
            // that may belong to another conversation.
            QList<std::optional<qint64>> anchors{std::nullopt, qint64(rowCount + 1), qint64(1),
                                                 qint64(rowCount / 2)};
            QList<PageOracle::Row> conversation = oracle.conversation(c, me);
            std::sort(conversation.begin(), conversation.end(),
                      [](const auto &a, const auto &b) { return a.timestamp < b.timestamp; });
            if (!conversation.isEmpty()) {
                // Both ends and the middle of the conversation itself.
                anchors << conversation.first().id << conversation.last().id
                        << conversation[conversation.size() / 2].id;
            }
            for (const std::optional<qint64> &anchor : anchors) {
                const QList<qint64> expected = oracle.page(c, me, anchor);
                const QByteArray where = "contact " + QByteArray::number(c) + " anchor " +
                                         (anchor ? QByteArray::number(*anchor) : QByteArray("none"));
                // Both sides of the conversation must give the oracle's page; where names the case
                // that failed.
                QVERIFY2(idsOf(wait(db()->getMessages(c, me, anchor))) == expected, where.constData());
                QVERIFY2(idsOf(wait(db()->getMessages(me, c, anchor))) == expected, where.constData());
            }
        }
    }

    void markAllAsReadTouchesOnlyUnreadIncoming()
    {
        save({serviceMap(1, contact, me, minute(1)), serviceMap(2, contact, me, minute(2)),
              serviceMap(3, me, contact, minute(3)), serviceMap(4, contact, 3, minute(4))});
        const QString earlier = u"2020-01-01T00:00:00.000"_s;
        // Row 2 was already read, at an earlier time.
        wait(db()->updateReadAt(2, IsoTime::parse(earlier).value()));

        // Row 1 gets a time close to now, and row 2 keeps its own. Row 3, sent by me, and row 4,
        // from another chat, stay NULL.
        wait(db()->markAllAsRead(contact, me));
        RawDb raw(dbPath());
        const QList<QStringList> rows = raw.rows(u"SELECT id, read_at FROM messages ORDER BY id"_s);
        const std::optional<QDateTime> stamped = IsoTime::parse(rows[0][1]);
        QVERIFY(stamped && qAbs(stamped->secsTo(QDateTime::currentDateTime())) < 60);
        QCOMPARE(rows[1][1], earlier);
        QCOMPARE(rows[2][1], u"<null>"_s);
        QCOMPARE(rows[3][1], u"<null>"_s);
    }

    void updatesAndDeletesById()
    {
        save({serviceMap(1, contact, me, minute(1), u"old"_s)});
        const QDateTime delivered(QDate(2024, 2, 2), QTime(3, 4, 5, 6), Qt::UTC);
        wait(db()->updateDeliveredAt(1, delivered));
        // An edit time sets edited_at. Here it equals the delivery time, and both read back in the
        // Z form with milliseconds.
        wait(db()->updateMessageContent(1, u"new"_s, delivered));
        RawDb raw(dbPath());
        QCOMPARE(raw.rows(u"SELECT content, delivered_at, edited_at FROM messages"_s),
                 QList<QStringList>({{u"new"_s, u"2024-02-02T03:04:05.006Z"_s, u"2024-02-02T03:04:05.006Z"_s}}));
        // Without an edit time, edited_at is cleared.
        wait(db()->updateMessageContent(1, u"newer"_s, std::nullopt));
        QCOMPARE(raw.rows(u"SELECT content, edited_at FROM messages"_s),
                 QList<QStringList>({{u"newer"_s, u"<null>"_s}}));

        // Ids that are not stored change nothing and do not fail.
        wait(db()->updateReadAt(99, delivered));
        wait(db()->deleteMessage(99));
        QCOMPARE(raw.scalar(u"SELECT count(*) FROM messages"_s), u"1"_s);
        wait(db()->deleteMessage(1));
        QVERIFY(!wait(db()->messageExists(1)));
    }

    void deleteChatHistoryTakesBothDirections()
    {
        // An empty store deletes nothing and answers 0.
        QCOMPARE(wait(db()->deleteChatHistory(contact, me)), qint64(0));
        seedConversation();
        // The 100 rows of 1<->2 go in both directions, and the 200 rows of the other two chats
        // stay.
        QCOMPARE(wait(db()->deleteChatHistory(contact, me)), qint64(100));
        QVERIFY(wait(db()->getMessages(me, contact)).isEmpty());
        RawDb raw(dbPath());
        QCOMPARE(raw.scalar(u"SELECT count(*) FROM messages"_s), u"200"_s);
        // The pair in reverse order finds nothing left.
        QCOMPARE(wait(db()->deleteChatHistory(me, contact)), qint64(0));
    }

    void fileNameTable()
    {
        QCOMPARE(wait(db()->getOriginalFileNameForFileId(u"f1"_s)), std::nullopt);
        wait(db()->saveOriginalFileNameForFileId(u"f1"_s, u"/home/u/a.png"_s));
        // A second name for f1 replaces the first, since file_id is the key.
        wait(db()->saveOriginalFileNameForFileId(u"f1"_s, u"b.png"_s));
        wait(db()->saveOriginalFileNameForFileId(u"f2"_s, u"c.png"_s));
        QCOMPARE(wait(db()->getOriginalFileNameForFileId(u"f1"_s)), std::optional<QString>(u"b.png"_s));
        RawDb raw(dbPath());
        QCOMPARE(raw.scalar(u"SELECT count(*) FROM file_name_mappings"_s), u"2"_s);
    }

    void failedSaveLeavesTableUnchanged_data()
    {
        QTest::addColumn<QList<LocalDbService::SaveItem>>("items");
        const QJsonObject good = serviceMap(50, contact, me, minute(50), u"new"_s);
        QJsonObject noSender = serviceMap(51, contact, me, minute(51));
        noSender.remove(u"sender_id"_s);
        QJsonObject badReceiver = serviceMap(52, contact, me, minute(52));
        badReceiver.insert(u"receiver_id"_s, u"two"_s);
        // A model whose createdAt is invalid.
        MessageModel::Fields noTime = outgoing(53, std::nullopt, u"x"_s).fields();
        noTime.createdAt = QDateTime();

        QTest::newRow("sender_id missing") << QList<LocalDbService::SaveItem>{good, noSender};
        QTest::newRow("receiver_id not a number") << QList<LocalDbService::SaveItem>{good, badReceiver};
        QTest::newRow("model without a time") << QList<LocalDbService::SaveItem>{good, MessageModel(noTime)};
        // Fails inside the transaction, after the first row went in.
        QTest::newRow("SQL failure mid-batch")
            << QList<LocalDbService::SaveItem>{good, serviceMap(54, contact, me, minute(54), u"boom"_s)};
    }
    void failedSaveLeavesTableUnchanged()
    {
        QFETCH(QList<LocalDbService::SaveItem>, items);
        // Row 50 starts as 'old' and read. The good item would replace it with 'new' and clear
        // read_at, so an unchanged snapshot shows that the first row of the batch was undone as
        // well.
        save({serviceMap(50, contact, me, minute(50), u"old"_s), serviceMap(60, me, contact, minute(60))});
        wait(db()->updateReadAt(50, QDateTime::currentDateTime()));
        {
            RawDb raw(dbPath());
            // Made through a separate connection, which closes at the brace before the save.
            raw.exec(u"CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.content = 'boom' "
                     u"BEGIN SELECT RAISE(ABORT, 'refused'); END"_s);
        }
        const QList<QStringList> before = allRows();

        // The failure must reach the caller as an AppError.
        QVERIFY(!failure(db()->saveMessages(items)).isNull());
        QCOMPARE(allRows(), before);
        // The connection is still usable afterwards.
        save({serviceMap(61, me, contact, minute(61))});
        QVERIFY(wait(db()->messageExists(61)));
    }

    void insertMessageReportsAndRethrows()
    {
        MessageModel::Fields f = outgoing(5, std::nullopt, u"secret text"_s).fields();
        f.createdAt = QDateTime();
        // The failure must be logged as an info line with this prefix, or ignoreMessage fails the
        // test; the error still reaches the caller.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^LocalDbService.insertMessage failed: Exception: "_s));
        QVERIFY(!failure(db()->insertMessage(MessageModel(f))).isNull());
        QVERIFY(!wait(db()->messageExists(5)));
    }

    void valuesAreStoredVerbatim_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("quotes") << uR"(it's "quoted" ''')"_s;
        QTest::newRow("SQL") << u"x'); DROP TABLE messages; --"_s;
        QTest::newRow("placeholders") << u"?1 ? :name @v $w"_s;
        QTest::newRow("Cyrillic and emoji") << u"Привет 👋"_s;
        // Three UTF-16 units: a, NUL and b.
        QTest::newRow("embedded NUL") << QString::fromUtf16(u"a\0b", 3);
        // A null QString.
        QTest::newRow("empty") << QString();
    }
    void valuesAreStoredVerbatim()
    {
        QFETCH(QString, value);
        save({QJsonObject{{u"id"_s, 1},
                          {u"sender_id"_s, contact},
                          {u"receiver_id"_s, me},
                          {u"content"_s, value},
                          {u"timestamp"_s, minute(1)},
                          {u"file_name"_s, value}}});
        // The same value serves as a file id and as its name.
        wait(db()->saveOriginalFileNameForFileId(value, value));
        // The content is replaced by the value written twice.
        wait(db()->updateMessageContent(1, value + value, std::nullopt));

        const QList<QVariantMap> rows = wait(db()->getMessages(contact, me));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].value(u"content"_s).toString(), value + value);
        QCOMPARE(rows[0].value(u"fileName"_s).toString(), value);
        QCOMPARE(wait(db()->getOriginalFileNameForFileId(value)), std::optional<QString>(value));
        // A key shaped like SQL matches nothing.
        QCOMPARE(wait(db()->getOriginalFileNameForFileId(u"' OR '1'='1"_s)), std::nullopt);
        RawDb raw(dbPath());
        // The messages table still exists after every value.
        QCOMPARE(raw.scalar(u"SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'messages'"_s),
                 u"1"_s);
    }

    void statementsRunInTheOrderIssued()
    {
        // Issued back to back without awaiting: each sees what the one before it wrote.
        auto saving = db()->saveMessages({serviceMap(1, contact, me, minute(1))});
        auto editing = db()->updateMessageContent(1, u"edited"_s, std::nullopt);
        auto reading = db()->getMessages(contact, me);
        // The read is awaited first and still sees the edited row, so the three statements ran in
        // the order issued, whatever order they are awaited in.
        const QList<QVariantMap> rows = wait(std::move(reading));
        wait(std::move(saving));
        wait(std::move(editing));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].value(u"content"_s).toString(), u"edited"_s);
    }

    void closingForgetsTheInstance()
    {
        const auto first = db();
        save({serviceMap(1, contact, me, minute(1))});
        wait(first->closeDatabase());
        // The closed instance refuses queries with an AppError.
        QVERIFY(!failure(first->messageExists(1)).isNull());

        // Sign-out deletes the file; the next user gets a fresh one at the first query.
        QVERIFY(QFile::remove(dbPath()));
        const auto second = db();
        // A new instance, which creates no file until its first query.
        QVERIFY(second != first);
        QVERIFY(!QFile::exists(dbPath()));
        QVERIFY(!wait(second->messageExists(1)));
        QVERIFY(QFile::exists(dbPath()));

        // Deleting through the database layer closes the connection that holds the file.
        wait(LocalDbService::deleteDatabase(dbPath()));
        QVERIFY(!QFile::exists(dbPath()));
        // After the delete, db() hands out yet another instance.
        QVERIFY(db() != second);
    }

    // A file that sign-out left behind is read again only by the user it belongs to. writer: who
    // was signed in when the rows were written (0: a build that did not mark the file); reader:
    // who is signed in now.
    void fileOfAnotherUserIsNeverRead_data()
    {
        QTest::addColumn<qint64>("writer");
        QTest::addColumn<qint64>("reader");
        QTest::addColumn<bool>("undeletable");
        QTest::addColumn<bool>("kept");
        QTest::newRow("the same user again") << me << me << false << true;
        QTest::newRow("another user") << me << contact << false << false;
        QTest::newRow("another user, in a folder that takes no deletes") << me << contact << true << false;
        QTest::newRow("unmarked file, only the reader's chats") << qint64(0) << me << false << true;
        QTest::newRow("unmarked file, chats the reader is not in") << qint64(0) << contact << false << false;
    }
    void fileOfAnotherUserIsNeverRead()
    {
        QFETCH(qint64, writer);
        QFETCH(qint64, reader);
        QFETCH(bool, undeletable);
        QFETCH(bool, kept);
        const QString secret = u"переписка прошлого пользователя"_s;
        // Owner 0 stands for a build that did not mark the file, so no owner is set.
        LocalDbService::setOwner(writer ? std::optional(writer) : std::nullopt);
        // The writer's chats with the reader and with a third user, and an unsent item.
        save({serviceMap(1, contact, me, minute(1), secret), serviceMap(2, 4, me, minute(2), secret)});
        // The temporary id of an unsent item.
        wait(db()->insertMessage(outgoing(std::nullopt, 1700000000000, secret)));
        wait(db()->saveOriginalFileNameForFileId(u"f1"_s, u"/home/me/отчёт.pdf"_s));
        // Closed so that the reader below opens the file anew under its own owner.
        wait(db()->closeDatabase());
        // An append-only folder: new entries can be made in it, but none can be removed or
        // renamed, so the old file cannot simply be deleted.
        if (undeletable && QProcess::execute(u"chattr"_s, {u"+a"_s, m_dir->path()}) != 0)
            QSKIP("chattr +a is not available here");

        LocalDbService::setOwner(reader);
        InfoLines lines;
        // The capture starts empty, so only this test's lines are counted.
        InfoLines::clear();
        // The reader's chat with the writer, as the conversation asks for it.
        const qint64 other = reader == me ? contact : me;
        // Opening a file that belongs to another user is not an error for the caller.
        QCOMPARE(failure(db()->messageExists(7)), QString());
        const QList<QVariantMap> rows = wait(db()->getMessages(other, reader));
        const std::optional<QString> name = wait(db()->getOriginalFileNameForFileId(u"f1"_s));
        if (kept) {
            QCOMPARE(rows.size(), 2);
            QCOMPARE(name, std::optional<QString>(u"/home/me/отчёт.pdf"_s));
            // When the file is kept, no line with this phrase is written; when it is not, exactly
            // one is.
            QCOMPARE(lines.lines().filter(u"другому пользователю"_s).size(), 0);
        } else {
            QCOMPARE(rows.size(), 0);
            QCOMPARE(name, std::nullopt);
            for (const qint64 id : {qint64(1), qint64(2), qint64(1700000000000)})
                QVERIFY(!wait(db()->messageExists(id)));
            QCOMPARE(lines.lines().filter(u"другому пользователю"_s).size(), 1);
            // The reader's own rows go in as usual, and not a byte of the last user's is left.
            save({serviceMap(7, contact, me, minute(7))});
            QVERIFY(wait(db()->messageExists(7)));
            QByteArray bytes;
            // The main file and each companion file are read raw, so the previous user's text must
            // be gone from the bytes and not only from the rows.
            for (const QString &suffix : LocalDbService::companionSuffixes)
                bytes += zvtest::fileBytes(dbPath() + suffix);
            QVERIFY(!bytes.contains(secret.toUtf8()));
            QVERIFY(!bytes.contains(u"отчёт"_s.toUtf8()));
        }
        // The mark stays with the file: the next start of the same user reads it as it is.
        wait(db()->closeDatabase());
        // Reopening as the same reader finds its row, and the owner table names the reader.
        QCOMPARE(wait(db()->messageExists(kept ? 1 : 7)), true);
        QCOMPARE(RawDb(dbPath()).scalar(u"SELECT user_id FROM owner"_s), QString::number(reader));
    }

    // A file that is not a database, or whose pages are damaged, goes aside under a name that says
    // so, with its companions, and the statement that met it runs on a new file.
    void damagedFileIsSetAside_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("not a database") << u"text"_s;
        QTest::newRow("not a database, with its WAL and index") << u"text+wal"_s;
        QTest::newRow("header overwritten") << u"header"_s;
        QTest::newRow("a table's page overwritten") << u"page"_s;
    }
    void damagedFileIsSetAside()
    {
        QFETCH(QString, damage);
        const QString secret = u"секретная переписка"_s;
        if (damage.startsWith(u"text"_s)) {
            QFile file(dbPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            // 400 copies of a line of text: a file with no SQLite header at all.
            file.write(QString(secret + u'\n').repeated(400).toUtf8());
        } else {
            save({serviceMap(1, contact, me, minute(1), secret)});
            wait(db()->closeDatabase());
            qint64 at = 0;
            // 100 bytes at offset 0 cover the SQLite header; the page case widens this to one full
            // page.
            QByteArray garbage(100, '\xee');
            if (damage == u"page"_s) {
                RawDb raw(dbPath());
                const qint64 pageSize = raw.scalar(u"PRAGMA page_size"_s).toLongLong();
                // rootpage counts from 1, so page n starts at byte (n - 1) * pageSize. Root page 2
                // with 4096-byte pages starts at byte 4096.
                at = (raw.scalar(u"SELECT rootpage FROM sqlite_master WHERE name = 'messages'"_s)
                          .toLongLong() -
                      1) *
                     pageSize;
                garbage = QByteArray(pageSize, '\xee');
            }
            QFile file(dbPath());
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek(at));
            QCOMPARE(file.write(garbage), garbage.size());
        }
        if (damage.endsWith(u"+wal"_s)) {
            // Junk companions, which must leave with the damaged file and not join the new one.
            for (const char *suffix : {"-wal", "-shm"}) {
                QFile companion(dbPath() + QLatin1StringView(suffix));
                QVERIFY(companion.open(QIODevice::WriteOnly));
                companion.write(QByteArray(suffix).repeated(100));
            }
        }
        // The damaged bytes as they were before the service touched them.
        const QByteArray damaged = [&] {
            QFile file(dbPath());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();

        InfoLines lines;
        InfoLines::clear();
        // The one row of a sent message, or a page of the service.
        if (damage == u"text"_s)
            wait(db()->insertMessage(outgoing(5, std::nullopt, u"новое"_s)));
        else
            save({serviceMap(5, contact, me, minute(5), u"новое"_s)});
        const QList<QVariantMap> rows = wait(db()->getMessages(contact, me));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].value(u"content"_s).toString(), u"новое"_s);
        RawDb raw(dbPath());
        QCOMPARE(raw.scalar(u"PRAGMA user_version"_s), u"9"_s);
        // The new file is a sound version 9 database.
        QCOMPARE(raw.scalar(u"PRAGMA integrity_check"_s), u"ok"_s);

        QStringList aside = LocalDbService::damagedFiles(m_dir->path());
        // Once sorted, the main aside file comes first, since its companions add a suffix to its
        // name.
        std::sort(aside.begin(), aside.end());
        QVERIFY(!aside.isEmpty());
        QVERIFY2(QFileInfo(aside[0]).fileName().startsWith(u"chat_app.db.damaged-"_s), qPrintable(aside[0]));
        // Companions go with it (or SQLite has already dropped them): none joins the new file.
        for (qsizetype i = 1; i < aside.size(); ++i)
            QVERIFY2(aside[i] == aside[0] + u"-shm"_s || aside[i] == aside[0] + u"-wal"_s,
                     qPrintable(aside[i]));
        QVERIFY(!QFile::exists(dbPath() + u"-wal"_s));
        QVERIFY(!QFile::exists(dbPath() + u"-shm"_s));
        QFile kept(aside[0]);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // Past the header, which opening may have stamped before it met the damage.
        QCOMPARE(kept.readAll().mid(100), damaged.mid(100));
        const QStringList told = lines.lines().filter(u"повреждена"_s);
        // Exactly one notice of the damage is given, and it quotes none of the file's text.
        QCOMPARE(told.size(), 1);
        QVERIFY(!told[0].contains(secret));
        // Setting the file aside is not reported as a failure.
        QCOMPARE(lines.lines().filter(u"failed"_s), QStringList());

        // The next start opens the new file as it is.
        wait(db()->closeDatabase());
        QVERIFY(wait(db()->messageExists(5)));
        // Reopening finds the new file sound and sets nothing more aside.
        QCOMPARE(LocalDbService::damagedFiles(m_dir->path()).size(), aside.size());
    }

    // A sound file that cannot be written or is held by another connection stays where it is
    // with every row: only the statement fails.
    void soundFileIsNeverSetAside_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("locked by another connection") << u"locked"_s;
        QTest::newRow("disk full") << u"full"_s;
    }
    void soundFileIsNeverSetAside()
    {
        QFETCH(QString, fault);
        save({serviceMap(1, contact, me, minute(1))});
        QList<LocalDbService::SaveItem> many;
        // 1,998 rows of 200 characters each, more than the file can take once its size is held in
        // place.
        for (int i = 2; i < 2000; ++i)
            many.append(serviceMap(i, contact, me, minute(i), QString(200, u'x')));
        QString error;
        if (fault == u"locked"_s) {
            // Held past any wait: the statement waits a moment, then fails as busy.
            wait(db()->closeDatabase());
            // A short wait, so the busy failure comes quickly; cleanup restores the default.
            LocalDbService::setLockWait(50ms);
            RawDb other(dbPath());
            // Holds the file locked until the rollback below, longer than the 50 ms wait.
            other.exec(u"BEGIN EXCLUSIVE"_s);
            error = failure(db()->saveMessages(many));
            other.exec(u"ROLLBACK"_s);
        } else {
            // A size limit at the file's current size, so no write can grow it.
            FileSizeLimit limit(QFileInfo(dbPath()).size());
            QVERIFY(limit.isActive());
            error = failure(db()->saveMessages(many));
        }
        // Both faults come back as a plain SQLite error and are not treated as damage.
        QVERIFY2(error.startsWith(u"SQLite error"_s), qPrintable(error));
        QCOMPARE(LocalDbService::damagedFiles(m_dir->path()), QStringList());
        QVERIFY(wait(db()->messageExists(1)));
        // Row 1 stays, and the batch is undone as a whole, so row 2 is absent.
        QVERIFY(!wait(db()->messageExists(2)));
    }

    // A sound file whose folder takes no new entries (read-only, or immutable) is still read; a
    // write fails as a whole and leaves the rows as they were, and works again once the folder does.
    void folderThatTakesNoNewFiles_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("nobody signed in") << false;
        QTest::newRow("signed in, file not yet marked") << true;
    }
    void folderThatTakesNoNewFiles()
    {
        QFETCH(bool, signedIn);
        save({serviceMap(1, contact, me, minute(1))});
        wait(db()->closeDatabase());
        // An immutable folder: no entry in it can be made, removed or renamed, so no journal or
        // companion file can be created.
        if (QProcess::execute(u"chattr"_s, {u"+i"_s, m_dir->path()}) != 0)
            QSKIP("chattr +i is not available here");
        // Lifts the flag however the test ends, so cleanup can delete the folder.
        const auto unlock = qScopeGuard([this] { QProcess::execute(u"chattr"_s, {u"-i"_s, m_dir->path()}); });
        if (signedIn)
            LocalDbService::setOwner(me);
        // Opening and reading still work.
        QCOMPARE(failure(db()->messageExists(1)), QString());
        QCOMPARE(wait(db()->getMessages(contact, me)).size(), 1);
        const QString error = failure(db()->saveMessages({serviceMap(2, contact, me, minute(2))}));
        QVERIFY2(error.startsWith(u"SQLite error"_s), qPrintable(error));
        QVERIFY(wait(db()->messageExists(1)));
        QVERIFY(!wait(db()->messageExists(2)));
        QCOMPARE(LocalDbService::damagedFiles(m_dir->path()), QStringList());

        QProcess::execute(u"chattr"_s, {u"-i"_s, m_dir->path()});
        // With the flag lifted, the same save succeeds.
        save({serviceMap(2, contact, me, minute(2))});
        QCOMPARE(wait(db()->getMessages(contact, me)).size(), 2);
    }

    // Two running copies of the client share the file: a page one of them is writing holds it
    // locked for a moment, and the other's save waits for it instead of failing. Both are kept.
    void secondRunningCopyWaitsForTheLock()
    {
        save({serviceMap(1, contact, me, minute(1))});
        QProcess other;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child's main sees this variable and runs holdDatabase on the file.
        env.insert(u"ZV_TEST_HOLD_DB"_s, dbPath());
        other.setProcessEnvironment(env);
        other.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(other.waitForStarted());
        QVERIFY(other.waitForReadyRead(10000));
        // The child prints "locked" only once its write transaction holding row 3 is open.
        QCOMPARE(other.readLine().trimmed(), QByteArray("locked"));

        // Started while the child holds the lock, so this save has to wait for it.
        QCoro::Task<QString> saving = failureOf(db()->saveMessages({serviceMap(2, contact, me, minute(2))}));
        // After reading this line, the child waits 200 ms more before it commits.
        other.write("commit\n");
        QCOMPARE(QCoro::waitFor(std::move(saving)), QString());
        // The child may have exited already.
        QVERIFY(other.state() == QProcess::NotRunning || other.waitForFinished(10000));
        QCOMPARE(other.exitStatus(), QProcess::NormalExit);
        QCOMPARE(other.exitCode(), 0);
        // Row 1 from before, row 2 from this save and row 3 from the child.
        for (const qint64 id : {1, 2, 3})
            QVERIFY(wait(db()->messageExists(id)));
    }

    void openingFailureSurfacesAtTheFirstQuery()
    {
        wait(db()->closeDatabase());
        // A folder that does not exist, so the database cannot be opened.
        LocalDbService::setDatabaseFolder(m_dir->filePath(u"missing"_s));
        const QString error = failure(db()->messageExists(1));
        QVERIFY(!error.isNull());
        // The open failure is reported by the first query, as an SQLite error.
        QVERIFY2(error.startsWith(u"SQLite error"_s), qPrintable(error));
    }
};

namespace {

// The other copy of secondRunningCopyWaitsForTheLock: writes row 3 in a transaction that it holds
// until told to commit, and a moment more.
int holdDatabase(const QString &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        return 1;
    // As the client's own connection does.
    sqlite3_busy_timeout(db, int(LocalDbService::defaultLockWait.count()));
    // BEGIN IMMEDIATE takes the write lock at once, and the insert stays uncommitted until COMMIT.
    const char *insert = "BEGIN IMMEDIATE; INSERT INTO messages (id, sender_id, receiver_id, content, timestamp) "
                         "VALUES (3, 2, 1, 'other copy', '2024-01-01T00:03:00.000Z');";
    // Return codes 1 to 4 tell which step failed; the parent expects 0.
    if (sqlite3_exec(db, insert, nullptr, nullptr, nullptr) != SQLITE_OK)
        return 2;
    std::printf("locked\n");
    std::fflush(stdout);
    char line[16];
    // Blocks until the parent writes a line, or until stdin closes.
    if (!std::fgets(line, sizeof line, stdin))
        return 3;
    // Holds the lock 200 ms more, so the parent's save has to wait on it.
    QThread::msleep(200);
    const int rc = sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc == SQLITE_OK ? 0 : 4;
}

} // namespace

int main(int argc, char *argv[])
{
    // Checked before QCoreApplication exists, so the helper run skips the tests.
    if (const QString path = qEnvironmentVariable("ZV_TEST_HOLD_DB"); !path.isEmpty())
        return holdDatabase(path);
    QCoreApplication app(argc, argv);
    TstLocalDb test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_local_db.moc"
