#pragma once

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace platform {

class Url;
class UrlError;

// The one QNetworkAccessManager of the process, made on first use on the main
// thread and owned by the application object. It uses the system's proxy
// settings; HTTPS uses the system's certificate store (Qt's default).
QNetworkAccessManager &sharedNetworkAccessManager();

// A QNetworkRequest for our URL text. Qt may follow redirects that are no less
// safe than the original request.
QNetworkRequest networkRequestForUrl(const Url &url);

// True when the server answered with a status line, whatever the status: the
// reply's body then is the answer. Qt reports HTTP error statuses (404, 500...)
// as reply errors; those still count as answers. Everything else — refused
// connection, unknown host, lost connection, timeout, TLS failure, abort — is
// a transport failure.
bool replyHoldsHttpAnswer(const QNetworkReply &reply);

// Why a reply that holds no answer failed, in our error codes.
UrlError urlErrorForReply(const QNetworkReply &reply);

} // namespace platform
