/*
 * Serves HTTP through libmicrohttpd and adds its own limits on connections, header size, body size
 * and speed. The library's threads call notifyConnection() as a connection opens and closes, and
 * onRequest() several times for a request: firstLook() checks the header fields and finds the
 * route, takeBody() spools the body, and hand() runs the handler and queues its answer.
 * onCompleted() then reports to the observer and frees the Exchange. Beside them one sweeper
 * thread ends connections that are too slow. State::mutex guards the shared sets and counts,
 * Connection::mutex one connection's phase and socket writes; where both are held, State's is
 * taken first.
 */
#include "front/HttpFront.h"

#include "front/BodySpool.h"
#include "front/CommonHeaders.h"
#include "platform/foundation/HexDigit.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>

namespace {

using Clock = std::chrono::steady_clock;

// Where a connection is in its one request.
enum class Phase {
    Head,      // reading the request line and header fields
    // Entered once the header fields are in, even for a request without a body; hand() or an early
    // refusal ends it.
    Body,      // reading the body
    Working,   // a worker runs the route
    Answering, // the answer is being written
    Done,
};

// One TCP connection, from accept to close. The front's own refusals of a
// connection that the library is still reading are written straight to its
// socket, under `mutex`, so that the library and the front never both answer.
struct Connection {
    std::mutex mutex;
    // The library owns this descriptor; the front sends on it and shuts it down, but leaves the
    // closing to the library.
    int fd = -1;
    std::string peer;
    bool peerCounted = false;     // counted against the peer's address
    std::string forwardedCounted; // the proxied client's address, once counted
    // Taken from the steady clock, so that setting the system time neither ends a connection early
    // nor lets it linger.
    Clock::time_point accepted = Clock::now();
    Phase phase = Phase::Head;
    bool refused = false;  // answered and shut down by the front
    int refusedStatus = 0; // the status of the front's own answer then
    Clock::time_point bodyStarted;
    // When the answer last went forward (queued, a piece read, completed).
    Clock::time_point lastProgress;
    // A copy of Exchange::received that the sweeper can read under `mutex` to judge the body's
    // speed.
    std::int64_t bodyBytes = 0;
};

// Bodies up to this size are held in memory, larger ones in a spool file.
constexpr std::size_t bodyBytesInMemory = 1024 * 1024;

// One request and its answer.
struct Exchange {
    explicit Exchange(const std::string &spoolFolder) : spool(spoolFolder, bodyBytesInMemory) {}

    // Not owned: notifyConnection() deletes it when the connection closes, which comes after the
    // request has completed.
    Connection *connection = nullptr;
    MHD_Connection *mhd = nullptr;
    // Null until firstLook() finds a route; requests refused before that never reach the code that
    // uses it.
    const HttpRoutes::Route *route = nullptr;
    HttpRequest request;
    HttpResponse response;
    BodySpool spool;
    std::int64_t received = 0;
    std::int64_t sent = 0; // of a body read through the answer's reader
    Clock::time_point started = Clock::now();
    // Set by refuseEarly(); onRequest() then discards whatever body still arrives.
    bool answeredEarly = false;
    // Set just before the handler runs, so that it runs once even if the library calls hand()
    // again.
    bool submitted = false;
};

// Gives the numeric form of an IPv4 or IPv6 address. A null address or another family gives "",
// since `text` starts zeroed.
std::string addressText(const sockaddr *address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (!address)
        return {};
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(address)->sin_addr, text, sizeof text);
    else if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr, text, sizeof text);
    return text;
}

// Only the result of parsing matters; the 16 bytes are room for the longer of the two forms. A
// host name, or an address with a port after it, is no address here.
bool isIpAddress(const std::string &text)
{
    unsigned char bytes[16] = {};
    return inet_pton(AF_INET, text.c_str(), bytes) == 1 || inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

// The result is a view into `text`, so the string behind it must outlive it. Spaces and tabs are
// the blanks HTTP allows around a field's value.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Never null, because refuseOnSocket() appends the result to a string.
const char *reasonPhrase(int status)
{
    const char *reason = MHD_get_reason_phrase_for(static_cast<unsigned>(status));
    return reason && *reason ? reason : "Unknown";
}

using ExtraHeaders = std::vector<std::pair<std::string, std::string>>;

// Writes a short answer straight to the socket and shuts it down; the
// library then sees the end of the connection and closes it. Takes the
// connection's lock.
void refuseOnSocket(Connection &connection, int status, const std::string &text, const ExtraHeaders &extra = {})
{
    // The caller must already hold connection.mutex; std::mutex is not recursive, so locking it
    // here as well would deadlock. The first refusal stands, and later ones write nothing after
    // it.
    if (connection.refused)
        return;
    std::string bytes = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    // These bytes bypass the library and queue(), so the common headers have to be added here too.
    for (const auto &[name, value] : commonHeaders())
        bytes += name + ": " + value + "\r\n";
    for (const auto &[name, value] : extra)
        bytes += name + ": " + value + "\r\n";
    bytes +=
        "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
    // The answer is short and the socket's buffer empty: it goes at once or
    // not at all, and a client that reads nothing holds up nobody.
    (void)send(connection.fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // Shut down but not closed: after a close the system could give the same number to a new
    // connection while the library still uses it for this one.
    shutdown(connection.fd, SHUT_RDWR);
    connection.refused = true;
    connection.refusedStatus = status;
}

// The library calls this for each piece of an answer made by queue() with a reader; `position` is
// the offset in the body and `length` the room in `into`.
ssize_t readBody(void *context, uint64_t position, char *into, size_t length)
{
    auto *exchange = static_cast<Exchange *>(context);
    {
        // The lock is let go before the reader runs. The sweeper waits for it while holding
        // State::mutex, so a slow read under it would stall every connection. Time spent in the
        // reader still counts as idle, as the stamp is set before it.
        std::lock_guard lock(exchange->connection->mutex);
        exchange->connection->lastProgress = Clock::now();
    }
    const HttpResponse *response = &exchange->response;
    const std::int64_t read =
        response->bodyReader(static_cast<std::int64_t>(position), into, static_cast<std::int64_t>(length));
    if (read < 0)
        return MHD_CONTENT_READER_END_WITH_ERROR;
    if (read == 0)
        return MHD_CONTENT_READER_END_OF_STREAM;
    // Counts what was read for the client, which may be more than what reached it.
    exchange->sent += read;
    return static_cast<ssize_t>(read);
}

// Queues `exchange`'s answer.
MHD_Result queue(Exchange &exchange)
{
    MHD_Connection *mhd = exchange.mhd;
    const HttpResponse &answer = exchange.response;
    // A plain body is copied by the library. With a reader, `&exchange` is the callback's context,
    // so the Exchange has to stay alive and its response unchanged until onCompleted(). A negative
    // size becomes MHD_SIZE_UNKNOWN.
    MHD_Response *response = answer.bodyReader
        ? MHD_create_response_from_callback(answer.bodyReaderBytes < 0 ? MHD_SIZE_UNKNOWN
                                                                       : static_cast<uint64_t>(answer.bodyReaderBytes),
                                            answer.bodyReaderChunkBytes, readBody, &exchange, nullptr)
        : MHD_create_response_from_buffer(answer.body.size(), const_cast<char *>(answer.body.data()),
                                          MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    for (const auto &[name, value] : commonHeaders())
        MHD_add_response_header(response, name.c_str(), value.c_str());
    for (const auto &[name, value] : answer.headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    const MHD_Result queued = MHD_queue_response(mhd, static_cast<unsigned>(answer.status), response);
    // Gives up this function's own reference only; a queued response is kept by the library until
    // it has been sent.
    MHD_destroy_response(response);
    return queued;
}

MHD_Result collectHeader(void *into, MHD_ValueKind, const char *name, const char *value)
{
    // A repeated field becomes a further entry and is not merged, which ambiguousFraming() and
    // clientAddress() rely on. Returning MHD_YES asks for the next field.
    static_cast<HttpHeaders *>(into)->emplace(name, value ? value : "");
    return MHD_YES;
}

// "%XX" as the byte XX, NUL included; a "%" without two hex digits stays.
std::string percentDecoded(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Two more characters must follow the "%": "%41" gives 4 * 16 + 1 = 65, the letter A,
        // while "%4" at the end of the text stays as it is.
        if (text[i] == '%' && i + 2 < text.size() && platform::hexDigitValue(text[i + 1]) >= 0
            && platform::hexDigitValue(text[i + 2]) >= 0) {
            decoded +=
                static_cast<char>(platform::hexDigitValue(text[i + 1]) * 16 + platform::hexDigitValue(text[i + 2]));
            // Steps over both digits, so that the result is not decoded a second time: "%2541"
            // becomes "%41" and not "A".
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// The library decodes nothing itself (its C strings would end at a decoded
// NUL): the path and the query's parameters are decoded here, into strings
// that keep every byte.
size_t keepEscapes(void *, MHD_Connection *, char *text)
{
    // Tells the library that the text kept its length, as nothing in it was changed.
    return std::strlen(text);
}

// Decoding comes after the library has split the query at "&" and "=", so an escaped separator
// stays inside its value: "a=1%262" gives one parameter `a` with the value "1&2".
MHD_Result collectParameter(void *into, MHD_ValueKind, const char *name, const char *value)
{
    static_cast<std::multimap<std::string, std::string> *>(into)->emplace(percentDecoded(name),
                                                                          percentDecoded(value ? value : ""));
    return MHD_YES;
}

// Why the header fields cannot be framed one way only, or "" when they can:
// every Content-Length must be the same number, and a transfer coding
// excludes it.
std::string ambiguousFraming(const HttpHeaders &headers)
{
    const auto [first, last] = headers.equal_range("Content-Length");
    for (auto it = first; it != last; ++it) {
        const std::string_view value = trimmed(it->second);
        // Digits only: an empty value, a sign or a list such as "5, 5" is refused. firstLook()
        // counts on this when it converts the value to a number.
        if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos)
            return "the Content-Length is not a number";
        // Compared as text, so "10" and "010" count as different. The first field is compared with
        // itself and passes.
        if (trimmed(first->second) != value)
            return "two different Content-Length fields";
    }
    if (first != last && headers.find("Transfer-Encoding") != headers.end())
        return "both Content-Length and Transfer-Encoding";
    return {};
}

} // namespace

struct HttpFront::State {
    // This and the next two are set in the constructor, before there are threads, and not changed
    // later; they are read without the lock.
    FrontLimits limits;
    HttpRoutes routes;
    std::string spoolFolder;
    // Null while the server is not running, which is how stop() knows that there is nothing to do.
    MHD_Daemon *daemon = nullptr;
    int listenSocket = -1;

    std::mutex mutex; // guards what follows
    // Holds each connection from its opening to its closing notice, refused ones included, since
    // those still occupy a socket.
    std::unordered_set<Connection *> connections;
    // Open connections by client address; an entry goes when its count reaches zero, so the map
    // does not grow with every address ever seen.
    std::map<std::string, std::size_t> perAddress;
    // Requests whose handler chose HoldForever; they are suspended in the library until stop()
    // resumes them.
    std::set<Exchange *> held;
    // Never set back to false, so a front is started once.
    bool stopping = false;
    std::thread sweeper;
    // Told of every request once its answer is done; set before start().
    HttpFront::Observer observer;

    bool isTrustedProxy(const std::string &address) const
    {
        // An exact comparison of text: a proxy must be listed in the form inet_ntop() writes,
        // "::1" and not "0:0:0:0:0:0:0:1".
        return std::find(limits.trustedProxies.begin(), limits.trustedProxies.end(), address)
            != limits.trustedProxies.end();
    }

    // The client's address: the peer's, or the last address in
    // X-Forwarded-For that is not one of our proxies when the peer is one.
    std::string clientAddress(const std::string &peer, const HttpHeaders &headers) const
    {
        // Any client can write this header field, so it counts only when a listed proxy passed it
        // on.
        if (!isTrustedProxy(peer))
            return peer;
        std::vector<std::string> hops;
        const auto [first, last] = headers.equal_range("X-Forwarded-For");
        for (auto it = first; it != last; ++it) {
            std::string_view list = it->second;
            while (!list.empty()) {
                // Without a comma, find() gives npos and the minimum makes it the end of the list;
                // the same care below keeps remove_prefix() from stepping past the end.
                const size_t comma = std::min(list.find(','), list.size());
                hops.emplace_back(trimmed(list.substr(0, comma)));
                list.remove_prefix(std::min(comma + 1, list.size()));
            }
        }
        // Read from the right, because each proxy appends the address it saw. With proxies P and
        // Q, a peer P and the field "A, B, Q", the walk passes Q and returns B; A is only what B
        // claimed.
        for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
            // Beyond an entry that is no address the chain cannot be followed, so the peer itself
            // is taken.
            if (!isIpAddress(*hop))
                return peer;
            // When every hop is a listed proxy, the leftmost one is the client.
            if (!isTrustedProxy(*hop) || std::next(hop) == hops.rend())
                return *hop;
        }
        return peer;
    }

    void sweep();
    MHD_Result firstLook(Exchange &exchange);
    MHD_Result takeBody(Exchange &exchange, const char *data, size_t size);
    MHD_Result hand(Exchange &exchange);
    void work(Exchange &exchange);
};

namespace {

HttpFront::State &stateOf(void *context)
{
    return *static_cast<HttpFront::State *>(context);
}

Connection *connectionOf(MHD_Connection *mhd)
{
    // The socket context is the pointer that notifyConnection() stored when the connection opened.
    const MHD_ConnectionInfo *info = MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Connection *>(info->socket_context) : nullptr;
}

// Refuses with an answer through the library, before the body is read.
MHD_Result refuseEarly(Exchange &exchange, int status, const std::string &text, const ExtraHeaders &extra = {})
{
    // From here on onRequest() neither spools the body nor runs a handler for this request.
    exchange.answeredEarly = true;
    {
        std::lock_guard lock(exchange.connection->mutex);
        // Leaving Phase::Body stops the sweeper from judging the body's speed; the idle limit
        // applies instead.
        exchange.connection->phase = Phase::Answering;
        exchange.connection->lastProgress = Clock::now();
    }
    HttpResponse answer;
    answer.status = status;
    answer.headers = extra;
    answer.set_content(text, "text/plain; charset=utf-8");
    // Kept in the exchange so that onCompleted() reports this status and size to the observer.
    exchange.response = std::move(answer);
    return queue(exchange);
}

void notifyConnection(void *context, MHD_Connection *mhd, void **socketContext, MHD_ConnectionNotificationCode code)
{
    HttpFront::State &state = stateOf(context);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto *connection = new Connection;
        if (const MHD_ConnectionInfo *info = MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_CONNECTION_FD))
            connection->fd = info->connect_fd;
        if (const MHD_ConnectionInfo *info = MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_CLIENT_ADDRESS))
            connection->peer = addressText(info->client_addr);
        *socketContext = connection;
        bool tooMany = false;
        {
            std::lock_guard lock(state.mutex);
            // Inserted before the size is compared, so the count includes this connection: with a
            // total of 768, the 769th is refused.
            state.connections.insert(connection);
            tooMany = state.connections.size() > state.limits.total;
            // A proxy's connections belong to many clients, so they are not counted against its
            // own address; firstLook() counts them by the forwarded one.
            if (!state.isTrustedProxy(connection->peer)) {
                connection->peerCounted = true;
                // The increment stands left of the "||" so that it runs even when the total is
                // already exceeded; closing takes one off for every connection with `peerCounted`
                // set.
                tooMany = ++state.perAddress[connection->peer] > state.limits.perAddress || tooMany;
            }
        }
        if (tooMany) {
            std::lock_guard lock(connection->mutex);
            refuseOnSocket(*connection, 503, "Too many connections; try again later.\n", {{"Retry-After", "5"}});
        }
        return;
    }
    auto *connection = static_cast<Connection *>(*socketContext);
    if (!connection)
        return;
    // Held to the end of the function: the sweeper walks `connections` under this lock, so it
    // cannot be using the object when it is deleted.
    std::lock_guard lock(state.mutex);
    state.connections.erase(connection);
    for (const std::string *address :
         {connection->peerCounted ? &connection->peer : nullptr,
          connection->forwardedCounted.empty() ? nullptr : &connection->forwardedCounted}) {
        if (!address)
            continue;
        const auto counted = state.perAddress.find(*address);
        if (counted != state.perAddress.end() && --counted->second == 0)
            state.perAddress.erase(counted);
    }
    delete connection;
    *socketContext = nullptr;
}

// The library calls this first with a null `*requestContext` when the header fields are in, then
// with each piece of the body, and last with `*size` 0 when the request is complete. MHD_NO closes
// the connection.
MHD_Result onRequest(void *context, MHD_Connection *mhd, const char *url, const char *method, const char *,
                     const char *data, size_t *size, void **requestContext)
{
    HttpFront::State &state = stateOf(context);
    Connection *connection = connectionOf(mhd);
    if (!connection)
        return MHD_NO;
    if (!*requestContext) {
        {
            std::lock_guard lock(connection->mutex);
            // The sweeper may have answered 408 just before; leaving here, before an Exchange
            // exists, means that onCompleted() has nothing to free or report.
            if (connection->refused)
                return MHD_NO;
            connection->phase = Phase::Body;
            connection->bodyStarted = Clock::now();
        }
        auto *exchange = new Exchange(state.spoolFolder);
        *requestContext = exchange;
        exchange->connection = connection;
        exchange->mhd = mhd;
        exchange->request.method = method;
        exchange->request.path = percentDecoded(url);
        MHD_get_connection_values(mhd, MHD_HEADER_KIND, collectHeader, &exchange->request.headers);
        MHD_get_connection_values(mhd, MHD_GET_ARGUMENT_KIND, collectParameter, &exchange->request.params);
        return state.firstLook(*exchange);
    }
    Exchange &exchange = *static_cast<Exchange *>(*requestContext);
    // Setting `*size` to 0 tells the library that the piece was consumed; otherwise it would offer
    // the same bytes again.
    if (exchange.answeredEarly) {
        *size = 0;
        return MHD_YES;
    }
    if (*size > 0) {
        const MHD_Result taken = state.takeBody(exchange, data, *size);
        *size = 0;
        return taken;
    }
    return state.hand(exchange);
}

void onCompleted(void *context, MHD_Connection *, void **requestContext, MHD_RequestTerminationCode)
{
    HttpFront::State &state = stateOf(context);
    auto *exchange = static_cast<Exchange *>(*requestContext);
    if (!exchange)
        return;
    {
        // Taken out of `held` before it is deleted, so that a later stop() does not find a
        // dangling pointer.
        std::lock_guard lock(state.mutex);
        state.held.erase(exchange);
    }
    int refusedStatus = 0;
    {
        std::lock_guard lock(exchange->connection->mutex);
        exchange->connection->phase = Phase::Done;
        exchange->connection->lastProgress = Clock::now();
        refusedStatus = exchange->connection->refusedStatus;
    }
    if (state.observer) {
        const HttpResponse &response = exchange->response;
        const std::int64_t bytes = response.bodyReader ? exchange->sent
                                                       : static_cast<std::int64_t>(response.body.size());
        // The observer runs on a library thread with no lock held, and requests finishing on
        // different threads may call it at the same time. A refusal written to the socket is
        // reported with its own status and 0 bytes, whatever the handler had answered.
        state.observer(exchange->request, refusedStatus ? refusedStatus : response.status, refusedStatus ? 0 : bytes,
                       std::chrono::duration<double, std::milli>(Clock::now() - exchange->started).count());
    }
    delete exchange;
    *requestContext = nullptr;
}

} // namespace

MHD_Result HttpFront::State::firstLook(Exchange &exchange)
{
    HttpRequest &request = exchange.request;
    if (const MHD_ConnectionInfo *info = MHD_get_connection_info(exchange.mhd, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
        info && info->header_size > limits.headerBytes)
        return refuseEarly(exchange, 431,
                           "The header fields are too large: the limit is " + std::to_string(limits.headerBytes)
                               + " bytes.\n");
    // Done before any other field is used: if two readers disagree on where a body ends, the rest
    // of it can be taken for another request.
    if (const std::string problem = ambiguousFraming(request.headers); !problem.empty())
        return refuseEarly(exchange, 400, "Bad request: " + problem + ".\n");

    request.remoteAddress = clientAddress(exchange.connection->peer, request.headers);
    // When they are equal there is nothing to add: an ordinary peer was counted when it connected,
    // and a proxy speaking for itself is not limited by address.
    if (request.remoteAddress != exchange.connection->peer) {
        bool tooMany = false;
        {
            std::lock_guard lock(mutex);
            // Noted together with the increment, even when the limit is exceeded, because closing
            // the connection takes the count back from this address.
            exchange.connection->forwardedCounted = request.remoteAddress;
            tooMany = ++perAddress[request.remoteAddress] > limits.perAddress;
        }
        if (tooMany)
            return refuseEarly(exchange, 503, "Too many connections; try again later.\n", {{"Retry-After", "5"}});
    }

    exchange.route = routes.find(request.method, request.path, &request.matches);
    if (!exchange.route)
        return refuseEarly(exchange, 404, "Not found.\n");
    if (exchange.route->body) {
        if (request.has_header("Content-Encoding"))
            return refuseEarly(exchange, 415, "Bodies are taken as they are: no Content-Encoding.\n");
        const std::string announced(trimmed(request.get_header_value("Content-Length")));
        // Any number of 18 digits fits in 64 bits, so std::stoll cannot overflow; longer ones are
        // refused unconverted. Without a Content-Length, `announced` is empty and takeBody() does
        // the counting.
        if (!announced.empty() && (announced.size() > 18 || std::stoll(announced) > exchange.route->body->maxBytes))
            return refuseEarly(exchange, 413, exchange.route->body->tooLargeText);
    }
    return MHD_YES;
}

MHD_Result HttpFront::State::takeBody(Exchange &exchange, const char *data, size_t size)
{
    Connection &connection = *exchange.connection;
    exchange.received += static_cast<std::int64_t>(size);
    {
        std::lock_guard lock(connection.mutex);
        if (connection.refused)
            return MHD_NO;
        connection.bodyBytes = exchange.received;
        // A body where none is taken: a short one is let by, a long one ends the connection.
        if (!exchange.route->body) {
            if (exchange.received > static_cast<std::int64_t>(limits.headerBytes))
                refuseOnSocket(connection, 413, "This request takes no body.\n");
            return connection.refused ? MHD_NO : MHD_YES;
        }
        // Catches a body that announced no length. The library takes an answer before the body or
        // after it but not in between, so this one goes straight to the socket.
        if (exchange.received > exchange.route->body->maxBytes) {
            refuseOnSocket(connection, 413, exchange.route->body->tooLargeText);
            return MHD_NO;
        }
    }
    // After a failed write the rest of the body is read and dropped, so that the handler still
    // runs and finds the reason in `bodyProblem`.
    if (!exchange.request.bodyProblem.empty())
        return MHD_YES;
    if (!exchange.spool.append(data, size))
        exchange.request.bodyProblem = std::string("the body could not be written to disk: ") + std::strerror(errno);
    return MHD_YES;
}

MHD_Result HttpFront::State::hand(Exchange &exchange)
{
    // Called again only for a held request, when the service stops.
    if (exchange.submitted)
        return MHD_NO;
    {
        std::lock_guard lock(exchange.connection->mutex);
        if (exchange.connection->refused)
            return MHD_NO;
        // In this phase the sweeper applies no time limit, so neither a long handler nor a held
        // request is cut off by it.
        exchange.connection->phase = Phase::Working;
    }
    exchange.submitted = true;
    // Runs on the calling library thread; the other connections of that thread wait until the
    // handler returns.
    work(exchange);
    switch (exchange.response.ending) {
    case HttpResponse::Ending::Answer:
        break;
    case HttpResponse::Ending::Drop:
        return MHD_NO;
    case HttpResponse::Ending::HoldForever: {
        {
            std::lock_guard lock(mutex);
            // Checked under the lock with which stop() sets it and empties `held`; a request added
            // after that would never be resumed.
            if (stopping)
                return MHD_NO;
            held.insert(&exchange);
        }
        MHD_suspend_connection(exchange.mhd);
        return MHD_YES;
    }
    }
    {
        std::lock_guard lock(exchange.connection->mutex);
        exchange.connection->phase = Phase::Answering;
        exchange.connection->lastProgress = Clock::now();
    }
    return queue(exchange);
}

void HttpFront::State::work(Exchange &exchange)
{
    HttpRequest &request = exchange.request;
    // The descriptor given to the handler belongs to the exchange's spool and must not be used
    // once the request has completed.
    request.bodyBytes = exchange.spool.size();
    if (exchange.spool.isOpen())
        request.bodyDescriptor = exchange.spool.descriptor();
    else
        request.bodyInMemory = exchange.spool.inMemory();
    try {
        exchange.route->handler(request, exchange.response);
    } catch (const std::exception &failure) {
        // Drops whatever the handler had set before it threw, so that no header, reader or ending
        // of a half-built answer goes out with the 500.
        exchange.response = HttpResponse();
        exchange.response.status = 500;
        exchange.response.set_content("The service failed: " + std::string(failure.what()) + "\n",
                                      "text/plain; charset=utf-8");
    }
}

void HttpFront::State::sweep()
{
    const int shortest = std::max(1, std::min(limits.headerSeconds, limits.bodyGraceSeconds));
    // An eighth of the shortest limit, within bounds: 1 second gives a tick of 125 ms, and 2
    // seconds or more give the longest, 250 ms.
    const auto tick = std::chrono::milliseconds(std::clamp(shortest * 1000 / 8, 20, 250));
    std::unique_lock lock(mutex);
    while (!stopping) {
        // A plain sleep, not a timed wait: stop() waits one tick at most.
        lock.unlock();
        std::this_thread::sleep_for(tick);
        lock.lock();
        const Clock::time_point now = Clock::now();
        for (Connection *connection : connections) {
            // Taken while State::mutex is held. No code may lock State::mutex while holding a
            // connection's mutex, or the two could deadlock.
            std::lock_guard connectionLock(connection->mutex);
            if (connection->refused)
                continue;
            if (connection->phase == Phase::Head
                && now - connection->accepted > std::chrono::seconds(limits.headerSeconds))
                refuseOnSocket(*connection, 408, "The header fields did not come in time.\n");
            // An answer the client does not read, or a connection the
            // library has not closed after its answer: ended here.
            if ((connection->phase == Phase::Answering || connection->phase == Phase::Done)
                && now - connection->lastProgress > std::chrono::seconds(limits.idleSeconds + 1)) {
                // One second beyond the library's own idle timeout, which so gets the first chance
                // to close. No answer is written, as part of one may already be out;
                // `refusedStatus` stays 0 and the observer hears the status of the response.
                shutdown(connection->fd, SHUT_RDWR);
                connection->refused = true;
            }
            if (connection->phase != Phase::Body)
                continue;
            // The speed is the average since the body began, not that of the moment: with 1000
            // bytes a second required, a body must have brought 10000 bytes after 10 seconds, and
            // a fast start makes up for a later pause.
            const double seconds = std::chrono::duration<double>(now - connection->bodyStarted).count();
            if (seconds > limits.bodyGraceSeconds
                && static_cast<double>(connection->bodyBytes)
                    < seconds * static_cast<double>(limits.bodyBytesPerSecond))
                refuseOnSocket(*connection, 408,
                               "The body came too slowly: at least " + std::to_string(limits.bodyBytesPerSecond)
                                   + " bytes a second are needed.\n");
        }
    }
}

HttpFront::HttpFront(FrontLimits limits, HttpRoutes routes, std::string spoolFolder) : state_(std::make_unique<State>())
{
    state_->limits = std::move(limits);
    state_->routes = std::move(routes);
    state_->spoolFolder = std::move(spoolFolder);
}

void HttpFront::observe(Observer observer)
{
    // onCompleted() reads this without a lock, which is why it has to be in place before start()
    // creates the threads.
    state_->observer = std::move(observer);
}

std::size_t HttpFront::openConnections() const
{
    std::lock_guard lock(state_->mutex);
    // Includes refused connections that the library has not closed yet.
    return state_->connections.size();
}

HttpFront::~HttpFront()
{
    // The sweeper has to be joined before State goes: destroying a running std::thread ends the
    // process.
    stop();
}

// Returns the port bound, or -1 with the reason in `*error`, which must point to a string. The
// address must be numeric, as no name is looked up.
int HttpFront::start(const std::string &address, int port, std::string *error)
{
    State &state = *state_;
    sockaddr_storage bound = {};
    socklen_t boundSize = 0;
    auto *ipv4 = reinterpret_cast<sockaddr_in *>(&bound);
    auto *ipv6 = reinterpret_cast<sockaddr_in6 *>(&bound);
    if (inet_pton(AF_INET, address.c_str(), &ipv4->sin_addr) == 1) {
        ipv4->sin_family = AF_INET;
        ipv4->sin_port = htons(static_cast<uint16_t>(port));
        boundSize = sizeof *ipv4;
    } else if (inet_pton(AF_INET6, address.c_str(), &ipv6->sin6_addr) == 1) {
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(static_cast<uint16_t>(port));
        boundSize = sizeof *ipv6;
    } else {
        *error = "not an IP address: " + address;
        return -1;
    }
    state.listenSocket = socket(bound.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    if (state.listenSocket < 0 || setsockopt(state.listenSocket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0
        || bind(state.listenSocket, reinterpret_cast<sockaddr *>(&bound), boundSize) != 0
        || listen(state.listenSocket, SOMAXCONN) != 0
        || getsockname(state.listenSocket, reinterpret_cast<sockaddr *>(&bound), &boundSize) != 0) {
        *error = std::strerror(errno);
        // The reason is saved first, since close() may change errno.
        if (state.listenSocket >= 0)
            close(state.listenSocket);
        state.listenSocket = -1;
        return -1;
    }
    const int boundPort = ntohs(bound.ss_family == AF_INET ? ipv4->sin_port : ipv6->sin6_port);

    // hardware_concurrency() may give 0 when the number is not known. With `workers` at 0, one
    // core leads to two threads and sixteen to four.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Each thread watches the listening socket, and each new connection wakes
    // them all: past four threads that costs more than they bring.
    const unsigned threads = state.limits.workers ? state.limits.workers : std::clamp(cores, 2u, 4u);
    // The library's own limit is set past ours, so that the connections
    // beyond ours hear a 503 rather than a closed socket.
    const unsigned libraryConnections = static_cast<unsigned>(state.limits.total + 64);
    // Memory for one connection's header fields. The 16 KiB above the limit let a block slightly
    // too large still reach firstLook(), which words the 431: a limit of 64 KiB gives 80 KiB, and
    // one of 8 KiB the minimum of 32 KiB.
    const size_t connectionMemory = std::max<size_t>(32 * 1024, state.limits.headerBytes + 16 * 1024);
    // The options are variadic arguments, so each value must have exactly the type the library
    // reads: unsigned for the counts and the timeout, size_t for the memory limit. Suspending has
    // to be allowed for held requests.
    state.daemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0,
                                    nullptr, nullptr, onRequest, &state, MHD_OPTION_LISTEN_SOCKET, state.listenSocket,
                                    MHD_OPTION_THREAD_POOL_SIZE, threads, MHD_OPTION_CONNECTION_LIMIT,
                                    libraryConnections, MHD_OPTION_CONNECTION_TIMEOUT,
                                    static_cast<unsigned>(state.limits.idleSeconds), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                                    connectionMemory, MHD_OPTION_NOTIFY_CONNECTION, notifyConnection, &state,
                                    MHD_OPTION_NOTIFY_COMPLETED, onCompleted, &state, MHD_OPTION_UNESCAPE_CALLBACK,
                                    keepEscapes, nullptr, MHD_OPTION_END);
    if (!state.daemon) {
        *error = "the HTTP server could not start";
        close(state.listenSocket);
        state.listenSocket = -1;
        return -1;
    }
    state.sweeper = std::thread([&state] { state.sweep(); });
    return boundPort;
}

void HttpFront::stop()
{
    State &state = *state_;
    if (!state.daemon)
        return;
    std::set<Exchange *> held;
    {
        std::lock_guard lock(state.mutex);
        state.stopping = true;
        // Swapped out so that the connections can be resumed without the lock.
        held.swap(state.held);
    }
    // The library calls onRequest() again for each; hand() finds `submitted` set and returns
    // MHD_NO, which closes the connection. Suspended connections must be resumed before the daemon
    // is stopped.
    for (Exchange *exchange : held)
        MHD_resume_connection(exchange->mhd);
    // State::mutex must be free here, since the sweeper needs it to see `stopping`.
    state.sweeper.join();
    // Connections still open are closed in this call, which runs onCompleted() and
    // notifyConnection(); both need State alive and its mutex free.
    MHD_stop_daemon(state.daemon);
    state.daemon = nullptr;
    close(state.listenSocket);
    state.listenSocket = -1;
}
