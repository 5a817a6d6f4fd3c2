#include "store/StoreQueries.h"

#include <nlohmann/json.hpp>

#include <algorithm>

std::string summaryColumns(SqlDialect dialect)
{
    // Bytes, not characters: SQLite's characters end at a NUL, and
    // PostgreSQL keeps descriptions as bytes. 2400 bytes hold 600 characters.
    const std::string start = dialect == SqlDialect::Sqlite ? "substr(CAST(description AS BLOB), 1, 2400)"
                                                            : "substring(description from 1 for 2400)";
    return "number, received_at, client_version, language, " + start
        + ", log_bytes, body_bytes, signature, signature_id";
}

std::string placeholder(SqlDialect dialect, size_t number)
{
    return (dialect == SqlDialect::Sqlite ? "?" : "$") + std::to_string(number);
}

SqlCondition filterCondition(const ReportFilter &filter, SqlDialect dialect)
{
    SqlCondition condition;
    std::vector<std::string> terms;
    const auto add = [&](const std::string &sqlBeforeValue, const std::string &value,
                         const std::string &sqlAfterValue = "") {
        condition.parameters.push_back(value);
        terms.push_back(sqlBeforeValue + placeholder(dialect, condition.parameters.size()) + sqlAfterValue);
    };
    if (!filter.search.empty()) {
        if (dialect == SqlDialect::Sqlite)
            add("number IN (SELECT rowid FROM reports_search WHERE reports_search MATCH ", fullTextQuery(filter.search),
                ")");
        else
            add("search @@ plainto_tsquery('simple', ", filter.search, ")");
    }
    if (!filter.clientVersion.empty())
        add("client_version = ", filter.clientVersion);
    if (!filter.fromDate.empty())
        add("received_at >= ", filter.fromDate + "T00:00:00Z");
    if (!filter.toDate.empty())
        add("received_at <= ", filter.toDate + "T23:59:59Z");
    if (filter.signatureId) {
        if (filter.signatureId->empty())
            terms.push_back("signature_id IS NULL");
        else
            add("signature_id = ", *filter.signatureId);
    }
    for (size_t i = 0; i < terms.size(); ++i)
        condition.where += (i == 0 ? " WHERE " : " AND ") + terms[i];
    return condition;
}

std::string reportOrderBy(ReportOrder order)
{
    switch (order) {
    case ReportOrder::OldestFirst:
        return " ORDER BY number ASC";
    case ReportOrder::LargestLogFirst:
        return " ORDER BY coalesce(log_bytes, -1) DESC, number DESC";
    case ReportOrder::NewestFirst:
        break;
    }
    return " ORDER BY number DESC";
}

std::string signatureOrderBy(SignatureOrder order)
{
    switch (order) {
    case SignatureOrder::MostReports:
        return " ORDER BY count(*) DESC, max(number) DESC";
    case SignatureOrder::FirstSeen:
        return " ORDER BY min(number) DESC";
    case SignatureOrder::LastSeen:
        break;
    }
    return " ORDER BY max(number) DESC";
}

std::string fullTextQuery(const std::string &search)
{
    std::string query;
    size_t start = 0;
    while (start < search.size()) {
        const size_t end = std::min(search.find_first_of(" \t\r\n", start), search.size());
        if (end > start) {
            std::string phrase = "\"";
            for (const char c : search.substr(start, end - start))
                phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
            query += (query.empty() ? "" : " ") + phrase + "\"";
        }
        start = end + 1;
    }
    return query;
}

std::string signatureColumns(SqlDialect dialect)
{
    const std::string versions = dialect == SqlDialect::Sqlite ? "json_group_array(DISTINCT client_version)"
                                                               : "json_agg(DISTINCT client_version)::text";
    return "coalesce(signature_id, ''), min(signature), count(*), min(received_at), max(received_at), " + versions
        + ", max(number)";
}

std::vector<std::string> versionsFromJson(const std::string &json)
{
    std::vector<std::string> versions;
    const nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
    if (!parsed.is_array())
        return versions;
    for (const nlohmann::json &version : parsed) {
        if (version.is_string())
            versions.push_back(version.get<std::string>());
    }
    std::sort(versions.begin(), versions.end());
    return versions;
}

std::string withoutBrokenEnd(std::string text)
{
    // Walk back over continuation bytes to the last lead byte, and drop the
    // sequence it starts when it is shorter than the lead byte announces.
    size_t lead = text.size();
    int continuations = 0;
    while (lead > 0 && continuations < 4 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) {
        --lead;
        ++continuations;
    }
    if (lead == 0)
        return text;
    const auto byte = static_cast<unsigned char>(text[lead - 1]);
    const int expected = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
    if (byte >= 0xC0 && continuations < expected)
        text.resize(lead - 1);
    return text;
}

std::optional<std::string> withoutBrokenEnd(std::optional<std::string> text)
{
    if (!text)
        return std::nullopt;
    return withoutBrokenEnd(std::move(*text));
}
