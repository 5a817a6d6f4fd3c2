#pragma once

#include "pages/Charts.h"
#include "pages/ListQuery.h"
#include "store/ReportStore.h"

#include <string>

// The API's answers, the same lists as the pages. Texts go out exactly as
// stored; bytes that are not UTF-8 (only a hostile path can bring them)
// become U+FFFD.
std::string reportListJson(const ListPage<ReportSummary> &reports, const ListQuery &query);
std::string signatureListJson(const ListPage<SignatureSummary> &signatures, const ListQuery &query);
// A report; its "log" is null when it is longer than `wholeLogBytes`: then
// "log_url" streams it. Throws StoreUnavailable when the log cannot be read.
std::string reportJson(const Report &report);
constexpr std::int64_t wholeLogBytes = 2 * 1024 * 1024;
// One signature with its triage, its rising counts and its reports a day.
std::string signatureJson(const SignatureSummary &summary, const DailyChart &daily);
// All reports a day by version.
std::string dailyCountsJson(const DailyChart &daily);
// {"status": "fixed", "fixed_in": "2.5.0.160", "note": "…"}; nothing, with
// `problem` set, for anything else. The change is not checked yet.
std::optional<TriageChange> triageChangeFromJson(const std::string &body, std::string *problem);
// One item of the lists as one line of NDJSON, for exports.
std::string reportLine(const ReportSummary &summary);
std::string signatureLine(const SignatureSummary &summary);
// {"error": problem}
std::string errorJson(const std::string &problem);
