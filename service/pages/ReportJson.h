#pragma once

#include "pages/ListQuery.h"
#include "store/ReportStore.h"

#include <string>

// The API's answers, the same lists as the pages. Texts go out exactly as
// stored; bytes that are not UTF-8 (only a hostile path can bring them)
// become U+FFFD.
std::string reportListJson(const ListPage<ReportSummary> &reports, const ListQuery &query);
std::string signatureListJson(const ListPage<SignatureSummary> &signatures, const ListQuery &query);
std::string reportJson(const Report &report);
// {"error": problem}
std::string errorJson(const std::string &problem);
