#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

struct Report {
    std::int64_t number = 0; // given by the store
    std::string receivedAt;  // UTC, "2026-01-31T23:59:59Z"
    std::string clientVersion;
    std::string language;
    std::optional<std::string> bugReportHeader; // X-Tolva-Bug-Report, when sent
    std::optional<std::string> description;
    std::optional<std::string> log;
    std::string rawBody;
};

// The received reports, one row each, in an SQLite file. Safe to use from the
// server's worker threads.
class ReportStore {
public:
    // Opens or creates the database; nothing, with `error` set, when it cannot.
    static std::unique_ptr<ReportStore> open(const std::string &path, std::string *error);
    ~ReportStore();
    ReportStore(const ReportStore &) = delete;
    ReportStore &operator=(const ReportStore &) = delete;

    // The new report's number, or nothing when it could not be written.
    std::optional<std::int64_t> add(const Report &report);
    std::vector<Report> allNewestFirst();
    std::optional<Report> find(std::int64_t number);
    std::optional<Report> latest();

private:
    explicit ReportStore(sqlite3 *database) : database_(database) {}
    std::vector<Report> select(const char *sql, std::optional<std::int64_t> number);

    sqlite3 *database_;
    std::mutex mutex_;
};
