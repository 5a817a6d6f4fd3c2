#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

// How much one connection may take from the service.
struct ConnectionLimits {
    // The request line and header fields together; more is answered 431.
    std::size_t headerBytes = 64 * 1024;
    // From accepting a connection to the end of its header fields; a client
    // that has not sent them by then is answered 408.
    int headerSeconds = 5;
    // The longest pause while a body is read, or while an answer is written.
    int idleSeconds = 10;
    // Open connections from one client address; more are answered 503.
    std::size_t perAddress = 64;
    // Open connections in all; more are answered 503.
    std::size_t total = 768;
};

// The server library's own connection handling, with limits in front of it:
// each connection has its own thread, so that slow or idle clients never hold
// up others; the header block is read here first, within a size and a time
// limit, and refused when its framing is ambiguous (conflicting
// Content-Length fields, or Content-Length with a transfer coding); and an
// answer is written even to a client that shut its sending side after the
// body.
class GuardedServer : public httplib::Server {
public:
    explicit GuardedServer(ConnectionLimits limits = {});
    ~GuardedServer() override;

    const ConnectionLimits &limits() const { return limits_; }
    // Binds to `port` of `address` (0: any free port) with a queue of
    // waiting connections long enough for bursts; the port, or -1.
    int bindTo(const std::string &address, int port);
    // Accepts connections until stopServing(); false when the loop could
    // not run.
    bool serve();
    // Stops listening and lets go of the connections being read. A stop that
    // comes before serve() has started its loop ends the loop as it starts.
    void stopServing();
    // The connections open now.
    std::size_t openConnections();

private:
    bool process_and_close_socket(socket_t sock) override;

    // Counts a connection in; false when a limit is reached.
    bool admit(const std::string &address);
    void release(const std::string &address);

    const ConnectionLimits limits_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> serveEnded_{false};
    std::mutex mutex_;
    std::map<std::string, std::size_t> perAddress_;
    std::size_t open_ = 0;
};

// The limit on open connections this process can hold, given its limit on
// open files (raised to the hard limit first): `wanted`, or less.
std::size_t connectionLimitForOpenFiles(std::size_t wanted);
