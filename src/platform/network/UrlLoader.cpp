/*
 * Loads resources in the background through Qt and reports each outcome to its client later, from
 * the event loop. A load sits in a table under a number while its bytes arrive; when its reply
 * finishes, it leaves the table and becomes a notice in a queue, which is emptied only while no
 * modal session is up. The blocking path goes through UrlConnection instead and calls no client.
 * Both paths record body and status under the URL's absolute string, where later lookups find
 * them.
 */
#include "platform/network/UrlLoader.h"

#include "platform/gui/ModalSession.h"
#include "platform/network/NetworkAccess.h"
#include "platform/network/UrlConnection.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>

#include <deque>
#include <map>

namespace platform {

namespace {

// Only the first bytes of a resource matter to its readers (a version, a short
// answer); more is not kept, so that a huge answer costs no memory.
constexpr qint64 kMaximumResourceLength = 64 * 1024;

// How the Qt outcomes map onto the client's two answers:
// - finished: the server answered (any status; Qt's HTTP status errors
//   included), and its body is kept as the URL's data;
// - cancelled: cancelLoading() aborted the load;
// - failed: every other error (refused, unknown host, closed without an
//   answer, TLS failure), told with its reason.
class QtUrlLoader final : public UrlLoader {
public:
    void loadResourceDataNotifyingClient(const Url &url, UrlLoaderClient &client, bool usingCache) override
    {
        QNetworkRequest request = networkRequestForUrl(url);
        // This choice concerns Qt's own cache; the bodies kept in deliveredData_ are not consulted
        // here.
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                             usingCache ? QNetworkRequest::PreferCache : QNetworkRequest::AlwaysNetwork);

        // The signal handlers capture this number, not the entry, so a signal arriving after the
        // entry is gone finds nothing and does no harm. It also lets several loads of one URL run
        // side by side.
        const quint64 id = nextLoadId_++;
        QNetworkReply *reply = sharedNetworkAccessManager().get(request);
        reply->setReadBufferSize(kMaximumResourceLength);
        loads_.emplace(id, Load{url, &client, reply, false, {}, false});
        QObject::connect(reply, &QNetworkReply::readyRead, &context_, [this, id] { readSome(id); });
        QObject::connect(reply, &QNetworkReply::finished, &context_, [this, id] { loadEnded(id); });
    }

    std::optional<QByteArray> resourceDataUsingCache(const Url &url, bool usingCache) override
    {
        // With nothing kept, the call falls through to a blocking request, even when the cache is
        // allowed.
        if (usingCache) {
            const auto kept = deliveredData_.constFind(url.absoluteString());
            if (kept != deliveredData_.constEnd())
                return *kept;
        }
        UrlRequest request(url, usingCache ? UrlRequest::UseProtocolCachePolicy : UrlRequest::ReloadIgnoringCacheData);
        request.setMaximumAnswerLength(kMaximumResourceLength);
        std::optional<UrlResponse> response;
        std::optional<QByteArray> data = UrlConnection::shared().sendSynchronousRequest(request, &response, nullptr);
        // A request without an answer leaves the body and status of an earlier one in place.
        if (data) {
            deliveredData_.insert(url.absoluteString(), *data);
            statusCodes_.insert(url.absoluteString(), response ? response->statusCode : 0);
        }
        return data;
    }

    std::optional<int> resourceStatusCode(const Url &url) override
    {
        const auto kept = statusCodes_.constFind(url.absoluteString());
        if (kept == statusCodes_.constEnd())
            return std::nullopt;
        return *kept;
    }

    void cancelLoading(const Url &url) override
    {
        // The replies are gathered first because abort() emits finished() at once, and loadEnded()
        // then erases from loads_, which would invalidate the iterator of this loop.
        std::vector<QPointer<QNetworkReply>> replies;
        for (auto &[id, load] : loads_) {
            if (load.url == url) {
                // Set before the abort, so that loadEnded() reports a cancellation and not a
                // failure.
                load.cancelled = true;
                replies.push_back(load.reply);
            }
        }
        // abort() ends the load at once; the answer still goes through the event loop.
        for (const QPointer<QNetworkReply> &reply : replies)
            if (reply)
                reply->abort();
    }

    void forgetClient(UrlLoaderClient &client) override
    {
        // Here the entries go before the aborts, so loadEnded() finds no entry and queues no
        // notice. It therefore doesn't dispose of the reply either, which is why that happens
        // below.
        std::vector<QPointer<QNetworkReply>> replies;
        for (auto it = loads_.begin(); it != loads_.end();) {
            if (it->second.client == &client) {
                replies.push_back(it->second.reply);
                it = loads_.erase(it);
            } else {
                ++it;
            }
        }
        for (const QPointer<QNetworkReply> &reply : replies) {
            if (reply) {
                reply->abort();
                reply->deleteLater();
            }
        }
        // Loads that already ended are only present as notices, whose client pointer would dangle
        // once the client is gone.
        std::erase_if(notices_, [&](const Notice &notice) { return notice.client == &client; });
    }

private:
    struct Load {
        Url url;
        UrlLoaderClient *client;
        QPointer<QNetworkReply> reply;
        bool cancelled;
        QByteArray data;
        bool full; // the rest of the answer was left unread
    };

    void readSome(quint64 id)
    {
        const auto it = loads_.find(id);
        if (it == loads_.end() || !it->second.reply)
            return;
        Load &load = it->second;
        QNetworkReply &reply = *load.reply;
        // With 60000 bytes kept, 65536 - 60000 leaves room for 5536 more.
        const qint64 room = kMaximumResourceLength - load.data.size();
        if (room > 0)
            load.data.append(reply.read(room));
        if (load.data.size() >= kMaximumResourceLength && !load.full && !load.cancelled) {
            // Must precede abort(), which runs loadEnded() before it returns; that erases the
            // entry, so `load` must not be touched afterwards.
            load.full = true;
            reply.abort(); // finishes the load with what is kept
        }
    }
    struct Notice {
        enum Kind { Finished, Cancelled, Failed };
        Url url;
        UrlLoaderClient *client;
        Kind kind;
        UrlError error = UrlError();
    };

    void loadEnded(quint64 id)
    {
        const auto it = loads_.find(id);
        if (it == loads_.end())
            return;
        // Copied, because erasing the entry destroys the original.
        Load load = it->second;
        loads_.erase(it);
        if (!load.reply)
            return;
        // Deferred, since this runs inside a signal of the reply and the reply is still read
        // below.
        load.reply->deleteLater();

        // A full load was aborted by readSome(), so its reply ends with an error although a server
        // answered; a valid HTTP status is the evidence used for it instead.
        if (load.cancelled) {
            notices_.push_back({load.url, load.client, Notice::Cancelled});
        } else if (load.full ? load.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()
                             : replyHoldsHttpAnswer(*load.reply)) {
            // Picks up bytes that readSome() has not taken yet, within the same limit.
            if (!load.full)
                load.data.append(load.reply->read(kMaximumResourceLength - load.data.size()));
            // Stored before the notice is queued, so the client can fetch the body from within its
            // callback.
            deliveredData_.insert(load.url.absoluteString(), load.data);
            statusCodes_.insert(load.url.absoluteString(),
                                load.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
            notices_.push_back({load.url, load.client, Notice::Finished});
        } else {
            notices_.push_back({load.url, load.client, Notice::Failed, urlErrorForReply(*load.reply)});
        }
        scheduleDelivery();
    }

    void scheduleDelivery()
    {
        // Queued because loadEnded() may be running inside cancelLoading(); the client is not
        // called back before that returns.
        QMetaObject::invokeMethod(
            &context_, [this] { deliverNotices(); }, Qt::QueuedConnection);
    }

    void deliverNotices()
    {
        if (ModalSession::isActive()) {
            // Zero means no handler is registered, so repeated attempts during one modal session
            // add just one.
            if (modalEndHandler_ == 0) {
                modalEndHandler_ = ModalSession::addEndHandler([this] {
                    ModalSession::removeEndHandler(modalEndHandler_);
                    modalEndHandler_ = 0;
                    scheduleDelivery();
                });
            }
            return;
        }
        // One at a time: a client's answer may start or forget other loads.
        while (!notices_.empty() && !ModalSession::isActive()) {
            // Copied and removed before the call, as the callback may change the queue, for
            // instance through forgetClient().
            const Notice notice = notices_.front();
            notices_.pop_front();
            switch (notice.kind) {
            case Notice::Finished:
                notice.client->URLResourceDidFinishLoading(notice.url);
                break;
            case Notice::Cancelled:
                notice.client->URLResourceDidCancelLoading(notice.url);
                break;
            case Notice::Failed:
                notice.client->URLResourceDidFailLoading(notice.url, notice.error);
                break;
            }
        }
        // Notices remain only if a callback started a modal session; the next attempt then
        // registers the end handler.
        if (!notices_.empty())
            scheduleDelivery();
    }

    // Receiver for the connections and queued calls, which Qt drops if this object is destroyed.
    QObject context_;
    std::map<quint64, Load> loads_;
    std::deque<Notice> notices_;
    QHash<QString, QByteArray> deliveredData_;
    QHash<QString, int> statusCodes_;
    quint64 nextLoadId_ = 1;
    int modalEndHandler_ = 0;
};

} // namespace

UrlLoader &UrlLoader::realInstance()
{
    // Never destroyed: answers may still be queued when static objects go.
    static auto *loader = new QtUrlLoader;
    return *loader;
}

template class SharedService<UrlLoader>;

} // namespace platform
