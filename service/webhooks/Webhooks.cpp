#include "webhooks/Webhooks.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>
#include <regex>

std::string webhookBody(const WebhookEvent &event)
{
    const nlohmann::json body = {
        {"event", event.kind},
        {"signature", {{"id", event.signatureId}, {"text", event.signatureText}}},
        {"client_version", event.clientVersion},
        {"report", event.report},
        {"received_at", event.receivedAt},
        {"report_url", "/reports/" + std::to_string(event.report)},
        {"signature_url", "/signatures/" + event.signatureId},
    };
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool isWebhookUrl(const std::string &url, std::string *problem)
{
    static const std::regex local(
        R"(^http://(127\.\d{1,3}\.\d{1,3}\.\d{1,3}|\[::1\]|localhost)(:\d{1,5})?(/[^\s]*)?$)");
    if (std::regex_match(url, local))
        return true;
    *problem =
        "a webhook is an http:// address on this machine (127.0.0.1, [::1] or localhost), such as "
        "http://127.0.0.1:9000/hook; a relay there can pass it on";
    return false;
}

bool postJson(const std::string &url, const std::string &body, std::string *problem)
{
    CURL *curl = curl_easy_init();
    if (!curl) {
        *problem = "no HTTP client";
        return false;
    }
    curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // The answer's body is not wanted.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char *, size_t size, size_t count, void *) { return size * count; });
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK) {
        *problem = curl_easy_strerror(code);
        return false;
    }
    if (status < 200 || status > 299) {
        *problem = "it answered " + std::to_string(status);
        return false;
    }
    return true;
}

Webhooks::Webhooks(Settings settings) : settings_(std::move(settings))
{
    if (!settings_.urls.empty())
        thread_ = std::thread([this] { run(); });
}

Webhooks::~Webhooks()
{
    stop();
}

void Webhooks::notify(const WebhookEvent &event)
{
    if (settings_.urls.empty())
        return;
    const auto now = std::chrono::steady_clock::now();
    const std::string body = webhookBody(event);
    {
        std::lock_guard lock(mutex_);
        for (const std::string &url : settings_.urls)
            queue_.push_back({url, body, event.kind + " of signature " + event.signatureId, now,
                              now + settings_.giveUpAfter, settings_.firstRetry, 0});
    }
    changed_.notify_all();
}

void Webhooks::stop()
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        stopping_ = true;
        if (!queue_.empty())
            std::cerr << "tolva-service: " << queue_.size() << " webhook deliveries dropped as the service stops"
                      << std::endl;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void Webhooks::run()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (queue_.empty()) {
            changed_.wait(lock);
            continue;
        }
        // The delivery due first, whatever order the retries left.
        const auto next = std::min_element(queue_.begin(), queue_.end(),
                                           [](const Delivery &a, const Delivery &b) { return a.due < b.due; });
        if (next->due > std::chrono::steady_clock::now()) {
            changed_.wait_until(lock, next->due);
            continue;
        }
        Delivery delivery = *next;
        queue_.erase(next);
        lock.unlock();
        std::string problem;
        const bool delivered = postJson(delivery.url, delivery.body, &problem);
        if (settings_.attempted)
            settings_.attempted(delivered);
        ++delivery.attempts;
        lock.lock();
        if (delivered)
            continue;
        const auto now = std::chrono::steady_clock::now();
        if (now + delivery.pause > delivery.givesUp) {
            std::cerr << "tolva-service: webhook " << delivery.url << " (" << delivery.what << ") failed "
                      << delivery.attempts << " times, the last: " << problem << "; given up" << std::endl;
            continue;
        }
        std::cerr << "tolva-service: webhook " << delivery.url << " (" << delivery.what << ") failed: " << problem
                  << "; trying again in " << delivery.pause.count() << " ms" << std::endl;
        delivery.due = now + delivery.pause;
        delivery.pause = std::min<std::chrono::milliseconds>(delivery.pause * 2, std::chrono::hours(1));
        queue_.push_back(std::move(delivery));
    }
}
