#pragma once

#include "platform/foundation/SharedService.h"
#include "platform/network/UrlError.h"
#include "platform/network/UrlRequest.h"
#include "platform/network/UrlResponse.h"

#include <QByteArray>

#include <optional>

namespace platform {

// Sends one request and waits for it on the calling (main) thread.
class UrlConnection : public SharedService<UrlConnection> {
public:
    virtual ~UrlConnection() = default;

    // Returns the body when a server answered, with any status (it may be
    // empty), and fills `response`. Returns nothing when no answer came — no
    // URL, refused connection, timeout, lost connection — and fills `error`.
    // Either out-parameter may be null. While waiting, the windows repaint but
    // receive no input, and timers hold their ticks (a ModalSession is up).
    // A body without a Content-Type goes out as application/x-www-form-urlencoded.
    // One call puts the request on the wire at most once (a connection that
    // closes unanswered is not retried), waits for the whole answer at most
    // the request's timeout once the body is out, and keeps at most the
    // request's maximumAnswerLength of the body. A request to quit ends the
    // wait at once with a Cancelled error, and no request starts once the
    // application is ending. A request with a body follows 307 and 308 itself,
    // at most five hops and never in a loop (else HTTPTooManyRedirects), and
    // hands back any other redirect's answer unfollowed; a request without a
    // body follows redirects as the network layer does. Header fields that
    // hold a line break or a NUL are not sent.
    virtual std::optional<QByteArray> sendSynchronousRequest(const UrlRequest &request,
                                                             std::optional<UrlResponse> *response,
                                                             std::optional<UrlError> *error) = 0;

    static UrlConnection &realInstance();
};

extern template class SharedService<UrlConnection>;

} // namespace platform
