#include "front/GuardedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Waits are cut into slices this long, so that stopping is seen soon.
constexpr int sliceMilliseconds = 200;
// After an answer, what the client still sends is read and dropped for at
// most this long, so that closing does not reset the connection before the
// client has read the answer.
constexpr auto lingerTime = std::chrono::seconds(2);

// One thread per connection: a client that is slow to send or to read holds
// only its own thread. The threads are joined when the server stops.
class ThreadPerConnection final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> work) override
    {
        {
            std::lock_guard lock(mutex_);
            ++running_;
        }
        auto run = [this, work] {
            work();
            std::lock_guard lock(mutex_);
            --running_;
            finished_.notify_all();
        };
        try {
            std::thread(run).detach();
        } catch (const std::system_error &) {
            // No thread to be had: this connection is served on the
            // listening thread rather than left open.
            run();
        }
    }

    void shutdown() override
    {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [this] { return running_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    std::size_t running_ = 0;
};

std::optional<std::pair<std::string, int>> endpoint(const sockaddr_storage &address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto &ipv4 = reinterpret_cast<const sockaddr_in &>(address);
        inet_ntop(AF_INET, &ipv4.sin_addr, text, sizeof text);
        return std::pair<std::string, int>(text, ntohs(ipv4.sin_port));
    }
    if (address.ss_family == AF_INET6) {
        const auto &ipv6 = reinterpret_cast<const sockaddr_in6 &>(address);
        inet_ntop(AF_INET6, &ipv6.sin6_addr, text, sizeof text);
        return std::pair<std::string, int>(text, ntohs(ipv6.sin6_port));
    }
    return std::nullopt;
}

std::pair<std::string, int> peerOf(int sock)
{
    sockaddr_storage address = {};
    socklen_t size = sizeof address;
    if (getpeername(sock, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return {};
    return endpoint(address).value_or(std::pair<std::string, int>());
}

std::pair<std::string, int> localOf(int sock)
{
    sockaddr_storage address = {};
    socklen_t size = sizeof address;
    if (getsockname(sock, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return {};
    return endpoint(address).value_or(std::pair<std::string, int>());
}

enum class Wait { Ready, TimedOut, Stopping };

// Waits for `events` on `sock` until `deadline`, looking at `stopping`
// between slices.
Wait waitFor(int sock, short events, Clock::time_point deadline, const std::atomic<bool> &stopping)
{
    for (;;) {
        if (stopping)
            return Wait::Stopping;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return Wait::TimedOut;
        pollfd watched = {sock, events, 0};
        const int ready = poll(&watched, 1, static_cast<int>(std::min<long long>(left, sliceMilliseconds)));
        if (ready > 0)
            return Wait::Ready;
        if (ready < 0 && errno != EINTR)
            return Wait::Ready; // the next read or write tells what went wrong
    }
}

// The connection as the server library reads and writes it: first the bytes
// already read with the header block, then the socket, with a limit on every
// pause. Its writing side does not look at whether the client still sends.
class GuardedStream final : public httplib::Stream {
public:
    GuardedStream(int sock, std::string received, const ConnectionLimits &limits, const std::atomic<bool> &stopping)
        : sock_(sock)
        , received_(std::move(received))
        , idle_(std::chrono::seconds(limits.idleSeconds))
        , stopping_(stopping)
    {
    }

    bool is_readable() const override
    {
        return offset_ < received_.size() || waitFor(sock_, POLLIN, Clock::now() + idle_, stopping_) == Wait::Ready;
    }
    bool is_writable() const override
    {
        return waitFor(sock_, POLLOUT, Clock::now() + idle_, stopping_) == Wait::Ready;
    }

    ssize_t read(char *ptr, size_t size) override
    {
        if (offset_ < received_.size()) {
            const size_t count = std::min(size, received_.size() - offset_);
            std::memcpy(ptr, received_.data() + offset_, count);
            offset_ += count;
            if (offset_ == received_.size())
                std::string().swap(received_);
            return static_cast<ssize_t>(count);
        }
        offset_ = 0;
        for (;;) {
            const ssize_t count = recv(sock_, ptr, size, MSG_DONTWAIT);
            if (count >= 0)
                return count;
            if (errno == EINTR)
                continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK)
                || waitFor(sock_, POLLIN, Clock::now() + idle_, stopping_) != Wait::Ready)
                return -1;
        }
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        for (;;) {
            const ssize_t count = send(sock_, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (count >= 0)
                return count;
            if (errno == EINTR)
                continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK)
                || waitFor(sock_, POLLOUT, Clock::now() + idle_, stopping_) != Wait::Ready)
                return -1;
        }
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override { std::tie(ip, port) = peerOf(sock_); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { std::tie(ip, port) = localOf(sock_); }
    socket_t socket() const override { return sock_; }

private:
    int sock_;
    std::string received_;
    size_t offset_ = 0;
    std::chrono::milliseconds idle_;
    const std::atomic<bool> &stopping_;
};

enum class HeadOutcome { Complete, TooLarge, TimedOut, Closed };

// Reads until the blank line that ends the header fields; `received` then
// holds the header block and whatever of the body came with it.
HeadOutcome readHead(int sock, const ConnectionLimits &limits, const std::atomic<bool> &stopping, std::string *received)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(limits.headerSeconds);
    char chunk[16 * 1024];
    for (;;) {
        const Wait wait = waitFor(sock, POLLIN, deadline, stopping);
        if (wait == Wait::Stopping)
            return HeadOutcome::Closed;
        if (wait == Wait::TimedOut)
            return HeadOutcome::TimedOut;
        const ssize_t count = recv(sock, chunk, sizeof chunk, MSG_DONTWAIT);
        if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (count <= 0)
            return HeadOutcome::Closed;
        const size_t searchFrom = received->size() < 3 ? 0 : received->size() - 3;
        received->append(chunk, static_cast<size_t>(count));
        const size_t end = received->find("\r\n\r\n", searchFrom);
        if (end != std::string::npos)
            return end + 4 > limits.headerBytes ? HeadOutcome::TooLarge : HeadOutcome::Complete;
        if (received->size() > limits.headerBytes)
            return HeadOutcome::TooLarge;
    }
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Why the header block cannot be framed one way only, or nothing when it can:
// every Content-Length must be the same number, and a transfer coding
// excludes it.
std::optional<std::string> ambiguousFraming(std::string_view head)
{
    std::optional<std::string_view> length;
    bool transferCoding = false;
    size_t start = head.find("\r\n");
    while (start != std::string_view::npos) {
        start += 2;
        const size_t end = head.find("\r\n", start);
        const std::string_view line =
            head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (sameName(name, "Transfer-Encoding")) {
            transferCoding = true;
        } else if (sameName(name, "Content-Length")) {
            if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos)
                return "the Content-Length is not a number";
            if (length && *length != value)
                return "two different Content-Length fields";
            length = value;
        }
    }
    if (length && transferCoding)
        return "both Content-Length and Transfer-Encoding";
    return std::nullopt;
}

// Writes a whole short answer, within the idle limit.
void answer(int sock, int status, const char *reason, const std::string &text, const ConnectionLimits &limits,
            const std::atomic<bool> &stopping, const char *extraHeader = "")
{
    const std::string bytes = "HTTP/1.1 " + std::to_string(status) + " " + reason
        + "\r\nContent-Type: text/plain; charset=utf-8\r\n" + extraHeader
        + "Content-Length: " + std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
    GuardedStream stream(sock, {}, limits, stopping);
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = stream.write(bytes.data() + written, bytes.size() - written);
        if (count <= 0)
            return;
        written += static_cast<size_t>(count);
    }
}

// Ends the sending side, reads and drops what the client still sends for a
// moment, then closes.
void closeGently(int sock, const std::atomic<bool> &stopping)
{
    shutdown(sock, SHUT_WR);
    const Clock::time_point deadline = Clock::now() + lingerTime;
    char chunk[16 * 1024];
    while (waitFor(sock, POLLIN, deadline, stopping) == Wait::Ready) {
        const ssize_t count = recv(sock, chunk, sizeof chunk, MSG_DONTWAIT);
        if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            break;
    }
    close(sock);
}

} // namespace

GuardedServer::GuardedServer(ConnectionLimits limits) : limits_(limits)
{
    new_task_queue = [] { return new ThreadPerConnection; };
    set_read_timeout(limits_.idleSeconds);
    set_write_timeout(limits_.idleSeconds);
    // One request a connection: answers close it.
    set_keep_alive_max_count(1);
}

GuardedServer::~GuardedServer() = default;

int GuardedServer::bindTo(const std::string &address, int port)
{
    const int bound = port == 0 ? bind_to_any_port(address) : (bind_to_port(address, port) ? port : -1);
    if (bound <= 0)
        return -1;
    // The library listens with a queue of 5: a burst of clients beyond it
    // would wait for their connection to be retried, seconds later.
    ::listen(svr_sock_, SOMAXCONN);
    return bound;
}

bool GuardedServer::serve()
{
    const bool served = listen_after_bind();
    serveEnded_ = true;
    return served;
}

void GuardedServer::stopServing()
{
    stopping_ = true;
    // The library's stop() ends only a loop that is already running: a quit
    // signal right after "listening" could otherwise be lost.
    while (!is_running() && !serveEnded_)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop();
}

bool GuardedServer::admit(const std::string &address)
{
    std::lock_guard lock(mutex_);
    std::size_t &fromAddress = perAddress_[address];
    if (open_ >= limits_.total || fromAddress >= limits_.perAddress) {
        if (fromAddress == 0)
            perAddress_.erase(address);
        return false;
    }
    ++fromAddress;
    ++open_;
    return true;
}

void GuardedServer::release(const std::string &address)
{
    std::lock_guard lock(mutex_);
    --open_;
    if (--perAddress_[address] == 0)
        perAddress_.erase(address);
}

bool GuardedServer::process_and_close_socket(socket_t sock)
{
    const std::string address = peerOf(sock).first;
    if (!admit(address)) {
        answer(sock, 503, "Service Unavailable", "Too many connections; try again later.\n", limits_, stopping_,
               "Retry-After: 5\r\n");
        closeGently(sock, stopping_);
        return false;
    }

    bool served = false;
    std::string received;
    switch (readHead(sock, limits_, stopping_, &received)) {
    case HeadOutcome::Complete:
        if (const std::optional<std::string> problem =
                ambiguousFraming(received.substr(0, received.find("\r\n\r\n") + 2))) {
            answer(sock, 400, "Bad Request", "Bad request: " + *problem + ".\n", limits_, stopping_);
        } else {
            GuardedStream stream(sock, std::move(received), limits_, stopping_);
            bool connectionClosed = false;
            served = process_request(stream, true, connectionClosed, nullptr);
        }
        break;
    case HeadOutcome::TooLarge:
        answer(sock, 431, "Request Header Fields Too Large",
               "The header fields are too large: the limit is " + std::to_string(limits_.headerBytes) + " bytes.\n",
               limits_, stopping_);
        break;
    case HeadOutcome::TimedOut:
        answer(sock, 408, "Request Timeout", "The header fields did not come in time.\n", limits_, stopping_);
        break;
    case HeadOutcome::Closed:
        break;
    }
    std::string().swap(received);
    closeGently(sock, stopping_);
    release(address);
    return served;
}

std::size_t connectionLimitForOpenFiles(std::size_t wanted)
{
    rlimit files = {};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0)
        return std::min<std::size_t>(wanted, 900);
    if (files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        getrlimit(RLIMIT_NOFILE, &files);
    }
    // Room for the database, the listening socket and the like.
    constexpr rlim_t kept = 64;
    if (files.rlim_cur == RLIM_INFINITY || files.rlim_cur > wanted + kept)
        return wanted;
    return files.rlim_cur > kept ? static_cast<std::size_t>(files.rlim_cur - kept) : 1;
}

std::size_t GuardedServer::openConnections()
{
    std::lock_guard lock(mutex_);
    return open_;
}
