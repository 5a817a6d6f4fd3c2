/*
 * Keeps the reports in one SQLite file, with counts, search index and triage updated in the same
 * transaction as the report they come from. A request leases a connection from a pool, runs cached
 * statements on it and hands both back by destructors, so early returns and exceptions release
 * them as well. Writers lease first, then take the store's mutex, then begin a transaction if they
 * need several statements. Logs and bodies stay out of the rows and are read later through leases
 * of their own. Opening brings the schema up to date before the store is made.
 */
#include "store/SqliteReportStore.h"

#include "store/StoreQueries.h"
#include "store/TriageQueries.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace {

// The rows that lists read hold no blob: the raw body and the log live in
// tables of their own, keyed by the report's number, written and read in
// chunks with SQLite's incremental blob I/O.
constexpr const char *schema = R"sql(
CREATE TABLE IF NOT EXISTS reports (
    number INTEGER PRIMARY KEY AUTOINCREMENT,
    received_at TEXT NOT NULL,
    client_version TEXT NOT NULL,
    language TEXT NOT NULL,
    bug_report_header TEXT,
    report_id TEXT,
    signature TEXT,
    signature_id TEXT,
    log_bytes INTEGER,
    body_bytes INTEGER NOT NULL,
    description TEXT
);
CREATE TABLE IF NOT EXISTS report_bodies (number INTEGER PRIMARY KEY, bytes BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS report_logs (number INTEGER PRIMARY KEY, bytes BLOB NOT NULL);
)sql";

// Columns added after the first version; older files get them on opening.
constexpr const char *laterColumns[][2] = {
    {"report_id", "TEXT"},    {"signature", "TEXT"},     {"signature_id", "TEXT"},
    {"log_bytes", "INTEGER"}, {"body_bytes", "INTEGER"},
};

// Run after the later columns are added, since these name report_id, signature_id and log_bytes,
// which an older file may lack. The unique index does not stop several reports without an id:
// SQLite treats NULLs as distinct there, so only two equal ids clash.
constexpr const char *indexes = R"sql(
CREATE UNIQUE INDEX IF NOT EXISTS reports_by_report_id ON reports (report_id);
CREATE INDEX IF NOT EXISTS reports_by_signature ON reports (signature_id, number);
DROP INDEX IF EXISTS reports_by_version;
CREATE INDEX IF NOT EXISTS reports_by_version_number ON reports (client_version, number);
CREATE INDEX IF NOT EXISTS reports_by_time ON reports (received_at);
CREATE INDEX IF NOT EXISTS reports_by_log_size ON reports (log_bytes, number);
)sql";

// Files made before the blobs moved out keep them in the reports table, and
// a search index that reads them there: the blobs move to their tables, the
// index is made again from the texts, and the columns go.
constexpr const char *blobsOut = R"sql(
UPDATE reports SET log_bytes = length(CAST(log AS BLOB)) WHERE log IS NOT NULL AND log_bytes IS NULL;
UPDATE reports SET body_bytes = length(raw_body) WHERE body_bytes IS NULL;
INSERT OR IGNORE INTO report_bodies (number, bytes) SELECT number, CAST(raw_body AS BLOB) FROM reports;
INSERT OR IGNORE INTO report_logs (number, bytes) SELECT number, CAST(log AS BLOB) FROM reports WHERE log IS NOT NULL;
DROP TRIGGER IF EXISTS reports_search_insert;
DROP TRIGGER IF EXISTS reports_search_delete;
DROP TRIGGER IF EXISTS reports_search_update;
DROP TABLE IF EXISTS reports_search;
)sql";

// The search index holds its own copy of the words, the log's first
// `sqliteSearchedLogBytes` only; rows are added with the report.
constexpr const char *searchIndex =
    "CREATE VIRTUAL TABLE reports_search USING fts5 (description, log, content = '', columnsize = 0)";

// Adding a report and deleting one both cut the log here, and the words taken out of the index
// must be the ones put in. With another value, reports already indexed and longer than the smaller
// of the two would be taken out with the wrong words.
constexpr std::int64_t sqliteSearchedLogBytes = 4 * 1024 * 1024;

// The method one() reads these by position, 0 for number up to 10 for signature_id, so a column
// added in the middle shifts each index after it.
constexpr const char *reportColumns =
    "number, received_at, client_version, language, bug_report_header, description,"
    " log_bytes, body_bytes, report_id, signature, signature_id";

// Prepared statements kept per connection once used, so that a request's
// statements are parsed once per connection rather than on every use (the
// parser was a seventh of an upload's time). Bounded per connection: the
// least recently used is finalized first.
class StatementCache {
public:
    // A statement for `sql` prepared earlier on `database`, reset and without
    // bindings, or a new one; null when `sql` does not prepare.
    static sqlite3_stmt *take(sqlite3 *database, const std::string &sql)
    {
        {
            // The lock covers the maps only and is released before preparing, so that parsing one
            // statement does not hold up the other connections.
            std::lock_guard lock(mutex());
            const auto connection = connections().find(database);
            if (connection != connections().end()) {
                const auto cached = connection->second.find(sql);
                if (cached != connection->second.end()) {
                    sqlite3_stmt *statement = cached->second.statement;
                    // Taken out of the cache while in use: a second Statement with the same SQL on
                    // this connection, nested in the first, then gets one of its own instead of
                    // resetting the first in mid-run.
                    connection->second.erase(cached);
                    return statement;
                }
            }
        }
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v3(database, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr)
            != SQLITE_OK) {
            sqlite3_finalize(statement);
            return nullptr;
        }
        return statement;
    }

    // Keeps `statement` for the next use of `sql` on its connection.
    static void giveBack(sqlite3 *database, const std::string &sql, sqlite3_stmt *statement)
    {
        // Reset first: a statement left on a row keeps its read open on the connection. Reset
        // leaves the bindings as they are, so they are cleared as well; those bound in place point
        // to memory that the caller may free soon.
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        // One statement at most is finalized, outside the lock. It stays this one when the same
        // SQL is already cached (two were in use at once and the other came back first), becomes
        // the oldest one when the cache is full, or null, which sqlite3_finalize ignores, when
        // there is room.
        sqlite3_stmt *finalized = statement;
        {
            std::lock_guard lock(mutex());
            auto &cached = connections()[database];
            if (cached.find(sql) == cached.end()) {
                if (cached.size() >= maximumPerConnection) {
                    // With 64 cached, giving back a 65th text finalizes the entry with the
                    // smallest stamp. Stamps are set on giving back, so the entry that has lain
                    // unused longest goes.
                    const auto oldest =
                        std::min_element(cached.begin(), cached.end(), [](const auto &a, const auto &b) {
                            return a.second.lastUse < b.second.lastUse;
                        });
                    finalized = oldest->second.statement;
                    cached.erase(oldest);
                } else {
                    finalized = nullptr;
                }
                cached.emplace(sql, Entry{statement, ++uses()});
            }
        }
        sqlite3_finalize(finalized);
    }

    // Finalizes the statements kept for `database`, none of them in use, and closes it.
    static void close(sqlite3 *database)
    {
        if (!database)
            return;
        std::map<std::string, Entry> cached;
        {
            std::lock_guard lock(mutex());
            const auto connection = connections().find(database);
            if (connection != connections().end()) {
                cached.swap(connection->second);
                // The entry must go along with the connection: SQLite may give a later connection
                // the same address, which would otherwise find statements of the closed one.
                connections().erase(connection);
            }
        }
        // Only ours: the search index's module keeps statements of its own
        // on the connection and finalizes them itself on closing.
        for (const auto &[sql, entry] : cached)
            sqlite3_finalize(entry.statement);
        // sqlite3_close refuses with SQLITE_BUSY while statements are unfinalized, and the
        // connection would stay open; hence the loop before it.
        sqlite3_close(database);
    }

private:
    struct Entry {
        sqlite3_stmt *statement;
        std::uint64_t lastUse;
    };
    static constexpr std::size_t maximumPerConnection = 64;

    static std::mutex &mutex()
    {
        // Allocated once and not freed, as is the map below, so that a store destroyed during the
        // program's exit still finds both.
        static std::mutex *const guard = new std::mutex;
        return *guard;
    }
    static std::map<sqlite3 *, std::map<std::string, Entry>> &connections()
    {
        static auto *const all = new std::map<sqlite3 *, std::map<std::string, Entry>>;
        return *all;
    }
    static std::uint64_t &uses()
    {
        // Not atomic: it is raised only in giveBack, under the mutex.
        static std::uint64_t count = 0;
        return count;
    }
};

// A prepared statement, taken from its connection's cache and given back,
// reset, on every way out.
class Statement {
public:
    // The statement is prepared from the member sql_, as the argument has been moved from by then;
    // that works because sql_ is declared before statement_. A failed prepare does not throw: the
    // statement is null, and step and run on it then report failure.
    Statement(sqlite3 *database, std::string sql)
        : database_(database)
        , sql_(std::move(sql))
        , statement_(StatementCache::take(database, sql_))
    {
    }
    ~Statement()
    {
        if (statement_)
            StatementCache::giveBack(database_, sql_, statement_);
    }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    explicit operator bool() const { return statement_ != nullptr; }
    sqlite3_stmt *get() const { return statement_; }

    // SQLite copies the text here, so temporaries may be passed. No text binds NULL, while an
    // empty one stays an empty text, because data() is never null; columns such as signature_id
    // keep the two apart.
    bool bindText(int index, const std::optional<std::string> &text)
    {
        if (!statement_)
            return false;
        if (!text)
            return sqlite3_bind_null(statement_, index) == SQLITE_OK;
        return sqlite3_bind_text64(statement_, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8)
            == SQLITE_OK;
    }
    // Without a copy: `bytes` must outlive the statement's run. For the raw body.
    bool bindBlobInPlace(int index, const std::string &bytes)
    {
        return statement_
            && sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_STATIC) == SQLITE_OK;
    }
    // Without a copy: `text` must outlive the statement's run. For the large texts.
    bool bindTextInPlace(int index, const std::optional<std::string> &text)
    {
        if (!statement_)
            return false;
        if (!text)
            return sqlite3_bind_null(statement_, index) == SQLITE_OK;
        return sqlite3_bind_text64(statement_, index, text->data(), text->size(), SQLITE_STATIC, SQLITE_UTF8)
            == SQLITE_OK;
    }
    bool bindInteger(int index, std::optional<std::int64_t> value)
    {
        if (!statement_)
            return false;
        if (!value)
            return sqlite3_bind_null(statement_, index) == SQLITE_OK;
        return sqlite3_bind_int64(statement_, index, *value) == SQLITE_OK;
    }
    // The byte count of `text`, or null without a text.
    bool bindSize(int index, const std::optional<std::string> &text)
    {
        if (!statement_)
            return false;
        if (!text)
            return sqlite3_bind_null(statement_, index) == SQLITE_OK;
        return sqlite3_bind_int64(statement_, index, static_cast<sqlite3_int64>(text->size())) == SQLITE_OK;
    }
    // Parameters are numbered from 1: with two texts and the default, texts[0] goes to ?1 and
    // texts[1] to ?2. An empty list succeeds even on a null statement, which the following step or
    // run then reports.
    bool bindAll(const std::vector<std::string> &texts, int firstIndex = 1)
    {
        for (size_t i = 0; i < texts.size(); ++i) {
            if (!bindText(firstIndex + static_cast<int>(i), texts[i]))
                return false;
        }
        return true;
    }
    // False means either the end or an error, and a loop over rows must ask failed() afterwards,
    // or a list cut short by an error would pass for a whole one.
    bool step()
    {
        last_ = statement_ ? sqlite3_step(statement_) : SQLITE_ERROR;
        return last_ == SQLITE_ROW;
    }
    bool run()
    {
        last_ = statement_ ? sqlite3_step(statement_) : SQLITE_ERROR;
        return last_ == SQLITE_DONE;
    }
    // Whether the last step ended in an error rather than a row or the end.
    bool failed() const { return last_ != SQLITE_ROW && last_ != SQLITE_DONE; }

    // Texts are read with their byte count, so that a NUL inside survives.
    std::optional<std::string> column(int index) const
    {
        // The type is asked first, so that NULL and an empty text stay different. For an empty
        // value SQLite may return a null pointer, which becomes an empty string. The bytes are
        // fetched before their count, the order in which SQLite keeps the two in agreement.
        if (sqlite3_column_type(statement_, index) == SQLITE_NULL)
            return std::nullopt;
        const auto *bytes = static_cast<const char *>(sqlite3_column_blob(statement_, index));
        const int size = sqlite3_column_bytes(statement_, index);
        return bytes ? std::string(bytes, size) : std::string();
    }
    std::string text(int index) const { return column(index).value_or(""); }
    std::int64_t integer(int index) const { return sqlite3_column_int64(statement_, index); }
    std::optional<std::int64_t> optionalInteger(int index) const
    {
        if (sqlite3_column_type(statement_, index) == SQLITE_NULL)
            return std::nullopt;
        return integer(index);
    }
    std::optional<CrashSignature> signature(int textIndex, int idIndex) const
    {
        std::optional<std::string> id = column(idIndex);
        if (!id)
            return std::nullopt;
        return CrashSignature{text(textIndex), std::move(*id)};
    }

private:
    sqlite3 *const database_;
    const std::string sql_;
    sqlite3_stmt *statement_ = nullptr;
    // Starts as SQLITE_OK, which is neither a row nor the end, so failed() is true until the first
    // step.
    int last_ = SQLITE_OK;
};

// sqlite3_exec runs each statement of a text in turn and stops at the first error, which lets the
// schema texts above hold several. Nothing can be bound.
bool execute(sqlite3 *database, const char *sql)
{
    return sqlite3_exec(database, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Rolls back unless committed.
class Transaction {
public:
    // BEGIN IMMEDIATE takes the write lock at once, waiting up to the busy timeout. A plain BEGIN
    // would take it at the first write, when a read made earlier in the transaction can make
    // SQLite refuse without waiting. If it fails, open_ is false and the destructor has nothing to
    // roll back.
    explicit Transaction(sqlite3 *database) : database_(database), open_(execute(database, "BEGIN IMMEDIATE")) {}
    ~Transaction()
    {
        if (open_)
            execute(database_, "ROLLBACK");
    }
    explicit operator bool() const { return open_; }
    bool commit()
    {
        open_ = false;
        return execute(database_, "COMMIT");
    }

private:
    sqlite3 *database_;
    bool open_;
};

bool hasColumn(sqlite3 *database, const char *column)
{
    Statement info(database, "SELECT 1 FROM pragma_table_info('reports') WHERE name = ?1");
    return info.bindText(1, std::string(column)) && info.step();
}

bool hasTable(sqlite3 *database, const char *table)
{
    Statement info(database, "SELECT 1 FROM sqlite_master WHERE name = ?1");
    return info.bindText(1, std::string(table)) && info.step();
}

bool executeAll(sqlite3 *database, const std::vector<std::string> &statements)
{
    for (const std::string &sql : statements) {
        if (!execute(database, sql.c_str()))
            return false;
    }
    return true;
}

bool run(sqlite3 *database, const SqlQuery &query)
{
    Statement statement(database, query.sql);
    return statement.bindAll(query.parameters) && statement.run();
}

// Every stored version seen, and a triage for every signature without one.
bool countTriage(sqlite3 *database)
{
    std::vector<std::string> versions;
    {
        Statement stored(database, storedVersions);
        if (!stored)
            return false;
        while (stored.step())
            versions.push_back(stored.text(0));
        if (stored.failed())
            return false;
    }
    for (const std::string &version : versions) {
        if (!run(database, versionSeen(SqlDialect::Sqlite, version)))
            return false;
    }
    return executeAll(database, triageRebuild(SqlDialect::Sqlite));
}

// What a stored report does to its signature's triage, in the insert's transaction.
std::optional<ReportTriageEffect> countInTriage(sqlite3 *database, const Report &report)
{
    // Counted before the signature is looked at, so that a report without one still counts for its
    // version and its day. Nothing returned means that a statement failed and the caller must roll
    // back; None means that it worked and changed no triage.
    if (!run(database, versionSeen(SqlDialect::Sqlite, report.clientVersion))
        || !run(database, versionDayCounted(SqlDialect::Sqlite, report.clientVersion, report.receivedAt, 1)))
        return std::nullopt;
    if (!report.signature || report.signature->id.empty())
        return ReportTriageEffect::None;
    const std::string &id = report.signature->id;
    std::optional<SignatureTriage> current;
    {
        const SqlQuery query = triageOf(SqlDialect::Sqlite, id);
        Statement read(database, query.sql);
        if (!read.bindAll(query.parameters))
            return std::nullopt;
        if (read.step()) {
            current.emplace();
            current->firstVersion = read.text(0);
            current->status = statusNamed(read.text(1)).value_or(TriageStatus::New);
            current->fixedIn = read.text(2);
        } else if (read.failed()) {
            return std::nullopt;
        }
    }
    // Decided from the triage as it stood before this report. Only a new signature or a regression
    // writes a row; for other effects the triage stays as it is.
    const ReportTriageEffect effect = triageEffect(current, report.clientVersion);
    if (effect == ReportTriageEffect::NewSignature
        && !run(database, firstTriage(SqlDialect::Sqlite, id, report.clientVersion)))
        return std::nullopt;
    if (effect == ReportTriageEffect::Regressed
        && !run(database, regression(SqlDialect::Sqlite, id, report.clientVersion, report.receivedAt)))
        return std::nullopt;
    return effect;
}

// Makes the tables of a new file, and brings an older file's up to date:
// missing columns, the blobs moved out, the aggregates counted.
bool prepareSchema(sqlite3 *database)
{
    // Two services opening one new file at once must not both add the columns.
    Transaction transaction(database);
    if (!transaction || !execute(database, schema))
        return false;
    for (const auto &[name, type] : laterColumns) {
        if (!hasColumn(database, name)
            && !execute(database, (std::string("ALTER TABLE reports ADD COLUMN ") + name + " " + type).c_str()))
            return false;
    }
    if (!execute(database, indexes))
        return false;
    // raw_body in the reports table marks the older layout. The answer is kept, since the column
    // is dropped further down and the steps in between depend on it.
    const bool blobsInRows = hasColumn(database, "raw_body");
    if (blobsInRows && !execute(database, blobsOut))
        return false;
    if (!hasTable(database, "reports_search")) {
        if (!execute(database, searchIndex))
            return false;
        if (blobsInRows
            && !execute(database,
                        ("INSERT INTO reports_search (rowid, description, log) SELECT number, description,"
                         " substr(log, 1, "
                         + std::to_string(sqliteSearchedLogBytes) + ") FROM reports")
                            .c_str()))
            return false;
    }
    // Dropped last, because blobsOut and the filling of the index read these columns, and after
    // the old triggers, because SQLite refuses to drop a column that a trigger names.
    if (blobsInRows
        && !(execute(database, "ALTER TABLE reports DROP COLUMN log")
             && execute(database, "ALTER TABLE reports DROP COLUMN raw_body")))
        return false;
    // Asked before the schemas below run, which make missing tables and so hide that they were
    // missing. A new file lacks all of them and counts over no reports; a file lacking only
    // client_version_days gets just the recount of versions by day; an up-to-date file counts
    // nothing.
    const bool newAggregates = !hasTable(database, "signatures") || !hasTable(database, "signature_hours");
    const bool newTriage = !hasTable(database, "signature_triage");
    const bool newVersionDays = !hasTable(database, "client_version_days");
    if (!execute(database, aggregateSchema(SqlDialect::Sqlite).c_str())
        || !execute(database, triageSchema(SqlDialect::Sqlite).c_str()))
        return false;
    if (newAggregates && !executeAll(database, aggregateRebuild(SqlDialect::Sqlite)))
        return false;
    if ((newAggregates || newTriage) && !countTriage(database))
        return false;
    if ((newAggregates || newVersionDays) && !executeAll(database, versionDaysRecount()))
        return false;
    // SQLite rolls back table changes like any other, so a failure at any step above leaves the
    // schema as it was found.
    return transaction.commit();
}

// Copies `bytes` into a new row of `table` in chunks, never holding them whole.
bool writeBlob(sqlite3 *database, const std::string &table, std::int64_t number, const ReportBytes &bytes)
{
    const std::int64_t size = bytes.size();
    // The row is made at its full size with zeros, then overwritten in place, because incremental
    // blob I/O cannot change a blob's size. A size over SQLite's limit fails here with
    // SQLITE_TOOBIG, which add turns into Refused; that limit is below 2 GiB, so the int offsets
    // further down cannot overflow.
    Statement insert(database, "INSERT INTO " + table + " (number, bytes) VALUES (?1, zeroblob(?2))");
    if (!insert.bindInteger(1, number) || !insert.bindInteger(2, size) || !insert.run())
        return false;
    sqlite3_blob *blob = nullptr;
    if (sqlite3_blob_open(database, "main", table.c_str(), "bytes", number, 1, &blob) != SQLITE_OK) {
        sqlite3_blob_close(blob);
        return false;
    }
    // The buffer is no larger than the blob. For 250 bytes and chunks of 100, the loop writes 100,
    // 100 and 50; a reader that returns less than asked only makes more rounds. An empty blob
    // skips the loop.
    std::string chunk(static_cast<size_t>(std::min(blobChunkBytes, size)), '\0');
    for (std::int64_t offset = 0; offset < size;) {
        const std::int64_t read =
            bytes.readAt(offset, chunk.data(),
                         std::min<std::int64_t>(static_cast<std::int64_t>(chunk.size()), size - offset));
        // A read of 0 before the end counts as a failure too: the loop would not advance, and the
        // rest would stay zeros.
        if (read <= 0
            || sqlite3_blob_write(blob, chunk.data(), static_cast<int>(read), static_cast<int>(offset)) != SQLITE_OK) {
            sqlite3_blob_close(blob);
            return false;
        }
        offset += read;
    }
    return sqlite3_blob_close(blob) == SQLITE_OK;
}

// The first `limit` bytes of `bytes`, without a UTF-8 sequence the cut broke.
std::optional<std::string> startOf(const ReportBytes &bytes, std::int64_t limit)
{
    // Short reads are joined until the start is full. No bytes at all give an empty text, and
    // nothing is returned only when reading fails, which add needs to tell an empty log from an
    // unreadable one.
    std::string start(static_cast<size_t>(std::min(bytes.size(), limit)), '\0');
    for (std::int64_t copied = 0; copied < static_cast<std::int64_t>(start.size());) {
        const std::int64_t read =
            bytes.readAt(copied, start.data() + copied, static_cast<std::int64_t>(start.size()) - copied);
        if (read <= 0)
            return std::nullopt;
        copied += read;
    }
    return withoutBrokenEnd(std::move(start));
}

// Hands each connection to one lease at a time. It opens another whenever none is idle, without an
// upper bound and without waiting, and keeps up to 16 returned ones. The pool must outlive its
// leases, which refer to it by reference; its destructor closes only the idle connections.
class ConnectionPool {
public:
    explicit ConnectionPool(std::string path, sqlite3 *first) : path_(std::move(path)) { idle_.push_back(first); }
    ~ConnectionPool()
    {
        for (sqlite3 *connection : idle_)
            StatementCache::close(connection);
    }

    // A connection for as long as this lives.
    class Lease {
    public:
        Lease(ConnectionPool &pool, sqlite3 *connection) : pool_(pool), connection_(connection) {}
        ~Lease()
        {
            if (connection_)
                pool_.giveBack(connection_);
        }
        Lease(Lease &&other) noexcept : pool_(other.pool_), connection_(std::exchange(other.connection_, nullptr)) {}
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        sqlite3 *get() const { return connection_; }
        explicit operator bool() const { return connection_ != nullptr; }

    private:
        ConnectionPool &pool_;
        sqlite3 *connection_;
    };

    Lease take(std::string *error = nullptr)
    {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                sqlite3 *connection = idle_.back();
                idle_.pop_back();
                return Lease(*this, connection);
            }
        }
        // Opened outside the lock, as it may take a while. The lease is empty when opening fails,
        // which callers must check.
        return Lease(*this, openConnection(path_, error));
    }

    static sqlite3 *openConnection(const std::string &path, std::string *error)
    {
        sqlite3 *connection = nullptr;
        // Each connection is used by one thread at a time.
        if (sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr)
            != SQLITE_OK) {
            // Even a failed open usually leaves a handle, which holds the message and must be
            // closed; the message is copied first. Without a handle there was no memory for one.
            if (error)
                *error = connection ? sqlite3_errmsg(connection) : "out of memory";
            sqlite3_close(connection);
            return nullptr;
        }
        // Another writer (a second service, the sqlite3 shell, a test) may hold the file for a moment.
        sqlite3_busy_timeout(connection, 10000);
        // The timeout belongs to the connection and is set on each; WAL mode, set once in
        // openSqliteReportStore, is stored in the file and needs no setting here.
        return connection;
    }

private:
    void giveBack(sqlite3 *connection)
    {
        std::lock_guard lock(mutex_);
        // A few are kept for the next requests; the rest are closed.
        if (idle_.size() < 16) {
            idle_.push_back(connection);
            return;
        }
        StatementCache::close(connection);
    }

    const std::string path_;
    std::mutex mutex_;
    std::vector<sqlite3 *> idle_;
};

// A stored blob, read from the database in pieces as it is asked for.
class StoredBlob final : public ReportBytes {
public:
    // Shares ownership of the pool, so a report can still read its log after the store is gone.
    // The size comes from the report's row and is not checked here. The table name is kept as a
    // pointer, so it must live as long as the blob; the callers pass literals.
    StoredBlob(std::shared_ptr<ConnectionPool> pool, const char *table, std::int64_t number, std::int64_t size)
        : pool_(std::move(pool))
        , table_(table)
        , number_(number)
        , size_(size)
    {
    }

    std::int64_t size() const override { return size_; }

    std::int64_t readAt(std::int64_t offset, char *into, std::int64_t length) const override
    {
        if (offset < 0 || length < 0)
            return -1;
        if (offset >= size_)
            return 0;
        // Of 1000 bytes, a read of 200 at offset 900 gives 100, and one at 1000 gives 0. SQLite's
        // blob calls take int, hence the cap at INT_MAX.
        const std::int64_t wanted = std::min({length, size_ - offset, static_cast<std::int64_t>(INT_MAX)});
        ConnectionPool::Lease lease = pool_->take();
        if (!lease)
            return -1;
        sqlite3_blob *blob = nullptr;
        // Each read opens the blob afresh on a leased connection, so a report deleted in the
        // meantime answers -1. The size check comes before the read: it turns a blob shorter than
        // its recorded size into a failure, and keeps the cast of the offset within an int.
        const bool read = sqlite3_blob_open(lease.get(), "main", table_, "bytes", number_, 0, &blob) == SQLITE_OK
            && sqlite3_blob_bytes(blob) >= offset + wanted
            && sqlite3_blob_read(blob, into, static_cast<int>(wanted), static_cast<int>(offset)) == SQLITE_OK;
        sqlite3_blob_close(blob);
        return read ? wanted : -1;
    }

private:
    const std::shared_ptr<ConnectionPool> pool_;
    const char *const table_;
    const std::int64_t number_;
    const std::int64_t size_;
};

[[noreturn]] void unavailable(sqlite3 *database)
{
    // The message is copied into the exception before the stack unwinds; the resets and the
    // rollback that follow could replace the connection's last error.
    throw StoreUnavailable(database ? sqlite3_errmsg(database) : "the database cannot be opened");
}

void bindOrFail(sqlite3 *database, Statement &statement, const std::vector<std::string> &parameters)
{
    if (!statement || !statement.bindAll(parameters))
        unavailable(database);
}

// Reads run side by side on their own connections. The writing methods also share writeMutex_,
// while writers in other processes are kept apart by SQLite's write lock. Locals are declared in
// the order lease, mutex, transaction, statements, so that they end in reverse: statements reset,
// transaction rolled back, mutex released, connection returned. add, recomputeSignatures and
// isReachable report trouble in their results; the others throw StoreUnavailable.
class SqliteReportStore final : public ReportStore {
public:
    SqliteReportStore(std::string path, sqlite3 *first)
        : pool_(std::make_shared<ConnectionPool>(std::move(path), first))
    {
    }

    AddResult add(const Report &report) override
    {
        std::string error;
        ConnectionPool::Lease lease = pool_->take(&error);
        if (!lease)
            return {AddOutcome::Failed, 0, error};
        sqlite3 *database = lease.get();
        std::string problem;
        // Called within the return expressions, before the transaction's destructor runs ROLLBACK
        // and replaces the error. A problem set by hand wins over SQLite's message.
        const auto failed = [&] {
            const int code = sqlite3_errcode(database);
            // Too big for SQLite, whatever the state of the disk: asking again will not help.
            const AddOutcome outcome = code == SQLITE_TOOBIG ? AddOutcome::Refused : AddOutcome::Failed;
            // No error of SQLite's own: the bytes handed in could not be read.
            if (problem.empty() && (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE))
                problem = "the report's bytes could not be read";
            return AddResult{outcome, 0, problem.empty() ? sqlite3_errmsg(database) : problem};
        };
        // One writer of this process at a time; others wait here rather than
        // in SQLite's busy loop.
        std::lock_guard writing(writeMutex_);
        Transaction transaction(database);
        if (!transaction)
            return failed();
        // Looked up under the write lock, so no other writer can store the same id between this
        // check and the insert. A repeated id gives back the earlier number and writes nothing.
        if (report.reportId) {
            Statement earlier(database, "SELECT number FROM reports WHERE report_id = ?1");
            if (!earlier.bindText(1, report.reportId))
                return failed();
            if (earlier.step()) {
                const std::int64_t number = earlier.integer(0);
                return transaction.commit() ? AddResult{AddOutcome::AlreadyStored, number, {}} : failed();
            }
        }
        const std::optional<std::string> searchedLog = report.log ? startOf(*report.log, sqliteSearchedLogBytes)
                                                                  : std::nullopt;
        if (report.log && !searchedLog) {
            problem = "the report's log could not be read";
            return failed();
        }
        Statement insert(database,
                         "INSERT INTO reports (received_at, client_version, language, bug_report_header, description,"
                         " report_id, signature, signature_id, log_bytes, body_bytes)"
                         " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
        // A report without a log gets a NULL size, which one() later takes for no log, while a
        // missing body counts as 0 bytes. The description is bound in place, which holds because
        // the report outlives the statement.
        const bool bound = insert.bindText(1, report.receivedAt) && insert.bindText(2, report.clientVersion)
            && insert.bindText(3, report.language) && insert.bindText(4, report.bugReportHeader)
            && insert.bindTextInPlace(5, report.description) && insert.bindText(6, report.reportId)
            && insert.bindText(7, report.signature ? std::optional(report.signature->text) : std::nullopt)
            && insert.bindText(8, report.signature ? std::optional(report.signature->id) : std::nullopt)
            && insert.bindInteger(9, report.log ? std::optional(report.log->size()) : std::nullopt)
            && insert.bindInteger(10, report.rawBody ? report.rawBody->size() : 0);
        if (!bound || !insert.run())
            return failed();
        // Read before the next inserts, which set it again. AUTOINCREMENT does not give the number
        // of a deleted report to a new one. The same number then keys the body, the log and the
        // search row.
        const std::int64_t number = sqlite3_last_insert_rowid(database);
        // A missing body is stored as an empty row; a missing log gets no row at all.
        const std::shared_ptr<const ReportBytes> body = report.rawBody ? report.rawBody : bytesInMemory({});
        if (!writeBlob(database, "report_bodies", number, *body)
            || (report.log && !writeBlob(database, "report_logs", number, *report.log)))
            return failed();
        Statement search(database, "INSERT INTO reports_search (rowid, description, log) VALUES (?1, ?2, ?3)");
        if (!search.bindInteger(1, number) || !search.bindTextInPlace(2, report.description)
            || !search.bindTextInPlace(3, searchedLog) || !search.run())
            return failed();
        for (const SqlQuery &sql : aggregateUpdates(SqlDialect::Sqlite, report, number)) {
            Statement update(database, sql.sql);
            if (!update.bindAll(sql.parameters) || !update.run())
                return failed();
        }
        const std::optional<ReportTriageEffect> effect = countInTriage(database, report);
        if (!effect)
            return failed();
        return transaction.commit() ? AddResult{AddOutcome::Stored, number, {}, *effect} : failed();
    }

    std::optional<Report> find(std::int64_t number) override { return one(" WHERE number = ?1", number); }

    std::optional<Report> latest() override { return one(" ORDER BY number DESC LIMIT 1", std::nullopt); }

    ListPage<ReportSummary> reports(const ReportFilter &filter, ReportOrder order, int page) override
    {
        ListPage<ReportSummary> list;
        Lease lease = take();
        sqlite3 *database = lease.get();
        // No search and a search without matches differ here: the first passes a null pointer on,
        // the second an empty list of numbers.
        const std::optional<std::vector<std::int64_t>> matches = searched(database, filter, &list.moreThanTotal);
        const ReportListQueries queries =
            reportListQueries(filter, order, page, SqlDialect::Sqlite, matches ? &*matches : nullptr);
        list.totalItems = count(database, queries.count);
        list.items = summaries(database, queries.items);
        return list;
    }

    std::vector<ReportSummary> reportBatch(const ReportFilter &filter, bool oldestFirst, std::int64_t beyond,
                                           int limit) override
    {
        Lease lease = take();
        // A batch has no place to say that there were more matches, so this is dropped; a search's
        // export thus covers the newest matches that searched() keeps. The search runs again for
        // each batch.
        bool moreThanLimit = false;
        const std::optional<std::vector<std::int64_t>> matches = searched(lease.get(), filter, &moreThanLimit);
        return summaries(lease.get(),
                         reportBatchQuery(filter, oldestFirst, beyond, limit, SqlDialect::Sqlite,
                                          matches ? &*matches : nullptr));
    }

    ListPage<SignatureSummary> signatures(const ReportFilter &filter, SignatureOrder order, int page) override
    {
        return signatureList(&filter, [&](const std::vector<std::int64_t> *matches) {
            return signatureListQueries(filter, order, page, SqlDialect::Sqlite, matches);
        });
    }

    std::optional<SignatureSummary> signature(const std::string &id, const std::string &now) override
    {
        ListPage<SignatureSummary> list = signatureList(nullptr, [&](const std::vector<std::int64_t> *) {
            return oneSignatureQueries(id, now, SqlDialect::Sqlite);
        });
        if (list.items.empty())
            return std::nullopt;
        return std::move(list.items.front());
    }

    std::vector<DayCount> dailyCounts(const std::optional<std::string> &signatureId, const std::string &firstDay,
                                      const std::string &lastDay) override
    {
        Lease lease = take();
        sqlite3 *database = lease.get();
        const SqlQuery query = dailyCountsQuery(signatureId, firstDay, lastDay, SqlDialect::Sqlite);
        Statement rows(database, query.sql);
        bindOrFail(database, rows, query.parameters);
        std::vector<DayCount> counts;
        while (rows.step())
            counts.push_back({rows.text(0), rows.text(1), rows.integer(2)});
        if (rows.failed())
            unavailable(database);
        return counts;
    }

    std::map<std::string, std::vector<DayCount>>
    dailyCountsOf(const std::vector<std::string> &ids, const std::string &firstDay, const std::string &lastDay) override
    {
        Lease lease = take();
        const SqlQuery query = idsDailyCountsQuery(ids, firstDay, lastDay, SqlDialect::Sqlite);
        Statement rows(lease.get(), query.sql);
        bindOrFail(lease.get(), rows, query.parameters);
        std::map<std::string, std::vector<DayCount>> counts;
        while (rows.step())
            counts[rows.text(0)].push_back({rows.text(1), "", rows.integer(2)});
        if (rows.failed())
            unavailable(lease.get());
        return counts;
    }

    std::pair<std::int64_t, std::int64_t> neighbours(const Report &report) override
    {
        Lease lease = take();
        const SqlQuery query = neighboursQuery(report.number, report.signature, SqlDialect::Sqlite);
        Statement row(lease.get(), query.sql);
        // Bound by hand because the number goes in as an integer, not as the text that bindOrFail
        // would bind; ?2, the signature, is there only when the query has a second parameter. One
        // row is expected in any case, with NULL read as 0. Among reports 3, 7 and 12 of one
        // signature, 7 gives {3, 12} and 3 gives {0, 7}.
        if (!row || !row.bindInteger(1, report.number)
            || (query.parameters.size() > 1 && !row.bindText(2, query.parameters[1])) || !row.step())
            unavailable(lease.get());
        return {row.optionalInteger(0).value_or(0), row.optionalInteger(1).value_or(0)};
    }

    std::vector<std::int64_t> numbersReceivedBefore(const std::string &before, int limit) override
    {
        return numbers(reportsBefore(SqlDialect::Sqlite, before, limit));
    }

    std::vector<std::int64_t> numbersOfSignature(const std::string &signatureId, int limit) override
    {
        return numbers(reportsOfSignature(SqlDialect::Sqlite, signatureId, limit));
    }

    std::int64_t deleteReports(const std::vector<std::int64_t> &numbers) override
    {
        Lease lease = take();
        sqlite3 *database = lease.get();
        std::lock_guard writing(writeMutex_);
        Transaction transaction(database);
        if (!transaction)
            unavailable(database);
        std::int64_t deleted = 0;
        // Each signature once, for the recount after the loop: 200 reports of one signature cost
        // one recount, not 200.
        std::vector<std::string> signatures;
        for (const std::int64_t number : numbers) {
            // The left join keeps reports without a log. The log is a blob, so substr counts bytes
            // and gives the same start that startOf cut for the index.
            Statement read(database,
                           "SELECT r.signature_id, r.description, r.client_version, r.received_at, substr(l.bytes, 1, "
                               + std::to_string(sqliteSearchedLogBytes)
                               + ") FROM reports r LEFT JOIN report_logs l ON l.number = r.number WHERE r.number = ?1");
            if (!read.bindInteger(1, number))
                unavailable(database);
            // A number that is gone already, or that comes twice in the list, is passed over and
            // not counted.
            if (!read.step()) {
                if (read.failed())
                    unavailable(database);
                continue;
            }
            const std::string signature = read.text(0);
            if (std::find(signatures.begin(), signatures.end(), signature) == signatures.end())
                signatures.push_back(signature);
            // The search index keeps no copy of the texts: it is told the
            // words it indexed, to take them out.
            const std::optional<std::string> description = read.column(1);
            const std::optional<std::string> logStart = withoutBrokenEnd(read.column(4));
            // The counterpart of the 1 that countInTriage adds for a version and day when a report
            // is stored.
            if (!run(database, versionDayCounted(SqlDialect::Sqlite, read.text(2), read.text(3), -1)))
                unavailable(database);
            Statement unindex(database,
                              "INSERT INTO reports_search (reports_search, rowid, description, log)"
                              " VALUES ('delete', ?1, ?2, ?3)");
            if (!unindex.bindInteger(1, number) || !unindex.bindText(2, description) || !unindex.bindText(3, logStart)
                || !unindex.run())
                unavailable(database);
            for (const char *table : {"report_bodies", "report_logs", "reports"}) {
                Statement remove(database, std::string("DELETE FROM ") + table + " WHERE number = ?1");
                if (!remove.bindInteger(1, number) || !remove.run())
                    unavailable(database);
            }
            ++deleted;
        }
        // Only once the rows are deleted, since a recount works from what remains.
        for (const std::string &signature : signatures) {
            for (const SqlQuery &query : aggregateRecount(SqlDialect::Sqlite, signature)) {
                if (!run(database, query))
                    unavailable(database);
            }
        }
        if (!execute(database, emptyVersionDays))
            unavailable(database);
        if (!transaction.commit())
            unavailable(database);
        return deleted;
    }

    void forgetTriage(const std::string &signatureId) override
    {
        Lease lease = take();
        std::lock_guard writing(writeMutex_);
        if (!run(lease.get(), {"DELETE FROM signature_triage WHERE signature_id = ?1", {signatureId}}))
            unavailable(lease.get());
    }

    std::string newestClientVersion() override
    {
        Lease lease = take();
        Statement newest(lease.get(), std::string("SELECT ") + newestVersion);
        if (!newest || !newest.step())
            unavailable(lease.get());
        return newest.text(0);
    }

    bool changeTriage(const std::string &signatureId, const TriageChange &change) override
    {
        Lease lease = take();
        sqlite3 *database = lease.get();
        std::lock_guard writing(writeMutex_);
        if (!run(database, triageChange(SqlDialect::Sqlite, signatureId, change)))
            unavailable(database);
        // Counts the rows written by the last statement on this connection, which the lease keeps
        // to this thread. A row set to the values it already had counts as well.
        return sqlite3_changes(database) > 0;
    }

private:
    static std::vector<ReportSummary> summaries(sqlite3 *database, const SqlQuery &sql)
    {
        std::vector<ReportSummary> items;
        Statement query(database, sql.sql);
        bindOrFail(database, query, sql.parameters);
        while (query.step()) {
            // By position: the queries for pages and for batches must both select these nine
            // columns in this order. The description comes cut at a byte count, so a character
            // split by the cut is dropped.
            items.push_back({query.integer(0), query.text(1), query.text(2), query.text(3),
                             withoutBrokenEnd(query.column(4)), query.optionalInteger(5), query.integer(6),
                             query.signature(7, 8)});
        }
        if (query.failed())
            unavailable(database);
        return items;
    }

    std::vector<std::int64_t> numbers(const SqlQuery &query)
    {
        Lease lease = take();
        Statement rows(lease.get(), query.sql);
        bindOrFail(lease.get(), rows, query.parameters);
        std::vector<std::int64_t> found;
        while (rows.step())
            found.push_back(rows.integer(0));
        if (rows.failed())
            unavailable(lease.get());
        return found;
    }

    // The list that `makeQueries` asks for, given the matches of `filter`'s search (when it has a filter).
    ListPage<SignatureSummary>
    signatureList(const ReportFilter *filter,
                  const std::function<SignatureListQueries(const std::vector<std::int64_t> *)> &makeQueries)
    {
        ListPage<SignatureSummary> list;
        Lease lease = take();
        sqlite3 *database = lease.get();
        const std::optional<std::vector<std::int64_t>> matches =
            filter ? searched(database, *filter, &list.moreThanTotal) : std::nullopt;
        const SignatureListQueries queries = makeQueries(matches ? &*matches : nullptr);
        list.totalItems = count(database, queries.count);
        Statement query(database, queries.items.sql);
        bindOrFail(database, query, queries.items.parameters);
        // Runs parallel to list.items: ids[i] is the id of items[i], "" for the reports without a
        // signature, and the two queries below place their rows by it.
        std::vector<std::string> ids;
        while (query.step()) {
            SignatureSummary summary;
            const std::string id = query.text(0);
            if (!id.empty())
                summary.signature = CrashSignature{query.text(1), id};
            summary.reportCount = query.integer(2);
            summary.firstSeen = query.text(3);
            summary.lastSeen = query.text(4);
            summary.newestReport = query.integer(5);
            summary.triage.firstVersion = query.text(6);
            summary.triage.status = statusNamed(query.text(7)).value_or(TriageStatus::New);
            summary.triage.fixedIn = query.text(8);
            summary.triage.note = query.text(9);
            summary.triage.changedBy = query.text(10);
            summary.triage.changedAt = query.text(11);
            summary.triage.regressedIn = query.text(12);
            summary.triage.regressedAt = query.text(13);
            summary.newInLatestVersion = query.integer(14) != 0;
            summary.last24Hours = query.integer(15);
            summary.last7Days = query.integer(16);
            summary.last30Days = query.integer(17);
            list.items.push_back(std::move(summary));
            ids.push_back(id);
        }
        if (query.failed())
            unavailable(database);
        // An empty page has no ids to ask about, so the two queries below are skipped.
        if (ids.empty())
            return list;
        const SqlQuery versions = versionsQuery(queries, ids, SqlDialect::Sqlite);
        Statement versionRows(database, versions.sql);
        bindOrFail(database, versionRows, versions.parameters);
        while (versionRows.step()) {
            const size_t at = std::find(ids.begin(), ids.end(), versionRows.text(0)) - ids.begin();
            if (at < ids.size())
                list.items[at].clientVersions.push_back(versionRows.text(1));
        }
        if (versionRows.failed())
            unavailable(database);
        const SqlQuery rising = risingQuery(ids, queries.risingNow, SqlDialect::Sqlite);
        Statement risingRows(database, rising.sql);
        bindOrFail(database, risingRows, rising.parameters);
        while (risingRows.step()) {
            const size_t at = std::find(ids.begin(), ids.end(), risingRows.text(0)) - ids.begin();
            if (at < ids.size())
                setRisingCount(list.items[at], risingRows.text(1), risingRows.integer(2));
        }
        if (risingRows.failed())
            unavailable(database);
        // Sorted as plain text, not as versions: "1.10" comes before "1.9".
        for (SignatureSummary &summary : list.items)
            std::sort(summary.clientVersions.begin(), summary.clientVersions.end());
        return list;
    }

public:
    // Works in one transaction: a failure at any report leaves all the old signatures in place,
    // and other writers wait until the end. Each log is loaded whole, one at a time, because
    // compute takes a string; it gets null for a report without a log.
    std::optional<std::int64_t>
    recomputeSignatures(const std::function<CrashSignature(const std::string *log)> &compute) override
    {
        ConnectionPool::Lease lease = pool_->take();
        if (!lease)
            return std::nullopt;
        sqlite3 *database = lease.get();
        std::lock_guard writing(writeMutex_);
        Transaction transaction(database);
        if (!transaction)
            return std::nullopt;
        std::vector<std::int64_t> numbers;
        {
            Statement all(database, "SELECT number FROM reports ORDER BY number");
            if (!all)
                return std::nullopt;
            while (all.step())
                numbers.push_back(all.integer(0));
            if (all.failed())
                return std::nullopt;
        }
        std::int64_t changed = 0;
        for (const std::int64_t number : numbers) {
            Statement read(database,
                           "SELECT l.bytes, r.signature_id FROM reports r LEFT JOIN report_logs l"
                           " ON l.number = r.number WHERE r.number = ?1");
            if (!read.bindInteger(1, number) || !read.step())
                return std::nullopt;
            const std::optional<std::string> log = read.column(0);
            const CrashSignature signature = compute(log ? &*log : nullptr);
            // A report stored without a signature has no id, which equals no text, not even "", so
            // it is updated and counted as changed. Only ids are compared: a new text under the
            // same id is not written.
            if (read.column(1) == signature.id)
                continue;
            Statement update(database, "UPDATE reports SET signature = ?1, signature_id = ?2 WHERE number = ?3");
            if (!update.bindText(1, signature.text) || !update.bindText(2, signature.id)
                || !update.bindInteger(3, number) || !update.run())
                return std::nullopt;
            ++changed;
        }
        // Runs even when no signature changed, so the aggregates are counted again in any case.
        // Being in the same transaction, new signatures and their counts become visible together.
        if (!executeAll(database, aggregateRebuild(SqlDialect::Sqlite)) || !countTriage(database)
            || !executeAll(database, versionDaysRecount()) || !transaction.commit())
            return std::nullopt;
        return changed;
    }

    bool isReachable(std::string *problem) override
    {
        ConnectionPool::Lease lease = pool_->take(problem);
        if (!lease)
            return false;
        // One row whatever the table holds, without counting it.
        Statement check(lease.get(), "SELECT count(*) FROM (SELECT 1 FROM signatures LIMIT 1)");
        if (check.step())
            return true;
        if (problem)
            *problem = sqlite3_errmsg(lease.get());
        return false;
    }

private:
    using Lease = ConnectionPool::Lease;

    // A connection, or StoreUnavailable.
    Lease take()
    {
        std::string error;
        Lease lease = pool_->take(&error);
        if (!lease)
            throw StoreUnavailable(error);
        return lease;
    }

    // A search's matches, the newest `searchedMatchLimit`; nothing without a search.
    static std::optional<std::vector<std::int64_t>> searched(sqlite3 *database, const ReportFilter &filter,
                                                             bool *moreThanLimit)
    {
        const std::optional<SqlQuery> search = searchQuery(filter, SqlDialect::Sqlite);
        if (!search)
            return std::nullopt;
        Statement query(database, search->sql);
        bindOrFail(database, query, search->parameters);
        std::vector<std::int64_t> numbers;
        while (query.step())
            numbers.push_back(query.integer(0));
        if (query.failed())
            unavailable(database);
        *moreThanLimit = static_cast<std::int64_t>(numbers.size()) > searchedMatchLimit;
        // With 10001 numbers read, the flag above is true and the last one is dropped; with
        // exactly 10000 the flag is false and all of them stay.
        numbers.resize(std::min<size_t>(numbers.size(), searchedMatchLimit));
        return numbers;
    }

    static std::int64_t count(sqlite3 *database, const SqlQuery &query)
    {
        Statement statement(database, query.sql);
        bindOrFail(database, statement, query.parameters);
        if (!statement.step())
            unavailable(database);
        return statement.integer(0);
    }

    std::optional<Report> one(const std::string &condition, std::optional<std::int64_t> number)
    {
        Lease lease = take();
        Statement query(lease.get(), std::string("SELECT ") + reportColumns + " FROM reports" + condition);
        if (!query || (number && !query.bindInteger(1, number)))
            unavailable(lease.get());
        if (!query.step()) {
            if (query.failed())
                unavailable(lease.get());
            return std::nullopt;
        }
        Report report;
        report.number = query.integer(0);
        report.receivedAt = query.text(1);
        report.clientVersion = query.text(2);
        report.language = query.text(3);
        report.bugReportHeader = query.column(4);
        report.description = query.column(5);
        // Nothing is read from the log or the body here. Each blob keeps the pool and leases a
        // connection whenever it is read, after this method's own lease has ended. Whether there
        // is a log is told by log_bytes.
        if (const std::optional<std::int64_t> logBytes = query.optionalInteger(6))
            report.log = std::make_shared<StoredBlob>(pool_, "report_logs", report.number, *logBytes);
        report.rawBody = std::make_shared<StoredBlob>(pool_, "report_bodies", report.number, query.integer(7));
        report.reportId = query.column(8);
        report.signature = query.signature(9, 10);
        return report;
    }

    std::shared_ptr<ConnectionPool> pool_;
    std::mutex writeMutex_;
};

} // namespace

namespace {

// Whether this connection can write the file (and make its journal beside
// it): a table made and rolled back.
bool canWrite(sqlite3 *database)
{
    if (sqlite3_db_readonly(database, "main") == 1)
        return false;
    // Never committed: the destructor's rollback takes the table away again, so the check leaves
    // nothing behind and the next start can make the same name.
    Transaction transaction(database);
    return transaction && execute(database, "CREATE TABLE write_check (x)");
}

} // namespace

// The connection belongs to this function until the store takes it as the first idle one of its
// pool; a failure before that must go through refuse, which closes it. The journal mode is set
// before prepareSchema because SQLite cannot switch to WAL inside a transaction.
std::unique_ptr<ReportStore> openSqliteReportStore(const std::string &path, std::string *error)
{
    sqlite3 *database = ConnectionPool::openConnection(path, error);
    if (!database)
        return nullptr;
    const auto refuse = [&](const std::string &why) -> std::unique_ptr<ReportStore> {
        if (error)
            *error = why;
        StatementCache::close(database);
        return nullptr;
    };
    // SQLite opens a file it may not write for reading only, without a word;
    // a service that can store nothing must not start.
    if (!canWrite(database))
        return refuse(std::string("the database cannot be written (")
                      + (sqlite3_db_readonly(database, "main") == 1 ? "the file is read-only"
                                                                    : sqlite3_errmsg(database))
                      + "): check the permissions of the file and of its folder");
    // Readers on other connections then go on while a report is written.
    if (!execute(database, "PRAGMA journal_mode = WAL") || !prepareSchema(database))
        return refuse(sqlite3_errmsg(database));
    return std::make_unique<SqliteReportStore>(path, database);
}
