#pragma once

#include "ReportStore.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

namespace httplib {
class Server;
}

enum class VersionReply {
    Answer,      // the latest version text
    Never,       // holds the request until the service stops
    EmptyBody,   // 200 with an empty body
    DropConnection, // closes the connection without a byte
};

struct ServiceSettings {
    std::string latestVersion = "F2.5.0.154";
    VersionReply versionReply = VersionReply::Answer;
    // Above this, a request body is refused with 413. The form encoding can
    // triple a log's size, and real logs stay far below this.
    std::size_t maxReportBytes = 64 * 1024 * 1024;
};

// The service's routes: the three commands under any base path, and the pages
// of received reports.
class ReportService {
public:
    ReportService(ReportStore &store, ServiceSettings settings);

    void install(httplib::Server &server);
    // Lets go of requests held by VersionReply::Never, before the server stops.
    void stop();

private:
    void holdUntilStopped();
    std::string tooLargeText() const;

    ReportStore &store_;
    const ServiceSettings settings_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
};
