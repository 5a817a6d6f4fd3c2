#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A plain HTTP/1.1 server on 127.0.0.1 and a free port, on threads of its own,
// that misbehaves on purpose. A GET gets `versionAnswer` (`versionStatus`); every
// other request has its head and body read and then meets the server's fault.
// It counts each request whose head it read, and keeps each body that arrived
// whole, so that a test can tell how often one attempt went out.
class FaultServer {
public:
    enum class Fault {
        Accept,             // 200 "Thank you"
        CloseWithoutAnswer, // the body is read, then the connection closes
        Stall,              // the body is read, then nothing until the client goes
        ErrorWithBody,      // 500 with a body
        PayloadTooLarge,    // 413 with a body
        EmptyBody,          // 200 with no body
        ResetDuringUpload,  // half of the body is read, then the connection is reset
        StopReadingTheBody, // the head is read, then nothing more (small receive buffer)
        OneByteAtATime,     // 200 "Thank you", one byte every dribbleInterval
        HugeAnswer,         // 200 with a 1 GiB body, written as fast as the client reads
        MovedPermanently,   // 301 to /moved/errorreport (a move a POST must not follow as a GET)
        SeeOther,           // 303 to /moved/errorreport
        RedirectToItself,   // 307 to the request's own path, every time
    };

    explicit FaultServer(Fault fault);
    ~FaultServer();
    FaultServer(const FaultServer &) = delete;
    FaultServer &operator=(const FaultServer &) = delete;

    QString baseUrl() const;
    int requests() const { return requests_; }  // request heads read, GETs excluded
    std::vector<std::string> bodies() const;    // complete bodies, in order
    std::vector<std::string> reportIds() const; // X-Tolva-Report-Id of each request read

    std::string versionAnswer = "2.5.0.154";
    int versionStatus = 200; // another status makes the version answer an error page
    std::chrono::milliseconds dribbleInterval{100};
    static constexpr long long kHugeAnswerLength = 1LL << 30;

private:
    void acceptLoop();
    void serve(int connection);
    bool stopping() const { return stopping_.load(); }

    Fault fault_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::vector<std::thread> connectionThreads_;
    std::vector<std::string> bodies_;
    std::vector<std::string> reportIds_;
};

// An HTTPS server on 127.0.0.1 whose certificate, made afresh for each server,
// is signed by nobody a client trusts. Every request it might get answers 200.
class UntrustedTlsServer {
public:
    UntrustedTlsServer();
    ~UntrustedTlsServer();
    UntrustedTlsServer(const UntrustedTlsServer &) = delete;
    UntrustedTlsServer &operator=(const UntrustedTlsServer &) = delete;

    QString baseUrl() const; // "https://127.0.0.1:PORT/"
    int requests() const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};
