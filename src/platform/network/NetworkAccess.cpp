#include "platform/network/NetworkAccess.h"

#include "platform/foundation/Url.h"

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

} // namespace platform
