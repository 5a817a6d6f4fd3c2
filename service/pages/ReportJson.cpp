/*
 * Turns reports, signatures and daily counts into the API's JSON texts, and reads a triage change
 * back from one. Small builders each make the json value for one part; the public functions put
 * these together and dump them last, whole answers indented through `written`, export lines
 * compactly. Missing texts, signatures and log sizes go out as null instead of being left out, so
 * an item's keys stay the same. Only the full report reads log bytes, which can fail with
 * StoreUnavailable.
 */
#include "pages/ReportJson.h"

#include "pages/ReportPages.h"

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// The replace handler matters: by default `dump` throws on bytes that are not UTF-8, and one bad
// text would lose the whole answer.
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

// `page` goes out as it was asked for, even past the last one; a client can compare it with
// `pages`.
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
    // Nothing stands both for no log and for one over the limit; `reportJson` tells them apart by
    // `log_bytes` and `log_url`. The limit is inclusive: 2,097,152 bytes still go out whole, one
    // more does not. The size is tested before `allBytes`, so a long log is not loaded here.
    if (!log || log->size() > wholeLogBytes)
        return std::nullopt;
    std::optional<std::string> bytes = allBytes(*log);
    if (!bytes)
        throw StoreUnavailable("the log could not be read");
    return bytes;
}

// Shared by the list and the export lines, so a field added here shows in both. An empty log gives
// `log_bytes` 0, a missing one null.
json reportSummaryJson(const ReportSummary &summary)
{
    return {
        {"number", summary.number},
        {"received_at", summary.receivedAt},
        {"client_version", summary.clientVersion},
        {"language", summary.language},
        {"description_start", optionalText(summary.descriptionStart)},
        {"log_bytes", summary.logBytes ? json(*summary.logBytes) : json(nullptr)},
        {"body_bytes", summary.bodyBytes},
        {"signature", signatureJson(summary.signature)},
        {"url", "/api/reports/" + std::to_string(summary.number)},
    };
}

// An empty text means "not set" here and becomes null, except for `note`, which stays a text even
// when empty.
json triageJson(const SignatureSummary &summary)
{
    const SignatureTriage &triage = summary.triage;
    const auto orNull = [](const std::string &text) { return text.empty() ? json(nullptr) : json(text); };
    return {
        {"first_version", orNull(triage.firstVersion)},
        {"new_in_latest_version", summary.newInLatestVersion},
        {"status", statusName(triage.status)},
        {"fixed_in", orNull(triage.fixedIn)},
        {"note", triage.note},
        {"changed_by", orNull(triage.changedBy)},
        {"changed_at", orNull(triage.changedAt)},
        {"regressed_in", orNull(triage.regressedIn)},
        {"regressed_at", orNull(triage.regressedAt)},
    };
}

json signatureSummaryJson(const SignatureSummary &summary)
{
    return {
        {"signature", signatureJson(summary.signature)},
        {"report_count", summary.reportCount},
        {"first_seen", summary.firstSeen},
        {"last_seen", summary.lastSeen},
        {"client_versions", summary.clientVersions},
        {"newest_report", summary.newestReport},
        {"last_24_hours", summary.last24Hours},
        {"last_7_days", summary.last7Days},
        {"last_30_days", summary.last30Days},
        {"triage", triageJson(summary)},
        {"url", "/api/signatures/" + (summary.signature ? summary.signature->id : std::string("none"))},
        {"reports_url", "/api/reports?signature=" + (summary.signature ? summary.signature->id : std::string("none"))},
    };
}

json chartJson(const DailyChart &chart)
{
    // Made an array at once, so that a chart without series gives [] and not null.
    json series = json::array();
    for (const DailySeries &one : chart.series)
        series.push_back({{"client_version", one.label}, {"counts", one.counts}});
    return {{"days", chart.days}, {"series", series}};
}

} // namespace

std::string reportListJson(const ListPage<ReportSummary> &reports, const ListQuery &query)
{
    json items = json::array();
    for (const ReportSummary &summary : reports.items)
        items.push_back(reportSummaryJson(summary));
    json answer = pagingJson(query, reports);
    answer["reports"] = std::move(items);
    return written(answer);
}

std::string signatureListJson(const ListPage<SignatureSummary> &signatures, const ListQuery &query)
{
    json items = json::array();
    for (const SignatureSummary &summary : signatures.items)
        items.push_back(signatureSummaryJson(summary));
    json answer = pagingJson(query, signatures);
    answer["signatures"] = std::move(items);
    return written(answer);
}

std::string signatureJson(const SignatureSummary &summary, const DailyChart &daily)
{
    json answer = signatureSummaryJson(summary);
    answer["daily"] = chartJson(daily);
    return written(answer);
}

std::string dailyCountsJson(const DailyChart &daily)
{
    return written(chartJson(daily));
}

std::optional<TriageChange> triageChangeFromJson(const std::string &body, std::string *problem)
{
    // With exceptions turned off, a malformed body parses to a discarded value, which is not an
    // object and so meets the same refusal. `contains` has to come before `[]`, which on a const
    // json must not be given a missing key.
    const json sent = json::parse(body, nullptr, false);
    if (!sent.is_object() || !sent.contains("status") || !sent["status"].is_string()) {
        *problem =
            "the body is a JSON object with \"status\" (new, acknowledged, fixed, ignored), and"
            " \"fixed_in\" and \"note\" as texts";
        return std::nullopt;
    }
    TriageChange change;
    const std::optional<TriageStatus> status = statusNamed(sent["status"].get<std::string>());
    if (!status) {
        *problem = "status is one of new, acknowledged, fixed, ignored";
        return std::nullopt;
    }
    change.status = *status;
    // Both texts may be absent or null, which leaves the member as `TriageChange` starts it.
    // Another type is refused, not converted: {"fixed_in": 2.5} fails. Other keys in the body are
    // ignored.
    for (const auto &[name, into] : {std::pair{"fixed_in", &change.fixedIn}, std::pair{"note", &change.note}}) {
        if (!sent.contains(name) || sent[name].is_null())
            continue;
        if (!sent[name].is_string()) {
            *problem = std::string(name) + " is a text";
            return std::nullopt;
        }
        *into = sent[name].get<std::string>();
    }
    return change;
}

// Clients get the keys in alphabetical order, since nlohmann's json keeps an object in a sorted
// map; the order written here does not reach them.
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

// Indent -1 keeps the dump on one line, and a line break inside a text is escaped, so the only
// real newline is the one added at the end.
std::string reportLine(const ReportSummary &summary)
{
    return reportSummaryJson(summary).dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string signatureLine(const SignatureSummary &summary)
{
    return signatureSummaryJson(summary).dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string errorJson(const std::string &problem)
{
    return written({{"error", problem}});
}
