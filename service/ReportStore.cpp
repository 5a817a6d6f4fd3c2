/*
 * Keeps the received reports in one SQLite table and hands them back as Report values. open()
 * creates the table when it is missing and gives the store its connection, which the destructor
 * closes. add() writes a row, while the three public readers share select() and differ in the tail
 * of the SQL they pass it. Both add() and select() hold the store's mutex while they use the
 * database, so threads take turns on the one connection. An optional field that is absent is
 * stored as NULL and comes back absent.
 */
#include "ReportStore.h"

#include <sqlite3.h>

namespace {

// AUTOINCREMENT keeps SQLite from giving a deleted row's number to a later report, so a higher
// number means a later insert. A table that already exists is left as it is: a column added here
// does not reach an older file.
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

// select() reads these by position, number as 0 up to raw_body as 7, so a change of order here
// must be made there too.
constexpr const char *columns = "number, received_at, client_version, language, bug_report_header, description, log, raw_body";

// Finalizes a prepared statement on every way out.
class Statement {
public:
    Statement(sqlite3 *database, const std::string &sql)
    {
        // A failed prepare leaves the statement null, so callers test the object before they bind
        // or step.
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
        // NULL keeps a field that was not sent apart from one that was sent empty.
        if (!text)
            return sqlite3_bind_null(statement_, index) == SQLITE_OK;
        return sqlite3_bind_text64(statement_, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
    }
    bool bindBlob(int index, const std::string &bytes)
    {
        return sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT) == SQLITE_OK;
    }

    // Texts are read with their byte count, so that a NUL inside survives.
    std::optional<std::string> column(int index) const
    {
        if (sqlite3_column_type(statement_, index) == SQLITE_NULL)
            return std::nullopt;
        // SQLite gives a null pointer for a zero-length blob, which becomes an empty string below,
        // not an absent value.
        const auto *bytes = static_cast<const char *>(sqlite3_column_blob(statement_, index));
        const int size = sqlite3_column_bytes(statement_, index);
        return bytes ? std::string(bytes, size) : std::string();
    }

private:
    sqlite3_stmt *statement_ = nullptr;
};

} // namespace

std::unique_ptr<ReportStore> ReportStore::open(const std::string &path, std::string *error)
{
    sqlite3 *database = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &database, flags, nullptr) != SQLITE_OK) {
        if (error)
            *error = database ? sqlite3_errmsg(database) : "out of memory";
        // A failed open usually still leaves a handle, which holds the message and has to be
        // closed; closing null does nothing.
        sqlite3_close(database);
        return nullptr;
    }
    // Another reader (the sqlite3 shell, a test) may hold the file for a moment.
    sqlite3_busy_timeout(database, 5000);
    if (sqlite3_exec(database, schema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        if (error)
            *error = sqlite3_errmsg(database);
        sqlite3_close(database);
        return nullptr;
    }
    return std::unique_ptr<ReportStore>(new ReportStore(database));
}

ReportStore::~ReportStore()
{
    sqlite3_close(database_);
}

std::optional<std::int64_t> ReportStore::add(const Report &report)
{
    // Held until the row number is read: another thread's insert on this connection would change
    // what sqlite3_last_insert_rowid gives.
    std::lock_guard lock(mutex_);
    Statement insert(database_,
                     "INSERT INTO reports (received_at, client_version, language, bug_report_header, description, log, raw_body)"
                     " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (!insert)
        return std::nullopt;
    const bool bound = insert.bindText(1, report.receivedAt) && insert.bindText(2, report.clientVersion)
        && insert.bindText(3, report.language) && insert.bindText(4, report.bugReportHeader)
        && insert.bindText(5, report.description) && insert.bindText(6, report.log) && insert.bindBlob(7, report.rawBody);
    if (!bound || sqlite3_step(insert.get()) != SQLITE_DONE)
        return std::nullopt;
    return sqlite3_last_insert_rowid(database_);
}

std::vector<Report> ReportStore::select(const char *sql, std::optional<std::int64_t> number)
{
    std::lock_guard lock(mutex_);
    std::vector<Report> reports;
    // `sql` is joined in as it stands, so it must be a fixed clause; a value goes through ?1, as
    // in find().
    Statement query(database_, std::string("SELECT ") + columns + " FROM reports " + sql);
    if (!query)
        return reports;
    if (number && sqlite3_bind_int64(query.get(), 1, *number) != SQLITE_OK)
        return reports;
    while (sqlite3_step(query.get()) == SQLITE_ROW) {
        Report report;
        report.number = sqlite3_column_int64(query.get(), 0);
        report.receivedAt = query.column(1).value_or("");
        report.clientVersion = query.column(2).value_or("");
        report.language = query.column(3).value_or("");
        report.bugReportHeader = query.column(4);
        report.description = query.column(5);
        report.log = query.column(6);
        report.rawBody = query.column(7).value_or("");
        reports.push_back(std::move(report));
    }
    return reports;
}

std::vector<Report> ReportStore::allNewestFirst()
{
    return select("ORDER BY number DESC", std::nullopt);
}

std::optional<Report> ReportStore::find(std::int64_t number)
{
    std::vector<Report> found = select("WHERE number = ?1", number);
    if (found.empty())
        return std::nullopt;
    // Moved, not copied, since the log and the raw body can be large.
    return std::move(found.front());
}

std::optional<Report> ReportStore::latest()
{
    std::vector<Report> found = select("ORDER BY number DESC LIMIT 1", std::nullopt);
    if (found.empty())
        return std::nullopt;
    return std::move(found.front());
}
