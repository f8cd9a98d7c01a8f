/*
 * Wraps the SQLite C API so that each failure is thrown as a SqliteError carrying SQLite's code
 * and message. SqliteConnection owns the handle and a cache of prepared statements. prepared()
 * hands out a handle that resets its cached statement when it goes, so each use starts with no
 * bindings. SqliteTransaction runs BEGIN when made and ROLLBACK when destroyed, unless commit()
 * succeeded. close() finalizes the cached statements before it closes the handle they belong to.
 */
#include "data/datasources/sqlite_connection.h"

using namespace Qt::StringLiterals;

// With no handle there is no connection message, so only the code's generic text is used.
void throwSqliteError(sqlite3 *db, int code)
{
    // SQLite's messages name tables and columns, never bound values.
    const char *message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    throw SqliteError(u"SQLite error "_s + QString::number(code) + u": "_s + QString::fromUtf8(message),
                      code);
}

SqliteStatement::SqliteStatement(sqlite3 *db, const char *sql) : m_db(db)
{
    // A length of -1 reads the SQL up to its terminating NUL; the persistent flag suits statements
    // that the connection's cache keeps for its lifetime.
    const int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr);
    if (rc != SQLITE_OK)
        throwSqliteError(db, rc);
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_stmt);
}

void SqliteStatement::bind(int index, qint64 value)
{
    if (const int rc = sqlite3_bind_int64(m_stmt, index, value); rc != SQLITE_OK)
        throwSqliteError(m_db, rc);
}

void SqliteStatement::bind(int index, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    // A null pointer would bind NULL, not the empty text.
    const char *data = utf8.isNull() ? "" : utf8.constData();
    if (const int rc = sqlite3_bind_text(m_stmt, index, data, int(utf8.size()), SQLITE_TRANSIENT);
        rc != SQLITE_OK)
        throwSqliteError(m_db, rc);
}

void SqliteStatement::bindUnowned(int index, QByteArrayView utf8)
{
    const char *data = utf8.isNull() ? "" : utf8.data();
    // SQLITE_STATIC makes SQLite keep the caller's pointer, so the bytes must outlive the binding;
    // an empty view still binds the empty text, not NULL.
    if (const int rc = sqlite3_bind_text(m_stmt, index, data, int(utf8.size()), SQLITE_STATIC); rc != SQLITE_OK)
        throwSqliteError(m_db, rc);
}

void SqliteStatement::bindNull(int index)
{
    if (const int rc = sqlite3_bind_null(m_stmt, index); rc != SQLITE_OK)
        throwSqliteError(m_db, rc);
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Busy, locked and constraint failures all end here as SqliteError; throwSqliteError never
    // returns.
    throwSqliteError(m_db, rc);
}

void SqliteStatement::rewind()
{
    sqlite3_reset(m_stmt);
}

void SqliteStatement::reset()
{
    sqlite3_reset(m_stmt);
    // Clearing bindings makes any parameter left unbound on the next run NULL instead of the last
    // value; rewind() keeps them.
    sqlite3_clear_bindings(m_stmt);
}

bool SqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

qint64 SqliteStatement::int64(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

QString SqliteStatement::text(int column) const
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    // The byte count lets text with embedded NULs through; a NULL column comes back as a null
    // QString, which optionalText tells apart.
    return QString::fromUtf8(data, sqlite3_column_bytes(m_stmt, column));
}

std::optional<qint64> SqliteStatement::optionalInt64(int column) const
{
    return isNull(column) ? std::nullopt : std::optional<qint64>(int64(column));
}

std::optional<QString> SqliteStatement::optionalText(int column) const
{
    return isNull(column) ? std::nullopt : std::optional<QString>(text(column));
}

SqliteConnection::~SqliteConnection()
{
    close();
}

void SqliteConnection::open(const QString &path, std::chrono::milliseconds lockWait)
{
    // Reopening drops the earlier handle and its cached statements first.
    close();
    sqlite3 *db = nullptr;
    // One thread uses the connection: SQLite's own mutexes would only cost time.
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still return a handle; this guard closes it during unwinding, after
        // the throw has read its message.
        const auto failed = std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)>(db, &sqlite3_close_v2);
        throwSqliteError(db, rc);
    }
    // A zero or negative wait sets no busy handler, so a file locked by another process fails at
    // once as busy.
    if (lockWait.count() > 0)
        sqlite3_busy_timeout(db, int(lockWait.count()));
    m_db = db;
}

void SqliteConnection::close()
{
    m_statements.clear();
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

void SqliteConnection::exec(const char *sql)
{
    if (const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); rc != SQLITE_OK)
        throwSqliteError(m_db, rc);
}

SqliteConnection::Prepared SqliteConnection::prepared(const char *sql)
{
    // The key is the pointer, not the text: equal SQL at two addresses is prepared and cached
    // twice.
    auto it = m_statements.find(sql);
    if (it == m_statements.end())
        it = m_statements.emplace(sql, std::make_unique<SqliteStatement>(m_db, sql)).first;
    return Prepared(*it->second);
}

qint64 SqliteConnection::changes() const
{
    return sqlite3_changes64(m_db);
}

SqliteTransaction::SqliteTransaction(SqliteConnection &db) : m_db(db)
{
    m_db.exec("BEGIN");
}

SqliteTransaction::~SqliteTransaction()
{
    // m_done is set only after COMMIT succeeds, so a failed COMMIT is followed here by a ROLLBACK
    // attempt.
    if (!m_done) {
        try {
            m_db.exec("ROLLBACK");
        } catch (const AppError &) {
            // SQLite may already have rolled back on its own; nothing is left to undo.
        }
    }
}

void SqliteTransaction::commit()
{
    m_db.exec("COMMIT");
    m_done = true;
}
