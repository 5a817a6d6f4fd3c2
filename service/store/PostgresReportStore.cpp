#include "store/PostgresReportStore.h"

#include "store/StoreQueries.h"

#include <pqxx/pqxx>

#include <mutex>
#include <vector>

namespace {

constexpr const char *schema = R"sql(
CREATE TABLE IF NOT EXISTS reports (
    number BIGINT PRIMARY KEY,
    received_at TEXT NOT NULL,
    client_version TEXT NOT NULL,
    language TEXT NOT NULL,
    bug_report_header TEXT,
    description BYTEA,
    log BYTEA,
    raw_body BYTEA NOT NULL,
    report_id TEXT UNIQUE,
    signature TEXT,
    signature_id TEXT,
    log_bytes BIGINT,
    body_bytes BIGINT NOT NULL,
    search TSVECTOR NOT NULL
);
CREATE INDEX IF NOT EXISTS reports_search ON reports USING gin (search);
CREATE INDEX IF NOT EXISTS reports_by_signature ON reports (signature_id, number);
CREATE INDEX IF NOT EXISTS reports_by_version ON reports (client_version);
CREATE TABLE IF NOT EXISTS report_numbers (
    single BOOLEAN PRIMARY KEY DEFAULT TRUE CHECK (single),
    last BIGINT NOT NULL
);
INSERT INTO report_numbers (single, last) VALUES (TRUE, 0) ON CONFLICT DO NOTHING;
)sql";

// Any fixed number: the services that open one database at once take turns.
constexpr const char *schemaLock = "SELECT pg_advisory_xact_lock(7463001)";

constexpr const char *reportColumns =
    "number, received_at, client_version, language, bug_report_header, description, log, raw_body, report_id, signature, signature_id";

// The first `characters` characters of UTF-8 `text`.
std::string firstCharacters(const std::string &text, size_t characters)
{
    size_t i = 0;
    for (size_t count = 0; i < text.size() && count < characters; ++count) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return text.substr(0, i);
}

// Text parameters end at a NUL; the texts themselves are stored as bytes.
std::string searchableText(const Report &report, const std::optional<std::string> &log)
{
    std::string text = firstCharacters(report.description.value_or(""), postgresSearchedDescriptionCharacters) + "\n"
        + firstCharacters(log.value_or(""), postgresSearchedLogCharacters);
    for (char &c : text) {
        if (c == '\0')
            c = ' ';
    }
    return text;
}

std::optional<std::string> optionalText(const pqxx::field &field)
{
    if (field.is_null())
        return std::nullopt;
    return field.c_str();
}

std::optional<std::string> optionalBytes(const pqxx::field &field)
{
    if (field.is_null())
        return std::nullopt;
    return pqxx::binarystring(field).str();
}

// Bytes go as binary parameters, which cannot be null: a missing text is
// an empty one, made null in the SQL by its own flag.
pqxx::binarystring bytesParameter(const std::optional<std::string> &bytes)
{
    return pqxx::binarystring(bytes ? *bytes : std::string());
}

std::optional<CrashSignature> signatureOf(const pqxx::field &text, const pqxx::field &id)
{
    if (id.is_null())
        return std::nullopt;
    return CrashSignature{text.is_null() ? "" : text.c_str(), id.c_str()};
}

std::string pageLimit(int page)
{
    return " LIMIT " + std::to_string(reportsPerPage) + " OFFSET "
        + std::to_string(static_cast<std::int64_t>(std::max(page, 1) - 1) * reportsPerPage);
}

class PostgresReportStore final : public ReportStore {
public:
    explicit PostgresReportStore(std::string uri, std::unique_ptr<pqxx::connection> first) : uri_(std::move(uri))
    {
        idle_.push_back(std::move(first));
    }

    AddResult add(const Report &report) override
    {
        std::string problem;
        AddResult result = withConnection<AddResult>(
            {},
            [&](pqxx::connection &connection) {
                pqxx::work work(connection);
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
                if (report.reportId) {
                    // Another service may have stored this id while we waited.
                    const pqxx::result earlier =
                        work.exec_params("SELECT number FROM reports WHERE report_id = $1", *report.reportId);
                    if (!earlier.empty()) {
                        work.abort();
                        return AddResult{AddOutcome::AlreadyStored, earlier[0][0].as<std::int64_t>(), {}};
                    }
                }
                const std::optional<std::string> log = report.log ? allBytes(*report.log) : std::nullopt;
                const std::optional<std::string> rawBody = report.rawBody ? allBytes(*report.rawBody) : std::string();
                if ((report.log && !log) || !rawBody)
                    throw std::runtime_error("the report's bytes could not be read");
                const std::optional<std::int64_t> logBytes = log ? std::optional<std::int64_t>(log->size())
                                                                 : std::nullopt;
                work.exec_params(
                    "INSERT INTO reports (number, received_at, client_version, language, bug_report_header, description,"
                    " log, raw_body, report_id, signature, signature_id, log_bytes, body_bytes, search)"
                    " VALUES ($1, $2, $3, $4, $5, CASE WHEN $15::boolean THEN $6::bytea END, CASE WHEN $16::boolean THEN $7::bytea END,"
                    " $8, $9, $10, $11, $12, $13, to_tsvector('simple', $14))",
                    number, report.receivedAt, report.clientVersion, report.language, report.bugReportHeader,
                    bytesParameter(report.description), bytesParameter(log), pqxx::binarystring(*rawBody),
                    report.reportId, report.signature ? std::optional(report.signature->text) : std::nullopt,
                    report.signature ? std::optional(report.signature->id) : std::nullopt, logBytes,
                    static_cast<std::int64_t>(rawBody->size()), searchableText(report, log),
                    report.description.has_value(), log.has_value());
                work.commit();
                return AddResult{AddOutcome::Stored, number, {}};
            },
            &problem);
        if (result.outcome == AddOutcome::Failed)
            result.error = problem.empty() ? "no connection to the database" : problem;
        return result;
    }

    std::optional<Report> find(std::int64_t number) override { return one(" WHERE number = $1", number); }

    std::optional<Report> latest() override { return one(" ORDER BY number DESC LIMIT 1", std::nullopt); }

    ListPage<ReportSummary> reports(const ReportFilter &filter, ReportOrder order, int page) override
    {
        return withConnection<ListPage<ReportSummary>>({}, [&](pqxx::connection &connection) {
            const SqlCondition condition = filterCondition(filter, SqlDialect::Postgres);
            pqxx::read_transaction work(connection);
            ListPage<ReportSummary> list;
            list.totalItems = work.exec_params("SELECT count(*) FROM reports" + condition.where,
                                               pqxx::prepare::make_dynamic_params(condition.parameters))[0][0]
                                  .as<std::int64_t>();
            const pqxx::result rows =
                work.exec_params("SELECT " + summaryColumns(SqlDialect::Postgres) + " FROM reports" + condition.where
                                     + reportOrderBy(order) + pageLimit(page),
                                 pqxx::prepare::make_dynamic_params(condition.parameters));
            for (const pqxx::row &row : rows) {
                list.items.push_back({row[0].as<std::int64_t>(), row[1].c_str(), row[2].c_str(), row[3].c_str(),
                                      withoutBrokenEnd(optionalBytes(row[4])),
                                      row[5].is_null() ? std::nullopt : std::optional(row[5].as<std::int64_t>()),
                                      row[6].as<std::int64_t>(), signatureOf(row[7], row[8])});
            }
            return list;
        });
    }

    ListPage<SignatureSummary> signatures(const ReportFilter &filter, SignatureOrder order, int page) override
    {
        return withConnection<ListPage<SignatureSummary>>({}, [&](pqxx::connection &connection) {
            const SqlCondition condition = filterCondition(filter, SqlDialect::Postgres);
            pqxx::read_transaction work(connection);
            ListPage<SignatureSummary> list;
            list.totalItems =
                work.exec_params("SELECT count(DISTINCT coalesce(signature_id, '')) FROM reports" + condition.where,
                                 pqxx::prepare::make_dynamic_params(condition.parameters))[0][0]
                    .as<std::int64_t>();
            const pqxx::result rows =
                work.exec_params("SELECT " + signatureColumns(SqlDialect::Postgres) + " FROM reports" + condition.where
                                     + " GROUP BY signature_id" + signatureOrderBy(order) + pageLimit(page),
                                 pqxx::prepare::make_dynamic_params(condition.parameters));
            for (const pqxx::row &row : rows) {
                SignatureSummary summary;
                const std::string id = row[0].c_str();
                if (!id.empty())
                    summary.signature = CrashSignature{row[1].c_str(), id};
                summary.reportCount = row[2].as<std::int64_t>();
                summary.firstSeen = row[3].c_str();
                summary.lastSeen = row[4].c_str();
                summary.clientVersions = versionsFromJson(row[5].c_str());
                summary.newestReport = row[6].as<std::int64_t>();
                list.items.push_back(std::move(summary));
            }
            return list;
        });
    }

    std::optional<std::int64_t>
    recomputeSignatures(const std::function<CrashSignature(const std::string *log)> &compute) override
    {
        return withConnection<std::optional<std::int64_t>>(std::nullopt, [&](pqxx::connection &connection) {
            pqxx::work work(connection);
            std::int64_t changed = 0;
            for (const pqxx::row &numberRow : work.exec("SELECT number FROM reports ORDER BY number")) {
                const std::int64_t number = numberRow[0].as<std::int64_t>();
                const pqxx::row row =
                    work.exec_params1("SELECT log, signature_id FROM reports WHERE number = $1", number);
                const std::optional<std::string> log = optionalBytes(row[0]);
                const CrashSignature signature = compute(log ? &*log : nullptr);
                if (optionalText(row[1]) == signature.id)
                    continue;
                work.exec_params0("UPDATE reports SET signature = $1, signature_id = $2 WHERE number = $3",
                                  signature.text, signature.id, number);
                ++changed;
            }
            work.commit();
            return std::optional<std::int64_t>(changed);
        });
    }

    bool isReachable(std::string *problem) override
    {
        return withConnection<bool>(
            false,
            [](pqxx::connection &connection) {
                pqxx::nontransaction work(connection);
                work.exec("SELECT 1");
                return true;
            },
            problem);
    }

private:
    std::optional<Report> one(const std::string &condition, std::optional<std::int64_t> number)
    {
        return withConnection<std::optional<Report>>(
            std::nullopt, [&](pqxx::connection &connection) -> std::optional<Report> {
                pqxx::read_transaction work(connection);
                const std::string sql = std::string("SELECT ") + reportColumns + " FROM reports" + condition;
                const pqxx::result rows = number ? work.exec_params(sql, *number) : work.exec(sql);
                if (rows.empty())
                    return std::nullopt;
                const pqxx::row row = rows[0];
                Report report;
                report.number = row[0].as<std::int64_t>();
                report.receivedAt = row[1].c_str();
                report.clientVersion = row[2].c_str();
                report.language = row[3].c_str();
                report.bugReportHeader = optionalText(row[4]);
                report.description = optionalBytes(row[5]);
                if (std::optional<std::string> log = optionalBytes(row[6]))
                    report.log = bytesInMemory(std::move(*log));
                report.rawBody = bytesInMemory(optionalBytes(row[7]).value_or(""));
                report.reportId = optionalText(row[8]);
                report.signature = signatureOf(row[9], row[10]);
                return report;
            });
    }

    // Runs `work` on a connection of the pool: each worker thread needs its
    // own, and a connection that broke is dropped and the work tried once more.
    template <class Result, class Work>
    Result withConnection(Result failed, const Work &work, std::string *problem = nullptr)
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::unique_ptr<pqxx::connection> connection = take();
            if (!connection)
                return failed;
            try {
                Result result = work(*connection);
                giveBack(std::move(connection));
                return result;
            } catch (const pqxx::broken_connection &broken) {
                if (problem)
                    *problem = broken.what();
                continue;
            } catch (const std::exception &error) {
                if (problem)
                    *problem = error.what();
                if (connection->is_open())
                    giveBack(std::move(connection));
                return failed;
            }
        }
        return failed;
    }

    std::unique_ptr<pqxx::connection> take()
    {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                std::unique_ptr<pqxx::connection> connection = std::move(idle_.back());
                idle_.pop_back();
                return connection;
            }
        }
        try {
            return std::make_unique<pqxx::connection>(uri_);
        } catch (const std::exception &) {
            return nullptr;
        }
    }

    void giveBack(std::unique_ptr<pqxx::connection> connection)
    {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(connection));
    }

    const std::string uri_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<pqxx::connection>> idle_;
};

} // namespace

std::unique_ptr<ReportStore> openPostgresReportStore(const std::string &uri, std::string *error)
{
    try {
        auto connection = std::make_unique<pqxx::connection>(uri);
        {
            pqxx::work work(*connection);
            // Notices such as "relation already exists, skipping" are not news.
            work.exec("SET LOCAL client_min_messages = warning");
            work.exec(schemaLock);
            work.exec(schema);
            work.commit();
        }
        return std::make_unique<PostgresReportStore>(uri, std::move(connection));
    } catch (const std::exception &failure) {
        if (error) {
            *error = failure.what();
            while (!error->empty() && error->back() == '\n')
                error->pop_back();
        }
        return nullptr;
    }
}
