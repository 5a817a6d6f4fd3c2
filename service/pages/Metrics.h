#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

// Why an upload was not stored.
enum class RefusedUpload { TooLarge, BadForm, Busy, Unstorable, StoreFailed };

// The service's counters, for /metrics in the Prometheus text format. Safe
// to count from any thread.
class ServiceMetrics {
public:
    // One answered request; `route` is a route's pattern (see routeOf).
    void countRequest(const std::string &route, int status);
    void countStored() { ++stored_; }
    void countRefused(RefusedUpload reason);
    void countReceivedBytes(std::int64_t bytes) { receivedBytes_ += bytes; }
    void countWebhook(bool delivered);
    // How long a store call took, `operation` "add" or "read".
    void observeStore(const std::string &operation, double seconds);

    // What the text shows beside the counters, read when it is asked for.
    struct Gauges {
        std::int64_t openConnections = -1; // -1: not known
        std::int64_t reports = 0;
        std::int64_t signatures = 0;
    };
    std::string text(const Gauges &gauges) const;

    // Upper bounds of the store latency histogram's buckets, in seconds.
    static constexpr std::array<double, 10> buckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1.0};

private:
    struct Histogram {
        std::array<std::int64_t, buckets.size()> counts{};
        std::int64_t count = 0;
        double sum = 0;
    };
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, int>, std::int64_t> requests_;
    std::map<std::string, Histogram> store_;
    std::array<std::int64_t, 5> refused_{};
    std::int64_t webhooksDelivered_ = 0;
    std::int64_t webhooksFailed_ = 0;
    std::atomic<std::int64_t> stored_{0};
    std::atomic<std::int64_t> receivedBytes_{0};
};

// The route a path belongs to, as a metric label: "/reports/:n",
// "/api/signatures/:id", ".../errorreport"; "other" for paths no route
// answers, so that labels stay few whatever clients ask for.
std::string routeOf(const std::string &path);
