// Uploads of 10 KiB reports over loopback to the reference service with each
// back end, with 1 and 16 clients at once, beside a bare server that stores
// the same body in SQLite the same way (the floor). Run by hand:
//   build/bench/service_benchmarks
// Counters: uploads/s, and the p50 and p99 latency of one upload in ms.
#include "front/GuardedServer.h"
#include "ReportService.h"
#include "store/ReportStore.h"
#include "TemporaryPostgres.h"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlite3.h>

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

enum Backend { Floor, Sqlite, Postgres };
constexpr int uploadsPerClient = 40;

std::string formValue(const std::string &text)
{
    std::string encoded;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_') {
            encoded += c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            encoded += hex;
        }
    }
    return encoded;
}

// A form body of 10 KiB: a description and a crash log in the client's format.
const std::string &reportBody()
{
    static const std::string body = [] {
        std::string log =
            "Exception:  EXC_BAD_ACCESS (0x0001)\nCodes:      KERN_PROTECTION_FAILURE (0x0002) at 0x00000000\n\n"
            "Thread 0 Crashed:\n0   libobjc.A.dylib  0x90a594c7 objc_msgSend + 23\n"
            "1   com.tolva.Tolva  0x0003b2f4 -[TLCallController hangUp:] + 212\n\n";
        std::string form;
        for (int thread = 1;; ++thread) {
            form = "desc=" + formValue("The call window froze after a transfer") + "&log=" + formValue(log);
            if (form.size() >= 10 * 1024)
                break;
            log += "Thread " + std::to_string(thread) + ":\n0   libSystem.B.dylib  0x9000ab48 mach_msg_trap + 8\n";
        }
        return form.substr(0, 10 * 1024);
    }();
    return body;
}

// The floor: what any service on this server library and SQLite pays.
class FloorServer {
public:
    explicit FloorServer(const std::string &path)
    {
        sqlite3_open_v2(path.c_str(), &database_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr);
        sqlite3_busy_timeout(database_, 5000);
        sqlite3_exec(database_,
                     "CREATE TABLE reports (number INTEGER PRIMARY KEY AUTOINCREMENT, raw_body BLOB NOT NULL)", nullptr,
                     nullptr, nullptr);
        server_.set_keep_alive_max_count(1);
        server_.Post("/ui/3/2.5.0.154/en/errorreport",
                     [this](const httplib::Request &, httplib::Response &response,
                            const httplib::ContentReader &reader) {
                         std::string body;
                         reader([&](const char *data, size_t length) {
                             body.append(data, length);
                             return true;
                         });
                         std::lock_guard lock(mutex_);
                         sqlite3_stmt *insert = nullptr;
                         sqlite3_prepare_v2(database_, "INSERT INTO reports (raw_body) VALUES (?1)", -1, &insert,
                                            nullptr);
                         sqlite3_bind_blob64(insert, 1, body.data(), body.size(), SQLITE_TRANSIENT);
                         const bool stored = sqlite3_step(insert) == SQLITE_DONE;
                         sqlite3_finalize(insert);
                         response.status = stored ? 200 : 500;
                         response.set_content(stored ? "stored\n" : "", "text/plain");
                     });
    }
    ~FloorServer() { sqlite3_close(database_); }
    httplib::Server &server() { return server_; }

private:
    sqlite3 *database_ = nullptr;
    std::mutex mutex_;
    httplib::Server server_;
};

// One server of the kind asked for, listening on a free port of 127.0.0.1.
class RunningServer {
public:
    RunningServer(Backend backend, std::string *problem)
    {
        directory_ = std::filesystem::temp_directory_path() / ("tolva-bench-" + std::to_string(::getpid()));
        std::filesystem::remove_all(directory_);
        std::filesystem::create_directories(directory_);
        const std::string path = (directory_ / "reports.sqlite").string();
        httplib::Server *server = nullptr;
        if (backend == Floor) {
            floor_ = std::make_unique<FloorServer>(path);
            server = &floor_->server();
        } else {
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
            service_ = std::make_unique<ReportService>(*store_, ServiceSettings());
            own_ = std::make_unique<GuardedServer>();
            service_->install(*own_);
            server = own_.get();
        }
        server_ = server;
        port_ = server->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([server] { server->listen_after_bind(); });
        while (!server->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~RunningServer()
    {
        if (server_) {
            if (service_)
                service_->stop();
            server_->stop();
            thread_.join();
        }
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
    std::unique_ptr<httplib::Server> own_;
    httplib::Server *server_ = nullptr;
    std::thread thread_;
    int port_ = -1;
};

void Uploads(benchmark::State &state)
{
    const auto backend = static_cast<Backend>(state.range(0));
    const int clients = static_cast<int>(state.range(1));
    std::string problem;
    RunningServer server(backend, &problem);
    if (server.port() <= 0) {
        state.SkipWithError(problem.c_str());
        return;
    }
    std::vector<double> latencies;
    std::atomic<int> failures = 0;
    std::atomic<long> nextId = 0;
    double seconds = 0;
    for (auto _ : state) {
        std::mutex mutex;
        std::vector<std::thread> threads;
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
                    mine.push_back(
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
                    if (!result || result->status != 200)
                        ++failures;
                }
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
    if (failures > 0) {
        state.SkipWithError("some uploads failed");
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    const auto percentile = [&](double p) {
        return latencies[std::min(latencies.size() - 1, static_cast<size_t>(p * latencies.size()))];
    };
    state.counters["uploads/s"] = static_cast<double>(latencies.size()) / seconds;
    state.counters["p50_ms"] = percentile(0.50);
    state.counters["p99_ms"] = percentile(0.99);
    state.SetLabel(backend == Floor        ? "bare server + SQLite"
                       : backend == Sqlite ? "service, SQLite"
                                           : "service, PostgreSQL");
}

} // namespace

BENCHMARK(Uploads)
    ->ArgNames({"backend", "clients"})
    ->ArgsProduct({{Floor, Sqlite, Postgres}, {1, 16}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

BENCHMARK_MAIN();
