// The local message database: saveMessages of 10,000 service maps against a bare sqlite3 loop that
// inserts the same rows with one prepared statement in one transaction, and history pages on files
// of 100,000 and 1,000,000 rows over 1,000 conversations, with and without the conversation index.

#include "data/datasources/local_db_service.h"

#include "bench_report.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <sqlite3.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int savedRows = 10'000;
constexpr int conversations = 1'000;
constexpr qint64 me = 1;
constexpr int repetitions = 3;

void check(int rc, sqlite3 *db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::cerr << "sqlite: " << sqlite3_errmsg(db) << '\n';
        std::abort();
    }
}

void exec(sqlite3 *db, const char *sql)
{
    check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db);
}

sqlite3_stmt *prepare(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *s = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), db);
    return s;
}

// Points the process-wide instance at a folder and opens its file outside the measured time.
void useFolder(const QString &folder)
{
    if (LocalDbService::databaseFolder() == folder)
        return;
    QCoro::waitFor(LocalDbService::instance()->closeDatabase());
    LocalDbService::setDatabaseFolder(folder);
    QCoro::waitFor(LocalDbService::instance()->messageExists(0));
}

void closeService()
{
    QCoro::waitFor(LocalDbService::instance()->closeDatabase());
    LocalDbService::setDatabaseFolder(QString());
}

// Every index on "messages" that the service adds at open (the table itself has none of its own).
void dropMessageIndexes(sqlite3 *db)
{
    std::vector<std::string> names;
    sqlite3_stmt *s = prepare(db, "SELECT name FROM sqlite_master WHERE type = 'index' "
                                  "AND tbl_name = 'messages' AND sql IS NOT NULL");
    while (sqlite3_step(s) == SQLITE_ROW)
        names.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    for (const std::string &name : names)
        exec(db, ("DROP INDEX \"" + name + "\"").c_str());
}

std::string timestampOf(qint64 i)
{
    static const QDateTime base(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    return base.addSecs(i).toString(u"yyyy-MM-ddTHH:mm:ss.zzz"_s).toStdString();
}

// A ciphertext-sized content, different per row.
std::string contentOf(qint64 i)
{
    return "dGhpcyBpcyBub3QgYSByZWFsIGNpcGhlcnRleHQgYnV0IGl0IGhhcyB0aGUgc2l6ZSBvZiBvbmUg" +
           std::to_string(i * 7919) + "==";
}

// Row i of a conversation file: conversation (i - 1) mod 1,000, directions alternating, a second apart.
struct Row
{
    qint64 id, sender, receiver;
    std::string content, timestamp;
};

Row rowOf(qint64 i)
{
    const qint64 contact = 2 + (i - 1) % conversations;
    const bool mine = (i / conversations) % 2 == 0;
    return {i, mine ? me : contact, mine ? contact : me, contentOf(i), timestampOf(i)};
}

// Binds the row's five values to the first five parameters, runs the insert and resets it.
void insertRow(sqlite3 *db, sqlite3_stmt *s, const Row &r)
{
    sqlite3_bind_int64(s, 1, r.id);
    sqlite3_bind_int64(s, 2, r.sender);
    sqlite3_bind_int64(s, 3, r.receiver);
    sqlite3_bind_text(s, 4, r.content.data(), int(r.content.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 5, r.timestamp.data(), int(r.timestamp.size()), SQLITE_TRANSIENT);
    check(sqlite3_step(s), db);
    sqlite3_reset(s);
}

// The service creates the empty file with its schema; rows go in through a bare connection.
struct ServiceFile
{
    QTemporaryDir dir;

    ServiceFile()
    {
        useFolder(dir.path());
        closeService();
    }
    QString path() const { return QDir(dir.path()).filePath(LocalDbService::fileName); }
};

const ServiceFile &emptyTemplate()
{
    static const ServiceFile file;
    return file;
}

// A fresh copy of the empty file in a folder of its own, for one save.
std::unique_ptr<QTemporaryDir> freshCopy()
{
    auto dir = std::make_unique<QTemporaryDir>();
    QFile::copy(emptyTemplate().path(), QDir(dir->path()).filePath(LocalDbService::fileName));
    return dir;
}

// ---- saveMessages ----

const QList<LocalDbService::SaveItem> &serviceMaps()
{
    static const QList<LocalDbService::SaveItem> items = [] {
        QList<LocalDbService::SaveItem> out;
        for (qint64 i = 1; i <= savedRows; ++i) {
            const Row r = rowOf(i);
            out.append(QJsonObject{{u"id"_s, r.id},
                                   {u"sender_id"_s, r.sender},
                                   {u"receiver_id"_s, r.receiver},
                                   {u"content"_s, QString::fromStdString(r.content)},
                                   {u"timestamp"_s, QString::fromStdString(r.timestamp)},
                                   {u"message_type"_s, u"text"_s},
                                   {u"reply_to_id"_s, QJsonValue::Null},
                                   {u"reply_to_text"_s, QJsonValue::Null},
                                   {u"edited_at"_s, QJsonValue::Null},
                                   {u"file_id"_s, QJsonValue::Null},
                                   {u"encrypted_key"_s, QJsonValue::Null},
                                   {u"file_name"_s, QJsonValue::Null},
                                   {u"file_size"_s, QJsonValue::Null}});
        }
        return out;
    }();
    return items;
}

// The same 10,000 rows, already in bare form.
const std::vector<Row> &bareRows()
{
    static const std::vector<Row> rows = [] {
        std::vector<Row> out;
        for (qint64 i = 1; i <= savedRows; ++i)
            out.push_back(rowOf(i));
        return out;
    }();
    return rows;
}

// Wall time and the CPU time of the whole process (every thread), in seconds.
struct Spent
{
    double wall = 0;
    double cpu = 0;
};

class Stopwatch
{
public:
    Stopwatch() : m_wall(std::chrono::steady_clock::now()), m_cpu(processCpu()) {}
    Spent spent() const
    {
        return {std::chrono::duration<double>(std::chrono::steady_clock::now() - m_wall).count(),
                processCpu() - m_cpu};
    }

private:
    static double processCpu()
    {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    }
    std::chrono::steady_clock::time_point m_wall;
    double m_cpu;
};

Spent serviceSave()
{
    const auto dir = freshCopy();
    useFolder(dir->path());
    const Stopwatch watch;
    QCoro::waitFor(LocalDbService::instance()->saveMessages(serviceMaps()));
    const Spent spent = watch.spent();
    closeService();
    return spent;
}

Spent bareSave()
{
    const auto dir = freshCopy();
    sqlite3 *db = nullptr;
    check(sqlite3_open(QDir(dir->path()).filePath(LocalDbService::fileName).toUtf8().constData(), &db), db);
    const Stopwatch watch;
    exec(db, "BEGIN");
    sqlite3_stmt *s = prepare(db, "INSERT OR REPLACE INTO messages (id, sender_id, receiver_id, content, "
                                  "timestamp, delivered_at, read_at, reply_to_id, reply_to_text, edited_at, "
                                  "message_type, file_id, encrypted_key, file_name, file_size) "
                                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // sqlite3_reset keeps the bindings: the constant ones are bound once.
    for (int p = 6; p <= 15; ++p)
        sqlite3_bind_null(s, p);
    sqlite3_bind_text(s, 11, "text", 4, SQLITE_STATIC);
    for (const Row &r : bareRows())
        insertRow(db, s, r);
    sqlite3_finalize(s);
    exec(db, "COMMIT");
    const Spent spent = watch.spent();
    sqlite3_close(db);
    return spent;
}

// Each iteration saves once each way, alternating which goes first, so that both meet the same
// disk and the same load. The iteration time is the service's; the counters carry both.
void saveMessages(benchmark::State &state)
{
    // Warm-up outside the figures: first allocations, the page cache, the worker thread.
    serviceSave();
    bareSave();
    Spent service, bare;
    bool bareFirst = false;
    for (auto _ : state) {
        Spent s, b;
        if (bareFirst) {
            b = bareSave();
            s = serviceSave();
        } else {
            s = serviceSave();
            b = bareSave();
        }
        bareFirst = !bareFirst;
        service.wall += s.wall;
        service.cpu += s.cpu;
        bare.wall += b.wall;
        bare.cpu += b.cpu;
        state.SetIterationTime(s.wall);
    }
    state.counters["bare_ms"] = benchmark::Counter(bare.wall * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = benchmark::Counter(bare.wall / service.wall);
    // The same in CPU time, which the load of a shared machine moves less than wall time.
    state.counters["cpu_ratio"] = benchmark::Counter(bare.cpu / service.cpu);
}

// ---- getMessages ----

struct PageFile
{
    ServiceFile file;
    qint64 anchor = 0;
    qint64 contact = 0;
    bool indexDropped = false;

    explicit PageFile(qint64 rows)
    {
        sqlite3 *db = nullptr;
        check(sqlite3_open(file.path().toUtf8().constData(), &db), db);
        // Indexes are built once at the next open, not row by row.
        dropMessageIndexes(db);
        exec(db, "BEGIN");
        sqlite3_stmt *s = prepare(db, "INSERT INTO messages (id, sender_id, receiver_id, content, timestamp) "
                                      "VALUES (?, ?, ?, ?, ?)");
        for (qint64 i = 1; i <= rows; ++i)
            insertRow(db, s, rowOf(i));
        sqlite3_finalize(s);
        exec(db, "COMMIT");
        sqlite3_close(db);

        // A row in the middle of the conversation with contact 500.
        anchor = rows / 2 + 499;
        contact = rowOf(anchor).sender == me ? rowOf(anchor).receiver : rowOf(anchor).sender;
    }

    // With the service's indexes (built at open) unless dropped; dropping happens on the open file.
    void use(bool withIndex)
    {
        useFolder(file.dir.path());
        if (!withIndex && !indexDropped) {
            sqlite3 *db = nullptr;
            check(sqlite3_open(file.path().toUtf8().constData(), &db), db);
            dropMessageIndexes(db);
            sqlite3_close(db);
            indexDropped = true;
        }
    }
};

PageFile &pageFile(qint64 rows)
{
    static std::map<qint64, std::unique_ptr<PageFile>> files;
    auto &f = files[rows];
    if (!f)
        f = std::make_unique<PageFile>(rows);
    return *f;
}

// Arguments: rows in the file, anchored (0 or 1), with the index (0 or 1).
void getMessages(benchmark::State &state)
{
    PageFile &file = pageFile(state.range(0));
    file.use(state.range(2) != 0);
    const std::optional<qint64> anchor = state.range(1) ? std::optional<qint64>(file.anchor) : std::nullopt;
    qsizetype rows = 0;
    for (auto _ : state) {
        const QList<QVariantMap> page =
            QCoro::waitFor(LocalDbService::instance()->getMessages(file.contact, me, anchor));
        rows = page.size();
    }
    if (rows != 40)
        state.SkipWithError("the page is not 40 rows");
}

BENCHMARK(saveMessages)
    ->Name("save_messages")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(repetitions);

void pages(benchmark::internal::Benchmark *b, bool withIndex)
{
    for (qint64 rows : {100'000, 1'000'000})
        for (int anchored : {0, 1})
            b->Args({rows, anchored, withIndex ? 1 : 0});
    b->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(repetitions);
}
// Indexed runs first: the unindexed ones drop the index from the open files.
BENCHMARK(getMessages)->Name("get_messages")->Apply([](auto *b) { pages(b, true); });
BENCHMARK(getMessages)->Name("get_messages_no_index")->Apply([](auto *b) { pages(b, false); });

} // namespace

int main(int argc, char **argv)
{
    // The service's lifecycle lines would bury the table.
    dropInfoLines();
    QCoreApplication app(argc, argv);
    BenchReport report(benchmark::ConsoleReporter::OO_Tabular);
    report.run(argc, argv);
    closeService();

    // The save against the bare loop and the newest page of the large file have targets.
    if (report.has("save_messages"))
        std::cout << "ratio: saveMessages " << report.counter("save_messages", "ratio") << " (target >= 0.8)\n"
                  << "ratio: saveMessages_cpu " << report.counter("save_messages", "cpu_ratio") << '\n';
    for (const char *family : {"get_messages", "get_messages_no_index"}) {
        for (const char *rows : {"100000", "1000000"}) {
            for (const char *anchored : {"0", "1"}) {
                const std::string key = std::string(family) + "/" + rows + "/" + anchored + "/" +
                                        (std::string(family) == "get_messages" ? "1" : "0");
                if (!report.has(key))
                    continue;
                std::cout << "ms: " << family << (anchored[0] == '1' ? "_anchor_" : "_") << rows << ' '
                          << report.ms(key);
                if (std::string(family) == "get_messages" && anchored[0] == '0' && std::string(rows) == "1000000")
                    std::cout << " (target <= 1)";
                std::cout << '\n';
            }
        }
    }
    return 0;
}
