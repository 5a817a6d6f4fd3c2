/*
 * Runs two loopback servers that clients are tested against: one fails over plain HTTP in a chosen
 * way, the other answers over TLS with a self-signed certificate. In the first, an accept thread
 * hands each connection to a thread of its own, which reads one request, records it, acts out the
 * fault and closes the socket. The lists shared with the test are held under one mutex, and a stop
 * flag is polled in every wait so that destruction can join all threads. The second leaves its
 * threads and parsing to httplib and only counts requests.
 */
#include "FaultServer.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace {

// Waits up to 50 ms for the socket to become readable; false on nothing yet.
bool readable(int socket)
{
    // poll() also returns above zero on a hang-up or error, so a closed peer counts as readable
    // and the recv() that follows reports the end.
    pollfd entry{socket, POLLIN, 0};
    return ::poll(&entry, 1, 50) > 0;
}

// Gives up when the client goes or the server stops (a client that neither reads nor closes
// must not hold the server's teardown).
bool sendAll(int socket, const char *data, size_t length, const std::atomic<bool> &stopping)
{
    while (length > 0) {
        if (stopping)
            return false;
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the process. EAGAIN comes from the send timeout set in serve(),
        // and going round again is what gets the stop flag checked while a client isn't reading.
        const ssize_t sent = ::send(socket, data, length, MSG_NOSIGNAL);
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        length -= size_t(sent);
    }
    return true;
}

std::string headerValue(const std::string &head, const std::string &name)
{
    std::string lowerHead = head;
    std::transform(lowerHead.begin(), lowerHead.end(), lowerHead.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    // The leading line break ties the match to the start of a header line, so the name isn't found
    // inside another header's value. The head passed in must therefore keep the line break after
    // its last header, which also marks the end of that value. For "POST /
    // HTTP/1.1\r\nContent-Length: 12\r\n" the result is "12"; an absent header gives an empty
    // string.
    std::string lowerName = "\r\n" + name + ":";
    std::transform(lowerName.begin(), lowerName.end(), lowerName.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    const size_t at = lowerHead.find(lowerName);
    if (at == std::string::npos)
        return {};
    size_t start = at + lowerName.size();
    const size_t end = head.find("\r\n", start);
    while (start < end && head[start] == ' ')
        ++start;
    return head.substr(start, end - start);
}

// Each header in moreHeaders must bring its own trailing "\r\n", since the Connection line is
// appended straight after it.
std::string answer(int status, const char *reason, const std::string &body, const std::string &moreHeaders = {})
{
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: text/plain\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n" + moreHeaders + "Connection: close\r\n\r\n" + body;
}

// The target of the request line: "POST /ui/3/x/en/errorreport HTTP/1.1" gives the path.
std::string requestTarget(const std::string &head)
{
    // Without any space, npos + 1 wraps to 0 and the whole head is returned.
    const size_t start = head.find(' ') + 1;
    return head.substr(start, head.find(' ', start) - start);
}

} // namespace

FaultServer::FaultServer(Fault fault) : fault_(fault)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one; getsockname() below reads back which it was.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(listener_, 16) != 0
        || ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("FaultServer: cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    if (fault_ == Fault::StopReadingTheBody) {
        // Accepted sockets take this over: a body soon fills it once nothing reads.
        const int small = 4096;
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    // Started last, because the loop uses the listening socket at once.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

FaultServer::~FaultServer()
{
    stopping_ = true;
    // The accept thread is joined first, so no connection thread can be added after the swap. The
    // joins below run without the mutex, as serve() takes it to record a request and would
    // otherwise deadlock with them. The listener closes once nobody polls it.
    acceptThread_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(connectionThreads_);
    }
    for (std::thread &thread : threads)
        thread.join();
    ::close(listener_);
}

QString FaultServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(port_);
}

std::vector<std::string> FaultServer::bodies() const
{
    std::lock_guard lock(mutex_);
    return bodies_;
}

std::vector<std::string> FaultServer::reportIds() const
{
    std::lock_guard lock(mutex_);
    return reportIds_;
}

void FaultServer::acceptLoop()
{
    while (!stopping()) {
        if (!readable(listener_))
            continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        std::lock_guard lock(mutex_);
        // The connection thread owns the descriptor: whichever way serve() returns, the close here
        // ends the connection, and for some faults that close is the whole behaviour.
        connectionThreads_.emplace_back([this, connection] {
            serve(connection);
            ::close(connection);
        });
    }
}

void FaultServer::serve(int connection)
{
    // A send blocked for 100 ms returns with EAGAIN, which bounds how long a client that stops
    // reading can delay the teardown.
    const timeval sendTimeout{0, 100000};
    ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    const auto sendAll = [this, connection](const std::string &text) {
        return ::sendAll(connection, text.data(), text.size(), stopping_);
    };
    // The head, then as much of the body as Content-Length says.
    std::string received;
    size_t headEnd = std::string::npos;
    char buffer[65536];
    while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
        if (stopping())
            return;
        if (!readable(connection))
            continue;
        const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
        if (count <= 0)
            return;
        received.append(buffer, size_t(count));
    }
    // Keeps the line break after the last header, which headerValue() relies on. The body starts 4
    // bytes past headEnd, and may already be partly here because recv() doesn't stop at the blank
    // line.
    const std::string head = received.substr(0, headEnd + 2);
    std::string body = received.substr(headEnd + 4);

    // Returns before the counter and the fault, so a GET is neither counted nor recorded.
    if (head.rfind("GET ", 0) == 0) {
        sendAll(versionStatus == 200 ? answer(200, "OK", versionAnswer)
                                     : answer(versionStatus, "Error", std::to_string(versionStatus) + " page"));
        return;
    }
    ++requests_;
    {
        std::lock_guard lock(mutex_);
        // A request without the header adds an empty string, so there is still one entry per
        // counted request.
        reportIds_.push_back(headerValue(head, "X-Tolva-Report-Id"));
    }
    if (fault_ == Fault::StopReadingTheBody) {
        while (!stopping())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return;
    }
    // The "0" in front makes a missing header parse as 0 and leaves others unchanged: "012" is
    // read as decimal 12.
    const size_t length = size_t(std::stoll("0" + headerValue(head, "Content-Length")));
    // With a Content-Length of 200000, the reset fault stops asking for more at 100000 bytes.
    const size_t wanted = fault_ == Fault::ResetDuringUpload ? length / 2 : length;
    while (body.size() < wanted) {
        if (stopping())
            return;
        if (!readable(connection))
            continue;
        const ssize_t count = ::recv(connection, buffer, std::min(sizeof buffer, wanted - body.size()), 0);
        if (count <= 0)
            return;
        body.append(buffer, size_t(count));
    }
    if (fault_ == Fault::ResetDuringUpload) {
        // Closing with unread data and a zero linger sends a reset.
        linger reset{1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Stored before the answer goes out, so a client that has its answer can already find its
        // body in bodies().
        bodies_.push_back(body);
    }

    switch (fault_) {
    case Fault::Accept:
        sendAll(answer(200, "OK", "Thank you"));
        break;
    case Fault::CloseWithoutAnswer:
    // This fault and the next have returned above; they are listed so that the switch names every
    // fault.
    case Fault::ResetDuringUpload:
    case Fault::StopReadingTheBody:
        break;
    case Fault::Stall:
        // Until the client gives up or the server goes.
        while (!stopping()) {
            // Bytes that still arrive are thrown away; zero or an error from recv() means the
            // client has gone.
            if (readable(connection) && ::recv(connection, buffer, sizeof buffer, 0) <= 0)
                break;
        }
        break;
    case Fault::ErrorWithBody:
        sendAll(answer(500, "Internal Server Error", "Something went wrong"));
        break;
    case Fault::PayloadTooLarge:
        sendAll(answer(413, "Payload Too Large", "Too large"));
        break;
    case Fault::EmptyBody:
        sendAll(answer(200, "OK", ""));
        break;
    case Fault::OneByteAtATime: {
        const std::string text = answer(200, "OK", "Thank you");
        // The status line and headers trickle out too: the answer is 92 bytes, so at the default
        // 100 ms it takes about 9 seconds.
        for (const char byte : text) {
            if (stopping() || !sendAll(std::string(1, byte)))
                break;
            std::this_thread::sleep_for(dribbleInterval);
        }
        break;
    }
    case Fault::MovedPermanently:
        sendAll(answer(301, "Moved Permanently", "moved", "Location: /moved/errorreport\r\n"));
        break;
    case Fault::SeeOther:
        sendAll(answer(303, "See Other", "see there", "Location: /moved/errorreport\r\n"));
        break;
    case Fault::RedirectToItself:
        // A 307 keeps the method and body, so a client that follows it sends the same request
        // again and is counted again.
        sendAll(answer(307, "Temporary Redirect", "", "Location: " + requestTarget(head) + "\r\n"));
        break;
    case Fault::HugeAnswer: {
        // Written by hand because answer() would need the full body in memory.
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
            + std::to_string(kHugeAnswerLength) + "\r\nConnection: close\r\n\r\n";
        if (!sendAll(head))
            break;
        // 65536 divides the announced 1 GiB exactly, so 16384 chunks match the Content-Length.
        const std::string chunk(65536, 'x');
        for (long long sent = 0; sent < kHugeAnswerLength && !stopping(); sent += static_cast<long long>(chunk.size()))
            if (!sendAll(chunk))
                break;
        break;
    }
    }
}

// Keeps the OpenSSL and httplib types out of the header. The key and certificate are raw pointers
// that the destructor of UntrustedTlsServer frees.
struct UntrustedTlsServer::Parts {
    EVP_PKEY *key = nullptr;
    X509 *certificate = nullptr;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    // Atomic because the handlers increment it on httplib's threads while the test reads it.
    std::atomic<int> requests{0};
};

UntrustedTlsServer::UntrustedTlsServer() : parts_(std::make_unique<Parts>())
{
    // Done once per process and for all of it: a TLS write to a client that has closed could
    // otherwise raise SIGPIPE and end the test run.
    static const bool pipeSignalIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)pipeSignalIgnored;
    // A self-signed certificate for 127.0.0.1, valid for a day.
    parts_->key = EVP_RSA_gen(2048);
    parts_->certificate = X509_new();
    X509 *certificate = parts_->certificate;
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 60 * 60);
    X509_set_pubkey(certificate, parts_->key);
    X509_NAME *name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1,
                               0);
    // Issuer equal to subject makes it self-signed. The signature covers these fields, so signing
    // has to come after they are all set.
    X509_set_issuer_name(certificate, name);
    if (!parts_->key || X509_sign(certificate, parts_->key, EVP_sha256()) == 0)
        throw std::runtime_error("UntrustedTlsServer: cannot make a certificate");

    parts_->server = std::make_unique<httplib::SSLServer>(certificate, parts_->key);
    parts_->server->set_keep_alive_max_count(1);
    parts_->server->set_keep_alive_timeout(1);
    Parts *parts = parts_.get();
    const auto handler = [parts](const httplib::Request &, httplib::Response &response) {
        ++parts->requests;
        response.set_content("Thank you", "text/plain");
    };
    parts_->server->Get(".*", handler);
    parts_->server->Post(".*",
                         [handler](const httplib::Request &request, httplib::Response &response,
                                   const httplib::ContentReader &reader) {
                             // Reads the body to its end and discards it; returning true asks for
                             // the next piece.
                             reader([](const char *, size_t) { return true; });
                             handler(request, response);
                         });
    // Binding before the thread starts makes the port known to baseUrl() as soon as the
    // constructor returns.
    parts_->port = parts_->server->bind_to_any_port("127.0.0.1");
    if (parts_->port <= 0)
        throw std::runtime_error("UntrustedTlsServer: cannot bind to 127.0.0.1");
    parts_->thread = std::thread([parts] { parts->server->listen_after_bind(); });
    // Without this wait, a server destroyed at once could call stop() before the loop was running,
    // and the join might then never return.
    while (!parts_->server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

UntrustedTlsServer::~UntrustedTlsServer()
{
    // stop() makes listen_after_bind() return, which lets the join finish. The server goes before
    // the certificate and key it was built from.
    parts_->server->stop();
    parts_->thread.join();
    parts_->server.reset();
    X509_free(parts_->certificate);
    EVP_PKEY_free(parts_->key);
}

QString UntrustedTlsServer::baseUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1/").arg(parts_->port);
}

int UntrustedTlsServer::requests() const
{
    return parts_->requests;
}
