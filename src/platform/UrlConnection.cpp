/*
 * Sends an HTTP request through Qt's asynchronous network access and blocks the caller until it
 * has finished. sendSynchronousRequest checks the URL, lets networkRequestFor carry over the
 * settings, and runs a local event loop until the reply is complete. The reply then becomes either
 * a body with its UrlResponse or a UrlError, never both.
 */
#include "UrlConnection.h"

#include "ModalSession.h"
#include "NetworkAccess.h"

#include <QEventLoop>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cmath>

namespace {

// Folds Qt's many codes into the few of UrlError. A code without a counterpart becomes Unknown and
// keeps Qt's own text as its detail.
UrlError errorForReply(const QNetworkReply &reply)
{
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError:
        return UrlError(UrlError::CannotConnectToHost);
    case QNetworkReply::HostNotFoundError:
        return UrlError(UrlError::CannotFindHost);
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return UrlError(UrlError::NetworkConnectionLost);
    case QNetworkReply::TimeoutError:
    // We never abort a synchronous request, so a cancelled one is the
    // transfer timeout firing.
    case QNetworkReply::OperationCanceledError:
        return UrlError(UrlError::TimedOut);
    case QNetworkReply::SslHandshakeFailedError:
        return UrlError(UrlError::SecureConnectionFailed);
    case QNetworkReply::ProtocolUnknownError:
        return UrlError(UrlError::UnsupportedURL);
    default:
        return UrlError(UrlError::Unknown, reply.errorString());
    }
}

QNetworkRequest networkRequestFor(const UrlRequest &request)
{
    // The URL must be present here; sendSynchronousRequest has already turned a request without
    // one away.
    QNetworkRequest networkRequest = networkRequestForUrl(*request.URL());
    // The first attribute bypasses a cached answer, the second keeps the new answer from being
    // stored.
    if (request.cachePolicy() == UrlRequest::ReloadIgnoringCacheData) {
        networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    }
    const double seconds = request.timeoutInterval() > 0 ? request.timeoutInterval() : UrlRequest::defaultTimeoutInterval;
    // Qt takes whole milliseconds as an int, so the value is capped before the conversion: 2.5
    // seconds give 2500, while 3000000 seconds would overflow and become 2147483647.
    networkRequest.setTransferTimeout(static_cast<int>(std::lround(std::min(seconds * 1000.0, 2147483647.0))));

    for (const auto &[field, value] : request.allHTTPHeaderFields())
        networkRequest.setRawHeader(field.toLatin1(), value.toUtf8());
    // Qt would add this type itself for a POST, with a warning on every request.
    const bool sendsBody = !request.HTTPBody().isEmpty() || request.HTTPMethod().compare(QStringLiteral("POST"), Qt::CaseInsensitive) == 0;
    // A type set by the caller went in with the loop above and must not be overwritten.
    if (sendsBody && !request.valueForHTTPHeaderField(QStringLiteral("Content-Type")))
        networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    return networkRequest;
}

UrlResponse responseForReply(const QNetworkReply &reply)
{
    UrlResponse response;
    // After a redirect this is the final address, not the one asked for.
    response.url = reply.url().toString(QUrl::FullyEncoded);
    response.statusCode = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.headerFields = reply.rawHeaderPairs();
    return response;
}

class QtUrlConnection final : public UrlConnection {
public:
    std::optional<QByteArray> sendSynchronousRequest(const UrlRequest &request, std::optional<UrlResponse> *response,
                                                     std::optional<UrlError> *error) override
    {
        // Clearing both outputs first keeps a caller that reuses its variables from seeing the
        // result of an earlier request.
        if (response)
            response->reset();
        if (error)
            error->reset();
        if (!request.URL()) {
            if (error)
                *error = UrlError(UrlError::BadURL);
            return std::nullopt;
        }

        const QByteArray method = request.HTTPMethod().isEmpty() ? QByteArrayLiteral("GET") : request.HTTPMethod().toLatin1();
        QNetworkAccessManager &manager = sharedNetworkAccessManager();
        // Without a body to send, a GET goes out without a Content-Length either.
        const bool sendsBody = !request.HTTPBody().isEmpty() || method.compare("POST", Qt::CaseInsensitive) == 0;
        // The cast picks the overload that takes a device; a bare nullptr would be ambiguous.
        QNetworkReply *reply = sendsBody ? manager.sendCustomRequest(networkRequestFor(request), method, request.HTTPBody())
                                         : manager.sendCustomRequest(networkRequestFor(request), method, static_cast<QIODevice *>(nullptr));
        {
            ModalSession session;
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            // A reply that is already finished will not emit the signal again, so entering the
            // loop then would block forever. User input is held back while waiting, so a click
            // cannot start something else in the middle of this call.
            if (!reply->isFinished())
                loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        // The deletion happens only when control is back in an event loop, so the reply can still
        // be read below.
        reply->deleteLater();

        if (!replyHoldsHttpAnswer(*reply)) {
            if (error)
                *error = errorForReply(*reply);
            return std::nullopt;
        }
        if (response)
            *response = responseForReply(*reply);
        return reply->readAll();
    }
};

} // namespace

UrlConnection &UrlConnection::realInstance()
{
    // Never destroyed: it may still be asked for during static destruction.
    static auto *connection = new QtUrlConnection;
    return *connection;
}
