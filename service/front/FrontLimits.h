#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What one client, and all of them together, may take from the front. The
// defaults suit a public service on one machine.
struct FrontLimits {
    // The request line and header fields together; more is answered 431.
    std::size_t headerBytes = 64 * 1024;
    // From accepting a connection to the end of its header fields; later is
    // answered 408.
    int headerSeconds = 5;
    // The longest pause while a body is read, and the longest an answer may
    // wait for the client to read it; then the connection is closed.
    int idleSeconds = 10;
    // After its first `bodyGraceSeconds`, a body must have come at an average
    // of at least `bodyBytesPerSecond`; else 408.
    int bodyGraceSeconds = 10;
    std::int64_t bodyBytesPerSecond = 1024;
    // Open connections from one client address; more are answered 503.
    std::size_t perAddress = 256;
    // Open connections in all; more are answered 503.
    std::size_t total = 4096;
    // The fixed pool of threads that read and write the connections and run
    // the routes' work; 0: the cores, from two to four.
    unsigned workers = 0;
    // Peers whose X-Forwarded-For names the client (a reverse proxy on this
    // machine, say); the address of anyone else is its own.
    std::vector<std::string> trustedProxies;
};

// The limit on open connections this process can hold, given its limit on
// open files (raised to the hard limit first): `wanted`, or less.
std::size_t connectionLimitForOpenFiles(std::size_t wanted);
