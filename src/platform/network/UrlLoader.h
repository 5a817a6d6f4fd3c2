#pragma once

#include "platform/foundation/SharedService.h"
#include "platform/foundation/Url.h"
#include "platform/network/UrlError.h"

#include <QByteArray>

#include <optional>

namespace platform {

// The answers of a background load, delivered on the main thread through the
// event loop. A load that fails (no server, refused connection, lost
// connection) reaches neither of the first two.
class UrlLoaderClient {
public:
    // A server answered, with any status; its body is then the URL's resource data.
    virtual void URLResourceDidFinishLoading(const Url &url) = 0;
    // The load was cancelled before an answer came.
    virtual void URLResourceDidCancelLoading(const Url &url) = 0;
    // The load ended without an answer (refused, unknown host, TLS refused, a
    // connection closed unanswered); a load that stalls never comes here. A
    // client that has nothing to tell about it leaves this alone.
    virtual void URLResourceDidFailLoading(const Url &url, const UrlError &error)
    {
        Q_UNUSED(url);
        Q_UNUSED(error);
    }

protected:
    ~UrlLoaderClient() = default;
};

// Loads a URL's resource in the background and keeps what each load delivered.
class UrlLoader : public SharedService<UrlLoader> {
public:
    virtual ~UrlLoader() = default;

    // Starts the load and returns at once. Only the first 64 KiB of an answer
    // are read and kept. Without `usingCache` the load goes
    // to the network whatever is kept. Answers wait while a modal alert or a
    // synchronous request is up, and arrive after it ends.
    virtual void loadResourceDataNotifyingClient(const Url &url, UrlLoaderClient &client, bool usingCache) = 0;

    // With `usingCache`, the data that the last finished load of `url`
    // delivered. Otherwise, or when nothing is kept, the resource is loaded
    // synchronously. Nothing when no server answered.
    virtual std::optional<QByteArray> resourceDataUsingCache(const Url &url, bool usingCache) = 0;

    // The HTTP status of the answer whose body resourceDataUsingCache(url,
    // true) gives; nothing when no answer is kept.
    virtual std::optional<int> resourceStatusCode(const Url &url) = 0;

    // Cancels every running load of `url`; each client hears URLResourceDidCancelLoading.
    virtual void cancelLoading(const Url &url) = 0;
    // Drops the client's loads and any answer not yet delivered to it, silently;
    // a client that goes away before its answer came calls this.
    virtual void forgetClient(UrlLoaderClient &client) = 0;

    static UrlLoader &realInstance();
};

extern template class SharedService<UrlLoader>;

} // namespace platform
