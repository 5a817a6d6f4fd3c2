#include "platform/network/NetworkAccess.h"

#include "platform/foundation/Url.h"
#include "platform/network/UrlError.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace platform {

QNetworkAccessManager &sharedNetworkAccessManager()
{
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        static const bool proxiesConfigured = [] {
            QNetworkProxyFactory::setUseSystemConfiguration(true);
            return true;
        }();
        Q_UNUSED(proxiesConfigured);
        // Owned by the application, so that it goes before Qt's network
        // internals are torn down at exit.
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    }
    return *manager;
}

QNetworkRequest networkRequestForUrl(const Url &url)
{
    QNetworkRequest request(url.toQUrl());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    return request;
}

bool replyHoldsHttpAnswer(const QNetworkReply &reply)
{
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::NoError)
        return true;
    // A timeout or an abort can leave a status of 200 behind: the error decides.
    const bool httpStatusError =
        (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
        || (error >= QNetworkReply::ProtocolUnknownError && error <= QNetworkReply::ProtocolFailure)
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
    return httpStatusError && reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

UrlError urlErrorForReply(const QNetworkReply &reply)
{
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError:
        return UrlError(UrlError::CannotConnectToHost);
    case QNetworkReply::HostNotFoundError:
        return UrlError(UrlError::CannotFindHost);
    case QNetworkReply::RemoteHostClosedError:
    // The connection closed after the body, and the body cannot be sent twice.
    case QNetworkReply::ContentReSendError:
    // What a connection reset while the body goes out may read as.
    case QNetworkReply::UnknownNetworkError:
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

} // namespace platform
