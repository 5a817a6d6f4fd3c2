/*
 * Counts what the service does and writes the counts in the Prometheus text format. The count and
 * observe methods add to maps and counters under one mutex, and text() holds the same mutex while
 * it writes them out, so those numbers belong to one moment. Totals of the store and the open
 * connections are not counted here but passed in as gauges. routeOf reduces a request's path to
 * one of a fixed set of names, which keeps the number of time series small.
 */
#include "pages/Metrics.h"

#include <cstdio>
#include <vector>

namespace {

// Indexed by the value of RefusedUpload, as refused_ is, so names and enumerators must stay in the
// same order and number.
const char *const refusedNames[] = {"too_large", "bad_form", "busy", "unstorable", "store_failed"};

// Six significant digits: a bucket limit of 0.005 is written as "0.005", a sum of 1234.5678 as
// "1234.57".
std::string number(double value)
{
    char text[32] = {};
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// Starts at 1 to pass over the leading slash. A slash at the end gives an empty last part:
// "/reports/" becomes "reports" and "", and "/" a single empty part. An empty path gives no parts.
std::vector<std::string> segments(const std::string &path)
{
    std::vector<std::string> parts;
    size_t start = 1;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool isNumber(const std::string &text)
{
    // At most 18 digits, so that the number fits a signed 64-bit integer.
    return !text.empty() && text.size() <= 18 && text.find_first_not_of("0123456789") == std::string::npos;
}

bool isSignatureId(const std::string &text)
{
    return text.size() == 16 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

} // namespace

void ServiceMetrics::countRequest(const std::string &route, int status)
{
    std::lock_guard lock(mutex_);
    // A route and status seen for the first time start at 0, so a line shows up in the text only
    // once it has been counted.
    ++requests_[{route, status}];
}

void ServiceMetrics::countRefused(RefusedUpload reason)
{
    std::lock_guard lock(mutex_);
    ++refused_[static_cast<size_t>(reason)];
}

void ServiceMetrics::countWebhook(bool delivered)
{
    std::lock_guard lock(mutex_);
    // The condition picks the counter itself, not a copy of its value, so the increment lands in
    // the member.
    ++(delivered ? webhooksDelivered_ : webhooksFailed_);
}

void ServiceMetrics::observeStore(const std::string &operation, double seconds)
{
    std::lock_guard lock(mutex_);
    Histogram &histogram = store_[operation];
    // Buckets are cumulative, as Prometheus expects: a call counts in each bucket whose limit it
    // does not exceed. With limits 0.1, 0.5 and 1, a call of 0.3 seconds adds to the last two; one
    // of 3 seconds adds to none and shows only in the total.
    for (size_t i = 0; i < buckets.size(); ++i) {
        if (seconds <= buckets[i])
            ++histogram.counts[i];
    }
    ++histogram.count;
    histogram.sum += seconds;
}

std::string ServiceMetrics::text(const Gauges &gauges) const
{
    std::lock_guard lock(mutex_);
    std::string text;
    text +=
        "# HELP tolva_requests_total Requests answered, by route and status.\n"
        "# TYPE tolva_requests_total counter\n";
    // Label values are written as they are, so routes and operation names must hold no quote,
    // backslash or line break. The names routeOf returns keep to that.
    for (const auto &[key, count] : requests_)
        text += "tolva_requests_total{route=\"" + key.first + "\",status=\"" + std::to_string(key.second) + "\"} "
            + std::to_string(count) + "\n";
    text +=
        "# HELP tolva_uploads_stored_total Reports stored.\n# TYPE tolva_uploads_stored_total counter\n"
        "tolva_uploads_stored_total "
        + std::to_string(stored_.load()) + "\n";
    text +=
        "# HELP tolva_uploads_refused_total Uploads not stored, by reason.\n"
        "# TYPE tolva_uploads_refused_total counter\n";
    for (size_t i = 0; i < refused_.size(); ++i)
        text += std::string("tolva_uploads_refused_total{reason=\"") + refusedNames[i] + "\"} "
            + std::to_string(refused_[i]) + "\n";
    text +=
        "# HELP tolva_received_bytes_total Bytes of upload bodies received.\n"
        "# TYPE tolva_received_bytes_total counter\ntolva_received_bytes_total "
        + std::to_string(receivedBytes_.load()) + "\n";
    // A negative number means that the count is not known, and the gauge is left out rather than
    // shown as -1.
    if (gauges.openConnections >= 0)
        text +=
            "# HELP tolva_open_connections Connections open now.\n# TYPE tolva_open_connections gauge\n"
            "tolva_open_connections "
            + std::to_string(gauges.openConnections) + "\n";
    text += "# HELP tolva_store_seconds How long store calls take.\n# TYPE tolva_store_seconds histogram\n";
    for (const auto &[operation, histogram] : store_) {
        for (size_t i = 0; i < buckets.size(); ++i)
            text += "tolva_store_seconds_bucket{operation=\"" + operation + "\",le=\"" + number(buckets[i]) + "\"} "
                + std::to_string(histogram.counts[i]) + "\n";
        // The "+Inf" bucket is the total count, which takes in the calls slower than the last
        // limit.
        text += "tolva_store_seconds_bucket{operation=\"" + operation + "\",le=\"+Inf\"} "
            + std::to_string(histogram.count) + "\n";
        text += "tolva_store_seconds_sum{operation=\"" + operation + "\"} " + number(histogram.sum) + "\n";
        text += "tolva_store_seconds_count{operation=\"" + operation + "\"} " + std::to_string(histogram.count) + "\n";
    }
    text +=
        "# HELP tolva_webhooks_total Webhook deliveries, by outcome (a failure is one attempt).\n"
        "# TYPE tolva_webhooks_total counter\n"
        "tolva_webhooks_total{outcome=\"delivered\"} "
        + std::to_string(webhooksDelivered_) + "\ntolva_webhooks_total{outcome=\"failed\"} "
        + std::to_string(webhooksFailed_) + "\n";
    text += "# HELP tolva_reports Reports in the store.\n# TYPE tolva_reports gauge\ntolva_reports "
        + std::to_string(gauges.reports) + "\n";
    text += "# HELP tolva_signatures Signatures in the store.\n# TYPE tolva_signatures gauge\ntolva_signatures "
        + std::to_string(gauges.signatures) + "\n";
    return text;
}

// The result is one of the names written in this function, never text from the request, so made-up
// paths all count as "other".
std::string routeOf(const std::string &path)
{
    static const char *const commands[] = {"getlatestversion", "errorreport", "latestversion"};
    const std::vector<std::string> parts = segments(path);
    // Matched from the end, because the base path may have any length: in
    // "/base/ui/3/1.2/en/errorreport" the fifth part from the end is "ui" and the fourth is "3".
    // Version and language are dropped from the name.
    for (const char *command : commands) {
        // ".../ui/3/<version>/<language>/<command>" under any base path.
        if (parts.size() >= 5 && parts.back() == command && parts[parts.size() - 5] == "ui"
            && parts[parts.size() - 4] == "3")
            return std::string(".../") + command;
    }
    // Variable parts become placeholders: "/reports/42/log" turns into "/reports/:n/log".
    std::string route;
    for (const std::string &part : parts)
        route += "/" + (isNumber(part) ? std::string(":n") : isSignatureId(part) ? std::string(":id") : part);
    // A slash at the end makes no route of its own, so "/reports/" counts as "/reports"; the size
    // test keeps "/" itself.
    if (!route.empty() && route.back() == '/' && route.size() > 1)
        route.pop_back();
    // A new route has to be added here in its placeholder form, or its requests count as "other".
    static const char *const known[] = {
        "/",
        "/reports",
        "/reports/:n",
        "/reports/:n/raw",
        "/reports/:n/log",
        "/signatures/:id",
        "/signatures/none",
        "/signatures/:id/status",
        "/api/reports",
        "/api/reports/:n",
        "/api/signatures",
        "/api/signatures/:id",
        "/api/signatures/:id/status",
        "/api/daily",
        "/metrics",
        "/healthz",
        "/readyz",
        "/style.css",
    };
    for (const char *candidate : known) {
        if (route == candidate)
            return route;
    }
    return "other";
}
