#pragma once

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
// {"error": problem}
std::string errorJson(const std::string &problem);
