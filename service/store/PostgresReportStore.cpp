/*
 * Keeps reports, their bodies and logs, and the counts and triage drawn from them in PostgreSQL.
 * openPostgresReportStore brings the tables up to date in one transaction and hands its connection
 * to a pool, which the store shares with the blobs it gives out. Store operations borrow a
 * connection through ConnectionPool::run, which may run the work a second time when a connection
 * breaks. Adding or deleting reports changes rows, chunks and counts in one transaction, so a
 * rollback leaves them in step. A report that is looked up carries no body or log bytes:
 * StoredBlob fetches them chunk by chunk when they are read.
 */
#include "store/PostgresReportStore.h"

#include "store/StoreQueries.h"
#include "store/TriageQueries.h"

#include <pqxx/pqxx>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// Texts that come from the sender are bytes (BYTEA): whatever they hold is
// stored as sent. The rows that lists read hold no blob: the raw body and
// the log are in report_blobs, in numbered chunks.
constexpr const char *schema = R"sql(
CREATE TABLE IF NOT EXISTS reports (
    number BIGINT PRIMARY KEY,
    received_at TEXT NOT NULL,
    client_version BYTEA NOT NULL,
    language BYTEA NOT NULL,
    bug_report_header BYTEA,
    report_id TEXT UNIQUE,
    signature BYTEA,
    signature_id TEXT,
    log_bytes BIGINT,
    body_bytes BIGINT NOT NULL,
    description BYTEA,
    search TSVECTOR NOT NULL
);
CREATE TABLE IF NOT EXISTS report_blobs (
    number BIGINT NOT NULL,
    kind SMALLINT NOT NULL,
    chunk INTEGER NOT NULL,
    bytes BYTEA NOT NULL,
    PRIMARY KEY (number, kind, chunk)
);
CREATE INDEX IF NOT EXISTS reports_search ON reports USING gin (search);
CREATE INDEX IF NOT EXISTS reports_by_signature ON reports (signature_id, number);
DROP INDEX IF EXISTS reports_by_version;
CREATE INDEX IF NOT EXISTS reports_by_version_number ON reports (client_version, number);
CREATE INDEX IF NOT EXISTS reports_by_time ON reports (received_at);
CREATE INDEX IF NOT EXISTS reports_by_log_size ON reports (log_bytes DESC NULLS LAST, number DESC);
CREATE TABLE IF NOT EXISTS report_numbers (
    single BOOLEAN PRIMARY KEY DEFAULT TRUE CHECK (single),
    last BIGINT NOT NULL
);
INSERT INTO report_numbers (single, last) VALUES (TRUE, 0) ON CONFLICT DO NOTHING;
)sql";

// Databases made before the blobs moved out hold them in the reports table,
// and the sender's texts as TEXT.
constexpr const char *blobsOut = R"sql(
INSERT INTO report_blobs (number, kind, chunk, bytes)
    SELECT number, 0, part, substring(raw_body from part * 1048576 + 1 for 1048576)
    FROM reports, generate_series(0, greatest(length(raw_body) - 1, 0) / 1048576) AS part;
INSERT INTO report_blobs (number, kind, chunk, bytes)
    SELECT number, 1, part, substring(log from part * 1048576 + 1 for 1048576)
    FROM reports, generate_series(0, greatest(length(log) - 1, 0) / 1048576) AS part WHERE log IS NOT NULL;
ALTER TABLE reports DROP COLUMN raw_body, DROP COLUMN log,
    ALTER COLUMN client_version TYPE BYTEA USING convert_to(client_version, 'UTF8'),
    ALTER COLUMN language TYPE BYTEA USING convert_to(language, 'UTF8'),
    ALTER COLUMN bug_report_header TYPE BYTEA USING convert_to(bug_report_header, 'UTF8'),
    ALTER COLUMN signature TYPE BYTEA USING convert_to(signature, 'UTF8');
)sql";

// Any fixed number: the services that open one database at once take turns.
constexpr const char *schemaLock = "SELECT pg_advisory_xact_lock(7463001)";

// one() reads these columns by position, 0 to 10, so a change of order here needs the same change
// there.
constexpr const char *reportColumns =
    "number, received_at, client_version, language, bug_report_header, description,"
    " log_bytes, body_bytes, report_id, signature, signature_id";

// The values are stored in report_blobs.kind, and the SQL of blobsOut and recomputeSignatures
// spells them as 0 and 1, so they cannot be renumbered.
enum BlobKind { body = 0, log = 1 };

// The first `characters` characters of UTF-8 `text`.
std::string firstCharacters(const std::string &text, size_t characters)
{
    // Each round steps over one lead byte and the continuation bytes after it. Two characters of
    // "aéb" end at byte 3, because "é" takes two bytes.
    size_t i = 0;
    for (size_t count = 0; i < text.size() && count < characters; ++count) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return text.substr(0, i);
}

// Up to `limit` bytes from the start of `bytes`.
std::optional<std::string> startOf(const ReportBytes &bytes, std::int64_t limit)
{
    // Bytes shorter than the limit are taken whole, and empty ones give an empty string, not
    // nullopt.
    std::string start(static_cast<size_t>(std::min(bytes.size(), limit)), '\0');
    for (std::int64_t copied = 0; copied < static_cast<std::int64_t>(start.size());) {
        const std::int64_t read =
            bytes.readAt(copied, start.data() + copied, static_cast<std::int64_t>(start.size()) - copied);
        // A 0 counts as a failure too: size() promised more bytes, and going on without progress
        // would loop forever.
        if (read <= 0)
            return std::nullopt;
        copied += read;
    }
    return start;
}

// What the text search indexes: the start of the description and of the
// log, made valid UTF-8 (text parameters end at a NUL, and the server
// refuses other bytes).
std::string searchableText(const Report &report, const std::string &logStart)
{
    // validUtf8 runs before the cut, since firstCharacters counts by lead bytes. The line break
    // keeps the last word of the description apart from the first word of the log.
    return firstCharacters(validUtf8(report.description.value_or("")), postgresSearchedDescriptionCharacters) + "\n"
        + firstCharacters(validUtf8(logStart), postgresSearchedLogCharacters);
}

// Keeps NULL apart from an empty text. It reads up to the first NUL byte, which suits TEXT
// columns; BYTEA columns go through optionalBytes.
std::optional<std::string> optionalText(const pqxx::field &field)
{
    if (field.is_null())
        return std::nullopt;
    return field.c_str();
}

// The server sends BYTEA in an escaped text form. binarystring turns it back into the raw bytes,
// NUL bytes included.
std::optional<std::string> optionalBytes(const pqxx::field &field)
{
    if (field.is_null())
        return std::nullopt;
    return pqxx::binarystring(field).str();
}

// For parameters that the statement wraps in decode(..., 'hex'). A missing value is bound as NULL,
// and decode leaves it NULL, so the column tells "not sent" from "sent empty".
std::optional<std::string> optionalHex(const std::optional<std::string> &bytes)
{
    if (!bytes)
        return std::nullopt;
    return bytesParameter(SqlDialect::Postgres, *bytes);
}

// The id alone decides whether there is a signature. A NULL text beside an id is read as an empty
// text.
std::optional<CrashSignature> signatureOf(const pqxx::field &text, const pqxx::field &id)
{
    if (id.is_null())
        return std::nullopt;
    return CrashSignature{optionalBytes(text).value_or(""), id.c_str()};
}

// What the report holds cannot be stored (a data exception or a limit of the
// server): sending it again will not help.
class Unstorable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The first two characters of an SQLSTATE are its class. 22021, a byte sequence invalid for the
// encoding, counts as being about the data; 23505, a unique violation, does not.
bool isAboutTheData(const pqxx::sql_error &error)
{
    const std::string &state = error.sqlstate();
    return state.rfind("22", 0) == 0 || state.rfind("54", 0) == 0;
}

// 57P01, sent when an administrator shuts the server down, matches. 57014, a cancelled statement,
// shares only the "57" and does not, so it is no reason to drop the pool.
bool isAboutTheConnection(const pqxx::sql_error &error)
{
    const std::string &state = error.sqlstate();
    return state.rfind("08", 0) == 0 || state.rfind("57P", 0) == 0;
}

std::string withoutTrailingNewlines(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// Connections to the database, one for each thread that is using the store
// at the moment.
class ConnectionPool {
public:
    // The pool starts with the connection that set up the tables. More are opened when a thread
    // finds none idle.
    ConnectionPool(std::string uri, std::unique_ptr<pqxx::connection> first) : uri_(std::move(uri))
    {
        idle_.push_back(std::move(first));
    }

    // Runs `work` on a connection of the pool. A connection that broke (the
    // server restarted, say) means the others idle in the pool broke too:
    // they are all dropped, and the work is tried once more on a new one.
    // Throws StoreUnavailable when that fails too or the database refuses
    // the work, Unstorable when the data is the reason.
    template <class Work>
    auto run(const Work &work) -> decltype(work(std::declval<pqxx::connection &>()))
    {
        // Two rounds at most: the second one returns or throws on every path. As `work` may run
        // twice from its start, it must build its result inside itself and leave nothing half done
        // outside the transaction.
        for (int attempt = 0;; ++attempt) {
            // This stands outside the try block, so a connection that cannot be opened ends the
            // call at once with StoreUnavailable, without another attempt.
            std::unique_ptr<pqxx::connection> connection = attempt == 0 ? take() : fresh();
            try {
                auto result = work(*connection);
                // The transaction lives inside `work` and has ended by now, so the connection goes
                // back with none open on it.
                giveBack(std::move(connection));
                return result;
            } catch (const pqxx::broken_connection &broken) {
                // The broken connection is still held by this round and is closed when the round
                // ends. It is never given back.
                dropIdle();
                if (attempt > 0)
                    throw StoreUnavailable(withoutTrailingNewlines(broken.what()));
            } catch (const pqxx::sql_error &error) {
                // The server shutting down or the link failing, told as an error of the statement.
                if (isAboutTheConnection(error) || !connection->is_open()) {
                    dropIdle();
                    if (attempt > 0)
                        throw StoreUnavailable(withoutTrailingNewlines(error.what()));
                    continue;
                }
                // A refused statement does not harm the connection. Its transaction was rolled
                // back when the exception left `work`, so the connection can serve the next
                // caller.
                if (connection->is_open())
                    giveBack(std::move(connection));
                if (isAboutTheData(error))
                    throw Unstorable(withoutTrailingNewlines(error.what()));
                throw StoreUnavailable(withoutTrailingNewlines(error.what()));
            } catch (const Unstorable &) {
                // Passed on as it is. The last handler would turn it into StoreUnavailable, and
                // add() would then answer Failed where it should answer Refused.
                throw;
            } catch (const StoreUnavailable &) {
                throw;
            } catch (const std::exception &error) {
                // This covers pqxx::in_doubt_error, thrown when the link is lost during a commit.
                // There is no second attempt, because the commit may have gone through. The
                // connection is closed, not given back.
                throw StoreUnavailable(withoutTrailingNewlines(error.what()));
            }
        }
    }

private:
    std::unique_ptr<pqxx::connection> take()
    {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                // The connection given back last is taken first. It leaves the list while in use,
                // so no two threads share one.
                std::unique_ptr<pqxx::connection> connection = std::move(idle_.back());
                idle_.pop_back();
                return connection;
            }
        }
        // The lock is released by now, so a slow connect does not hold up threads that only want
        // an idle connection or give one back.
        return fresh();
    }

    std::unique_ptr<pqxx::connection> fresh()
    {
        try {
            return std::make_unique<pqxx::connection>(uri_);
        } catch (const std::exception &error) {
            throw StoreUnavailable(withoutTrailingNewlines(error.what()));
        }
    }

    void giveBack(std::unique_ptr<pqxx::connection> connection)
    {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(connection));
    }

    void dropIdle()
    {
        // Declared before the lock, so it is destroyed after it: the connections are closed once
        // the mutex is free again.
        std::vector<std::unique_ptr<pqxx::connection>> dropped;
        std::lock_guard lock(mutex_);
        dropped.swap(idle_);
    }

    const std::string uri_;
    std::mutex mutex_;
    // Guarded by mutex_. Connections in use are not listed here but belong to the run() call that
    // took them. No limit is set, so the list can grow to as many as were in use at one time.
    std::vector<std::unique_ptr<pqxx::connection>> idle_;
};

// A stored blob, read from the database a chunk at a time as it is asked for.
class StoredBlob final : public ReportBytes {
public:
    // Sharing the pool lets a blob be read after the store that made it is gone. The size comes
    // from the report's row, so making a blob asks the database nothing.
    StoredBlob(std::shared_ptr<ConnectionPool> pool, BlobKind kind, std::int64_t number, std::int64_t size)
        : pool_(std::move(pool))
        , kind_(kind)
        , number_(number)
        , size_(size)
    {
    }

    std::int64_t size() const override { return size_; }

    std::int64_t readAt(std::int64_t offset, char *into, std::int64_t length) const override
    {
        if (offset < 0 || length < 0)
            return -1;
        // The end is told from the size alone, without a query. An empty blob, for which writeBlob
        // stores no chunk, therefore reads as ended and not as failed.
        if (offset >= size_ || length == 0)
            return 0;
        // With chunks of 1048576 bytes, offset 2000000 lies in chunk 1, and `start` below becomes
        // 951424.
        const std::int64_t chunk = offset / blobChunkBytes;
        try {
            // Each call borrows a connection and fetches the whole chunk, however few bytes are
            // wanted, so large reads cost far less than many small ones.
            const std::string bytes = pool_->run([&](pqxx::connection &connection) {
                pqxx::read_transaction work(connection);
                const pqxx::result rows =
                    work.exec_params("SELECT bytes FROM report_blobs WHERE number = $1 AND kind = $2 AND chunk = $3",
                                     number_, static_cast<int>(kind_), chunk);
                return rows.empty() ? std::string() : pqxx::binarystring(rows[0][0]).str();
            });
            const std::int64_t start = offset - chunk * blobChunkBytes;
            // The offset is below the stated size, so a chunk that is absent or too short means
            // the bytes are gone, for instance because the report was deleted after it was looked
            // up. That is an error and not the end.
            if (start >= static_cast<std::int64_t>(bytes.size()))
                return -1;
            // A read stops at the end of its chunk. In a full chunk of 1048576 bytes, a start of
            // 951424 leaves 97152 bytes even when more were asked for, so readers must call again
            // for the rest.
            const std::int64_t copied = std::min(length, static_cast<std::int64_t>(bytes.size()) - start);
            std::copy_n(bytes.data() + start, copied, into);
            return copied;
        } catch (const std::exception &) {
            // Callers of readAt check for -1 and expect no exception, so a failure of the pool or
            // the database ends here.
            return -1;
        }
    }

private:
    const std::shared_ptr<ConnectionPool> pool_;
    const BlobKind kind_;
    const std::int64_t number_;
    const std::int64_t size_;
};

// Writes `bytes` as chunks of `kind` for report `number`, never holding them whole.
void writeBlob(pqxx::work &work, std::int64_t number, BlobKind kind, const ReportBytes &bytes)
{
    // The buffer is no larger than the blob itself. With no bytes it is empty, the loop does not
    // run and no row is written.
    std::string chunk(static_cast<size_t>(std::min(blobChunkBytes, bytes.size())), '\0');
    std::int64_t index = 0;
    for (std::int64_t offset = 0; offset < bytes.size(); ++index) {
        std::int64_t filled = 0;
        // readAt may return less than was asked for, so the chunk is filled in several reads.
        // Every chunk but the last must be full, because StoredBlob finds a chunk by dividing the
        // offset.
        while (filled < static_cast<std::int64_t>(chunk.size()) && offset + filled < bytes.size()) {
            const std::int64_t read = bytes.readAt(offset + filled, chunk.data() + filled,
                                                   std::min(static_cast<std::int64_t>(chunk.size()) - filled,
                                                            bytes.size() - offset - filled));
            // The exception leaves the caller's transaction uncommitted, so neither the report's
            // row nor its earlier chunks stay behind.
            if (read <= 0)
                throw StoreUnavailable("the report's bytes could not be read");
            filled += read;
        }
        // `filled` and not the size of the buffer: the last chunk is usually shorter, and the
        // buffer still holds bytes of the chunk before it.
        work.exec_params("INSERT INTO report_blobs (number, kind, chunk, bytes) VALUES ($1, $2, $3, $4)", number,
                         static_cast<int>(kind), index, pqxx::binarystring(chunk.data(), static_cast<size_t>(filled)));
        offset += filled;
    }
}

// The parameters are bound in their order in the vector: the first one is $1.
pqxx::result execute(pqxx::transaction_base &work, const SqlQuery &query)
{
    return work.exec_params(query.sql, pqxx::prepare::make_dynamic_params(query.parameters));
}

// Every stored version seen, and a triage for every signature without one.
void countTriage(pqxx::work &work)
{
    // The result is held in memory as a whole, so other statements may run on `work` inside the
    // loop.
    for (const pqxx::row &row : work.exec(storedVersions))
        execute(work, versionSeen(SqlDialect::Postgres, optionalBytes(row[0]).value_or("")));
    for (const std::string &sql : triageRebuild(SqlDialect::Postgres))
        work.exec(sql);
}

// What a stored report does to its signature's triage, in the insert's transaction.
ReportTriageEffect countInTriage(pqxx::work &work, const Report &report)
{
    // The version is counted before the signature is looked at, so reports without a signature
    // count for their version and day too.
    execute(work, versionSeen(SqlDialect::Postgres, report.clientVersion));
    // deleteReports takes this 1 back with a -1 for the same version and time, so both must pass
    // the values as they are stored in the row.
    execute(work, versionDayCounted(SqlDialect::Postgres, report.clientVersion, report.receivedAt, 1));
    if (!report.signature || report.signature->id.empty())
        return ReportTriageEffect::None;
    const std::string &id = report.signature->id;
    // Left empty when the signature has no triage yet, which triageEffect reads as a new
    // signature.
    std::optional<SignatureTriage> current;
    const pqxx::result rows = execute(work, triageOf(SqlDialect::Postgres, id));
    if (!rows.empty()) {
        current.emplace();
        current->firstVersion = optionalBytes(rows[0][0]).value_or("");
        // A status name that statusNamed does not know is read as New, so an odd row does not make
        // the insert fail.
        current->status = statusNamed(rows[0][1].c_str()).value_or(TriageStatus::New);
        current->fixedIn = optionalText(rows[0][2]).value_or("");
    }
    // Only the status and the version of the fix bear on the effect. The report being stored
    // supplies the version they are compared with.
    const ReportTriageEffect effect = triageEffect(current, report.clientVersion);
    if (effect == ReportTriageEffect::NewSignature)
        execute(work, firstTriage(SqlDialect::Postgres, id, report.clientVersion));
    if (effect == ReportTriageEffect::Regressed)
        execute(work, regression(SqlDialect::Postgres, id, report.clientVersion, report.receivedAt));
    return effect;
}

// A search's matches, the newest `searchedMatchLimit`; nothing without a search.
std::optional<std::vector<std::int64_t>> searched(pqxx::transaction_base &work, const ReportFilter &filter,
                                                  bool *moreThanLimit)
{
    const std::optional<SqlQuery> search = searchQuery(filter, SqlDialect::Postgres);
    // No search and a search without matches must stay apart: nullopt sets no bounds, while an
    // empty list means that nothing matched. `moreThanLimit` is left as it was here.
    if (!search)
        return std::nullopt;
    std::vector<std::int64_t> numbers;
    for (const pqxx::row &row : execute(work, *search))
        numbers.push_back(row[0].as<std::int64_t>());
    *moreThanLimit = static_cast<std::int64_t>(numbers.size()) > searchedMatchLimit;
    // The flag is set before this cut, as the surplus is the only sign that there were more
    // matches. The resize then keeps the first ones in the order of the query.
    numbers.resize(std::min<size_t>(numbers.size(), searchedMatchLimit));
    return numbers;
}

// The pool is its only member. Calls from several threads at once therefore each work on a
// connection of their own.
class PostgresReportStore final : public ReportStore {
public:
    explicit PostgresReportStore(std::string uri, std::unique_ptr<pqxx::connection> first)
        : pool_(std::make_shared<ConnectionPool>(std::move(uri), std::move(first)))
    {
    }

    AddResult add(const Report &report) override
    {
        try {
            return pool_->run([&](pqxx::connection &connection) { return addOn(connection, report); });
        } catch (const Unstorable &refused) {
            // Refused tells the caller that the report itself is the reason. Every other failure
            // becomes Failed, where sending it again may help. No exception derived from
            // std::exception leaves this method, and the number is 0 in both cases.
            return {AddOutcome::Refused, 0, refused.what()};
        } catch (const std::exception &failure) {
            return {AddOutcome::Failed, 0, failure.what()};
        }
    }

    std::optional<Report> find(std::int64_t number) override { return one(" WHERE number = $1", number); }

    std::optional<Report> latest() override { return one(" ORDER BY number DESC LIMIT 1", std::nullopt); }

    ListPage<ReportSummary> reports(const ReportFilter &filter, ReportOrder order, int page) override
    {
        return readOnly([&](pqxx::connection &connection) {
            pqxx::read_transaction work(connection);
            ListPage<ReportSummary> list;
            const std::optional<std::vector<std::int64_t>> matches = searched(work, filter, &list.moreThanTotal);
            // `matches` is passed as a pointer so that null can mean "no search". It points into
            // this lambda, so the queries must be built before the lambda returns.
            const ReportListQueries queries =
                reportListQueries(filter, order, page, SqlDialect::Postgres, matches ? &*matches : nullptr);
            list.totalItems = execute(work, queries.count)[0][0].as<std::int64_t>();
            list.items = summaries(work, queries.items);
            return list;
        });
    }

    std::vector<ReportSummary> reportBatch(const ReportFilter &filter, bool oldestFirst, std::int64_t beyond,
                                           int limit) override
    {
        return readOnly([&](pqxx::connection &connection) {
            pqxx::read_transaction work(connection);
            bool moreThanLimit = false;
            const std::optional<std::vector<std::int64_t>> matches = searched(work, filter, &moreThanLimit);
            return summaries(work,
                             reportBatchQuery(filter, oldestFirst, beyond, limit, SqlDialect::Postgres,
                                              matches ? &*matches : nullptr));
        });
    }

    ListPage<SignatureSummary> signatures(const ReportFilter &filter, SignatureOrder order, int page) override
    {
        return signatureList(&filter, [&](const std::vector<std::int64_t> *matches) {
            return signatureListQueries(filter, order, page, SqlDialect::Postgres, matches);
        });
    }

    std::optional<SignatureSummary> signature(const std::string &id, const std::string &now) override
    {
        // Asks for a list that holds this one signature, so that its row is read by the same code
        // as the rows of signatures(). Without a filter no search is run.
        ListPage<SignatureSummary> list = signatureList(nullptr, [&](const std::vector<std::int64_t> *) {
            return oneSignatureQueries(id, now, SqlDialect::Postgres);
        });
        if (list.items.empty())
            return std::nullopt;
        return std::move(list.items.front());
    }

    std::vector<DayCount> dailyCounts(const std::optional<std::string> &signatureId, const std::string &firstDay,
                                      const std::string &lastDay) override
    {
        const SqlQuery query = dailyCountsQuery(signatureId, firstDay, lastDay, SqlDialect::Postgres);
        return readOnly([&](pqxx::connection &connection) {
            pqxx::read_transaction work(connection);
            std::vector<DayCount> counts;
            for (const pqxx::row &row : execute(work, query))
                counts.push_back({row[0].c_str(), optionalBytes(row[1]).value_or(""), row[2].as<std::int64_t>()});
            return counts;
        });
    }

    std::map<std::string, std::vector<DayCount>>
    dailyCountsOf(const std::vector<std::string> &ids, const std::string &firstDay, const std::string &lastDay) override
    {
        const SqlQuery query = idsDailyCountsQuery(ids, firstDay, lastDay, SqlDialect::Postgres);
        return readOnly([&](pqxx::connection &connection) {
            pqxx::read_transaction work(connection);
            std::map<std::string, std::vector<DayCount>> counts;
            // These counts are not split by version, so the version stays empty. An id without any
            // row is absent from the map rather than mapped to an empty list.
            for (const pqxx::row &row : execute(work, query))
                counts[row[0].c_str()].push_back({row[1].c_str(), "", row[2].as<std::int64_t>()});
            return counts;
        });
    }

    std::pair<std::int64_t, std::int64_t> neighbours(const Report &report) override
    {
        const SqlQuery query = neighboursQuery(report.number, report.signature, SqlDialect::Postgres);
        return readOnly([&](pqxx::connection &connection) {
            pqxx::read_transaction work(connection);
            const pqxx::row row = execute(work, query)[0];
            // 0 stands for "no neighbour". It cannot be a report's number, since the counter
            // starts at 0 and is raised before its first use.
            return std::pair<std::int64_t, std::int64_t>(row[0].is_null() ? 0 : row[0].as<std::int64_t>(),
                                                         row[1].is_null() ? 0 : row[1].as<std::int64_t>());
        });
    }

    std::vector<std::int64_t> numbersReceivedBefore(const std::string &before, int limit) override
    {
        return numbers(reportsBefore(SqlDialect::Postgres, before, limit));
    }

    std::vector<std::int64_t> numbersOfSignature(const std::string &signatureId, int limit) override
    {
        return numbers(reportsOfSignature(SqlDialect::Postgres, signatureId, limit));
    }

    std::int64_t deleteReports(const std::vector<std::int64_t> &numbers) override
    {
        // Despite its name, readOnly only turns Unstorable into StoreUnavailable. The work given
        // to it here writes and commits.
        return readOnly([&](pqxx::connection &connection) {
            pqxx::work work(connection);
            std::int64_t deleted = 0;
            std::vector<std::string> signatures;
            for (const std::int64_t number : numbers) {
                // RETURNING hands back what the counts need in the same statement that removes the
                // row, since it could not be read afterwards.
                const pqxx::result row = work.exec_params(
                    "DELETE FROM reports WHERE number = $1 RETURNING signature_id, client_version, received_at",
                    number);
                // A number that is not stored, or that comes a second time in `numbers`, is passed
                // over and does not add to the result.
                if (row.empty())
                    continue;
                execute(work,
                        versionDayCounted(SqlDialect::Postgres, optionalBytes(row[0][1]).value_or(""),
                                          row[0][2].c_str(), -1));
                // Reports without a signature are gathered under "", so their counts are renewed
                // as well.
                const std::string signature = optionalText(row[0][0]).value_or("");
                // Each signature is noted once. Deleting 500 reports of one crash then leads to
                // one recount and not to 500.
                if (std::find(signatures.begin(), signatures.end(), signature) == signatures.end())
                    signatures.push_back(signature);
                work.exec_params0("DELETE FROM report_blobs WHERE number = $1", number);
                ++deleted;
            }
            // The recount waits until every report is deleted, so that it counts only those that
            // remain.
            for (const std::string &signature : signatures) {
                for (const SqlQuery &query : aggregateRecount(SqlDialect::Postgres, signature))
                    execute(work, query);
            }
            work.exec(emptyVersionDays);
            work.commit();
            return deleted;
        });
    }

    void forgetTriage(const std::string &signatureId) override
    {
        readOnly([&](pqxx::connection &connection) {
            pqxx::work work(connection);
            work.exec_params0("DELETE FROM signature_triage WHERE signature_id = $1", signatureId);
            work.commit();
            // The value is not used. run() keeps the result of its work in a variable, so the work
            // cannot return void.
            return true;
        });
    }

    std::string newestClientVersion() override
    {
        return readOnly([&](pqxx::connection &connection) {
            pqxx::read_transaction work(connection);
            // exec1 throws unless exactly one row comes back. With no version stored, the row must
            // hold a NULL, which is returned as "".
            return optionalBytes(work.exec1(std::string("SELECT ") + newestVersion)[0]).value_or("");
        });
    }

    bool changeTriage(const std::string &signatureId, const TriageChange &change) override
    {
        // Built once, outside the work, because it does not depend on the connection: a second
        // attempt runs the same statement.
        const SqlQuery query = triageChange(SqlDialect::Postgres, signatureId, change);
        return readOnly([&](pqxx::connection &connection) {
            pqxx::work work(connection);
            const pqxx::result changed = execute(work, query);
            work.commit();
            // False when the statement touched no row. The count belongs to the result in memory
            // and can still be read after the commit.
            return changed.affected_rows() > 0;
        });
    }

private:
    // Columns are read by position, so the queries of reports() and reportBatch() must select the
    // same nine columns in the same order. A NULL log size stays empty, which keeps "no log" apart
    // from a log of 0 bytes.
    static std::vector<ReportSummary> summaries(pqxx::transaction_base &work, const SqlQuery &query)
    {
        std::vector<ReportSummary> items;
        for (const pqxx::row &row : execute(work, query)) {
            items.push_back({row[0].as<std::int64_t>(), row[1].c_str(), optionalBytes(row[2]).value_or(""),
                             optionalBytes(row[3]).value_or(""), withoutBrokenEnd(optionalBytes(row[4])),
                             row[5].is_null() ? std::nullopt : std::optional(row[5].as<std::int64_t>()),
                             row[6].as<std::int64_t>(), signatureOf(row[7], row[8])});
        }
        return items;
    }

    std::vector<std::int64_t> numbers(const SqlQuery &query)
    {
        return readOnly([&](pqxx::connection &connection) {
            pqxx::read_transaction work(connection);
            std::vector<std::int64_t> found;
            for (const pqxx::row &row : execute(work, query))
                found.push_back(row[0].as<std::int64_t>());
            return found;
        });
    }

    // The list that `makeQueries` asks for, given the matches of `filter`'s search (when it has a filter).
    ListPage<SignatureSummary>
    signatureList(const ReportFilter *filter,
                  const std::function<SignatureListQueries(const std::vector<std::int64_t> *)> &makeQueries)
    {
        return readOnly([&](pqxx::connection &connection) {
            pqxx::read_transaction work(connection);
            ListPage<SignatureSummary> list;
            // Without a filter there is no search, and moreThanTotal keeps its initial value.
            const std::optional<std::vector<std::int64_t>> matches =
                filter ? searched(work, *filter, &list.moreThanTotal) : std::nullopt;
            const SignatureListQueries queries = makeQueries(matches ? &*matches : nullptr);
            list.totalItems = execute(work, queries.count)[0][0].as<std::int64_t>();
            std::vector<std::string> ids;
            for (const pqxx::row &row : execute(work, queries.items)) {
                SignatureSummary summary;
                const std::string id = row[0].c_str();
                // The row with an empty id stands for the reports without a signature. Its summary
                // has none either, but its id is still added to `ids` below.
                if (!id.empty())
                    summary.signature = CrashSignature{optionalBytes(row[1]).value_or(""), id};
                summary.reportCount = row[2].as<std::int64_t>();
                summary.firstSeen = row[3].c_str();
                summary.lastSeen = row[4].c_str();
                summary.newestReport = row[5].as<std::int64_t>();
                summary.triage.firstVersion = optionalBytes(row[6]).value_or("");
                // The triage columns may be NULL. Such a row reads as New with empty texts, the
                // same as a triage that nobody has changed.
                summary.triage.status = statusNamed(optionalText(row[7]).value_or("new")).value_or(TriageStatus::New);
                summary.triage.fixedIn = optionalText(row[8]).value_or("");
                summary.triage.note = optionalText(row[9]).value_or("");
                summary.triage.changedBy = optionalText(row[10]).value_or("");
                summary.triage.changedAt = optionalText(row[11]).value_or("");
                summary.triage.regressedIn = optionalBytes(row[12]).value_or("");
                summary.triage.regressedAt = optionalText(row[13]).value_or("");
                summary.newInLatestVersion = row[14].as<int>() != 0;
                summary.last24Hours = row[15].as<std::int64_t>();
                summary.last7Days = row[16].as<std::int64_t>();
                summary.last30Days = row[17].as<std::int64_t>();
                list.items.push_back(std::move(summary));
                // ids[i] must belong to list.items[i], because the two loops below find a summary
                // by the position of its id. Rows may therefore not be skipped or reordered in
                // between.
                ids.push_back(id);
            }
            // An empty page still carries its total. The two queries below would have no ids to
            // ask for.
            if (ids.empty())
                return list;
            for (const pqxx::row &row : execute(work, versionsQuery(queries, ids, SqlDialect::Postgres))) {
                // find() gives the end when the id is not on this page, which makes `at` equal to
                // ids.size(). The check below then drops the row.
                const size_t at = std::find(ids.begin(), ids.end(), row[0].c_str()) - ids.begin();
                if (at < ids.size())
                    list.items[at].clientVersions.push_back(optionalBytes(row[1]).value_or(""));
            }
            // Each row holds an id, a text that tells setRisingCount which count is meant, and the
            // count itself.
            for (const pqxx::row &row : execute(work, risingQuery(ids, queries.risingNow, SqlDialect::Postgres))) {
                const size_t at = std::find(ids.begin(), ids.end(), row[0].c_str()) - ids.begin();
                if (at < ids.size())
                    setRisingCount(list.items[at], row[1].c_str(), row[2].as<std::int64_t>());
            }
            // This comes after both loops, which rely on the order of the items. Only the versions
            // within each summary are sorted, as plain text.
            for (SignatureSummary &summary : list.items)
                std::sort(summary.clientVersions.begin(), summary.clientVersions.end());
            return list;
        });
    }

public:
    // Works through all reports in one transaction: a failure at any of them leaves every
    // signature and count as it was and gives nullopt. As the pool may try again, `compute` can be
    // called more than once for the same log.
    std::optional<std::int64_t>
    recomputeSignatures(const std::function<CrashSignature(const std::string *log)> &compute) override
    {
        try {
            return pool_->run([&](pqxx::connection &connection) {
                pqxx::work work(connection);
                std::int64_t changed = 0;
                // Only numbers and sizes are read ahead. The logs are loaded one by one inside the
                // loop, so that no more than one is held in memory.
                for (const pqxx::row &numberRow :
                     work.exec("SELECT number, log_bytes, body_bytes FROM reports ORDER BY number")) {
                    const std::int64_t number = numberRow[0].as<std::int64_t>();
                    std::optional<std::string> log;
                    // A report without a log gives `compute` a null pointer, while an empty log
                    // gives it an empty string.
                    if (!numberRow[1].is_null()) {
                        log.emplace();
                        // The order matters: the log is put together by appending, and without
                        // ORDER BY the server may return the chunks in any order.
                        for (const pqxx::row &chunk : work.exec_params(
                                 "SELECT bytes FROM report_blobs WHERE number = $1 AND kind = 1 ORDER BY chunk",
                                 number))
                            log->append(pqxx::binarystring(chunk[0]).str());
                    }
                    const CrashSignature signature = compute(log ? &*log : nullptr);
                    const pqxx::row current =
                        work.exec_params1("SELECT signature_id FROM reports WHERE number = $1", number);
                    // Reports whose id stays the same are not written again. A NULL id differs
                    // from every computed one, so a report that had no signature gets its row
                    // updated.
                    if (optionalText(current[0]) == signature.id)
                        continue;
                    work.exec_params0(
                        "UPDATE reports SET signature = decode($1, 'hex'), signature_id = $2 WHERE number = $3",
                        bytesParameter(SqlDialect::Postgres, signature.text), signature.id, number);
                    ++changed;
                }
                // The aggregates are rebuilt once all ids are final. countTriage then gives a
                // triage to ids that have just come up, and the counts by version and day follow.
                for (const std::string &sql : aggregateRebuild(SqlDialect::Postgres))
                    work.exec(sql);
                countTriage(work);
                for (const std::string &sql : versionDaysRecount())
                    work.exec(sql);
                work.commit();
                return std::optional<std::int64_t>(changed);
            });
        } catch (const std::exception &) {
            return std::nullopt;
        }
    }

    bool isReachable(std::string *problem) override
    {
        try {
            // Because run() tries again on a new connection, a server that has restarted counts as
            // reachable even though the idle connections are dead.
            return pool_->run([](pqxx::connection &connection) {
                // One harmless statement needs no BEGIN and COMMIT around it, which nontransaction
                // leaves out.
                pqxx::nontransaction work(connection);
                work.exec("SELECT 1");
                return true;
            });
        } catch (const std::exception &failure) {
            if (problem)
                *problem = failure.what();
            return false;
        }
    }

private:
    AddResult addOn(pqxx::connection &connection, const Report &report)
    {
        pqxx::work work(connection);
        // A report sent twice is answered here with its first number, before the counter is
        // touched, so it need not wait for other inserts.
        if (report.reportId) {
            const pqxx::result earlier =
                work.exec_params("SELECT number FROM reports WHERE report_id = $1", *report.reportId);
            if (!earlier.empty()) {
                work.commit();
                return AddResult{AddOutcome::AlreadyStored, earlier[0][0].as<std::int64_t>(), {}};
            }
        }
        // The counter's row lock makes every service wait its turn, so
        // numbers come without gaps: a failed insert rolls the counter back.
        const std::int64_t number =
            work.exec("UPDATE report_numbers SET last = last + 1 RETURNING last")[0][0].as<std::int64_t>();
        // The counter's row stays locked until this transaction ends. Other inserts have either
        // committed, and then this new statement sees them, or are still waiting for the lock, so
        // this second look is final.
        if (report.reportId) {
            // Another service may have stored this id while we waited.
            const pqxx::result earlier =
                work.exec_params("SELECT number FROM reports WHERE report_id = $1", *report.reportId);
            if (!earlier.empty()) {
                // A commit would keep the raised counter and leave a gap in the numbers. The abort
                // puts it back, and `earlier` can still be read because it is held in memory.
                work.abort();
                return AddResult{AddOutcome::AlreadyStored, earlier[0][0].as<std::int64_t>(), {}};
            }
        }
        // Four bytes a character at most.
        const std::optional<std::string> logStart = report.log ? startOf(*report.log, 4 * postgresSearchedLogCharacters)
                                                               : std::nullopt;
        // Read before the insert, because the search column is filled in the same statement. A log
        // that cannot be read fails the whole report instead of storing it without one.
        if (report.log && !logStart)
            throw StoreUnavailable("the report's log could not be read");
        // Without a raw body an empty one is stored, because body_bytes may not be NULL.
        const std::shared_ptr<const ReportBytes> body = report.rawBody ? report.rawBody : bytesInMemory({});
        // The sender's texts travel as hex and are decoded by the server, so bytes that are not
        // valid text arrive unchanged. The 'simple' configuration neither stems words nor drops
        // common ones, so words are found as they were written.
        work.exec_params(
            "INSERT INTO reports (number, received_at, client_version, language, bug_report_header, description,"
            " report_id, signature, signature_id, log_bytes, body_bytes, search)"
            " VALUES ($1, $2, decode($3, 'hex'), decode($4, 'hex'), decode($5, 'hex'), decode($6, 'hex'), $7,"
            " decode($8, 'hex'), $9, $10, $11, to_tsvector('simple', $12))",
            number, report.receivedAt, bytesParameter(SqlDialect::Postgres, report.clientVersion),
            bytesParameter(SqlDialect::Postgres, report.language), optionalHex(report.bugReportHeader),
            optionalHex(report.description), report.reportId,
            report.signature ? optionalHex(report.signature->text) : std::nullopt,
            report.signature ? std::optional(report.signature->id) : std::nullopt,
            report.log ? std::optional(report.log->size()) : std::nullopt, body->size(),
            searchableText(report, logStart.value_or("")));
        writeBlob(work, number, BlobKind::body, *body);
        if (report.log)
            writeBlob(work, number, BlobKind::log, *report.log);
        for (const SqlQuery &sql : aggregateUpdates(SqlDialect::Postgres, report, number))
            execute(work, sql);
        // The counter's lock is still held here. Two reports of the same new signature therefore
        // cannot both find it without a triage.
        const ReportTriageEffect effect = countInTriage(work, report);
        work.commit();
        return AddResult{AddOutcome::Stored, number, {}, effect};
    }

    // `work`'s answer; throws StoreUnavailable, whatever the reason.
    template <class Work>
    auto readOnly(const Work &work) -> decltype(work(std::declval<pqxx::connection &>()))
    {
        try {
            return pool_->run(work);
        } catch (const Unstorable &failure) {
            // Only add() tells refused data apart. For the callers of readOnly it is one more
            // failure of the store.
            throw StoreUnavailable(failure.what());
        }
    }

    std::optional<Report> one(const std::string &condition, std::optional<std::int64_t> number)
    {
        return readOnly([&](pqxx::connection &connection) -> std::optional<Report> {
            pqxx::read_transaction work(connection);
            // `condition` becomes part of the statement itself, so it must be fixed text from this
            // class. A value goes in through `number`, and the condition then has to name $1.
            const std::string sql = std::string("SELECT ") + reportColumns + " FROM reports" + condition;
            const pqxx::result rows = number ? work.exec_params(sql, *number) : work.exec(sql);
            if (rows.empty())
                return std::nullopt;
            const pqxx::row row = rows[0];
            Report report;
            report.number = row[0].as<std::int64_t>();
            report.receivedAt = row[1].c_str();
            report.clientVersion = optionalBytes(row[2]).value_or("");
            report.language = optionalBytes(row[3]).value_or("");
            report.bugReportHeader = optionalBytes(row[4]);
            report.description = optionalBytes(row[5]);
            // A NULL size means that the report has no log, and the pointer stays empty. Otherwise
            // only the number and size are noted, and the bytes are fetched when someone reads
            // them.
            if (!row[6].is_null())
                report.log =
                    std::make_shared<StoredBlob>(pool_, BlobKind::log, report.number, row[6].as<std::int64_t>());
            report.rawBody =
                std::make_shared<StoredBlob>(pool_, BlobKind::body, report.number, row[7].as<std::int64_t>());
            report.reportId = optionalText(row[8]);
            report.signature = signatureOf(row[9], row[10]);
            return report;
        });
    }

    // Shared with every StoredBlob given out. The connections close once the store and the last of
    // these blobs are gone.
    std::shared_ptr<ConnectionPool> pool_;
};

// current_schema() is where CREATE TABLE puts a table named without a schema. A table of the same
// name in another schema must not count.
bool hasColumn(pqxx::work &work, const char *table, const char *column)
{
    return !work.exec_params(
                    "SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema()"
                    " AND table_name = $1 AND column_name = $2",
                    std::string(table), std::string(column))
                .empty();
}

bool hasTable(pqxx::work &work, const char *table)
{
    return !work.exec_params(
                    "SELECT 1 FROM information_schema.tables WHERE table_schema = current_schema()"
                    " AND table_name = $1",
                    std::string(table))
                .empty();
}

} // namespace

// Gives a null pointer, with the reason in `error` if the caller passed one, when the database
// cannot be opened or its tables cannot be brought up to date.
std::unique_ptr<ReportStore> openPostgresReportStore(const std::string &uri, std::string *error)
{
    try {
        auto connection = std::make_unique<pqxx::connection>(uri);
        {
            // Everything below is one transaction, so a failed upgrade leaves the database as it
            // was. The inner block ends the transaction object before its connection moves into
            // the store.
            pqxx::work work(*connection);
            // Notices such as "relation already exists, skipping" are not news.
            work.exec("SET LOCAL client_min_messages = warning");
            // Taken before any table is looked at or made, so that a second service starting now
            // waits and then finds the work done. The server releases the lock when the
            // transaction ends.
            work.exec(schemaLock);
            work.exec(schema);
            // CREATE TABLE IF NOT EXISTS leaves an older table as it is, so this column is the
            // mark of the old layout. blobsOut drops it, and the move therefore happens only once.
            if (hasColumn(work, "reports", "raw_body"))
                work.exec(blobsOut);
            // These three checks must come before the tables are created below. Afterwards each
            // table would exist, and nothing would show that it still has to be filled from the
            // stored reports.
            const bool newAggregates = !hasTable(work, "signatures") || !hasTable(work, "signature_hours");
            const bool newTriage = !hasTable(work, "signature_triage");
            const bool newVersionDays = !hasTable(work, "client_version_days");
            work.exec(aggregateSchema(SqlDialect::Postgres));
            work.exec(triageSchema(SqlDialect::Postgres));
            if (newAggregates) {
                for (const std::string &sql : aggregateRebuild(SqlDialect::Postgres))
                    work.exec(sql);
            }
            // Runs after the aggregates are filled. New aggregates call for it too, even when the
            // triage table is already there.
            if (newAggregates || newTriage)
                countTriage(work);
            if (newAggregates || newVersionDays) {
                for (const std::string &sql : versionDaysRecount())
                    work.exec(sql);
            }
            work.commit();
        }
        // The connection that did the set-up becomes the first one in the pool, so the first call
        // need not open another.
        return std::make_unique<PostgresReportStore>(uri, std::move(connection));
    } catch (const std::exception &failure) {
        if (error)
            *error = withoutTrailingNewlines(failure.what());
        return nullptr;
    }
}
