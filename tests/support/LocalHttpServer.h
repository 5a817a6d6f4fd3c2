#pragma once

#include <httplib.h>

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// An HTTP server on 127.0.0.1 and a free port, running on its own thread for
// as long as the object lives. Every request, whatever its method and path,
// goes to one handler after it has been recorded. POST, PUT and PATCH bodies
// are read in full whatever their size and type (the library's own form
// parsing stops at 8 KiB).
class LocalHttpServer {
public:
    struct ReceivedRequest {
        std::string method;
        std::string target; // path and query as sent
        httplib::Headers headers;
        std::string body;

        std::string header(const std::string &name) const; // "" when absent
    };
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    // Answers 200 with `text` as text/plain.
    static Handler answering(std::string text, int status = 200);

    explicit LocalHttpServer(Handler handler = answering("ok"));
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer &) = delete;
    LocalHttpServer &operator=(const LocalHttpServer &) = delete;

    int port() const { return port_; }
    QString baseUrl() const; // "http://127.0.0.1:PORT/"
    QString url(const QString &path) const { return baseUrl() + path; }

    std::vector<ReceivedRequest> receivedRequests() const;
    size_t requestCount() const;

    // For a handler that never answers: returns only when the server is being
    // torn down, so that the test can end.
    void holdUntilStopped();

    // A loopback port that nothing listens on (it was free a moment ago).
    static int unusedPort();

private:
    void record(const httplib::Request &request);
    void handle(const httplib::Request &request, httplib::Response &response);

    Handler handler_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = -1;

    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::vector<ReceivedRequest> requests_;
};
