// The whole request handling of the service: raw bytes, as a client would
// send them, go over loopback to the real front (the HTTP library, the
// limits, the spool) and the real routes on an SQLite store in a temporary
// folder. Whatever comes in, the service stays up, answers with a status
// line or not at all, closes the connection in time, and goes on answering
// plain requests.
#include "front/HttpFront.h"
#include "ReportService.h"
#include "store/ReportStore.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        __builtin_trap();
    }
}

// One service for the whole run, with limits short enough that no input
// keeps a connection for long.
struct Service {
    Service()
    {
        std::signal(SIGPIPE, SIG_IGN);
        folder = std::filesystem::temp_directory_path() / ("tolva-fuzz-service-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        std::string error;
        store = openReportStore((folder / "reports.sqlite").string(), &error);
        check(store != nullptr, "the store opens");
        ServiceSettings settings;
        settings.maxReportBytes = 1024 * 1024;
        settings.spoolFolder = folder.string();
        service = std::make_unique<ReportService>(*store, settings);
        HttpRoutes routes;
        service->install(routes);
        FrontLimits limits;
        limits.headerBytes = 8 * 1024;
        limits.headerSeconds = 1;
        limits.idleSeconds = 1;
        limits.bodyGraceSeconds = 1;
        limits.workers = 2;
        front = std::make_unique<HttpFront>(limits, std::move(routes), folder.string());
        port = front->start("127.0.0.1", 0, &error);
        check(port > 0, "the front listens");
    }
    ~Service()
    {
        front.reset();
        service.reset();
        store.reset();
        std::filesystem::remove_all(folder);
    }

    std::filesystem::path folder;
    std::unique_ptr<ReportStore> store;
    std::unique_ptr<ReportService> service;
    std::unique_ptr<HttpFront> front;
    int port = -1;
};

// Sends `bytes`, ends the sending side and reads the answer until the
// service closes or is silent for `waitMilliseconds`.
void exchange(int port, std::string_view bytes, std::string *answer, int waitMilliseconds)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0, "the front takes connections");
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t count = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0)
            break; // the service closed early, which it may
        sent += static_cast<size_t>(count);
    }
    shutdown(fd, SHUT_WR);
    char chunk[16 * 1024];
    for (pollfd watched = {fd, POLLIN, 0}; poll(&watched, 1, waitMilliseconds) > 0;) {
        const ssize_t count = recv(fd, chunk, sizeof chunk, 0);
        if (count <= 0)
            break;
        if (answer->size() < 1024 * 1024)
            answer->append(chunk, static_cast<size_t>(count));
    }
    close(fd);
}

// Waits until the service has closed every connection, so that nothing of one
// input is still running when the next comes or the process exits. Every
// limit is a second or two: a connection still open after 8 s (before the
// fuzzer's own 10 s timeout) was lost.
void waitForQuiet(const HttpFront &front)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (front.openConnections() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    check(front.openConnections() == 0, "the service closes every connection");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Service service;
    // The input, then the end of a header block: most inputs reach the
    // routes rather than waiting out the header deadline.
    const std::string request = std::string(reinterpret_cast<const char *>(data), size) + "\r\n\r\n";
    std::string answer;
    exchange(service.port, request, &answer, 2000);
    check(answer.empty() || answer.rfind("HTTP/1.", 0) == 0, "an answer starts with a status line");
    waitForQuiet(*service.front);
    // Now and then, whatever came before, a plain request is still answered.
    static int inputs = 0;
    if (++inputs % 64 == 0) {
        std::string version;
        exchange(service.port, "GET /ui/3/2.5.0.154/en/getlatestversion HTTP/1.1\r\nHost: x\r\n\r\n", &version, 10000);
        if (version.rfind("HTTP/1.1 200", 0) != 0)
            std::fprintf(stderr, "the plain request heard: %s\n", version.substr(0, 200).c_str());
        check(version.rfind("HTTP/1.1 200", 0) == 0, "the service still answers a plain request");
        waitForQuiet(*service.front);
    }
    return 0;
}
