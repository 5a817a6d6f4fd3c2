#pragma once

#include "front/AccessLog.h"
#include "front/HttpRoutes.h"
#include "front/ReaderAccess.h"
#include "front/WriterAccess.h"
#include "reports/UtcTime.h"
#include "pages/Charts.h"
#include "pages/Metrics.h"
#include "store/ReportStore.h"
#include "webhooks/Webhooks.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <functional>
#include <map>
#include <string>
#include <vector>

enum class VersionReply {
    Answer,         // the latest version text
    Never,          // holds the request until the service stops
    EmptyBody,      // 200 with an empty body
    DropConnection, // closes the connection without a byte
};

struct ServiceSettings {
    std::string latestVersion = "F2.5.0.154";
    VersionReply versionReply = VersionReply::Answer;
    // Above this, a request body is refused with 413. The form encoding can
    // triple a log's size, and real logs stay far below this.
    std::size_t maxReportBytes = 64 * 1024 * 1024;
    // The modules that signatures leave out, by name prefix.
    std::vector<std::string> systemLibraries = defaultSystemLibraries();
    // Where large logs are spooled while a report is stored.
    std::string spoolFolder = "/tmp";
    // Who may read the reports; the commands stay open to everyone.
    ReaderAccess readers = ReaderAccess::everyone();
    // Who may change statuses and notes (writers may read too).
    WriterAccess writers;
    // Where received reports and the rising counts take the time from.
    Clock clock = systemClock();
    // The operator's lines on standard error.
    AccessLog::Format logFormat = AccessLog::Format::Text;
    // Told of every new signature and regression (http:// on this machine).
    std::vector<std::string> webhooks;
    // The pause before a failed webhook is tried again, doubled each time.
    std::chrono::milliseconds webhookFirstRetry{1000};
    // Reports older than this many days are deleted while serving; 0 keeps all.
    int keepDays = 0;
    // The front's open connections, for /metrics; unset when not known.
    std::function<std::int64_t()> openConnections;
};

// The service's routes: the three commands under any base path, open to
// everyone; the pages and the JSON API of the received reports, for readers.
// Every answer carries the security headers.
class ReportService {
public:
    ReportService(ReportStore &store, ServiceSettings settings);

    void install(HttpRoutes &server);
    ~ReportService();
    // Ends the retention and the webhooks' thread, before the front stops.
    void stop();
    // With `keepDays`: deletes the reports older than that now and every hour
    // after, on a thread of its own, until stop().
    void startRetention();
    // Writes the access log line and counts the request: the front calls
    // this for every answered request.
    void requestDone(const HttpRequest &request, int status, std::int64_t bytes, double milliseconds);

private:
    using Handler = HttpRoutes::Handler;
    // `handler`, behind the reader check.
    Handler forReaders(Handler handler);
    void receiveReport(const HttpRequest &request, HttpResponse &response, std::shared_ptr<const ReportBytes> body);
    void installReaderRoutes(HttpRoutes &server);
    // /healthz and /readyz.
    void installHealthRoutes(HttpRoutes &server);
    // /, /api/daily, the signatures' own pages and their status changes.
    void installTriageRoutes(HttpRoutes &server);
    // The writer's name; else answers 401 (no token) or 403 (not a writer's) and gives nothing.
    std::optional<std::string> writerOf(const HttpRequest &request, HttpResponse &response) const;
    std::string now() const;
    // Each signature's reports a day over the 30 days up to `time`, by id.
    std::map<std::string, DailyChart> trendsOf(const std::vector<SignatureSummary> &signatures,
                                               const std::string &time);
    // /metrics.
    void installOperatorRoutes(HttpRoutes &server);
    // Counts what became of an upload.
    void uploadRefused(RefusedUpload reason);
    // Deleting reports and signatures, for writers, from pages (with a
    // confirmation) and the API.
    void installDeletionRoutes(HttpRoutes &server);
    // One pass of the retention; how many reports it deleted.
    std::int64_t deleteExpiredReports();
    std::string tooLargeText() const;

    ReportStore &store_;
    const ServiceSettings settings_;
    const FormToken formToken_;
    ServiceMetrics metrics_;
    AccessLog log_;
    Webhooks webhooks_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::thread retention_;
};
