#pragma once

#include "store/ReportStore.h"

#include <optional>
#include <string>
#include <vector>

// The SQL that both back ends share: filters, orders and the columns of the
// lists. Every outside value goes in as a parameter, never into the text.
enum class SqlDialect { Sqlite, Postgres };

struct SqlCondition {
    std::string where;                   // "" or " WHERE …"
    std::vector<std::string> parameters; // numbered from 1, in this order
};

SqlCondition filterCondition(const ReportFilter &filter, SqlDialect dialect);
std::string placeholder(SqlDialect dialect, size_t number);
std::string reportOrderBy(ReportOrder order);
std::string signatureOrderBy(SignatureOrder order);

// An FTS5 query that asks for every word of `search`, each one as a quoted
// phrase so that no word is read as an operator.
std::string fullTextQuery(const std::string &search);

// Report summaries are read with these columns: number, received, version,
// language, the first 2400 bytes of the description, log bytes, body bytes,
// signature, id.
std::string summaryColumns(SqlDialect dialect);
// `text`, cut at a byte count, without the UTF-8 sequence that the cut broke.
std::string withoutBrokenEnd(std::string text);
// The same for a column that may be null.
std::optional<std::string> withoutBrokenEnd(std::optional<std::string> text);

// Signature summaries: id, text, count, first, last, versions as a JSON
// array text, newest report.
std::string signatureColumns(SqlDialect dialect);

// The versions column of `signatureColumns`, sorted.
std::vector<std::string> versionsFromJson(const std::string &json);
