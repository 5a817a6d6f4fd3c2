// Uploads of 10 KiB reports over loopback to the reference service with each
// back end, with 1, 16 and 64 clients at once, beside the floor: a minimal
// server on the same HTTP library that inserts the same body into SQLite in
// WAL mode with the same synchronous setting, one report per transaction.
// Run by hand:
//   build/bench/service_benchmarks
// Counters: uploads/s, and the p50 and p99 latency of one upload in ms.
#include "FormValue.h"
#include "front/HttpFront.h"
#include "ReportService.h"
#include "store/ReportStore.h"
#include "TemporaryPostgres.h"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <microhttpd.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Times how fast reports can be uploaded over loopback, and how a normal client fares while slow
// clients hold connections. Each benchmark function starts one RunningServer before its timed
// loop: either the FloorServer, or a store with the service and the HTTP front on top. Client
// threads in the same process then post reportBody() to its port. They collect the latency of each
// request, and the sorted latencies become percentiles. The loops report their own wall time, so
// starting the server stays out of the figures. The enum values travel as benchmark arguments and
// are cast back.
enum Backend { Floor, Sqlite, Postgres };
// With 16 clients, one iteration therefore makes 640 uploads.
constexpr int uploadsPerClient = 40;

// A form body of 10 KiB: a description and a crash log in the client's format.
const std::string &reportBody()
{
    // A function's static is initialised once even when several threads arrive together, so the
    // client threads can call this at the same time and share the same bytes.
    static const std::string body = [] {
        std::string log =
            "Exception:  EXC_BAD_ACCESS (0x0001)\nCodes:      KERN_PROTECTION_FAILURE (0x0002) at 0x00000000\n\n"
            "Thread 0 Crashed:\n0   libobjc.A.dylib  0x90a594c7 objc_msgSend + 23\n"
            "1   com.tolva.Tolva  0x0003b2f4 -[TLCallController hangUp:] + 212\n\n";
        std::string form;
        for (int thread = 1;; ++thread) {
            // The whole form is encoded again on each pass, because the length that counts is the
            // encoded one: a space or a line break in the log takes three bytes in the body.
            form = "desc=" + formValue("The call window froze after a transfer") + "&log=" + formValue(log);
            if (form.size() >= 10 * 1024)
                break;
            log += "Thread " + std::to_string(thread) + ":\n0   libSystem.B.dylib  0x9000ab48 mach_msg_trap + 8\n";
        }
        // The loop ends at 10240 bytes or a little above. The cut makes the body exactly 10240, at
        // the cost of the tail of the last thread added.
        return form.substr(0, 10 * 1024);
    }();
    return body;
}

// The floor: what any service on this HTTP library and SQLite pays. The
// library's threads read the body into memory and insert it on a connection
// of their own, as the service's store does.
class FloorServer {
public:
    explicit FloorServer(const std::string &path) : path_(path)
    {
        // The table has to exist before the daemon starts, since the request threads only insert.
        // This connection serves for the set-up alone; the threads open their own.
        sqlite3 *database = open();
        sqlite3_exec(database,
                     "CREATE TABLE reports (number INTEGER PRIMARY KEY AUTOINCREMENT, raw_body BLOB NOT NULL)", nullptr,
                     nullptr, nullptr);
        sqlite3_close(database);
        // hardware_concurrency() may return 0 when the number is unknown, hence the lower bound of
        // 1. The pool below takes at most four threads: 2 cores give 2, 16 cores give 4.
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        // The port stays zero from the initialiser, so the kernel picks a free one; port() asks
        // the daemon for it afterwards.
        sockaddr_in loopback = {};
        loopback.sin_family = AF_INET;
        loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The address option takes the place of the port argument, which is 0 here. The daemon
        // keeps `this` as the context of each request, so the object must stay where it is while
        // the daemon runs. The option list has to end with MHD_OPTION_END.
        daemon_ = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL, 0, nullptr, nullptr, onRequest,
                                   this, MHD_OPTION_SOCK_ADDR, &loopback, MHD_OPTION_THREAD_POOL_SIZE,
                                   std::min(cores, 4u), MHD_OPTION_LISTEN_BACKLOG_SIZE, SOMAXCONN, MHD_OPTION_END);
    }
    ~FloorServer()
    {
        // Stopping the daemon joins its threads, so no request can still read path_ when the
        // members go. Their thread-local connections close as the threads end.
        if (daemon_)
            MHD_stop_daemon(daemon_);
    }
    // Gives -1 when the daemon did not start; the callers take anything up to 0 as a failure.
    int port() const { return daemon_ ? MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT)->port : -1; }

private:
    sqlite3 *open() const
    {
        sqlite3 *database = nullptr;
        sqlite3_open_v2(path_.c_str(), &database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        // Writers on several threads compete for SQLite's single write lock. With the timeout a
        // thread waits up to 5 s for it instead of failing at once with SQLITE_BUSY. It is set
        // before the journal mode, whose change may need the lock too.
        sqlite3_busy_timeout(database, 5000);
        sqlite3_exec(database, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
        return database;
    }

    bool insert(const std::string &body) const
    {
        // Opened at a thread's first insert and kept until the thread ends. The connection belongs
        // to the thread and not to the object, which works because a pool thread serves one
        // daemon, and so one path, for its whole life.
        thread_local std::unique_ptr<sqlite3, int (*)(sqlite3 *)> database(open(), sqlite3_close);
        sqlite3_stmt *statement = nullptr;
        // No transaction is opened here, so SQLite commits each insert by itself, and each upload
        // pays for a commit.
        sqlite3_prepare_v2(database.get(), "INSERT INTO reports (raw_body) VALUES (?1)", -1, &statement, nullptr);
        sqlite3_bind_blob64(statement, 1, body.data(), body.size(), SQLITE_TRANSIENT);
        // An INSERT returns no rows, so SQLITE_DONE is the one result that means the report was
        // stored.
        const bool stored = sqlite3_step(statement) == SQLITE_DONE;
        sqlite3_finalize(statement);
        return stored;
    }

    // The library calls this several times for one request: first with the headers alone, then
    // once for each piece of the body, and last with a size of 0. The string behind *request
    // carries the body from call to call.
    static MHD_Result onRequest(void *context, MHD_Connection *connection, const char *, const char *, const char *,
                                const char *data, size_t *size, void **request)
    {
        // A null pointer marks the first call. The new string is both the buffer and the sign that
        // the request has been seen; an answer waits for the last call.
        if (!*request) {
            *request = new std::string;
            return MHD_YES;
        }
        // Takes the string back for this call. A call that brings data releases it again so that
        // it lives on, and the last call lets it be deleted on return.
        std::unique_ptr<std::string> body(static_cast<std::string *>(*request));
        // Setting the size to 0 tells the library that the whole piece was consumed; otherwise it
        // would offer the rest again.
        if (*size > 0) {
            body->append(data, *size);
            *size = 0;
            body.release();
            return MHD_YES;
        }
        *request = nullptr;
        // The insert runs on the library's polling thread, so that thread serves no other
        // connection until the commit is done.
        const bool stored = static_cast<FloorServer *>(context)->insert(*body);
        static const char text[] = "stored\n";
        // The length leaves out the terminating zero: 8 bytes in the array, 7 sent. A failed
        // insert gets an empty body. The library doesn't copy a persistent buffer, which is why
        // the text is static.
        MHD_Response *response = MHD_create_response_from_buffer(stored ? sizeof text - 1 : 0, const_cast<char *>(text),
                                                                 MHD_RESPMEM_PERSISTENT);
        // The connection ends with the answer, so each upload includes a new connect.
        MHD_add_response_header(response, "Connection", "close");
        const MHD_Result queued = MHD_queue_response(connection, stored ? 200 : 500, response);
        // The queued response holds its own reference; this gives up the one from its creation.
        MHD_destroy_response(response);
        return queued;
    }

    std::string path_;
    MHD_Daemon *daemon_ = nullptr;
};

// One server of the kind asked for, listening on a free port of 127.0.0.1.
class RunningServer {
public:
    // Leaves port_ at -1 when a step fails, which is how the caller notices. `problem` must not be
    // null, as the PostgreSQL branch writes to it directly.
    RunningServer(Backend backend, std::string *problem)
    {
        // The process number keeps two runs apart. Servers within one process share the directory
        // and each clears it first, so only one may exist at a time.
        directory_ = std::filesystem::temp_directory_path() / ("tolva-bench-" + std::to_string(::getpid()));
        std::filesystem::remove_all(directory_);
        std::filesystem::create_directories(directory_);
        const std::string path = (directory_ / "reports.sqlite").string();
        if (backend == Floor) {
            floor_ = std::make_unique<FloorServer>(path);
            port_ = floor_->port();
            return;
        }
        std::string database = path;
        if (backend == Postgres) {
            postgres_ = std::make_unique<TemporaryPostgres>(true);
            const std::optional<std::string> uri = postgres_->newDatabase();
            if (!uri) {
                *problem = "PostgreSQL: " + postgres_->problem();
                return;
            }
            database = *uri;
        }
        store_ = openReportStore(database, problem);
        if (!store_)
            return;
        // The service works on the store by reference and the front receives the service's routes,
        // so they are built in this order and taken down in the reverse one.
        service_ = std::make_unique<ReportService>(*store_, ServiceSettings());
        HttpRoutes routes;
        service_->install(routes);
        front_ = std::make_unique<HttpFront>(FrontLimits(), std::move(routes), directory_.string());
        port_ = front_->start("127.0.0.1", 0, problem);
    }
    ~RunningServer()
    {
        // The front goes first so that no request reaches a service that is being destroyed, then
        // the service, then the store it uses, then the database server. The files are removed
        // once nothing has them open.
        front_.reset();
        floor_.reset();
        service_.reset();
        store_.reset();
        postgres_.reset();
        std::filesystem::remove_all(directory_);
    }
    int port() const { return port_; }

private:
    std::filesystem::path directory_;
    std::unique_ptr<TemporaryPostgres> postgres_;
    std::unique_ptr<FloorServer> floor_;
    std::unique_ptr<ReportStore> store_;
    std::unique_ptr<ReportService> service_;
    std::unique_ptr<HttpFront> front_;
    int port_ = -1;
};

void Uploads(benchmark::State &state)
{
    const auto backend = static_cast<Backend>(state.range(0));
    const int clients = static_cast<int>(state.range(1));
    std::string problem;
    // One server for all iterations of this call, so the table keeps growing while the loop runs.
    RunningServer server(backend, &problem);
    if (server.port() <= 0) {
        state.SkipWithError(problem.c_str());
        return;
    }
    std::vector<double> latencies;
    std::atomic<int> failures = 0;
    // Shared by the threads and not reset between iterations, so each upload to this server has an
    // id of its own: bench-0, bench-1 and so on.
    std::atomic<long> nextId = 0;
    double seconds = 0;
    for (auto _ : state) {
        std::mutex mutex;
        std::vector<std::thread> threads;
        // Taken before the threads start and read after the last has joined, so the time covers
        // the whole burst, including the start of the threads.
        const auto start = std::chrono::steady_clock::now();
        for (int client = 0; client < clients; ++client) {
            threads.emplace_back([&] {
                httplib::Client connection("127.0.0.1", server.port());
                std::vector<double> mine;
                for (int i = 0; i < uploadsPerClient; ++i) {
                    const httplib::Headers headers{{"X-Tolva-Bug-Report", "Tolva"},
                                                   {"X-Tolva-Report-Id", "bench-" + std::to_string(nextId++)}};
                    const auto sent = std::chrono::steady_clock::now();
                    const httplib::Result result = connection.Post("/ui/3/2.5.0.154/en/errorreport", headers,
                                                                   reportBody(), "application/x-www-form-urlencoded");
                    // Failed uploads are timed as well; the failures counter tells how many of the
                    // latencies they are.
                    mine.push_back(
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
                    if (!result || result->status != 200)
                        ++failures;
                }
                // Each thread merges its list once, after its last upload, so waiting for this
                // lock is in no latency.
                std::lock_guard lock(mutex);
                latencies.insert(latencies.end(), mine.begin(), mine.end());
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        seconds += elapsed;
        state.SetIterationTime(elapsed);
    }
    // Without this check, size() - 1 in the percentile would wrap around and the rate would divide
    // by zero.
    if (latencies.empty()) {
        state.SkipWithError("no upload was made");
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    // With 640 latencies the p99 is at index 633 (633.6 cut off), with 40 it is index 39, the
    // slowest.
    const auto percentile = [&](double p) {
        return latencies[std::min(latencies.size() - 1, static_cast<size_t>(p * latencies.size()))];
    };
    // The rate is over wall time, with all clients together: 640 uploads in 0.5 s are 1280 a
    // second, whatever each one took.
    state.counters["uploads/s"] = static_cast<double>(latencies.size()) / seconds;
    state.counters["p50_ms"] = percentile(0.50);
    state.counters["p99_ms"] = percentile(0.99);
    state.counters["failures"] = failures.load();
    state.SetLabel(backend == Floor        ? "minimal server + SQLite (WAL)"
                       : backend == Sqlite ? "service, SQLite"
                                           : "service, PostgreSQL");
}

// A connection from `source` (an address of 127.0.0.0/8) to `port`, or -1.
int connectFrom(const std::string &source, int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from = {};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding first fixes the source address, while port 0 leaves the source port to the kernel.
    // If socket() failed, the descriptor is -1 and bind fails as well, so one branch covers all
    // three. On success the caller has to close the descriptor.
    if (bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0
        || connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A normal client's uploads while 1,000 idle connections and 1,000 that
// dribble a 64 MiB body (a byte every 100 ms) are held from 20 addresses.
// Within the header deadline (5 s), so that none of them is cut meanwhile.
void UploadsBesideSlowClients(benchmark::State &state)
{
    // Client and server share this process, so 2000 held connections take about 4000 descriptors.
    // A process may raise its soft limit up to the hard one without privileges.
    rlimit files = {};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    std::string problem;
    RunningServer server(Sqlite, &problem);
    if (server.port() <= 0) {
        state.SkipWithError(problem.c_str());
        return;
    }
    std::vector<double> latencies;
    int failures = 0;
    int held = 0;
    for (auto _ : state) {
        std::vector<int> idle, dribbling;
        for (int i = 0; i < 2000; ++i) {
            const int fd = connectFrom("127.0.2." + std::to_string(1 + i % 20), server.port());
            if (fd < 0)
                continue;
            if (i % 2 == 0) {
                idle.push_back(fd);
                continue;
            }
            const std::string head =
                "POST /ui/3/2.5.0.154/en/errorreport HTTP/1.1\r\nHost: x\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\n"
                "Content-Length: 67108864\r\n\r\nd";
            // MSG_NOSIGNAL turns a write to a connection the server has closed into an error;
            // otherwise SIGPIPE would end the benchmark.
            send(fd, head.data(), head.size(), MSG_NOSIGNAL);
            dribbling.push_back(fd);
        }
        // Connections that could not be made were passed over, so this is the number really held,
        // up to 2000.
        held = static_cast<int>(idle.size() + dribbling.size());
        std::atomic<bool> done = false;
        std::thread dribbler([&] {
            while (!done) {
                for (const int fd : dribbling)
                    send(fd, "d", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        const auto start = std::chrono::steady_clock::now();
        double elapsed = 0;
        httplib::Client client("127.0.0.1", server.port());
        // The limit is checked between uploads, so the last one may end after it. The time spent
        // opening the 2000 connections comes on top of the 3 s.
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
            const auto sent = std::chrono::steady_clock::now();
            const httplib::Result result = client.Post("/ui/3/2.5.0.154/en/errorreport",
                                                       {{"X-Tolva-Bug-Report", "Tolva"}}, reportBody(),
                                                       "application/x-www-form-urlencoded");
            const auto answered = std::chrono::steady_clock::now();
            latencies.push_back(std::chrono::duration<double, std::milli>(answered - sent).count());
            elapsed += std::chrono::duration<double>(answered - sent).count();
            if (!result || result->status != 200)
                ++failures;
        }
        // The dribbler must have ended before the sockets close, or it would write to closed
        // descriptors, or to new ones that got the same numbers.
        done = true;
        dribbler.join();
        for (const int fd : idle)
            close(fd);
        for (const int fd : dribbling)
            close(fd);
        // Only the time within uploads is reported, not the opening and closing of the held
        // connections.
        state.SetIterationTime(elapsed);
    }
    std::sort(latencies.begin(), latencies.end());
    const auto percentile = [&](double p) {
        return latencies[std::min(latencies.size() - 1, static_cast<size_t>(p * latencies.size()))];
    };
    state.counters["held"] = held;
    state.counters["uploads"] = static_cast<double>(latencies.size());
    state.counters["failures"] = failures;
    state.counters["p50_ms"] = percentile(0.50);
    state.counters["p99_ms"] = percentile(0.99);
}

} // namespace

BENCHMARK(UploadsBesideSlowClients)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Nine combinations, three back ends by three client counts. The library raises the number of
// iterations until the reported times add up to at least 2 s, calling the function anew, with a
// new server, for each attempt.
BENCHMARK(Uploads)
    ->ArgNames({"backend", "clients"})
    ->ArgsProduct({{Floor, Sqlite, Postgres}, {1, 16, 64}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

BENCHMARK_MAIN();
