#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// What a webhook tells: a signature seen for the first time, or one that
// came back after it was fixed.
struct WebhookEvent {
    std::string kind; // "new_signature" or "regression"
    std::string signatureId;
    std::string signatureText;
    std::string clientVersion;
    std::int64_t report = 0;
    std::string receivedAt;
};

// The JSON body of a webhook's POST.
std::string webhookBody(const WebhookEvent &event);

// Sends each event to every address from a thread of its own, each when it
// is due (at once, at first); a failed POST (no connection, no 2xx answer within 10 s) is
// tried again after `firstRetry`, then twice as long each time (at most an
// hour), until `giveUpAfter` has passed since the event.
class Webhooks {
public:
    struct Settings {
        std::vector<std::string> urls;
        std::chrono::milliseconds firstRetry{1000};
        std::chrono::milliseconds giveUpAfter{24 * 60 * 60 * 1000};
        // Each attempt's outcome, for the metrics.
        std::function<void(bool delivered)> attempted;
    };

    explicit Webhooks(Settings settings);
    ~Webhooks();
    Webhooks(const Webhooks &) = delete;
    Webhooks &operator=(const Webhooks &) = delete;

    // Queues `event` for every address; returns at once.
    void notify(const WebhookEvent &event);
    // Ends the thread; events not delivered yet are dropped, said in the log.
    void stop();

private:
    struct Delivery {
        std::string url;
        std::string body;
        std::string what; // for the log
        std::chrono::steady_clock::time_point due;
        std::chrono::steady_clock::time_point givesUp;
        std::chrono::milliseconds pause;
        int attempts = 0;
    };
    void run();

    const Settings settings_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Delivery> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

// Whether `url` is one the service may post to: http:// to this machine
// (127.0.0.0/8, [::1] or localhost) with an optional port and path; the
// service sends nothing beyond it. `problem` says why not.
bool isWebhookUrl(const std::string &url, std::string *problem);

// Posts `body` as JSON to `url`; true for a 2xx answer. `problem` says why not.
bool postJson(const std::string &url, const std::string &body, std::string *problem);
