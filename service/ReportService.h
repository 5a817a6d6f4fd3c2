#pragma once

#include "front/HttpRoutes.h"
#include "front/ReaderAccess.h"
#include "store/ReportStore.h"

#include <cstddef>
#include <memory>
#include <functional>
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
};

// The service's routes: the three commands under any base path, open to
// everyone; the pages and the JSON API of the received reports, for readers.
// Every answer carries the security headers.
class ReportService {
public:
    ReportService(ReportStore &store, ServiceSettings settings);

    void install(HttpRoutes &server);

private:
    using Handler = HttpRoutes::Handler;
    // `handler`, behind the reader check.
    Handler forReaders(Handler handler) const;
    void receiveReport(const HttpRequest &request, HttpResponse &response, std::shared_ptr<const ReportBytes> body);
    void installReaderRoutes(HttpRoutes &server);
    // /healthz and /readyz.
    void installHealthRoutes(HttpRoutes &server);
    std::string tooLargeText() const;

    ReportStore &store_;
    const ServiceSettings settings_;
};
