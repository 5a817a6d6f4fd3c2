#include "store/SqliteReportStore.h"

#include "store/StoreQueries.h"

#include <sqlite3.h>

#include <mutex>

namespace {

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
    {"report_id", "TEXT"},    {"signature", "TEXT"},     {"signature_id", "TEXT"},
    {"log_bytes", "INTEGER"}, {"body_bytes", "INTEGER"},
};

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

constexpr const char *reportColumns =
    "number, received_at, client_version, language, bug_report_header, description, log, raw_body, report_id, signature, signature_id";

// Finalizes a prepared statement on every way out.
class Statement {
public:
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
    bool bindAll(const std::vector<std::string> &texts, int firstIndex = 1)
    {
        for (size_t i = 0; i < texts.size(); ++i) {
            if (!bindText(firstIndex + static_cast<int>(i), texts[i]))
                return false;
        }
        return true;
    }
    bool step() { return statement_ && sqlite3_step(statement_) == SQLITE_ROW; }
    bool run() { return statement_ && sqlite3_step(statement_) == SQLITE_DONE; }

    // Texts are read with their byte count, so that a NUL inside survives.
    std::optional<std::string> column(int index) const
    {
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
    sqlite3_stmt *statement_ = nullptr;
};

bool execute(sqlite3 *database, const char *sql)
{
    return sqlite3_exec(database, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Rolls back unless committed.
class Transaction {
public:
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
    if (!hasTable(database, "reports_search") && !execute(database, searchIndex))
        return false;
    return transaction.commit();
}

// Connections to one file, one for each thread that is using the store at
// the moment; in WAL mode readers do not wait for a writer.
class ConnectionPool {
public:
    explicit ConnectionPool(std::string path, sqlite3 *first) : path_(std::move(path)) { idle_.push_back(first); }
    ~ConnectionPool()
    {
        for (sqlite3 *connection : idle_)
            sqlite3_close(connection);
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
        return Lease(*this, openConnection(path_, error));
    }

    static sqlite3 *openConnection(const std::string &path, std::string *error)
    {
        sqlite3 *connection = nullptr;
        // Each connection is used by one thread at a time.
        if (sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr)
            != SQLITE_OK) {
            if (error)
                *error = connection ? sqlite3_errmsg(connection) : "out of memory";
            sqlite3_close(connection);
            return nullptr;
        }
        // Another writer (a second service, the sqlite3 shell, a test) may hold the file for a moment.
        sqlite3_busy_timeout(connection, 10000);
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
        sqlite3_close(connection);
    }

    const std::string path_;
    std::mutex mutex_;
    std::vector<sqlite3 *> idle_;
};

class SqliteReportStore final : public ReportStore {
public:
    SqliteReportStore(std::string path, sqlite3 *first) : pool_(std::move(path), first) {}

    AddResult add(const Report &report) override
    {
        std::string error;
        ConnectionPool::Lease lease = pool_.take(&error);
        if (!lease)
            return {AddOutcome::Failed, 0, error};
        sqlite3 *database = lease.get();
        const auto failed = [database] { return AddResult{AddOutcome::Failed, 0, sqlite3_errmsg(database)}; };
        // One writer of this process at a time; others wait here rather than
        // in SQLite's busy loop.
        std::lock_guard writing(writeMutex_);
        Transaction transaction(database);
        if (!transaction)
            return failed();
        if (report.reportId) {
            Statement earlier(database, "SELECT number FROM reports WHERE report_id = ?1");
            if (!earlier.bindText(1, report.reportId))
                return failed();
            if (earlier.step()) {
                const std::int64_t number = earlier.integer(0);
                return transaction.commit() ? AddResult{AddOutcome::AlreadyStored, number, {}} : failed();
            }
        }
        const std::optional<std::string> log = report.log ? allBytes(*report.log) : std::nullopt;
        const std::optional<std::string> rawBody = report.rawBody ? allBytes(*report.rawBody) : std::string();
        if ((report.log && !log) || !rawBody)
            return {AddOutcome::Failed, 0, "the report's bytes could not be read"};
        Statement insert(
            database,
            "INSERT INTO reports (received_at, client_version, language, bug_report_header, description, log,"
            " raw_body, report_id, signature, signature_id, log_bytes, body_bytes)"
            " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
        const auto bodySize = static_cast<std::int64_t>(rawBody->size());
        const bool bound = insert.bindText(1, report.receivedAt) && insert.bindText(2, report.clientVersion)
            && insert.bindText(3, report.language) && insert.bindText(4, report.bugReportHeader)
            && insert.bindTextInPlace(5, report.description) && insert.bindTextInPlace(6, log)
            && insert.bindBlobInPlace(7, *rawBody) && insert.bindText(8, report.reportId)
            && insert.bindText(9, report.signature ? std::optional(report.signature->text) : std::nullopt)
            && insert.bindText(10, report.signature ? std::optional(report.signature->id) : std::nullopt)
            && insert.bindSize(11, log) && insert.bindInteger(12, bodySize);
        if (!bound || !insert.run())
            return failed();
        const std::int64_t number = sqlite3_last_insert_rowid(database);
        return transaction.commit() ? AddResult{AddOutcome::Stored, number, {}} : failed();
    }

    std::optional<Report> find(std::int64_t number) override { return one(" WHERE number = ?1", number); }

    std::optional<Report> latest() override { return one(" ORDER BY number DESC LIMIT 1", std::nullopt); }

    ListPage<ReportSummary> reports(const ReportFilter &filter, ReportOrder order, int page) override
    {
        ListPage<ReportSummary> list;
        ConnectionPool::Lease lease = pool_.take();
        if (!lease)
            return list;
        sqlite3 *database = lease.get();
        const SqlCondition condition = filterCondition(filter, SqlDialect::Sqlite);
        list.totalItems = count(database, "SELECT count(*) FROM reports" + condition.where, condition.parameters);
        Statement query(database,
                        "SELECT " + summaryColumns(SqlDialect::Sqlite) + " FROM reports" + condition.where
                            + reportOrderBy(order) + pageLimit(page));
        if (!query.bindAll(condition.parameters))
            return list;
        while (query.step()) {
            list.items.push_back({query.integer(0), query.text(1), query.text(2), query.text(3),
                                  withoutBrokenEnd(query.column(4)), query.optionalInteger(5), query.integer(6),
                                  query.signature(7, 8)});
        }
        return list;
    }

    ListPage<SignatureSummary> signatures(const ReportFilter &filter, SignatureOrder order, int page) override
    {
        ListPage<SignatureSummary> list;
        ConnectionPool::Lease lease = pool_.take();
        if (!lease)
            return list;
        sqlite3 *database = lease.get();
        const SqlCondition condition = filterCondition(filter, SqlDialect::Sqlite);
        list.totalItems =
            count(database, "SELECT count(*) FROM (SELECT 1 FROM reports" + condition.where + " GROUP BY signature_id)",
                  condition.parameters);
        Statement query(database,
                        "SELECT " + signatureColumns(SqlDialect::Sqlite) + " FROM reports" + condition.where
                            + " GROUP BY signature_id" + signatureOrderBy(order) + pageLimit(page));
        if (!query.bindAll(condition.parameters))
            return list;
        while (query.step()) {
            SignatureSummary summary;
            const std::string id = query.text(0);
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

    std::optional<std::int64_t>
    recomputeSignatures(const std::function<CrashSignature(const std::string *log)> &compute) override
    {
        ConnectionPool::Lease lease = pool_.take();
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
        }
        std::int64_t changed = 0;
        for (const std::int64_t number : numbers) {
            Statement read(database, "SELECT log, signature_id FROM reports WHERE number = ?1");
            if (!read.bindInteger(1, number) || !read.step())
                return std::nullopt;
            const std::optional<std::string> log = read.column(0);
            const CrashSignature signature = compute(log ? &*log : nullptr);
            if (read.column(1) == signature.id)
                continue;
            Statement update(database, "UPDATE reports SET signature = ?1, signature_id = ?2 WHERE number = ?3");
            if (!update.bindText(1, signature.text) || !update.bindText(2, signature.id)
                || !update.bindInteger(3, number) || !update.run())
                return std::nullopt;
            ++changed;
        }
        if (!transaction.commit())
            return std::nullopt;
        return changed;
    }

    bool isReachable(std::string *problem) override
    {
        ConnectionPool::Lease lease = pool_.take(problem);
        return static_cast<bool>(lease);
    }

private:
    static std::string pageLimit(int page)
    {
        return " LIMIT " + std::to_string(reportsPerPage) + " OFFSET "
            + std::to_string(static_cast<std::int64_t>(std::max(page, 1) - 1) * reportsPerPage);
    }

    static std::int64_t count(sqlite3 *database, const std::string &sql, const std::vector<std::string> &parameters)
    {
        Statement query(database, sql);
        return query.bindAll(parameters) && query.step() ? query.integer(0) : 0;
    }

    std::optional<Report> one(const std::string &condition, std::optional<std::int64_t> number)
    {
        ConnectionPool::Lease lease = pool_.take();
        if (!lease)
            return std::nullopt;
        Statement query(lease.get(), std::string("SELECT ") + reportColumns + " FROM reports" + condition);
        if (!query || (number && !query.bindInteger(1, number)) || !query.step())
            return std::nullopt;
        Report report;
        report.number = query.integer(0);
        report.receivedAt = query.text(1);
        report.clientVersion = query.text(2);
        report.language = query.text(3);
        report.bugReportHeader = query.column(4);
        report.description = query.column(5);
        if (std::optional<std::string> log = query.column(6))
            report.log = bytesInMemory(std::move(*log));
        report.rawBody = bytesInMemory(query.text(7));
        report.reportId = query.column(8);
        report.signature = query.signature(9, 10);
        return report;
    }

    ConnectionPool pool_;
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
    Transaction transaction(database);
    return transaction && execute(database, "CREATE TABLE write_check (x)");
}

} // namespace

std::unique_ptr<ReportStore> openSqliteReportStore(const std::string &path, std::string *error)
{
    sqlite3 *database = ConnectionPool::openConnection(path, error);
    if (!database)
        return nullptr;
    const auto refuse = [&](const std::string &why) -> std::unique_ptr<ReportStore> {
        if (error)
            *error = why;
        sqlite3_close(database);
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
