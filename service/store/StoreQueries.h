#pragma once

#include "store/ReportStore.h"

#include <optional>
#include <string>
#include <vector>

// The SQL that both back ends share: the aggregates kept as reports arrive,
// the lists read from them, filters, orders and the columns of the lists.
// Every outside value goes in as a parameter, never into the text.
enum class SqlDialect { Sqlite, Postgres };

// Bytes parameters: SQLite binds them as they are; PostgreSQL gets them as
// hexadecimal text decoded in the SQL, so that any bytes (not UTF-8, NULs)
// travel in an ordinary text parameter.
std::string bytesParameter(SqlDialect dialect, const std::string &bytes);
// The placeholder of parameter `number` (from 1) holding bytes.
std::string bytesPlaceholder(SqlDialect dialect, size_t number);
std::string placeholder(SqlDialect dialect, size_t number);

// A statement and its parameters, numbered from 1 in this order.
struct SqlQuery {
    std::string sql;
    std::vector<std::string> parameters;
};

// The tables of aggregates, the same on both back ends. Signature ids are ''
// for the reports without a signature; days are "2026-01-31".
std::string aggregateSchema(SqlDialect dialect);
// Counts one stored report in every aggregate, inside the insert's transaction.
std::vector<SqlQuery> aggregateUpdates(SqlDialect dialect, const Report &report, std::int64_t number);
// Empties the aggregates and counts every report again.
std::vector<std::string> aggregateRebuild(SqlDialect dialect);

// Counts the reports of one signature ("" for those without) again in every
// aggregate: after some of them were deleted. Its one parameter is the id.
std::vector<SqlQuery> aggregateRecount(SqlDialect dialect, const std::string &signatureId);
// Up to `limit` numbers of the reports received before `before`, oldest first.
SqlQuery reportsBefore(SqlDialect dialect, const std::string &before, int limit);
// Up to `limit` numbers of the reports of a signature.
SqlQuery reportsOfSignature(SqlDialect dialect, const std::string &signatureId, int limit);

// The words of a search as FTS5 takes them: each one a quoted phrase, so that
// no word is read as an operator. NULs and other control characters separate
// words. "" when there is no word: then the search is no filter.
std::string fullTextQuery(const std::string &search);
// The words of a search for PostgreSQL's plainto_tsquery: valid UTF-8, no NUL.
std::string plainSearchText(const std::string &search);
// Whether `filter` searches: a search of spaces only does not.
bool searches(const ReportFilter &filter);

// The numbers of a search's matches, newest first, one more than
// `searchedMatchLimit` at most; nothing when the filter does not search.
// The lists take the first `searchedMatchLimit` of them as `matches`.
std::optional<SqlQuery> searchQuery(const ReportFilter &filter, SqlDialect dialect);

// A page of reports (`matches` for a search, else null): the count and the page's summaries,
// read with the columns number, received, version, language, the first 2400
// bytes of the description, log bytes, body bytes, signature, id.
struct ReportListQueries {
    SqlQuery count;
    SqlQuery items;
};
ReportListQueries reportListQueries(const ReportFilter &filter, ReportOrder order, int page, SqlDialect dialect,
                                    const std::vector<std::int64_t> *matches);

// Up to `limit` reports of `filter` past the number `beyond` (0: from the
// start), by number, with the columns of the report lists; for exports.
SqlQuery reportBatchQuery(const ReportFilter &filter, bool oldestFirst, std::int64_t beyond, int limit,
                          SqlDialect dialect, const std::vector<std::int64_t> *matches);

// A page of signatures: the count, the items (id, text, count, first seen,
// last seen, newest report, then the triage: first version, status, fixed
// in, note, changed by, changed at, regressed in, regressed at, 1 when new
// in the newest version, then the reports of the last 24 hours, 7 and 30
// days), and for the ids found the versions among the
// filtered reports (id, version), its parameters followed by the ids.
struct SignatureListQueries {
    SqlQuery count;
    SqlQuery items;
    SqlQuery versions;
    std::string versionsIdColumn; // which the ids are matched against
    // The time the rising counts count back from (risingQuery).
    std::string risingNow;
};
SignatureListQueries signatureListQueries(const ReportFilter &filter, SignatureOrder order, int page,
                                          SqlDialect dialect, const std::vector<std::int64_t> *matches);
// The same for the one signature `signatureId`, its rising counts counted back from `now`.
SignatureListQueries oneSignatureQueries(const std::string &signatureId, const std::string &now, SqlDialect dialect);
// Reports a day by version (day, version, count) of all; of one signature,
// reports a day in all versions (the version "").
SqlQuery dailyCountsQuery(const std::optional<std::string> &signatureId, const std::string &firstDay,
                          const std::string &lastDay, SqlDialect dialect);
// The rising counts of the signatures `ids` (id, "24h", "7d" or "30d", count;
// no row for none), counted back from `now`. The items of a list carry only
// the count their order sorts by.
SqlQuery risingQuery(const std::vector<std::string> &ids, const std::string &now, SqlDialect dialect);
// Reports a day of the signatures `ids` (id, day, count).
SqlQuery idsDailyCountsQuery(const std::vector<std::string> &ids, const std::string &firstDay,
                             const std::string &lastDay, SqlDialect dialect);
// Sets the count of `window` ("24h", "7d", "30d": a row of risingQuery).
void setRisingCount(SignatureSummary &summary, const std::string &window, std::int64_t count);
// The numbers just before and after `number` among the reports of a signature
// (one row: both, null when none).
SqlQuery neighboursQuery(std::int64_t number, const std::optional<CrashSignature> &signature, SqlDialect dialect);
// `versions` of `queries` with the placeholders for `ids` appended.
SqlQuery versionsQuery(const SignatureListQueries &queries, const std::vector<std::string> &ids, SqlDialect dialect);

// `text`, cut at a byte count, without the UTF-8 sequence that the cut broke.
std::string withoutBrokenEnd(std::string text);
// The same for a column that may be null.
std::optional<std::string> withoutBrokenEnd(std::optional<std::string> text);
// `text` with every byte sequence that is not UTF-8 (and every NUL) made a
// space: what a text index can take.
std::string validUtf8(const std::string &text);

// The reports' blobs are written and read in pieces of this size.
constexpr std::int64_t blobChunkBytes = 1024 * 1024;
