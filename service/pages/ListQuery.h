#pragma once

#include "store/ReportStore.h"

#include <map>
#include <optional>
#include <string>

// What a list page or API call asks for in its query string: "q" (search
// words), "version", "from" and "to" (dates as 2026-01-31), "sort" and
// "page". The same names work on every list; the API's report list also
// takes "signature" (an id, or "none"), the signature lists "triage" (new,
// regressed, open) and "status" (new, acknowledged, fixed, ignored).
struct ListQuery {
    ReportFilter filter;
    std::string sort; // as given; "" for the list's default order
    int page = 1;
};

using QueryParameters = std::multimap<std::string, std::string>;

// Nothing, with `problem` set, for a date that is not YYYY-MM-DD, a page
// that is not a positive number, or a sort order that no list knows.
std::optional<ListQuery> parseListQuery(const QueryParameters &parameters, std::string *problem);

ReportOrder reportOrder(const std::string &sort); // "newest" (default), "oldest", "largest"
// "24h" (default), "7d", "30d", "last-seen", "most", "first-seen", "first-version", "regressed".
SignatureOrder signatureOrder(const std::string &sort);
// "new", "regressed", "open"; "" for TriageState::Any.
std::string triageStateName(TriageState state);

// The query string ("?q=…&page=2", or "" when nothing is asked) that asks
// for `query` with the page `page`; the signature is not part of it.
std::string queryString(const ListQuery &query, int page);

// `text` percent-encoded for a query string or a path segment.
std::string percentEncoded(const std::string &text);

// How many pages `totalItems` fill, at least one.
std::int64_t pageCount(std::int64_t totalItems);
