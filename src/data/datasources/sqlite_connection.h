#pragma once

// A thin RAII layer over the SQLite 3 C API. Include it from .cpp files only: it brings sqlite3.h.

#include "core/app_error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <unordered_map>

// One prepared statement. Parameters are bound by position (1-based), columns read by index (0-based).
class SqliteStatement
{
public:
    SqliteStatement(sqlite3 *db, const char *sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    void bind(int index, qint64 value);
    void bind(int index, const QString &value); // a null QString is bound as the empty text
    // UTF-8 bound without a copy: it must stay unchanged until the statement is reset.
    void bindUnowned(int index, QByteArrayView utf8);
    void bindNull(int index);
    template <typename T> void bind(int index, const std::optional<T> &value)
    {
        if (value)
            bind(index, *value);
        else
            bindNull(index);
    }

    // True while a row is ready; false once the statement has run to its end. Throws on failure.
    bool step();
    // Ready to run again with fresh parameters.
    void reset();
    // Ready to run again with the same parameters, for a caller that binds every one of them anew.
    void rewind();

    bool isNull(int column) const;
    qint64 int64(int column) const;
    QString text(int column) const;
    std::optional<qint64> optionalInt64(int column) const;
    std::optional<QString> optionalText(int column) const;

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
};

class SqliteConnection
{
public:
    SqliteConnection() = default;
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection &) = delete;
    SqliteConnection &operator=(const SqliteConnection &) = delete;

    // Opens or creates the file. Throws AppError when it cannot. lockWait: how long a statement
    // waits for a lock that another process holds on the file before it fails as busy.
    void open(const QString &path, std::chrono::milliseconds lockWait = {});
    void close();
    bool isOpen() const { return m_db != nullptr; }

    // Runs SQL without parameters (schema, pragmas, transaction control).
    void exec(const char *sql);
    // A statement prepared once per connection and reused; it is reset and its bindings cleared
    // when the returned handle goes. Keyed by the address of the text: pass string literals.
    class Prepared
    {
    public:
        explicit Prepared(SqliteStatement &statement) : m_statement(statement) {}
        ~Prepared() { m_statement.reset(); }
        Prepared(const Prepared &) = delete;
        Prepared &operator=(const Prepared &) = delete;
        SqliteStatement *operator->() const { return &m_statement; }
        SqliteStatement &operator*() const { return m_statement; }

    private:
        SqliteStatement &m_statement;
    };
    Prepared prepared(const char *sql);
    // Rows changed by the last INSERT, UPDATE or DELETE.
    qint64 changes() const;

private:
    sqlite3 *m_db = nullptr;
    std::unordered_map<const char *, std::unique_ptr<SqliteStatement>> m_statements;
};

// BEGIN on construction; rolls back on destruction unless commit() ran.
class SqliteTransaction
{
public:
    explicit SqliteTransaction(SqliteConnection &db);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction &) = delete;
    SqliteTransaction &operator=(const SqliteTransaction &) = delete;

    void commit();

private:
    SqliteConnection &m_db;
    bool m_done = false;
};

// A failure reported by SQLite, with its result code.
class SqliteError : public AppError
{
public:
    SqliteError(QString message, int code) : AppError(std::move(message)), m_code(code) {}
    int code() const noexcept { return m_code; }
    // The primary code (SQLITE_CORRUPT for SQLITE_CORRUPT_INDEX and the like).
    int primaryCode() const noexcept { return m_code & 0xff; }

private:
    int m_code;
};

// Throws SqliteError with SQLite's code and message for the failure just reported by db.
[[noreturn]] void throwSqliteError(sqlite3 *db, int code);
