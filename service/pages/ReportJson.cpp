#include "pages/ReportJson.h"

#include "pages/ReportPages.h"

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

std::string written(const json &value)
{
    return value.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

json optionalText(const std::optional<std::string> &text)
{
    return text ? json(*text) : json(nullptr);
}

json signatureJson(const std::optional<CrashSignature> &signature)
{
    if (!signature)
        return nullptr;
    return {{"id", signature->id}, {"text", signature->text}};
}

template <class Item>
json pagingJson(const ListQuery &query, const ListPage<Item> &list)
{
    return {{"page", query.page},
            {"pages", pageCount(list.totalItems)},
            {"per_page", reportsPerPage},
            {"total", list.totalItems},
            {"more_than_total", list.moreThanTotal}};
}

// The log when it is at most `wholeLogBytes`; a longer one is fetched from its own address.
std::optional<std::string> shownLog(const std::shared_ptr<const ReportBytes> &log)
{
    if (!log || log->size() > wholeLogBytes)
        return std::nullopt;
    std::optional<std::string> bytes = allBytes(*log);
    if (!bytes)
        throw StoreUnavailable("the log could not be read");
    return bytes;
}

} // namespace

std::string reportListJson(const ListPage<ReportSummary> &reports, const ListQuery &query)
{
    json items = json::array();
    for (const ReportSummary &summary : reports.items) {
        items.push_back({
            {"number", summary.number},
            {"received_at", summary.receivedAt},
            {"client_version", summary.clientVersion},
            {"language", summary.language},
            {"description_start", optionalText(summary.descriptionStart)},
            {"log_bytes", summary.logBytes ? json(*summary.logBytes) : json(nullptr)},
            {"body_bytes", summary.bodyBytes},
            {"signature", signatureJson(summary.signature)},
            {"url", "/api/reports/" + std::to_string(summary.number)},
        });
    }
    json answer = pagingJson(query, reports);
    answer["reports"] = std::move(items);
    return written(answer);
}

std::string signatureListJson(const ListPage<SignatureSummary> &signatures, const ListQuery &query)
{
    json items = json::array();
    for (const SignatureSummary &summary : signatures.items) {
        items.push_back({
            {"signature", signatureJson(summary.signature)},
            {"report_count", summary.reportCount},
            {"first_seen", summary.firstSeen},
            {"last_seen", summary.lastSeen},
            {"client_versions", summary.clientVersions},
            {"newest_report", summary.newestReport},
            {"reports_url",
             "/api/reports?signature=" + (summary.signature ? summary.signature->id : std::string("none"))},
        });
    }
    json answer = pagingJson(query, signatures);
    answer["signatures"] = std::move(items);
    return written(answer);
}

std::string reportJson(const Report &report)
{
    return written({
        {"number", report.number},
        {"received_at", report.receivedAt},
        {"client_version", report.clientVersion},
        {"language", report.language},
        {"bug_report_header", optionalText(report.bugReportHeader)},
        {"report_id", optionalText(report.reportId)},
        {"signature", signatureJson(report.signature)},
        {"description", optionalText(report.description)},
        {"log", optionalText(shownLog(report.log))},
        {"log_bytes", report.log ? json(report.log->size()) : json(nullptr)},
        {"log_url", report.log ? json("/reports/" + std::to_string(report.number) + "/log") : json(nullptr)},
        {"body_bytes", report.rawBody ? report.rawBody->size() : 0},
        {"raw_url", "/reports/" + std::to_string(report.number) + "/raw"},
    });
}

std::string errorJson(const std::string &problem)
{
    return written({{"error", problem}});
}
