#include "LocalHttpServer.h"

#include <QTcpServer>

#include <csignal>
#include <stdexcept>

std::string LocalHttpServer::ReceivedRequest::header(const std::string &name) const
{
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

LocalHttpServer::Handler LocalHttpServer::answering(std::string text, int status)
{
    return [text = std::move(text), status](const httplib::Request &, httplib::Response &response) {
        response.status = status;
        response.set_content(text, "text/plain");
    };
}

LocalHttpServer::LocalHttpServer(Handler handler) : handler_(std::move(handler))
{
    // The library writes with plain send(): answering a client that has gone
    // (a timed-out request) must not end the test process.
    static const bool pipeSignalIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    Q_UNUSED(pipeSignalIgnored);
    const auto plain = [this](const httplib::Request &request, httplib::Response &response) {
        handle(request, response);
    };
    const auto withBody = [this](const httplib::Request &request, httplib::Response &response,
                                 const httplib::ContentReader &reader) {
        httplib::Request complete = request;
        reader([&](const char *data, size_t length) {
            complete.body.append(data, length);
            return true;
        });
        handle(complete, response);
    };
    server_.Get(".*", plain);
    server_.Delete(".*", plain);
    server_.Options(".*", plain);
    server_.Post(".*", withBody);
    server_.Put(".*", withBody);
    server_.Patch(".*", withBody);
    // One request per connection ("Connection: close"): an idle keep-alive
    // connection would hold the teardown for its whole timeout.
    server_.set_keep_alive_max_count(1);
    // A connection that a client opened and then dropped unused holds it just as long.
    server_.set_keep_alive_timeout(1);

    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("LocalHttpServer: cannot bind to 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // This httplib has no wait_until_ready().
    while (!server_.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LocalHttpServer::~LocalHttpServer()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    server_.stop();
    thread_.join();
}

QString LocalHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(port_);
}

std::vector<LocalHttpServer::ReceivedRequest> LocalHttpServer::receivedRequests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t LocalHttpServer::requestCount() const
{
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void LocalHttpServer::holdUntilStopped()
{
    std::unique_lock lock(mutex_);
    stopped_.wait(lock, [this] { return stopping_; });
}

int LocalHttpServer::unusedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("LocalHttpServer: cannot find a free port");
    return probe.serverPort();
}

void LocalHttpServer::record(const httplib::Request &request)
{
    ReceivedRequest received{request.method, request.target, {}, request.body};
    // The library adds the socket's addresses to the headers; they were not sent.
    for (const auto &[name, value] : request.headers)
        if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT")
            received.headers.emplace(name, value);
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(received));
}

void LocalHttpServer::handle(const httplib::Request &request, httplib::Response &response)
{
    record(request);
    handler_(request, response);
}
