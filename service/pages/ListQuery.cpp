/*
 * Translates between the query string of a list and the filter, order and page it asks for.
 * parseListQuery checks the values and stops at the first bad one with a message for the caller;
 * reportOrder and signatureOrder later turn the accepted sort name into an order. queryString goes
 * the other way, for links to other pages, and must write the names and values that parseListQuery
 * reads. Nothing is kept between calls.
 */
#include "pages/ListQuery.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace {

// The form is checked before the numbers, so std::stoi sees only two digits and cannot throw. The
// day may be up to 31 whatever the month.
bool isDate(const std::string &text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9'))
            return false;
    }
    const int month = std::stoi(text.substr(5, 2));
    const int day = std::stoi(text.substr(8, 2));
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// A multimap keeps equal names in the order they were inserted, so the last one wins:
// "page=2&page=5" gives 5, if inserted in that order. The pointer lives as long as the parameters;
// null means the name is absent.
const std::string *lastValue(const QueryParameters &parameters, const std::string &name)
{
    const auto [first, last] = parameters.equal_range(name);
    return first == last ? nullptr : &std::prev(last)->second;
}

} // namespace

std::optional<ListQuery> parseListQuery(const QueryParameters &parameters, std::string *problem)
{
    ListQuery query;
    // An absent name and an empty value both become "", so an empty field of a search form asks
    // for nothing.
    const auto value = [&](const char *name) {
        const std::string *found = lastValue(parameters, name);
        return found ? *found : std::string();
    };
    query.filter.search = value("q");
    query.filter.clientVersion = value("version");
    query.filter.fromDate = value("from");
    query.filter.toDate = value("to");
    for (const std::string *date : {&query.filter.fromDate, &query.filter.toDate}) {
        if (!date->empty() && !isDate(*date)) {
            *problem = "a date is written as YYYY-MM-DD, for instance 2026-01-31";
            return std::nullopt;
        }
    }
    // Here absent and empty differ: without the name the filter stays unset, while "signature=" is
    // refused as no id. "none" is passed on as an empty id, which asks for the reports without a
    // signature.
    if (const std::string *signature = lastValue(parameters, "signature")) {
        const bool isId = signature->size() == 16
            && signature->find_first_not_of("0123456789abcdef") == std::string::npos;
        if (*signature != "none" && !isId) {
            *problem = "signature is a signature's id (16 hexadecimal digits) or \"none\"";
            return std::nullopt;
        }
        query.filter.signatureId = *signature == "none" ? std::string() : *signature;
    }
    query.sort = value("sort");
    // The names of both kinds of list together, since one parser serves them all. A new order has
    // to be added here as well as in reportOrder or signatureOrder, or it is refused before it
    // gets there.
    static const char *const sorts[] = {"",    "newest",    "oldest", "largest",    "24h",           "7d",
                                        "30d", "last-seen", "most",   "first-seen", "first-version", "regressed"};
    if (std::find(std::begin(sorts), std::end(sorts), query.sort) == std::end(sorts)) {
        *problem =
            "sort is one of newest, oldest, largest (reports) or 24h, 7d, 30d, last-seen, most, first-seen,"
            " first-version, regressed (signatures)";
        return std::nullopt;
    }
    const std::string triage = value("triage");
    if (triage == "new")
        query.filter.triage = TriageState::New;
    else if (triage == "regressed")
        query.filter.triage = TriageState::Regressed;
    else if (triage == "open")
        query.filter.triage = TriageState::Open;
    else if (!triage.empty()) {
        *problem = "triage is one of new, regressed, open";
        return std::nullopt;
    }
    const std::string status = value("status");
    if (!status.empty()) {
        // An unknown name comes back as nothing, which is told apart from no status asked by the
        // test for an empty value above.
        query.filter.status = statusNamed(status);
        if (!query.filter.status) {
            *problem = "status is one of new, acknowledged, fixed, ignored";
            return std::nullopt;
        }
    }
    const std::string page = value("page");
    if (!page.empty()) {
        const auto [end, error] = std::from_chars(page.data(), page.data() + page.size(), query.page);
        // from_chars reads no leading blank or "+", and reports a number too large for an int as
        // an error. It stops quietly at other text, so the end is compared too: "2x" is refused,
        // as is "0".
        if (error != std::errc() || end != page.data() + page.size() || query.page < 1) {
            *problem = "page is a number from 1";
            return std::nullopt;
        }
    }
    return query;
}

// A name that belongs to the signature lists, such as "7d", is no error here but gives the default
// order.
ReportOrder reportOrder(const std::string &sort)
{
    if (sort == "oldest")
        return ReportOrder::OldestFirst;
    if (sort == "largest")
        return ReportOrder::LargestLogFirst;
    return ReportOrder::NewestFirst;
}

SignatureOrder signatureOrder(const std::string &sort)
{
    static const std::pair<const char *, SignatureOrder> orders[] = {
        {"7d", SignatureOrder::Last7Days},
        {"30d", SignatureOrder::Last30Days},
        {"last-seen", SignatureOrder::LastSeen},
        {"most", SignatureOrder::MostReports},
        {"first-seen", SignatureOrder::FirstSeen},
        {"first-version", SignatureOrder::NewestFirstVersion},
        {"regressed", SignatureOrder::LastRegressed},
    };
    for (const auto &[name, order] : orders) {
        if (sort == name)
            return order;
    }
    // "24h", an empty sort and the names meant for report lists end here, so "24h" needs no entry
    // in the table.
    return SignatureOrder::Last24Hours;
}

std::string triageStateName(TriageState state)
{
    switch (state) {
    case TriageState::New:
        return "new";
    case TriageState::Regressed:
        return "regressed";
    case TriageState::Open:
        return "open";
    case TriageState::Any:
        // Any has no name; the empty text makes queryString leave the parameter out.
        break;
    }
    return "";
}

std::string percentEncoded(const std::string &text)
{
    std::string encoded;
    for (const char c : text) {
        // As unsigned char, so that bytes above 127 print as two digits and not as a negative int:
        // "é" in UTF-8 becomes "%C3%A9". The buffer holds "%", two digits and the ending zero.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~') {
            encoded += c;
        } else {
            char hex[4] = {};
            std::snprintf(hex, sizeof hex, "%%%02X", byte);
            encoded += hex;
        }
    }
    return encoded;
}

std::string queryString(const ListQuery &query, int page)
{
    std::string text;
    // Empty values are left out, and the first one written gets the "?": a search for "a b" on
    // page 2 gives "?q=a%20b&page=2".
    const auto add = [&](const char *name, const std::string &value) {
        if (!value.empty())
            text += (text.empty() ? "?" : "&") + std::string(name) + "=" + percentEncoded(value);
    };
    add("q", query.filter.search);
    add("version", query.filter.clientVersion);
    add("from", query.filter.fromDate);
    add("to", query.filter.toDate);
    add("triage", triageStateName(query.filter.triage));
    add("status", query.filter.status ? statusName(*query.filter.status) : std::string());
    add("sort", query.sort);
    // Page 1 is the default and is not written, so the first page has one address. The page comes
    // from the argument; query.page is not used.
    add("page", page > 1 ? std::to_string(page) : std::string());
    return text;
}

std::int64_t pageCount(std::int64_t totalItems)
{
    // Rounds up: with 50 a page, 101 items give (101 + 49) / 50 = 3 pages. No items would give 0,
    // hence the minimum of 1.
    return std::max<std::int64_t>(1, (totalItems + reportsPerPage - 1) / reportsPerPage);
}
