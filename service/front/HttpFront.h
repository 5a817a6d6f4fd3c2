#pragma once

#include "front/FrontLimits.h"
#include "front/HttpRoutes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The HTTP server the routes are served through, on an event-driven library:
// a connection costs a socket and a small buffer, never a thread; a fixed
// pool of threads, each with its own event loop, reads and writes the
// connections and runs the routes' work. Bodies are written to a spool file
// as they arrive. Every limit of
// `FrontLimits` is kept here, and the front's own refusals carry the common
// headers as the routes' answers do.
class HttpFront {
public:
    // Spool files go into `spoolFolder`.
    HttpFront(FrontLimits limits, HttpRoutes routes, std::string spoolFolder);
    ~HttpFront();
    HttpFront(const HttpFront &) = delete;
    HttpFront &operator=(const HttpFront &) = delete;

    // Told of each request once its answer is done (or the front refused
    // it): the request, the status, the body bytes sent, the milliseconds
    // since its header came in. Called from the serving threads.
    using Observer = std::function<void(const HttpRequest &, int status, std::int64_t bytes, double milliseconds)>;
    // Before start().
    void observe(Observer observer);
    // The connections open now.
    std::size_t openConnections() const;

    // Listens on `port` of `address` (0: any free port) and serves; the
    // port, or -1 with `error` set.
    int start(const std::string &address, int port, std::string *error);
    // Stops listening, lets go of held requests, waits for the routes'
    // work under way, then closes every connection.
    void stop();

    struct State;

private:
    std::unique_ptr<State> state_;
};
