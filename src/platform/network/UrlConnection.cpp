#include "platform/network/UrlConnection.h"

#include "platform/gui/Application.h"
#include "platform/gui/ModalSession.h"
#include "platform/network/NetworkAccess.h"

#include <QEventLoop>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace platform {

namespace {

QNetworkRequest networkRequestFor(const UrlRequest &request)
{
    QNetworkRequest networkRequest = networkRequestForUrl(*request.URL());
    if (request.cachePolicy() == UrlRequest::ReloadIgnoringCacheData) {
        networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    }
    const double seconds = request.timeoutInterval() > 0 ? request.timeoutInterval()
                                                         : UrlRequest::defaultTimeoutInterval;
    // An inactivity timeout: a large body on a slow link goes on as long as it moves.
    networkRequest.setTransferTimeout(static_cast<int>(std::lround(std::min(seconds * 1000.0, 2147483647.0))));

    // A line break or a NUL in a field would end it and start another: such a field is not sent.
    const auto breaksTheHead = [](const QString &text) {
        return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0));
    };
    for (const auto &[field, value] : request.allHTTPHeaderFields())
        if (!breaksTheHead(field) && !breaksTheHead(value))
            networkRequest.setRawHeader(field.toLatin1(), value.toUtf8());
    // Qt would add this type itself for a POST, with a warning on every request.
    const bool sendsBody = !request.HTTPBody().isEmpty()
        || request.HTTPMethod().compare(QStringLiteral("POST"), Qt::CaseInsensitive) == 0;
    if (sendsBody && !request.valueForHTTPHeaderField(QStringLiteral("Content-Type")))
        networkRequest.setHeader(QNetworkRequest::ContentTypeHeader,
                                 QByteArrayLiteral("application/x-www-form-urlencoded"));
    return networkRequest;
}

UrlResponse responseForReply(const QNetworkReply &reply)
{
    UrlResponse response;
    response.url = reply.url().toString(QUrl::FullyEncoded);
    response.statusCode = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.headerFields = reply.rawHeaderPairs();
    return response;
}

// The body of a request, handed out once. It cannot be rewound, so the network
// layer cannot send the request a second time by itself when a server closes
// the connection without answering: one attempt is one request on the wire.
// (A redirect that keeps the method, 307 or 308, is then followed with a
// fresh body: see methodKeepingRedirect.)
class OneShotBody final : public QIODevice {
public:
    explicit OneShotBody(QByteArray data) : data_(std::move(data))
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override { return data_.size() - position_; }
    bool atEnd() const override { return position_ >= data_.size(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 length = std::min(maxSize, qint64(data_.size()) - position_);
        if (length <= 0)
            return position_ >= data_.size() ? -1 : 0;
        std::memcpy(data, data_.constData() + position_, size_t(length));
        position_ += length;
        return length;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray data_;
    qint64 position_ = 0;
};

class QtUrlConnection final : public UrlConnection {
public:
    std::optional<QByteArray> sendSynchronousRequest(const UrlRequest &request, std::optional<UrlResponse> *response,
                                                     std::optional<UrlError> *error) override
    {
        if (response)
            response->reset();
        if (error)
            error->reset();
        if (!request.URL()) {
            if (error)
                *error = UrlError(UrlError::BadURL);
            return std::nullopt;
        }

        const QByteArray method = request.HTTPMethod().isEmpty() ? QByteArrayLiteral("GET")
                                                                 : request.HTTPMethod().toLatin1();
        // Without a body to send, a GET goes out without a Content-Length either.
        const bool sendsBody = !request.HTTPBody().isEmpty() || method.compare("POST", Qt::CaseInsensitive) == 0;
        QNetworkRequest networkRequest = networkRequestFor(request);
        // Qt would follow 301, 302 and 303 as a GET, whose answer is not the
        // answer to this body: those come back to the caller as they are.
        if (sendsBody)
            networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                        QNetworkRequest::ManualRedirectPolicy);
        QList<QUrl> visited{networkRequest.url()};
        Exchange exchange;
        for (;;) {
            if (Application::sharedApplication().isTerminating()) {
                if (error)
                    *error = UrlError(UrlError::Cancelled);
                return std::nullopt;
            }
            exchange = exchangeOnce(networkRequest, method, sendsBody, request);
            if (exchange.terminated) {
                if (error)
                    *error = UrlError(UrlError::Cancelled);
                return std::nullopt;
            }
            // Redirects that keep the method (307, 308) are followed here, each
            // hop with the same body again; a loop or a hop too many is a failure.
            const std::optional<QUrl> next = sendsBody ? methodKeepingRedirect(*exchange.reply) : std::nullopt;
            if (!next)
                break;
            if (visited.size() > kMaximumRedirects || visited.contains(*next)) {
                if (error)
                    *error = UrlError(UrlError::HTTPTooManyRedirects);
                return std::nullopt;
            }
            visited.append(*next);
            networkRequest.setUrl(*next);
        }
        QNetworkReply &reply = *exchange.reply;

        const bool answered = exchange.answerCut ? reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()
                                                 : replyHoldsHttpAnswer(reply);
        if (!answered || exchange.pastDeadline) {
            if (error)
                *error = exchange.pastDeadline ? UrlError(UrlError::TimedOut) : urlErrorForReply(reply);
            return std::nullopt;
        }
        if (response)
            *response = responseForReply(reply);
        if (!exchange.answerCut)
            readAnswer(reply, exchange.answer, request.maximumAnswerLength());
        return exchange.answer;
    }

private:
    // Hops of a request with a body: one attempt is at most six requests on the wire.
    static constexpr int kMaximumRedirects = 5;

    struct Exchange {
        QNetworkReply *reply = nullptr; // finished; deleted later through the event loop
        QByteArray answer;
        bool answerCut = false;
        bool pastDeadline = false;
        bool terminated = false; // a request to quit ended the wait; the reply is gone
    };

    // One request and its answer, within the request's limits.
    static Exchange exchangeOnce(const QNetworkRequest &prepared, const QByteArray &method, bool sendsBody,
                                 const UrlRequest &request)
    {
        QNetworkAccessManager &manager = sharedNetworkAccessManager();
        QNetworkRequest networkRequest = prepared;
        Exchange exchange;
        QNetworkReply *reply = nullptr;
        if (sendsBody) {
            // Streamed from a body that cannot be rewound (see OneShotBody).
            networkRequest.setHeader(QNetworkRequest::ContentLengthHeader, request.HTTPBody().size());
            networkRequest.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
            auto *body = new OneShotBody(request.HTTPBody());
            reply = manager.sendCustomRequest(networkRequest, method, body);
            body->setParent(reply);
        } else {
            reply = manager.sendCustomRequest(networkRequest, method, static_cast<QIODevice *>(nullptr));
        }

        const qint64 limit = request.maximumAnswerLength();
        if (limit >= 0)
            reply->setReadBufferSize(std::max<qint64>(limit, 1));
        {
            ModalSession session;
            QEventLoop loop;
            // The whole answer must be in within the timeout once the body has
            // gone out; while the body goes out, the inactivity timeout alone holds.
            QTimer deadline;
            deadline.setSingleShot(true);
            deadline.setInterval(timeoutMilliseconds(request));
            QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
                exchange.pastDeadline = true;
                reply->abort();
            });
            if (!sendsBody || request.HTTPBody().isEmpty())
                deadline.start();
            else
                // The total Qt reports for a streamed body is not its size: count against the body.
                QObject::connect(reply, &QNetworkReply::uploadProgress, &loop,
                                 [&, size = request.HTTPBody().size()](qint64 sent, qint64) {
                                     if (sent >= size && !deadline.isActive())
                                         deadline.start();
                                 });
            QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
                readAnswer(*reply, exchange.answer, limit);
                if (limit >= 0 && exchange.answer.size() >= limit && !exchange.answerCut) {
                    // Enough to go by: the rest is not read.
                    exchange.answerCut = true;
                    reply->abort();
                }
            });
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            if (!reply->isFinished())
                loop.exec(QEventLoop::ExcludeUserInputEvents);
            QObject::disconnect(reply, nullptr, &loop, nullptr);
            // A loop that returned before the reply finished was ended by a request
            // to quit (or never ran, the application already ending).
            if (!reply->isFinished()) {
                reply->abort();
                delete reply;
                exchange.terminated = true;
                return exchange;
            }
        }
        reply->deleteLater();
        exchange.reply = reply;
        return exchange;
    }

    // Where a 307 or 308 answer to a request with a body points, when it may be
    // followed: an address no less safe than the last (no https to http).
    static std::optional<QUrl> methodKeepingRedirect(const QNetworkReply &reply)
    {
        const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray location = reply.rawHeader("Location");
        if ((status != 307 && status != 308) || location.isEmpty())
            return std::nullopt;
        const QUrl next = reply.url().resolved(QUrl::fromEncoded(location));
        const bool lessSafe = reply.url().scheme() == QLatin1String("https") && next.scheme() != QLatin1String("https");
        if (!next.isValid() || lessSafe
            || (next.scheme() != QLatin1String("http") && next.scheme() != QLatin1String("https")))
            return std::nullopt;
        return next;
    }

    static int timeoutMilliseconds(const UrlRequest &request)
    {
        const double seconds = request.timeoutInterval() > 0 ? request.timeoutInterval()
                                                             : UrlRequest::defaultTimeoutInterval;
        return static_cast<int>(std::lround(std::min(seconds * 1000.0, 2147483647.0)));
    }

    // Appends what has arrived, keeping at most `limit` bytes (all when negative)
    // and dropping the rest unread into memory.
    static void readAnswer(QNetworkReply &reply, QByteArray &answer, qint64 limit)
    {
        if (limit < 0) {
            answer.append(reply.readAll());
            return;
        }
        const qint64 room = limit - answer.size();
        if (room > 0)
            answer.append(reply.read(room));
        char discard[16384];
        while (reply.bytesAvailable() > 0 && reply.read(discard, sizeof discard) > 0) {
        }
    }
};

} // namespace

UrlConnection &UrlConnection::realInstance()
{
    // Never destroyed: it may still be asked for during static destruction.
    static auto *connection = new QtUrlConnection;
    return *connection;
}

template class SharedService<UrlConnection>;

} // namespace platform
