// The report store at 10 k, 100 k and 1 M reports (500 signatures, 10 KiB
// each) on SQLite and PostgreSQL: the lists, the signature pages, searches,
// a report's page and an upload through the built tolva-service, then the
// same pages beside four 64 MiB reports and the service's peak memory for a
// page view of one. Run by hand:
//   build/bench/store_benchmarks [--reports 10000,100000,1000000] [--backends sqlite,postgres]
//                                [--data DIR] [--samples N]
// SQLite files are filled once into DIR (default build/bench-data) and reused
// (each run adds its uploads); PostgreSQL (a durable server of its own, as in
// the upload benchmark) is filled on every run. Every figure is the p50 and p99 of N samples (25).
#include "FormValue.h"
#include "reports/CrashSignature.h"
#include "store/ReportStore.h"
#include "store/StoreQueries.h"
#include "TemporaryPostgres.h"

#include <httplib.h>
#include <pqxx/pqxx>
#include <sqlite3.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <vector>

// Fills databases with made-up reports and times a tolva-service child process on them over HTTP.
// For each back end and size, main() finds or fills a database and hands its path or address to
// measure(), which starts a Service, learns its port from its output, and sends requests one after
// another. The samples become percentiles in measured() and lines in print(). Both fillers write
// rows straight into the tables from the same reportKinds(), so the SQL in fillPostgres() has to
// agree with kindOf() and receivedAt(). The environment declared here is passed on to the child.
extern char **environ;

namespace {

// The SQL in fillPostgres() repeats this number as a literal 500, so the two change together.
constexpr int signatureCount = 500;
// Report `number` takes entry number % 5, and fillPostgres() repeats the list in the same order.
// As 5 divides 500, all filled reports of one signature share a version: reports 7, 507 and 1007
// all get entry 2.
const char *const versions[] = {"2.5.0.79", "2.5.0.100", "2.5.0.120", "2.5.0.140", "2.5.0.154"};
// In every log, and in one log of a hundred.
constexpr const char *everyLogWord = "mach_msg_trap";
constexpr const char *rareWord = "TLRareCodecFault";

// One kind of report: its log (signature `kind` of 500, the rare word in
// it or not), the form body of 10 KiB it came in, and its signature.
struct ReportKind {
    std::string log;
    std::string body;
    CrashSignature signature;
};

const std::vector<ReportKind> &reportKinds()
{
    // Built once and kept until the program ends, which lets the fillers bind pointers into it
    // without copying. The plain kinds are at 0 to 499 and the same kinds with the rare word at
    // 500 to 999.
    static const std::vector<ReportKind> kinds = [] {
        std::vector<ReportKind> made;
        for (int rare = 0; rare < 2; ++rare) {
            for (int kind = 0; kind < signatureCount; ++kind) {
                std::string log =
                    "Exception:  EXC_BAD_ACCESS (0x0001)\nCodes:      KERN_PROTECTION_FAILURE (0x0002)\n\n"
                    "Thread 0 Crashed:\n0   libobjc.A.dylib  0x90a594c7 objc_msgSend + 23\n"
                    "1   com.tolva.Tolva  0x0003b2f4 -[TLCallController handler"
                    + std::to_string(kind) + ":] + 212\n"
                    + (rare ? std::string("2   com.tolva.Tolva  0x0003b300 ") + rareWord + " + 8\n" : "") + "\n";
                std::string body;
                // The thread blocks pad the log until its encoded form reaches 10 KiB. The body is
                // not cut, and the loop stops before it adds another block, so the log stored
                // beside the body is exactly the one encoded in it.
                for (int thread = 1;; ++thread) {
                    body = "desc=" + formValue("The call window froze after a transfer") + "&log=" + formValue(log);
                    if (body.size() >= 10 * 1024)
                        break;
                    log += "Thread " + std::to_string(thread) + ":\n0   libSystem.B.dylib  0x9000ab48 " + everyLogWord
                        + " + 8\n";
                }
                made.push_back({log, body, crashSignature(&log, defaultSystemLibraries())});
            }
        }
        return made;
    }();
    return kinds;
}

const ReportKind &kindOf(std::int64_t number)
{
    // Report 507 gets entry 7. Report 300 is a multiple of 100 and gets 300 + 500 = 800, the same
    // kind with the rare word.
    return reportKinds()[static_cast<size_t>(number % signatureCount + (number % 100 == 0 ? signatureCount : 0))];
}

// Report `number` of `total`: received over 100 days, in order.
std::string receivedAt(std::int64_t number, std::int64_t total)
{
    // Multiplies before it divides, so the spacing stays even: 864 s between reports at 10,000 and
    // 8.64 s, cut to whole seconds, at 1,000,000. The lower bound of 1 avoids a division by zero.
    const std::int64_t second = 1767225600 + number * (100LL * 86400) / std::max<std::int64_t>(total, 1);
    const std::time_t time = static_cast<std::time_t>(second);
    std::tm parts = {};
    gmtime_r(&time, &parts);
    char text[32];
    // Fixed width and UTC, so the order of the texts is the order of the times.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

bool check(int status, sqlite3 *database, const char *what)
{
    // Takes the good results of preparing, stepping and executing alike, so one check serves all
    // three.
    if (status == SQLITE_OK || status == SQLITE_DONE || status == SQLITE_ROW)
        return true;
    std::cerr << what << ": " << sqlite3_errmsg(database) << "\n";
    return false;
}

// Fills an SQLite file the way the store's add() lays it out, in large
// transactions, then counts the aggregates with the store's own SQL.
bool fillSqlite(const std::string &path, std::int64_t total)
{
    std::string error;
    // Opened for its effect on the file: the inserts below need the store's tables. The store
    // itself is dropped at the end of the condition, before the filler opens its own connection.
    if (!openReportStore(path, &error)) {
        std::cerr << error << "\n";
        return false;
    }
    sqlite3 *database = nullptr;
    sqlite3_open(path.c_str(), &database);
    // Skips waiting for the disk, which could ruin the file in a power failure. That is acceptable
    // here because main() fills under a temporary name and renames the file only after success.
    sqlite3_exec(database, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    // The report number is the key in all four tables, as the rowid in the search table, and so
    // ties the rows of one report together.
    const char *const statements[] = {
        "INSERT INTO reports (number, received_at, client_version, language, bug_report_header, description,"
        " signature, signature_id, log_bytes, body_bytes) VALUES (?1, ?2, ?3, 'en', 'Tolva', ?4, ?5, ?6, ?7, ?8)",
        "INSERT INTO report_bodies (number, bytes) VALUES (?1, ?2)",
        "INSERT INTO report_logs (number, bytes) VALUES (?1, ?2)",
        "INSERT INTO reports_search (rowid, description, log) VALUES (?1, ?2, ?3)",
    };
    sqlite3_stmt *prepared[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (!check(sqlite3_prepare_v2(database, statements[i], -1, &prepared[i], nullptr), database, "prepare"))
            return false;
    }
    // Bound with SQLITE_STATIC, so SQLite keeps only the pointer and the string has to outlive the
    // loop. The kinds are static too. The time text is made anew on each pass and is bound as a
    // copy.
    const std::string description = "The call window froze after a transfer";
    sqlite3_exec(database, "BEGIN", nullptr, nullptr, nullptr);
    for (std::int64_t number = 1; number <= total; ++number) {
        const ReportKind &kind = kindOf(number);
        const std::string at = receivedAt(number, total);
        sqlite3_stmt *row = prepared[0];
        sqlite3_bind_int64(row, 1, number);
        sqlite3_bind_text(row, 2, at.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(row, 3, versions[number % 5], -1, SQLITE_STATIC);
        sqlite3_bind_text(row, 4, description.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(row, 5, kind.signature.text.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(row, 6, kind.signature.id.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(row, 7, static_cast<sqlite3_int64>(kind.log.size()));
        sqlite3_bind_int64(row, 8, static_cast<sqlite3_int64>(kind.body.size()));
        sqlite3_bind_int64(prepared[1], 1, number);
        sqlite3_bind_blob(prepared[1], 2, kind.body.data(), static_cast<int>(kind.body.size()), SQLITE_STATIC);
        sqlite3_bind_int64(prepared[2], 1, number);
        sqlite3_bind_blob(prepared[2], 2, kind.log.data(), static_cast<int>(kind.log.size()), SQLITE_STATIC);
        sqlite3_bind_int64(prepared[3], 1, number);
        sqlite3_bind_text(prepared[3], 2, description.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(prepared[3], 3, kind.log.c_str(), -1, SQLITE_STATIC);
        // A statement has to be reset before its parameters can be bound again for the next
        // report.
        for (sqlite3_stmt *statement : prepared) {
            if (!check(sqlite3_step(statement), database, "insert"))
                return false;
            sqlite3_reset(statement);
        }
        // Keeps each transaction to 50,000 reports. A new one begins at once, so the COMMIT after
        // the loop finds one open even when the total is a multiple of 50,000.
        if (number % 50000 == 0) {
            sqlite3_exec(database, "COMMIT; BEGIN", nullptr, nullptr, nullptr);
            std::cerr << "  " << number << " of " << total << "\r" << std::flush;
        }
    }
    // The inserts leave the aggregates alone; one pass over the finished rows makes them all,
    // within the last transaction.
    for (const std::string &sql : aggregateRebuild(SqlDialect::Sqlite)) {
        if (!check(sqlite3_exec(database, sql.c_str(), nullptr, nullptr, nullptr), database, "aggregates"))
            return false;
    }
    sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr);
    // Merges the pieces of the full-text index that the many inserts left, so that the searches
    // don't measure the way the file was filled.
    sqlite3_exec(database, "INSERT INTO reports_search (reports_search) VALUES ('optimize')", nullptr, nullptr,
                 nullptr);
    // Moves the whole write-ahead log into the database file and empties it, because main()
    // renames that one file and the reports must all be in it.
    sqlite3_exec(database, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    // sqlite3_close() refuses to close a connection that still has open statements.
    for (sqlite3_stmt *statement : prepared)
        sqlite3_finalize(statement);
    sqlite3_close(database);
    return true;
}

// Fills a PostgreSQL database as the store lays it out: the 1000 kinds of
// report are sent once, and the server makes the rows from them.
bool fillPostgres(const std::string &uri, std::int64_t total)
{
    std::string error;
    // As for SQLite, the store is opened once so that its tables exist, and then dropped.
    if (!openReportStore(uri, &error)) {
        std::cerr << error << "\n";
        return false;
    }
    try {
        pqxx::connection connection(uri);
        // The whole fill is one transaction: an exception on the way leaves the block before the
        // commit, and the rows are rolled back.
        pqxx::work work(connection);
        work.exec(
            "CREATE TEMPORARY TABLE kinds (kind INTEGER PRIMARY KEY, log BYTEA, body BYTEA, signature BYTEA,"
            " signature_id TEXT, search TSVECTOR)");
        // The position in reportKinds() becomes the key, so the expression below finds the same
        // kind as kindOf(). The search vector is worked out here once for each of the 1000 kinds
        // instead of once for each report.
        for (size_t i = 0; i < reportKinds().size(); ++i) {
            const ReportKind &kind = reportKinds()[i];
            work.exec_params(
                "INSERT INTO kinds VALUES ($1, $2, $3, convert_to($4, 'UTF8'), $5,"
                " to_tsvector('simple', $6 || E'\\n' || $7))",
                static_cast<int>(i), pqxx::binarystring(kind.log), pqxx::binarystring(kind.body), kind.signature.text,
                kind.signature.id, std::string("The call window froze after a transfer"), kind.log);
        }
        // kindOf() in SQL: 507 gives 7, and 300 gives 800.
        const std::string kindOfNumber = "(g % 500) + CASE WHEN g % 100 = 0 THEN 500 ELSE 0 END";
        const std::string count = std::to_string(total);
        // Ranges of 100,000 numbers, both ends included: 1 to 100000, then 100001 to 200000. The
        // last one is cut to the total, so 10,000 reports take a single range. They serve the
        // progress display and keep each statement bounded, while the commit comes once at the
        // end.
        for (std::int64_t first = 1; first <= total; first += 100000) {
            const std::string range = std::to_string(first) + ", " + std::to_string(std::min(total, first + 99999));
            // The time follows receivedAt(), with 8640000 as the seconds of 100 days. The cast to
            // bigint is needed because the product passes the range of a 32-bit integer from
            // report 249 on. SQL arrays start at 1, hence g % 5 + 1 where the C++ has number % 5.
            work.exec("INSERT INTO reports (number, received_at, client_version, language, bug_report_header,"
                      " description, signature, signature_id, log_bytes, body_bytes, search)"
                      " SELECT g, to_char(to_timestamp(1767225600 + g::bigint * 8640000 / " + count
                      + ") AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'),"
                        " convert_to((ARRAY['2.5.0.79','2.5.0.100','2.5.0.120','2.5.0.140','2.5.0.154'])[g % 5 + 1], 'UTF8'),"
                        " 'en'::bytea, 'Tolva'::bytea, convert_to('The call window froze after a transfer', 'UTF8'),"
                        " k.signature, k.signature_id, length(k.log), length(k.body), k.search"
                        " FROM generate_series(" + range + ") g JOIN kinds k ON k.kind = " + kindOfNumber);
            // The form bodies go in as kind 0 and the logs, in the next statement, as kind 1. Each
            // is stored whole, as the single chunk 0.
            work.exec(
                "INSERT INTO report_blobs (number, kind, chunk, bytes) SELECT g, 0, 0, k.body FROM"
                " generate_series("
                + range + ") g JOIN kinds k ON k.kind = " + kindOfNumber);
            work.exec(
                "INSERT INTO report_blobs (number, kind, chunk, bytes) SELECT g, 1, 0, k.log FROM"
                " generate_series("
                + range + ") g JOIN kinds k ON k.kind = " + kindOfNumber);
            std::cerr << "  " << std::min(total, first + 99999) << " of " << total << "\r" << std::flush;
        }
        // The rows were given their numbers by hand, so the counter has to be moved to the last
        // one used.
        work.exec("UPDATE report_numbers SET last = " + count);
        // Run after the last range, since it counts the rows that are there.
        for (const std::string &sql : aggregateRebuild(SqlDialect::Postgres))
            work.exec(sql);
        work.commit();
        // VACUUM can't run inside a transaction block, so it comes after the commit and without
        // one. ANALYZE gives the planner statistics for the new rows.
        pqxx::nontransaction analyse(connection);
        analyse.exec("VACUUM ANALYZE");
        return true;
    } catch (const std::exception &failure) {
        std::cerr << failure.what() << "\n";
        return false;
    }
}

// The built tolva-service as a child process, for as long as this lives.
class Service {
public:
    // Returns once the service has announced its port or its output has ended. When no port was
    // announced, port() stays at -1, and callers have to check that.
    Service(const std::string &executable, const std::string &database)
    {
        int output[2];
        if (pipe(output) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe's write end, where the announcement is
        // read. The child has no use for the read end.
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, output[0]);
        // The service's clock stands at the end of the filler's 100 days, so
        // that the triage's last 24 hours, 7 and 30 days hold reports.
        const std::string clock = (std::filesystem::temp_directory_path() / "tolva-store-benchmark-clock").string();
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before the child starts.
        std::ofstream(clock) << "2026-04-11T00:00:00Z\n";
        // Port 0 lets the system choose a free port, so two services can run side by side.
        const char *const argv[] = {executable.c_str(),  "--database",  database.c_str(), "--port", "0",
                                    "--test-clock-file", clock.c_str(), nullptr};
        // After a failure the value of pid_ can't be relied on, so it goes back to -1. The tests
        // for > 0 then skip the reading and the kill; kill(-1) would signal every process the user
        // may signal.
        if (posix_spawn(&pid_, executable.c_str(), &actions, nullptr, const_cast<char *const *>(argv), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // As long as this process held the write end too, read() would never report the end of the
        // output, and a child that died early would leave the loop waiting for ever.
        close(output[1]);
        std::string line;
        char c = 0;
        // Reads byte by byte and stops at the line with the port. Other lines are dropped.
        while (pid_ > 0 && read(output[0], &c, 1) == 1) {
            if (c != '\n') {
                line += c;
                continue;
            }
            // The last colon is the one before the port, even when the address has colons of its
            // own.
            const size_t colon = line.rfind(':');
            if (line.rfind("listening on ", 0) == 0 && colon != std::string::npos) {
                port_ = std::stoi(line.substr(colon + 1));
                break;
            }
            line.clear();
        }
        close(output[0]);
    }
    ~Service()
    {
        if (pid_ > 0) {
            // Waiting for the end makes sure that the service has let go of the database before
            // anyone else fills or opens it.
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }

    // VmRSS or VmHWM of the service, in KiB.
    long memory(const char *field) const
    {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);) {
            // The field is given with its colon, as "VmRSS:". The number after it is read past the
            // blanks and up to the unit, which stol ignores.
            if (line.rfind(field, 0) == 0)
                return std::stol(line.substr(std::string(field).size() + 1));
        }
        return -1;
    }
    // Starts VmHWM again from the present VmRSS.
    void resetPeak() const { std::ofstream("/proc/" + std::to_string(pid_) + "/clear_refs") << "5"; }

private:
    pid_t pid_ = -1;
    int port_ = -1;
};

// All zero when there were no samples.
struct Figures {
    double p50 = 0, p99 = 0;
    int failures = 0;
};

// Takes the samples by value because it sorts them. Of 25 samples, p50 is index 12 and p99 is
// index 24 (24.75 cut off), so with the default count the p99 is the slowest request. Of four
// uploads they are index 2 and 3.
Figures measured(std::vector<double> samples, int failures)
{
    std::sort(samples.begin(), samples.end());
    Figures figures;
    figures.failures = failures;
    if (samples.empty())
        return figures;
    figures.p50 = samples[samples.size() / 2];
    figures.p99 = samples[std::min(samples.size() - 1, static_cast<size_t>(samples.size() * 0.99))];
    return figures;
}

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

Figures timedGets(int port, const std::string &path, int samples)
{
    httplib::Client client("127.0.0.1", port);
    // Slow pages at a million reports should show up as long times, so the client waits up to 120
    // s for data before it gives up.
    client.set_read_timeout(120);
    std::vector<double> times;
    int failures = 0;
    client.Get(path.c_str()); // the first, to warm the caches
    for (int i = 0; i < samples; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const httplib::Result result = client.Get(path.c_str());
        // Failed requests are timed too, so the figures include them; print() adds their number to
        // the line.
        times.push_back(millisecondsSince(start));
        if (!result || result->status != 200)
            ++failures;
    }
    return measured(times, failures);
}

// Has no warming request, because each upload adds a report: the store grows by exactly `samples`.
Figures timedUploads(int port, int samples, const std::string &body)
{
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(120);
    client.set_write_timeout(120);
    std::vector<double> times;
    int failures = 0;
    for (int i = 0; i < samples; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const httplib::Result result =
            client.Post("/ui/3/2.5.0.154/en/errorreport", body, "application/x-www-form-urlencoded");
        times.push_back(millisecondsSince(start));
        if (!result || result->status != 200)
            ++failures;
    }
    return measured(times, failures);
}

void print(const std::string &backend, std::int64_t reports, const std::string &what, const Figures &figures)
{
    // The temporary string with the failures lives until the end of the whole printf statement, so
    // its c_str() is valid while it is printed.
    std::printf("%-10s %9lld  %-44s p50 %9.2f ms  p99 %9.2f ms%s\n", backend.c_str(), static_cast<long long>(reports),
                what.c_str(), figures.p50, figures.p99,
                figures.failures ? (" (" + std::to_string(figures.failures) + " failed)").c_str() : "");
    // Shows each line as soon as it is measured, even when the output goes to a file or a pipe.
    std::fflush(stdout);
}

// An empty text gives no parts, while an empty part between two commas is kept.
std::vector<std::string> split(const std::string &text)
{
    std::vector<std::string> parts;
    std::stringstream stream(text);
    for (std::string part; std::getline(stream, part, ',');)
        parts.push_back(part);
    return parts;
}

// The order matters: the pages are timed first, on the store as filled, then come the small
// uploads, and the 64 MiB ones last, since each step leaves its reports behind.
void measure(const std::string &executable, const std::string &backend, const std::string &database,
             std::int64_t reports, int samples)
{
    Service service(executable, database);
    if (service.port() <= 0) {
        std::cerr << "the service did not start on " << database << "\n";
        return;
    }
    // Kind 7 is the signature of reports 7, 507, 1007 and so on, 2000 of them at a million
    // reports.
    const std::string someSignature = reportKinds()[7].signature.id;
    // Rounds up, so a part-filled last page counts. Below 500 reports the result can be 0, which
    // the table raises to 1.
    const std::int64_t signaturePages = (reports / signatureCount + reportsPerPage - 1) / reportsPerPage;
    const std::pair<std::string, std::string> pages[] = {
        {"/reports (grouped list, first page)", "/reports"},
        {"/reports?page=10", "/reports?page=10"},
        {"/api/signatures", "/api/signatures"},
        {"/api/reports", "/api/reports"},
        {"/reports?version=&from= (aggregates)", "/reports?version=2.5.0.154&from=2026-02-01"},
        {std::string("/reports?q= a word in every log"), std::string("/reports?q=") + everyLogWord},
        {std::string("/api/reports?q= a word in every log"), std::string("/api/reports?q=") + everyLogWord},
        {"/reports?q= a word in 1 %", std::string("/reports?q=") + rareWord},
        {"/signatures/<id>, first page", "/signatures/" + someSignature},
        {"/signatures/<id>, last page",
         "/signatures/" + someSignature + "?page=" + std::to_string(std::max<std::int64_t>(signaturePages, 1))},
        {"/reports/<n>", "/reports/" + std::to_string(reports / 2)},
        // Triage.
        {"/ (front page: new, regressed, rising, charts)", "/"},
        {"/reports?sort=7d", "/reports?sort=7d"},
        {"/reports?triage=new", "/reports?triage=new"},
        {"/api/signatures?triage=open&sort=30d", "/api/signatures?triage=open&sort=30d"},
        {"/api/signatures/<id>", "/api/signatures/" + someSignature},
        {"/api/daily", "/api/daily"},
        {"/metrics", "/metrics"},
    };
    for (const auto &[what, path] : pages)
        print(backend, reports, what, timedGets(service.port(), path, samples));
    // Entry 3 is one of the plain kinds, so these uploads add nothing to the search for the rare
    // word.
    print(backend, reports, "one 10 KiB upload", timedUploads(service.port(), samples, reportKinds()[3].body));

    // Four reports of 64 MiB: the lists must not notice them.
    const std::string line = "0   libSystem.B.dylib  0x9000ab48 filler_frame + 8\n";
    std::string body = "desc=large&log=" + formValue("Exception:  EXC_BAD_ACCESS (0x0001)\n\nThread 0 Crashed:\n");
    // Encoding line by line gives the same bytes as encoding the whole log, since each byte is
    // encoded by itself. The loop stops before the body would reach 64 MiB, so it ends less than
    // one encoded line short of it.
    while (body.size() + formValue(line).size() < 64 * 1024 * 1024)
        body += formValue(line);
    const Figures large = timedUploads(service.port(), 4, body);
    print(backend, reports, "one 64 MiB upload (4)", large);
    // Gives the large buffer back before the pages are timed; clear() alone would keep the memory.
    body.clear();
    body.shrink_to_fit();
    // The largest log is one of those just sent.
    std::int64_t largeNumber = 0;
    {
        httplib::Client client("127.0.0.1", service.port());
        const httplib::Result largest = client.Get("/api/reports?sort=largest");
        // Takes the first number in the answer, which belongs to the largest log. The 9 characters
        // skipped are the key with its quotes and colon.
        const size_t at = largest ? largest->body.find("\"number\":") : std::string::npos;
        if (at != std::string::npos)
            largeNumber = std::stoll(largest->body.substr(at + 9));
    }
    // The same two lists as before the large uploads, so the lines can be compared directly.
    print(backend, reports, "/reports with four 64 MiB reports", timedGets(service.port(), "/reports", samples));
    print(backend, reports, "/api/reports with four 64 MiB reports",
          timedGets(service.port(), "/api/reports", samples));
    // Five samples only, so the p99 is the slowest of five.
    print(backend, reports, "/reports/<n> of a 64 MiB report",
          timedGets(service.port(), "/reports/" + std::to_string(largeNumber), 5));

    // Memory of one page view, in a service that has served no upload.
    Service fresh(executable, database);
    // The first service is still running on the same database. Its own peak already includes the
    // large uploads, which is why another process is measured.
    httplib::Client client("127.0.0.1", fresh.port());
    // Two ordinary pages first, so that what the service sets up on its first requests counts as
    // idle memory and not as the cost of the large page.
    client.Get("/reports");
    client.Get("/reports/1");
    // The peak restarts before the idle value is read, and only the large page follows, so the
    // later VmHWM belongs to that page. With 30,000 KiB idle and a peak of 32,000, the line says
    // 2,000 above idle.
    fresh.resetPeak();
    const long idle = fresh.memory("VmRSS:");
    const httplib::Result page = client.Get(("/reports/" + std::to_string(largeNumber)).c_str());
    const long peak = fresh.memory("VmHWM:");
    std::printf("%-10s %9lld  %-44s %ld KiB above idle (%ld KiB idle)%s\n", backend.c_str(),
                static_cast<long long>(reports), "peak RSS of a page view of a 64 MiB report", peak - idle, idle,
                page && page->status == 200 ? "" : " (the page failed)");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> sizes = {"10000", "100000", "1000000"};
    std::vector<std::string> backends = {"sqlite", "postgres"};
    // Two levels up from the program: build/bench/store_benchmarks gives build/bench-data. The
    // service is found from the same place, as build/service/tolva-service.
    std::filesystem::path data = std::filesystem::path(argv[0]).parent_path().parent_path() / "bench-data";
    int samples = 25;
    // Options come in pairs of name and value. A last name without a value and unknown names are
    // passed over without a message.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--reports")
            sizes = split(argv[i + 1]);
        else if (option == "--backends")
            backends = split(argv[i + 1]);
        else if (option == "--data")
            data = argv[i + 1];
        else if (option == "--samples")
            samples = std::stoi(argv[i + 1]);
    }
    const std::string executable =
        (std::filesystem::path(argv[0]).parent_path().parent_path() / "service" / "tolva-service").string();
    std::filesystem::create_directories(data);
    // Started when the first PostgreSQL size needs it and kept for the rest of the run. The sizes
    // share the server, but each gets a new database.
    std::unique_ptr<TemporaryPostgres> postgres;
    for (const std::string &backend : backends) {
        for (const std::string &size : sizes) {
            const std::int64_t reports = std::stoll(size);
            std::string database;
            if (backend == "sqlite") {
                // Filled once and reused: each run adds its few uploads to it.
                const std::filesystem::path file = data / ("store-" + size + ".sqlite");
                if (!std::filesystem::exists(file)) {
                    std::cerr << "filling " << file << "\n";
                    // An interrupted fill leaves only the partial name behind, which the next run
                    // removes. A file under the final name is therefore one whose fill succeeded.
                    const std::filesystem::path partial = data / ("store-" + size + ".partial.sqlite");
                    std::filesystem::remove(partial);
                    if (!fillSqlite(partial.string(), reports))
                        return 1;
                    std::filesystem::rename(partial, file);
                }
                database = file.string();
            } else {
                if (!postgres) {
                    postgres = std::make_unique<TemporaryPostgres>(true);
                    if (!postgres->isRunning()) {
                        std::cerr << "PostgreSQL: " << postgres->problem() << "\n";
                        return 1;
                    }
                }
                const std::optional<std::string> uri = postgres->newDatabase();
                // The comma prints the message first and leaves the result of the fill as the
                // value tested. Without an address neither happens.
                if (!uri
                    || !(std::cerr << "filling PostgreSQL with " << size << " reports\n", fillPostgres(*uri, reports)))
                    return 1;
                database = *uri;
            }
            // A service that doesn't start only loses its own figures and the loop goes on,
            // whereas a failed fill above ends the run with 1.
            measure(executable, backend, database, reports, samples);
        }
    }
    return 0;
}
