/*
 * Keeps reports in one SQLite file, over a single connection guarded by a mutex. Opening the file
 * first brings its layout up to date, then hands the connection to the store, which closes it when
 * destroyed. A public method holds the mutex while it prepares its SQL, binds the values and
 * copies the rows out. Work that writes runs in a transaction, and an early return rolls it back.
 * A failed statement comes back as an empty or default result, not as an exception.
 */
#include "SqliteReportStore.h"

#include "StoreQueries.h"

#include <sqlite3.h>

#include <mutex>

namespace {

// Keeps a NULL column apart from an empty text: null stays null, and only present bytes go through
// withoutBrokenEnd().
std::optional<std::string> optionalPrefix(std::optional<std::string> bytes)
{
    if (!bytes)
        return std::nullopt;
    return withoutBrokenEnd(std::move(*bytes));
}

// AUTOINCREMENT keeps the number of a deleted report from being given out again. IF NOT EXISTS
// leaves an existing table as it is, so a column added only here would be missing from older
// files; that is what laterColumns is for.
constexpr const char *schema = R"sql(
CREATE TABLE IF NOT EXISTS reports (
    number INTEGER PRIMARY KEY AUTOINCREMENT,
    received_at TEXT NOT NULL,
    client_version TEXT NOT NULL,
    language TEXT NOT NULL,
    bug_report_header TEXT,
    description TEXT,
    log TEXT,
    raw_body BLOB NOT NULL
)
)sql";

// Columns added after the first version; older files get them on opening.
constexpr const char *laterColumns[][2] = {
    {"report_id", "TEXT"},
    {"signature", "TEXT"},
    {"signature_id", "TEXT"},
    {"log_bytes", "INTEGER"},
    {"body_bytes", "INTEGER"},
};

// Run on every opening, so each line must be harmless when repeated. The unique index still admits
// many reports without a report_id, because SQLite treats NULLs as distinct there. The updates
// fill only sizes still missing; the cast to BLOB makes length() count bytes, where "é" as text
// would count 1 instead of 2.
constexpr const char *indexes = R"sql(
CREATE UNIQUE INDEX IF NOT EXISTS reports_by_report_id ON reports (report_id);
CREATE INDEX IF NOT EXISTS reports_by_signature ON reports (signature_id, number);
CREATE INDEX IF NOT EXISTS reports_by_version ON reports (client_version);
UPDATE reports SET log_bytes = length(CAST(log AS BLOB)) WHERE log IS NOT NULL AND log_bytes IS NULL;
UPDATE reports SET body_bytes = length(raw_body) WHERE body_bytes IS NULL;
)sql";

// The search index reads the texts from the reports table itself.
constexpr const char *searchIndex = R"sql(
CREATE VIRTUAL TABLE reports_search USING fts5 (description, log, content = 'reports', content_rowid = 'number');
CREATE TRIGGER reports_search_insert AFTER INSERT ON reports BEGIN
    INSERT INTO reports_search (rowid, description, log) VALUES (new.number, new.description, new.log);
END;
CREATE TRIGGER reports_search_delete AFTER DELETE ON reports BEGIN
    INSERT INTO reports_search (reports_search, rowid, description, log) VALUES ('delete', old.number, old.description, old.log);
END;
CREATE TRIGGER reports_search_update AFTER UPDATE OF description, log ON reports BEGIN
    INSERT INTO reports_search (reports_search, rowid, description, log) VALUES ('delete', old.number, old.description, old.log);
    INSERT INTO reports_search (rowid, description, log) VALUES (new.number, new.description, new.log);
END;
INSERT INTO reports_search (reports_search) VALUES ('rebuild');
)sql";

// one() reads these columns by position, 0 for number up to 10 for signature_id: change both
// together.
constexpr const char *reportColumns =
    "number, received_at, client_version, language, bug_report_header, description, log, raw_body, report_id, signature, signature_id";

// Finalizes a prepared statement on every way out.
class Statement {
public:
    // A failed prepare is not reported here. It leaves a null statement, on which the single
    // binds, step() and run() return false, so callers may chain them and check once.
    Statement(sqlite3 *database, const std::string &sql)
    {
        if (sqlite3_prepare_v2(database, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK)
            statement_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    explicit operator bool() const { return statement_ != nullptr; }
    sqlite3_stmt *get() const { return statement_; }

    // Parameters are numbered from 1, while the columns read below are numbered from 0.
    bool bindText(int index, const std::optional<std::string> &text)
    {
        if (!statement_)
            return false;
        if (!text)
            return sqlite3_bind_null(statement_, index) == SQLITE_OK;
        // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. Callers depend on it: many
        // pass a temporary that is gone before the statement runs.
        return sqlite3_bind_text64(statement_, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
    }
    // An empty string is stored as a blob of length zero, not as NULL, which the NOT NULL on
    // raw_body would refuse.
    bool bindBlob(int index, const std::string &bytes)
    {
        return statement_ && sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT) == SQLITE_OK;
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
    // Binds texts[0] to `firstIndex`, texts[1] to the next, and so on. An empty list gives true
    // even when the prepare failed; the step() that follows then returns false.
    bool bindAll(const std::vector<std::string> &texts, int firstIndex = 1)
    {
        for (size_t i = 0; i < texts.size(); ++i) {
            if (!bindText(firstIndex + static_cast<int>(i), texts[i]))
                return false;
        }
        return true;
    }
    // True while there is a row to read; the end of the rows and an error both give false.
    bool step() { return statement_ && sqlite3_step(statement_) == SQLITE_ROW; }
    // For statements that return no rows: success is reaching the end, not finding a row.
    bool run() { return statement_ && sqlite3_step(statement_) == SQLITE_DONE; }

    // Texts are read with their byte count, so that a NUL inside survives.
    std::optional<std::string> column(int index) const
    {
        // The column readers do not check the statement: call them only after step() returned
        // true.
        if (sqlite3_column_type(statement_, index) == SQLITE_NULL)
            return std::nullopt;
        // The pointer is fetched before the size, since fetching it may convert the value and so
        // change its length. It is null for a blob of length zero, which must come back as an
        // empty string and not as a missing one.
        const auto *bytes = static_cast<const char *>(sqlite3_column_blob(statement_, index));
        const int size = sqlite3_column_bytes(statement_, index);
        return bytes ? std::string(bytes, size) : std::string();
    }
    std::string text(int index) const { return column(index).value_or(""); }
    std::int64_t integer(int index) const { return sqlite3_column_int64(statement_, index); }
    // sqlite3_column_int64 turns NULL into 0; this keeps an unknown size apart from a real zero.
    std::optional<std::int64_t> optionalInteger(int index) const
    {
        if (sqlite3_column_type(statement_, index) == SQLITE_NULL)
            return std::nullopt;
        return integer(index);
    }
    // The id alone decides whether there is a signature; a NULL text beside an id becomes an empty
    // text.
    std::optional<CrashSignature> signature(int textIndex, int idIndex) const
    {
        std::optional<std::string> id = column(idIndex);
        if (!id)
            return std::nullopt;
        return CrashSignature{text(textIndex), std::move(*id)};
    }

private:
    sqlite3_stmt *statement_ = nullptr;
};

// Runs all the statements in `sql` in turn and stops at the first error, which lets a whole script
// such as `indexes` be passed at once.
bool execute(sqlite3 *database, const char *sql)
{
    return sqlite3_exec(database, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Rolls back unless committed.
class Transaction {
public:
    // IMMEDIATE takes the write lock at the start, so what is read inside the transaction cannot
    // be changed by another connection before the write that depends on it. When the lock cannot
    // be had, the object tests false and there is nothing to roll back.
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

// The order matters: the table, then the later columns, then the indexes that name those columns,
// then the search table and its triggers. SQLite's schema changes are transactional, so a failure
// on the way leaves the file as it was.
bool prepareSchema(sqlite3 *database)
{
    // Two services opening one new file at once must not both add the columns.
    Transaction transaction(database);
    if (!transaction || !execute(database, schema))
        return false;
    for (const auto &[name, type] : laterColumns) {
        // SQLite has no ADD COLUMN IF NOT EXISTS, hence the check. Names and types cannot be
        // bound, so they are pasted in, from the constant table only. Rows already there get NULL
        // in the new column.
        if (!hasColumn(database, name) && !execute(database, (std::string("ALTER TABLE reports ADD COLUMN ") + name + " " + type).c_str()))
            return false;
    }
    if (!execute(database, indexes))
        return false;
    // The script has no IF NOT EXISTS and ends with a rebuild over all reports, so it must run
    // only once per file. The table's presence stands for the triggers too, as all are created in
    // one transaction.
    if (!hasTable(database, "reports_search") && !execute(database, searchIndex))
        return false;
    return transaction.commit();
}

class SqliteReportStore final : public ReportStore {
public:
    // Takes over the connection; the caller must not close it.
    explicit SqliteReportStore(sqlite3 *database) : database_(database) {}
    // sqlite3_close refuses while statements are open. None are, because every Statement is local
    // to a method.
    ~SqliteReportStore() override { sqlite3_close(database_); }

    // Stores a report once per report id. If id "a1" was stored as number 7, sending "a1" again
    // inserts nothing and returns AlreadyStored with 7. A failure returns a default AddResult.
    AddResult add(const Report &report) override
    {
        // Declared before the transaction and so destroyed after it: a rollback still happens
        // under the mutex.
        std::lock_guard lock(mutex_);
        Transaction transaction(database_);
        if (!transaction)
            return {};
        // The lookup shares the transaction with the insert, so no other connection can store the
        // same id in between. Reports without an id are not compared and are always inserted.
        if (report.reportId) {
            Statement earlier(database_, "SELECT number FROM reports WHERE report_id = ?1");
            if (!earlier.bindText(1, report.reportId))
                return {};
            if (earlier.step()) {
                const std::int64_t number = earlier.integer(0);
                return transaction.commit() ? AddResult{AddOutcome::AlreadyStored, number} : AddResult{};
            }
        }
        Statement insert(database_,
                         "INSERT INTO reports (received_at, client_version, language, bug_report_header, description, log,"
                         " raw_body, report_id, signature, signature_id, log_bytes, body_bytes)"
                         " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
        // The indexes follow the column list above. Signature text and id are both null without a
        // signature, and log_bytes is null without a log, as in the rows filled in on opening.
        const bool bound = insert.bindText(1, report.receivedAt) && insert.bindText(2, report.clientVersion)
            && insert.bindText(3, report.language) && insert.bindText(4, report.bugReportHeader)
            && insert.bindText(5, report.description) && insert.bindText(6, report.log) && insert.bindBlob(7, report.rawBody)
            && insert.bindText(8, report.reportId)
            && insert.bindText(9, report.signature ? std::optional(report.signature->text) : std::nullopt)
            && insert.bindText(10, report.signature ? std::optional(report.signature->id) : std::nullopt)
            && insert.bindSize(11, report.log) && insert.bindInteger(12, static_cast<std::int64_t>(report.rawBody.size()));
        if (!bound || !insert.run())
            return {};
        // The value belongs to the connection, so it must be read before the mutex lets another
        // insert replace it.
        const std::int64_t number = sqlite3_last_insert_rowid(database_);
        return transaction.commit() ? AddResult{AddOutcome::Stored, number} : AddResult{};
    }

    std::optional<Report> find(std::int64_t number) override
    {
        return one(" WHERE number = ?1", number);
    }

    std::optional<Report> latest() override
    {
        // This condition has no ?1, so no number is passed to bind.
        return one(" ORDER BY number DESC LIMIT 1", std::nullopt);
    }

    // Returns one page together with the total for the same filter. A page past the end has no
    // items but still carries the total.
    ListPage<ReportSummary> reports(const ReportFilter &filter, ReportOrder order, int page) override
    {
        // Held over both queries, so that no add() through this store falls between the count and
        // the page.
        std::lock_guard lock(mutex_);
        const SqlCondition condition = filterCondition(filter, SqlDialect::Sqlite);
        ListPage<ReportSummary> list;
        list.totalItems = count("SELECT count(*) FROM reports" + condition.where, condition.parameters);
        Statement query(database_, "SELECT " + summaryColumns(SqlDialect::Sqlite) + " FROM reports" + condition.where
                                       + reportOrderBy(order) + pageLimit(page));
        if (!query.bindAll(condition.parameters))
            return list;
        while (query.step()) {
            // The positions must match the order of summaryColumns().
            list.items.push_back({query.integer(0), query.text(1), query.text(2), query.text(3), optionalPrefix(query.column(4)),
                                  query.optionalInteger(5), query.integer(6), query.signature(7, 8)});
        }
        return list;
    }

    // Lists groups, not reports. SQLite puts all NULL ids into one group, so reports with the ids
    // a, a, b, NULL, NULL give a total of 3.
    ListPage<SignatureSummary> signatures(const ReportFilter &filter, SignatureOrder order, int page) override
    {
        std::lock_guard lock(mutex_);
        const SqlCondition condition = filterCondition(filter, SqlDialect::Sqlite);
        ListPage<SignatureSummary> list;
        list.totalItems = count("SELECT count(*) FROM (SELECT 1 FROM reports" + condition.where + " GROUP BY signature_id)",
                                condition.parameters);
        Statement query(database_, "SELECT " + signatureColumns(SqlDialect::Sqlite) + " FROM reports" + condition.where
                                       + " GROUP BY signature_id" + signatureOrderBy(order) + pageLimit(page));
        if (!query.bindAll(condition.parameters))
            return list;
        while (query.step()) {
            SignatureSummary summary;
            const std::string id = query.text(0);
            // The group without an id keeps the default signature.
            if (!id.empty())
                summary.signature = CrashSignature{query.text(1), id};
            summary.reportCount = query.integer(2);
            summary.firstSeen = query.text(3);
            summary.lastSeen = query.text(4);
            summary.clientVersions = versionsFromJson(query.text(5));
            summary.newestReport = query.integer(6);
            list.items.push_back(std::move(summary));
        }
        return list;
    }

    // Computes the signature of each stored report anew and returns how many rows changed, or
    // nullopt with nothing changed when a step fails. `compute` gets null for a report without a
    // log. It runs with the mutex held, so it must not call back into this store: the mutex is not
    // recursive and the call would hang.
    std::optional<std::int64_t> recomputeSignatures(const std::function<CrashSignature(const std::string *log)> &compute) override
    {
        std::lock_guard lock(mutex_);
        Transaction transaction(database_);
        if (!transaction)
            return std::nullopt;
        // Only the numbers are gathered first, and the inner block closes that statement before
        // the first update. The logs are then read one by one, so just one is in memory at a time.
        std::vector<std::int64_t> numbers;
        {
            Statement all(database_, "SELECT number FROM reports ORDER BY number");
            if (!all)
                return std::nullopt;
            while (all.step())
                numbers.push_back(all.integer(0));
        }
        std::int64_t changed = 0;
        for (const std::int64_t number : numbers) {
            Statement read(database_, "SELECT log, signature_id FROM reports WHERE number = ?1");
            if (!read.bindInteger(1, number) || !read.step())
                return std::nullopt;
            const std::optional<std::string> log = read.column(0);
            const CrashSignature signature = compute(log ? &*log : nullptr);
            // A NULL id never equals a computed one, so a report without a signature gets one.
            // Only the ids are compared: a different text under the same id is neither written nor
            // counted.
            if (read.column(1) == signature.id)
                continue;
            Statement update(database_, "UPDATE reports SET signature = ?1, signature_id = ?2 WHERE number = ?3");
            if (!update.bindText(1, signature.text) || !update.bindText(2, signature.id) || !update.bindInteger(3, number)
                || !update.run())
                return std::nullopt;
            ++changed;
        }
        if (!transaction.commit())
            return std::nullopt;
        return changed;
    }

private:
    // Pages count from 1, and anything lower is taken as 1. If reportsPerPage were 50, page 3
    // would give LIMIT 50 OFFSET 100. The product is computed in 64 bits, so a huge page number
    // cannot overflow an int.
    static std::string pageLimit(int page)
    {
        return " LIMIT " + std::to_string(reportsPerPage) + " OFFSET "
            + std::to_string(static_cast<std::int64_t>(std::max(page, 1) - 1) * reportsPerPage);
    }

    // The caller must already hold the mutex; locking it here again would hang. A failed query
    // counts as 0.
    std::int64_t count(const std::string &sql, const std::vector<std::string> &parameters)
    {
        Statement query(database_, sql);
        return query.bindAll(parameters) && query.step() ? query.integer(0) : 0;
    }

    // Takes the mutex itself, unlike count(), so no method holding it may call this. `number` must
    // be given exactly when `condition` contains ?1.
    std::optional<Report> one(const std::string &condition, std::optional<std::int64_t> number)
    {
        std::lock_guard lock(mutex_);
        Statement query(database_, std::string("SELECT ") + reportColumns + " FROM reports" + condition);
        if (!query || (number && !query.bindInteger(1, number)) || !query.step())
            return std::nullopt;
        Report report;
        report.number = query.integer(0);
        report.receivedAt = query.text(1);
        report.clientVersion = query.text(2);
        report.language = query.text(3);
        report.bugReportHeader = query.column(4);
        report.description = query.column(5);
        report.log = query.column(6);
        report.rawBody = query.text(7);
        report.reportId = query.column(8);
        report.signature = query.signature(9, 10);
        return report;
    }

    sqlite3 *database_;
    // SQLite's own locking covers single calls only. A transaction belongs to the connection, so
    // without this mutex a second thread's statements would land inside the first one's
    // transaction.
    std::mutex mutex_;
};

} // namespace

std::unique_ptr<ReportStore> openSqliteReportStore(const std::string &path, std::string *error)
{
    sqlite3 *database = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &database, flags, nullptr) != SQLITE_OK) {
        // SQLite usually gives a handle even when opening fails; it carries the message and must
        // still be closed. The message is copied first, as it does not outlive the handle.
        if (error)
            *error = database ? sqlite3_errmsg(database) : "out of memory";
        sqlite3_close(database);
        return nullptr;
    }
    // Another reader (the sqlite3 shell, a test, a second service) may hold the file for a moment.
    sqlite3_busy_timeout(database, 5000);
    if (!prepareSchema(database)) {
        if (error)
            *error = sqlite3_errmsg(database);
        sqlite3_close(database);
        return nullptr;
    }
    return std::make_unique<SqliteReportStore>(database);
}
