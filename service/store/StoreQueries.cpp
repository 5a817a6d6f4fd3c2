/*
 * Builds the SQL text and the bound values with which a report store keeps and reads its reports,
 * for SQLite and PostgreSQL; it runs nothing itself. Aggregate tables hold counts per signature,
 * version, day and hour. One group of functions creates, updates and rebuilds them, and the list
 * queries read them instead of counting reports. A text search takes two steps: the caller runs
 * searchQuery first and passes the numbers it found as `matches`, which then replace the
 * aggregates as the source. Conditions append their values to a shared parameter vector, and a
 * placeholder's number is the vector's size after its value is added, so a value must be pushed
 * before its placeholder is written. The last functions repair text that is cut or not valid
 * UTF-8.
 */
#include "store/StoreQueries.h"

#include "reports/UtcTime.h"
#include "store/TriageQueries.h"

#include <algorithm>

namespace {

// Replaces each occurrence from left to right. `from` must not be empty: an empty string is found
// at every position, and the loop would not end.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    // The search goes on behind the inserted text, so `to` may contain `from`: turning "$1" into
    // "$1::text" ends after one pass.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// `sql` with {bytes}, {integer}, {least} and {greatest} in the dialect's words.
std::string inDialect(std::string sql, SqlDialect dialect)
{
    // With two arguments, SQLite's min and max compare values within a row, as least and greatest
    // do in PostgreSQL. Statements that use none of the markers pass through unchanged.
    const bool sqlite = dialect == SqlDialect::Sqlite;
    sql = replaced(std::move(sql), "{bytes}", sqlite ? "TEXT" : "BYTEA");
    sql = replaced(std::move(sql), "{integer}", sqlite ? "INTEGER" : "BIGINT");
    sql = replaced(std::move(sql), "{least}", sqlite ? "min" : "least");
    return replaced(std::move(sql), "{greatest}", sqlite ? "max" : "greatest");
}

// The columns every aggregate keeps, after its key.
constexpr const char *aggregateColumns =
    "report_count {integer} NOT NULL, first_seen TEXT NOT NULL,"
    " last_seen TEXT NOT NULL, first_report {integer} NOT NULL,"
    " newest_report {integer} NOT NULL";

// Keys of the aggregates beside `signatures`, and their tables.
struct AggregateTable {
    // Also the start of the name of the table's lookup index.
    const char *name;
    // This and the key fields after it start with ", ", so they can follow signature_id directly;
    // aggregateRecount relies on that prefix being exactly two characters.
    const char *keyColumns;     // beside signature_id
    const char *keyDefinitions; // their SQL types
    // Holds markers such as {day}, which aggregateUpdates turns into placeholders.
    const char *keyValues;      // their values from the upsert's parameters
    // Must give the same key as `keyValues` does for the same report. Otherwise a rebuild would
    // file reports under other rows than the upserts do.
    const char *keyFromReports; // from a row of reports
    // The primary key starts with signature_id, so it is of little help to a condition on a day or
    // a version alone.
    const char *lookupIndex;    // for the lists' filters
};

// Days and hours are prefixes of the report's time: 2024-05-06T07:08:09Z gives the day 2024-05-06
// (10 characters) and the hour 2024-05-06T07 (13 characters). As text they sort in time order,
// which the range conditions need.
const AggregateTable aggregateTables[] = {
    {"signature_versions", ", client_version", ", client_version {bytes} NOT NULL", ", {version}", ", client_version",
     "client_version, newest_report"},
    {"signature_days", ", day", ", day TEXT NOT NULL", ", {day}", ", substr(received_at, 1, 10)", "day"},
    {"signature_hours", ", hour", ", hour TEXT NOT NULL", ", {hour}", ", substr(received_at, 1, 13)", "hour"},
    {"signature_version_days", ", client_version, day", ", client_version {bytes} NOT NULL, day TEXT NOT NULL",
     ", {version}, {day}", ", client_version, substr(received_at, 1, 10)", "client_version, day"},
};

// Folds one more report into an existing row; `excluded` is the row that the INSERT proposed.
// Taking the least and the greatest instead of overwriting keeps the row right when reports arrive
// out of order: number 5 added to a row spanning 7 to 9 makes it 5 to 9. The old columns carry the
// table's name because a bare name would be ambiguous in PostgreSQL. The signature's text is not
// touched, so the first one stored stays.
constexpr const char *upsertTail =
    " ON CONFLICT ({key}) DO UPDATE SET"
    " report_count = {table}.report_count + 1,"
    " first_seen = {least}({table}.first_seen, excluded.first_seen),"
    " last_seen = {greatest}({table}.last_seen, excluded.last_seen),"
    " first_report = {least}({table}.first_report, excluded.first_report),"
    " newest_report = {greatest}({table}.newest_report, excluded.newest_report)";

// The order must match the column lists of the inserts: report_count, first_seen, last_seen,
// first_report, newest_report.
constexpr const char *countsFromReports = "count(*), min(received_at), max(received_at), min(number), max(number)";

// A term of a condition, its values appended to `parameters`.
struct Terms {
    // Decides how placeholders are written and how bytes are passed.
    SqlDialect dialect;
    // The caller's vector, not owned. It may already hold values of earlier parts of the same
    // statement, and numbering goes on from there.
    std::vector<std::string> *parameters;
    // Finished conditions without a leading AND. Those that need no value are pushed here
    // directly.
    std::vector<std::string> list;

    // Pushes the value first, so that the size is its number counted from 1: with two values
    // present, the new one becomes ?3 or $3.
    void add(const std::string &before, const std::string &value, const std::string &after = "")
    {
        parameters->push_back(value);
        list.push_back(before + placeholder(dialect, parameters->size()) + after);
    }
    // Like add, for columns that hold raw bytes; value and placeholder have to be converted
    // together.
    void addBytes(const std::string &before, const std::string &value)
    {
        parameters->push_back(bytesParameter(dialect, value));
        list.push_back(before + bytesPlaceholder(dialect, parameters->size()));
    }
    // Starts with a space and is empty without terms, so callers can append it to any FROM clause
    // and test it for emptiness.
    std::string where() const
    {
        std::string text;
        for (size_t i = 0; i < list.size(); ++i)
            text += (i == 0 ? " WHERE " : " AND ") + list[i];
        return text;
    }
};

// The newest `limit` matches, as report numbers. In the SQLite index the rowid takes the place of
// the number.
std::string searchedNumbers(SqlDialect dialect, size_t parameter, std::int64_t limit)
{
    const std::string value = placeholder(dialect, parameter);
    if (dialect == SqlDialect::Sqlite)
        return "SELECT rowid FROM reports_search WHERE reports_search MATCH " + value + " ORDER BY rowid DESC LIMIT "
            + std::to_string(limit);
    return "SELECT number FROM reports WHERE search @@ plainto_tsquery('simple', " + value
        + ") ORDER BY number DESC LIMIT " + std::to_string(limit);
}

// Each search syntax needs its own preparation: FTS5 parses operators in the text, so the words
// are quoted, while plainto_tsquery takes plain words.
std::string searchValue(SqlDialect dialect, const std::string &search)
{
    return dialect == SqlDialect::Sqlite ? fullTextQuery(search) : plainSearchText(search);
}

// Numbers as one parameter: a JSON array for SQLite's json_each, an array
// literal for PostgreSQL.
std::string numberList(SqlDialect dialect, const std::vector<std::int64_t> &numbers)
{
    // The numbers 3 and 1 become [3,1] or {3,1}. A list of any length thus takes one placeholder,
    // and an empty one, [] or {}, matches no report.
    std::string list = dialect == SqlDialect::Sqlite ? "[" : "{";
    for (size_t i = 0; i < numbers.size(); ++i)
        list += (i ? "," : "") + std::to_string(numbers[i]);
    return list + (dialect == SqlDialect::Sqlite ? "]" : "}");
}

// The condition on the reports table itself; a search is the numbers it matched.
std::string reportCondition(const ReportFilter &filter, SqlDialect dialect, std::vector<std::string> *parameters,
                            const std::vector<std::int64_t> *matches)
{
    // A null `matches` means that there was no search; an empty vector means a search without hits
    // and selects nothing. The filter's search text is not looked at here.
    Terms terms{dialect, parameters, {}};
    if (matches) {
        parameters->push_back(numberList(dialect, *matches));
        terms.list.push_back(dialect == SqlDialect::Sqlite
                                 ? "number IN (SELECT value FROM json_each(" + placeholder(dialect, parameters->size())
                                     + "))"
                                 : "number = ANY (" + placeholder(dialect, parameters->size()) + "::bigint[])");
    }
    // Empty filter fields add no term and so do not restrict the result.
    if (!filter.clientVersion.empty())
        terms.addBytes("client_version = ", filter.clientVersion);
    // Both dates are inclusive. Times are compared as text, so a filter from and to 2024-05-06
    // runs from 2024-05-06T00:00:00Z to 2024-05-06T23:59:59Z.
    if (!filter.fromDate.empty())
        terms.add("received_at >= ", filter.fromDate + "T00:00:00Z");
    if (!filter.toDate.empty())
        terms.add("received_at <= ", filter.toDate + "T23:59:59Z");
    // Three cases: not set means any report, set but empty means the reports without a signature,
    // and anything else is an id. Reports without a signature hold NULL, which an equality would
    // not find.
    if (filter.signatureId) {
        if (filter.signatureId->empty())
            terms.list.push_back("signature_id IS NULL");
        else
            terms.add("signature_id = ", *filter.signatureId);
    }
    return terms.where();
}

// The aggregate that answers a filter without a search, and its condition.
std::string aggregateCondition(const ReportFilter &filter, SqlDialect dialect, std::vector<std::string> *parameters,
                               std::string *table)
{
    // Picks the table with the fewest rows that still has the columns the filter needs: days and
    // versions if there is a date, versions if there is only a version, otherwise one row per
    // signature. The choice goes to `table`, and the condition fits that table alone.
    Terms terms{dialect, parameters, {}};
    const bool dates = !filter.fromDate.empty() || !filter.toDate.empty();
    *table = dates ? "signature_version_days" : !filter.clientVersion.empty() ? "signature_versions" : "signatures";
    if (!filter.clientVersion.empty())
        terms.addBytes("client_version = ", filter.clientVersion);
    if (!filter.fromDate.empty())
        terms.add("day >= ", filter.fromDate);
    if (!filter.toDate.empty())
        terms.add("day <= ", filter.toDate);
    // No case for NULL is needed as in reportCondition, because the aggregates file reports
    // without a signature under the empty id.
    if (filter.signatureId)
        terms.add("signature_id = ", *filter.signatureId);
    return terms.where();
}

// Pages count from 1, and smaller values are taken as page 1; page 3 skips twice reportsPerPage
// rows.
std::string pageLimit(int page)
{
    // Widened before the multiplication, so that a large page number does not overflow int.
    return " LIMIT " + std::to_string(reportsPerPage) + " OFFSET "
        + std::to_string(static_cast<std::int64_t>(std::max(page, 1) - 1) * reportsPerPage);
}

// Ends on the report number in each case. It breaks ties between logs of equal size, without which
// a report could show up on two pages or on none.
std::string reportOrderBy(ReportOrder order, SqlDialect dialect)
{
    switch (order) {
    case ReportOrder::OldestFirst:
        return " ORDER BY number ASC";
    // SQLite takes NULL as the smallest value and puts it last in a descending order; PostgreSQL
    // puts it first unless told otherwise.
    case ReportOrder::LargestLogFirst:
        return dialect == SqlDialect::Sqlite ? " ORDER BY log_bytes DESC, number DESC"
                                             : " ORDER BY log_bytes DESC NULLS LAST, number DESC";
    // Leaves the switch for the return below, so the function also has a result for a value
    // outside the enumeration.
    case ReportOrder::NewestFirst:
        break;
    }
    return " ORDER BY number DESC";
}

// Uses the aliases that signatureQueries and triageJoins set up: `g` for the source, `t` for the
// triage, and h, d7 or d30 for the counts. A count's alias exists only if triageJoins was given
// the same order.
std::string signatureOrderBy(SignatureOrder order)
{
    switch (order) {
    case SignatureOrder::MostReports:
        return " ORDER BY g.report_count DESC, g.newest_report DESC";
    case SignatureOrder::FirstSeen:
        return " ORDER BY g.first_report DESC";
    case SignatureOrder::LastSeen:
        return " ORDER BY g.newest_report DESC";
    // Signatures without reports in the window have no joined row; coalesce sorts them as 0.
    case SignatureOrder::Last7Days:
        return " ORDER BY coalesce(d7.n, 0) DESC, g.newest_report DESC";
    case SignatureOrder::Last30Days:
        return " ORDER BY coalesce(d30.n, 0) DESC, g.newest_report DESC";
    // A missing value becomes the empty string and sorts last in both dialects; a bare NULL would
    // come first in PostgreSQL.
    case SignatureOrder::NewestFirstVersion:
        return " ORDER BY coalesce(t.first_version_key, '') DESC, g.first_report DESC";
    case SignatureOrder::LastRegressed:
        return " ORDER BY coalesce(t.regressed_at, '') DESC, g.newest_report DESC";
    case SignatureOrder::Last24Hours:
        break;
    }
    return " ORDER BY coalesce(h.n, 0) DESC, g.newest_report DESC";
}

// A time given in the filter wins over the clock, so a caller can hold the windows of several
// queries to the same moment.
std::string nowOf(const ReportFilter &filter)
{
    return filter.now.empty() ? utcText(std::time(nullptr)) : filter.now;
}

// The triage of each signature of a list joined to the list's source `g`,
// and the one rising count its order sorts by (the others are read for the
// page's signatures alone: a count over every signature costs a row per
// signature and hour or day). `counts` gets the three count columns.
std::string triageJoins(const ReportFilter &filter, SignatureOrder order, SqlDialect dialect,
                        std::vector<std::string> *parameters, std::string *counts)
{
    // The triage is joined with LEFT JOIN, because a signature without a triage row must stay in
    // the list.
    const RisingWindows windows = risingWindows(nowOf(filter));
    std::string joins = " LEFT JOIN signature_triage t ON t.signature_id = g.signature_id";
    // Adds one count column and, if the list is sorted by it, the subquery that sums it per
    // signature. Both bounds of the window are inclusive.
    const auto counted = [&](bool sorted, const char *name, const char *table, const char *column,
                             const std::string &first, const std::string &last) {
        *counts += counts->empty() ? "" : ", ";
        // A literal 0 keeps the column in place, so readers find the three counts at the same
        // positions in any order. No parameters are added, since nothing would refer to them.
        if (!sorted) {
            *counts += "0";
            return;
        }
        *counts += std::string("coalesce(") + name + ".n, 0)";
        parameters->push_back(first);
        const std::string from = placeholder(dialect, parameters->size());
        parameters->push_back(last);
        const std::string to = placeholder(dialect, parameters->size());
        joins += std::string(" LEFT JOIN (SELECT signature_id, sum(report_count) AS n FROM ") + table + " WHERE "
            + column + " >= " + from + " AND " + column + " <= " + to + " GROUP BY signature_id) " + name + " ON "
            + name + ".signature_id = g.signature_id";
    };
    // The order of these three calls is the order of the count columns: 24 hours, 7 days, 30 days.
    // At most one of them adds a join.
    counted(order == SignatureOrder::Last24Hours, "h", "signature_hours", "hour", windows.firstHour, windows.lastHour);
    counted(order == SignatureOrder::Last7Days, "d7", "signature_days", "day", windows.firstDayOf7, windows.lastDay);
    counted(order == SignatureOrder::Last30Days, "d30", "signature_days", "day", windows.firstDayOf30, windows.lastDay);
    return joins;
}

// The conditions on the triage of the signatures of a list (or on one id).
std::string triageCondition(const ReportFilter &filter, SqlDialect dialect, std::vector<std::string> *parameters,
                            const std::optional<std::string> &onlyId)
{
    // A signature may have no row in signature_triage, and then each column of `t` is NULL. Where
    // such signatures should count as new, the term uses coalesce; a plain comparison leaves them
    // out.
    Terms terms{dialect, parameters, {}};
    switch (filter.triage) {
    // Needs a triage row whose first version equals the newest one.
    case TriageState::New:
        terms.list.push_back(std::string("t.status = 'new' AND t.first_version = ") + newestVersion);
        break;
    // Status 'new' together with a recorded regression; once the status changes, the signature
    // leaves this list although regressed_in may still be set.
    case TriageState::Regressed:
        terms.list.push_back("t.status = 'new' AND t.regressed_in IS NOT NULL");
        break;
    case TriageState::Open:
        terms.list.push_back("coalesce(t.status, 'new') IN ('new', 'acknowledged')");
        break;
    case TriageState::Any:
        break;
    }
    // Added to the triage state with AND, so a pair that excludes each other, such as Open with a
    // status outside its two, gives an empty list.
    if (filter.status)
        terms.add("coalesce(t.status, 'new') = ", statusName(*filter.status));
    if (onlyId)
        terms.add("g.signature_id = ", *onlyId);
    return terms.where();
}

constexpr const char *hexDigits = "0123456789abcdef";

} // namespace

// Gives the value to bind for a byte column: unchanged for SQLite, as hexadecimal digits for
// PostgreSQL, where the bytes 0x41 0xFF become "41ff". Use it only with bytesPlaceholder, whose
// decode() turns the digits back into bytes.
std::string bytesParameter(SqlDialect dialect, const std::string &bytes)
{
    if (dialect == SqlDialect::Sqlite)
        return bytes;
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // char may be signed; without the cast a byte from 0x80 up could give a negative index
        // into hexDigits.
        const auto byte = static_cast<unsigned char>(c);
        hex += hexDigits[byte >> 4];
        hex += hexDigits[byte & 0xF];
    }
    return hex;
}

std::string bytesPlaceholder(SqlDialect dialect, size_t number)
{
    return dialect == SqlDialect::Sqlite ? placeholder(dialect, number)
                                         : "decode(" + placeholder(dialect, number) + ", 'hex')";
}

// Numbers count from 1. Both forms may repeat a number, which the statements use to bind a value
// once and refer to it several times.
std::string placeholder(SqlDialect dialect, size_t number)
{
    return (dialect == SqlDialect::Sqlite ? "?" : "$") + std::to_string(number);
}

// Returns several statements in one string, each ending in a semicolon. They can run again on an
// existing database, but IF NOT EXISTS also means that a changed column definition does not reach
// a table that is already there.
std::string aggregateSchema(SqlDialect dialect)
{
    std::string sql =
        "CREATE TABLE IF NOT EXISTS signatures (signature_id TEXT PRIMARY KEY, signature {bytes} NOT NULL, "
        + std::string(aggregateColumns) + ");\n";
    // These serve the orders of signatureOrderBy that sort by columns of the source alone.
    sql +=
        "CREATE INDEX IF NOT EXISTS signatures_by_newest ON signatures (newest_report);\n"
        "CREATE INDEX IF NOT EXISTS signatures_by_count ON signatures (report_count, newest_report);\n"
        "CREATE INDEX IF NOT EXISTS signatures_by_first ON signatures (first_report);\n";
    // For signature_days this gives the primary key (signature_id, day) and the index
    // signature_days_lookup on day. The upserts name that same primary key as their conflict
    // target.
    for (const AggregateTable &table : aggregateTables) {
        sql += std::string("CREATE TABLE IF NOT EXISTS ") + table.name + " (signature_id TEXT NOT NULL"
            + table.keyDefinitions + ", " + aggregateColumns + ", PRIMARY KEY (signature_id" + table.keyColumns
            + "));\n";
        sql += std::string("CREATE INDEX IF NOT EXISTS ") + table.name + "_lookup ON " + table.name + " ("
            + table.lookupIndex + ");\n";
    }
    return inDialect(sql, dialect);
}

// Returns one upsert for `signatures` and one for each entry of aggregateTables. They belong in
// the transaction that stores the report, and must run once per report, since each run adds 1 to
// the counts. A report without a signature goes under the empty id with an empty text.
std::vector<SqlQuery> aggregateUpdates(SqlDialect dialect, const Report &report, std::int64_t number)
{
    // Each statement numbers the values it uses, in the order they first appear.
    const std::pair<const char *, std::string> values[] = {
        {"{id}", report.signature ? report.signature->id : std::string()},
        {"{text}", bytesParameter(dialect, report.signature ? report.signature->text : std::string())},
        {"{version}", bytesParameter(dialect, report.clientVersion)},
        {"{day}", report.receivedAt.substr(0, 10)},
        {"{hour}", report.receivedAt.substr(0, 13)},
        {"{at}", report.receivedAt},
        {"{number}", std::to_string(number)},
    };
    // Replaces the markers by placeholders and collects the values in step. For signature_days,
    // {id}, {day}, {at} and {number} become 1, 2, 3 and 4, and both uses of {at} share number 3.
    // Values are only bound and do not enter the SQL text.
    const auto numbered = [&](std::string sql) {
        SqlQuery query;
        for (const auto &[name, value] : values) {
            // Values the statement does not mention are left out, so the numbering has no gaps and
            // no parameter is bound in vain.
            if (sql.find(name) == std::string::npos)
                continue;
            query.parameters.push_back(value);
            // These two were passed through bytesParameter above, so their placeholders need the
            // matching decode().
            const bool bytes = std::string(name) == "{text}" || std::string(name) == "{version}";
            sql = replaced(std::move(sql), name,
                           bytes ? bytesPlaceholder(dialect, query.parameters.size())
                                 : placeholder(dialect, query.parameters.size()));
        }
        query.sql = inDialect(std::move(sql), dialect);
        return query;
    };
    // A single report as an aggregate row: a count of 1, with equal first and last times and
    // numbers. The closing parenthesis ends the VALUES list that each statement opens.
    const std::string counts = ", 1, {at}, {at}, {number}, {number})";
    std::vector<SqlQuery> updates;
    // Written apart from the loop because this table alone stores the signature's text.
    updates.push_back(numbered(replaced(replaced("INSERT INTO signatures (signature_id, signature, report_count,"
                                                 " first_seen, last_seen, first_report, newest_report) VALUES ({id},"
                                                 " {text}"
                                                     + counts + upsertTail,
                                                 "{key}", "signature_id"),
                                        "{table}", "signatures")));
    for (const AggregateTable &table : aggregateTables) {
        std::string sql = std::string("INSERT INTO ") + table.name + " (signature_id" + table.keyColumns
            + ", report_count, first_seen, last_seen, first_report, newest_report) VALUES ({id}" + table.keyValues
            + counts + upsertTail;
        // The conflict target has to name the whole key; with signature_id alone there would be no
        // matching unique index.
        sql = replaced(std::move(sql), "{key}", std::string("signature_id") + table.keyColumns);
        updates.push_back(numbered(replaced(std::move(sql), "{table}", table.name)));
    }
    return updates;
}

// Counts everything anew from the reports. The statements take no parameters and must run in this
// order, within one transaction: after a DELETE its table is empty until the INSERT that follows.
std::vector<std::string> aggregateRebuild(SqlDialect dialect)
{
    // Maps NULL to the empty id, the key under which aggregateUpdates files such reports.
    const std::string id = "coalesce(signature_id, '')";
    // Grouping is by id alone, so the text has to come from an aggregate function; one report's
    // text stands for the group. The outer coalesce serves the group without a signature, as the
    // column is NOT NULL.
    const std::string anyText = dialect == SqlDialect::Sqlite ? "coalesce(min(signature), '')"
                                                              : "coalesce((array_agg(signature))[1], ''::bytea)";
    std::vector<std::string> sql = {"DELETE FROM signatures"};
    sql.push_back(
        "INSERT INTO signatures (signature_id, signature, report_count, first_seen, last_seen, first_report,"
        " newest_report) SELECT "
        + id + ", " + anyText + ", " + countsFromReports + " FROM reports GROUP BY " + id);
    for (const AggregateTable &table : aggregateTables) {
        sql.push_back(std::string("DELETE FROM ") + table.name);
        sql.push_back(std::string("INSERT INTO ") + table.name + " (signature_id" + table.keyColumns
                      + ", report_count, first_seen, last_seen, first_report, newest_report) SELECT " + id
                      + table.keyFromReports + ", " + countsFromReports + " FROM reports GROUP BY " + id
                      + table.keyFromReports);
    }
    return sql;
}

// Counts a single signature anew, for instance after some of its reports were deleted, and leaves
// the others alone. Like the rebuild it deletes before it inserts, so its statements belong in one
// transaction.
std::vector<SqlQuery> aggregateRecount(SqlDialect dialect, const std::string &signatureId)
{
    // Each statement uses this one parameter, also for the empty id, because the DELETE and the
    // selected id column refer to it in any case.
    const std::string id = placeholder(dialect, 1);
    // The reports of that signature, by the index on signature_id.
    const std::string reportsOf = signatureId.empty() ? " FROM reports WHERE signature_id IS NULL"
                                                      : " FROM reports WHERE signature_id = " + id;
    const std::string anyText = dialect == SqlDialect::Sqlite ? "coalesce(min(signature), '')"
                                                              : "coalesce((array_agg(signature))[1], ''::bytea)";
    const std::vector<std::string> parameters = {signatureId};
    std::vector<SqlQuery> sql;
    const auto add = [&](std::string text) { sql.push_back({std::move(text), parameters}); };
    add("DELETE FROM signatures WHERE signature_id = " + id);
    // The GROUP BY matters although just one signature is selected: without reports it yields no
    // row, and the signature disappears. Without it the query would return one row with a count of
    // 0 and NULL times, which the NOT NULL columns reject.
    add("INSERT INTO signatures (signature_id, signature, report_count, first_seen, last_seen, first_report,"
        " newest_report) SELECT "
        + id + ", " + anyText + ", " + countsFromReports + reportsOf + " GROUP BY signature_id");
    for (const AggregateTable &table : aggregateTables) {
        add(std::string("DELETE FROM ") + table.name + " WHERE signature_id = " + id);
        // Cuts the leading ", ", so that ", substr(received_at, 1, 10)" can stand first after
        // GROUP BY. The id is fixed by the condition and need not be grouped.
        const std::string keys = std::string(table.keyFromReports).substr(2);
        add(std::string("INSERT INTO ") + table.name + " (signature_id" + table.keyColumns
            + ", report_count, first_seen, last_seen, first_report, newest_report) SELECT " + id + table.keyFromReports
            + ", " + countsFromReports + reportsOf + " GROUP BY " + keys);
    }
    // A plain text replacement is enough here because the statements have a single parameter; with
    // ten or more it would also hit the start of $10.
    if (dialect == SqlDialect::Postgres) {
        // Its placeholder's type, which PostgreSQL cannot guess from "$1 = ''" or a select list alone.
        for (SqlQuery &query : sql)
            query.sql = replaced(std::move(query.sql), "$1", "$1::text");
    }
    return sql;
}

// Up to `limit` reports received strictly before that time, oldest first. Equal times are ordered
// by number, so the choice is the same each time.
SqlQuery reportsBefore(SqlDialect dialect, const std::string &before, int limit)
{
    return {"SELECT number FROM reports WHERE received_at < " + placeholder(dialect, 1)
                + " ORDER BY received_at, number LIMIT " + std::to_string(limit),
            {before}};
}

// An empty id does not find the reports without a signature, since their column is NULL.
SqlQuery reportsOfSignature(SqlDialect dialect, const std::string &signatureId, int limit)
{
    return {"SELECT number FROM reports WHERE signature_id = " + placeholder(dialect, 1) + " ORDER BY number LIMIT "
                + std::to_string(limit),
            {signatureId}};
}

// Turns the search into quoted FTS5 strings, one for each word, all of which must occur. Quoting
// takes the special meaning from operators, and a quote inside a word is doubled: the input foo
// AND "bar gives "foo" "AND" """bar". An input of blanks alone gives an empty string.
std::string fullTextQuery(const std::string &search)
{
    std::string query;
    std::string phrase;
    const auto endPhrase = [&] {
        // Several blanks in a row end the same word more than once; the empty ones must not become
        // empty phrases.
        if (!phrase.empty())
            query += (query.empty() ? "\"" : " \"") + phrase + "\"";
        phrase.clear();
    };
    for (const char c : search) {
        // Control characters separate words as blanks do. The cast keeps the bytes of UTF-8
        // sequences, negative in a signed char, from being taken for them.
        if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f')
            endPhrase();
        else
            phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    // The last word has no blank after it to end it.
    endPhrase();
    return query;
}

// PostgreSQL rejects text with broken UTF-8 or a zero byte, so both are replaced before the value
// is bound.
std::string plainSearchText(const std::string &search)
{
    return validUtf8(search);
}

// Uses the FTS5 form in both dialects, so that they agree on which input counts as no search.
bool searches(const ReportFilter &filter)
{
    return !fullTextQuery(filter.search).empty();
}

// The first step of a search; the numbers it returns are the `matches` of the other queries. It
// asks for one more than searchedMatchLimit, so a caller can tell a result that was cut from one
// that just fits.
std::optional<SqlQuery> searchQuery(const ReportFilter &filter, SqlDialect dialect)
{
    if (!searches(filter))
        return std::nullopt;
    return SqlQuery{searchedNumbers(dialect, 1, searchedMatchLimit + 1), {searchValue(dialect, filter.search)}};
}

// Builds the query for one page of reports and the one for the total. If the filter has a search,
// `matches` must be given: without it neither query takes the search text into account.
ReportListQueries reportListQueries(const ReportFilter &filter, ReportOrder order, int page, SqlDialect dialect,
                                    const std::vector<std::int64_t> *matches)
{
    ReportListQueries queries;
    // On a BLOB, substr counts bytes, so the cut can fall inside a UTF-8 character;
    // withoutBrokenEnd removes such a remainder.
    const std::string columnsStart = dialect == SqlDialect::Sqlite ? "substr(CAST(description AS BLOB), 1, 2400)"
                                                                   : "substring(description from 1 for 2400)";
    // The order appears twice in the statement below: inside to choose the page, outside because
    // IN does not keep the order of its subquery.
    const std::string where = reportCondition(filter, dialect, &queries.items.parameters, matches);
    // The page's numbers first, from an index alone, and only then their rows:
    // the rows before the page are skipped without being read.
    queries.items.sql = "SELECT number, received_at, client_version, language, " + columnsStart
        + ", log_bytes, body_bytes, signature, signature_id FROM reports WHERE number IN (SELECT number FROM reports"
        + where + reportOrderBy(order, dialect) + pageLimit(page) + ")" + reportOrderBy(order, dialect);
    // The aggregates know nothing of a search, so the matching reports themselves are counted,
    // with the same condition and a copy of its parameters.
    if (matches) {
        queries.count = {"SELECT count(*) FROM reports" + where, queries.items.parameters};
        return queries;
    }
    std::string table;
    ReportFilter aggregateFilter = filter;
    const std::string aggregateWhere = aggregateCondition(aggregateFilter, dialect, &queries.count.parameters, &table);
    // Each row stands for many reports, hence the sum; over no rows it would be NULL instead of 0.
    queries.count.sql = "SELECT coalesce(sum(report_count), 0) FROM " + table + aggregateWhere;
    return queries;
}

namespace {

// Puts the list together in layers: a source `g` with one row per signature, then the triage and
// the sorted count joined to it, then the triage conditions, order and page. The count and
// versions queries are formed with the source, before the later layers add parameters of their
// own.
SignatureListQueries signatureQueries(const ReportFilter &filter, SignatureOrder order, int page, SqlDialect dialect,
                                      const std::vector<std::int64_t> *matches,
                                      const std::optional<std::string> &onlyId)
{
    SignatureListQueries queries;
    ReportFilter grouped = filter;
    // The list ignores the filter's signature; a single one is asked for through `onlyId`, which
    // becomes a condition on `g`.
    grouped.signatureId.reset();
    const std::string groupColumns = "report_count, first_seen, last_seen, newest_report, first_report";
    std::string source;
    // After a search the signatures are grouped from the matching reports, so counts and times
    // cover those reports alone. The inner join for the text needs a row in `signatures` for each
    // id, including the empty one.
    if (matches) {
        const std::string id = "coalesce(signature_id, '')";
        const std::string where = reportCondition(grouped, dialect, &queries.items.parameters, matches);
        source = "(SELECT " + id + " AS signature_id, count(*) AS report_count, min(received_at) AS first_seen,"
            + " max(received_at) AS last_seen, max(number) AS newest_report, min(number) AS first_report FROM reports"
            + where + " GROUP BY " + id + ") g JOIN signatures s ON s.signature_id = g.signature_id";
        queries.count = {"SELECT count(DISTINCT " + id + ") FROM reports" + where, queries.items.parameters};
        queries.versions = {"SELECT DISTINCT " + id + ", client_version FROM reports" + where,
                            queries.items.parameters};
        // Here the versions come from `reports`, where the id can be NULL, so versionsQuery has to
        // compare the same expression as the one selected.
        queries.versionsIdColumn = id;
    } else {
        std::string table;
        const std::string where = aggregateCondition(grouped, dialect, &queries.items.parameters, &table);
        // Without version or dates the table already has one row per signature, with its text, and
        // no condition or parameter is needed.
        if (table == "signatures") {
            source = "signatures g";
            queries.count = {"SELECT count(*) FROM signatures", {}};
            queries.versions = {"SELECT signature_id, client_version FROM signature_versions", {}};
        } else {
            // With a fixed version, signature_versions has at most one row per signature and can
            // be read as it is. signature_version_days has one per version and day, so its rows
            // are summed up first: 2 reports on one day and 3 on the next give a single row with
            // 5.
            source = table == "signature_versions"
                ? "signature_versions g"
                : "(SELECT signature_id, sum(report_count) AS report_count, min(first_seen) AS first_seen,"
                  " max(last_seen) AS last_seen, max(newest_report) AS newest_report, min(first_report) AS first_report"
                  " FROM signature_version_days"
                    + where + " GROUP BY signature_id) g";
            // The other source already has the condition inside its subquery, before the grouping.
            if (table == "signature_versions")
                source += where;
            source = "(SELECT signature_id, " + groupColumns + " FROM " + source + ") g";
            source += " JOIN signatures s ON s.signature_id = g.signature_id";
            queries.count = {"SELECT count(DISTINCT signature_id) FROM " + table + where, queries.items.parameters};
            queries.versions = {"SELECT DISTINCT signature_id, client_version FROM " + table + where,
                                queries.items.parameters};
        }
        queries.versionsIdColumn = "signature_id";
    }
    // The text comes from `g` itself if that is the signatures table, otherwise from the joined
    // `s`.
    const std::string text = source == "signatures g" ? "g.signature" : "s.signature";
    // Copied before the joins and conditions add their values, which the count query below does
    // not have.
    const std::vector<std::string> sourceParameters = queries.items.parameters;
    std::string counts;
    const std::string joins = triageJoins(filter, order, dialect, &queries.items.parameters, &counts);
    queries.risingNow = nowOf(filter);
    const std::string where = triageCondition(filter, dialect, &queries.items.parameters, onlyId);
    // The condition is built a second time because its numbers differ. With a version filter, the
    // order Last7Days and a status, the page query has the version as 1, the window as 2 and 3 and
    // the status as 4; in the count, which has no window, the status is 2.
    if (!where.empty()) {
        // The count sees the same triage conditions, numbered after the source's parameters.
        SqlQuery count{"", sourceParameters};
        const std::string countWhere = triageCondition(filter, dialect, &count.parameters, onlyId);
        count.sql = "SELECT count(*) FROM " + source
            + " LEFT JOIN signature_triage t ON t.signature_id = g.signature_id" + countWhere;
        queries.count = std::move(count);
    }
    // The order of these columns is what the code reading the rows goes by: the flag for the
    // newest version comes after the triage, and the three counts come last. A single signature
    // needs no page limit.
    queries.items.sql = "SELECT g.signature_id, " + text
        + ", g.report_count, g.first_seen, g.last_seen, g.newest_report, t.first_version, t.status, t.fixed_in,"
          " t.note, t.changed_by, t.changed_at, t.regressed_in, t.regressed_at, CASE WHEN t.first_version = "
        + newestVersion + " THEN 1 ELSE 0 END, " + counts + " FROM " + source
        + joins + where + signatureOrderBy(order) + (onlyId ? std::string() : pageLimit(page));
    return queries;
}

} // namespace

// Reads reports in batches without OFFSET: pass the last number of one batch as `beyond` to get
// the next. After a batch that ended at 120, oldest first continues with numbers above 120, the
// other direction with those below.
SqlQuery reportBatchQuery(const ReportFilter &filter, bool oldestFirst, std::int64_t beyond, int limit,
                          SqlDialect dialect, const std::vector<std::int64_t> *matches)
{
    SqlQuery query;
    const std::string columnsStart = dialect == SqlDialect::Sqlite ? "substr(CAST(description AS BLOB), 1, 2400)"
                                                                   : "substring(description from 1 for 2400)";
    std::string where = reportCondition(filter, dialect, &query.parameters, matches);
    // Zero or less starts at the beginning; the condition is then left out.
    if (beyond > 0) {
        query.parameters.push_back(std::to_string(beyond));
        // The number is bound as text, so PostgreSQL is told to compare it as a BIGINT.
        const std::string value = dialect == SqlDialect::Sqlite
            ? placeholder(dialect, query.parameters.size())
            : "CAST(" + placeholder(dialect, query.parameters.size()) + " AS BIGINT)";
        where += (where.empty() ? " WHERE " : " AND ") + std::string("number ") + (oldestFirst ? "> " : "< ") + value;
    }
    query.sql = "SELECT number, received_at, client_version, language, " + columnsStart
        + ", log_bytes, body_bytes, signature, signature_id FROM reports" + where
        + (oldestFirst ? " ORDER BY number ASC" : " ORDER BY number DESC") + " LIMIT " + std::to_string(limit);
    return query;
}

SignatureListQueries signatureListQueries(const ReportFilter &filter, SignatureOrder order, int page,
                                          SqlDialect dialect, const std::vector<std::int64_t> *matches)
{
    return signatureQueries(filter, order, page, dialect, matches, std::nullopt);
}

// With an otherwise empty filter the source is the whole signatures table, narrowed to the one id.
// LastSeen is an order that joins no rising count, so the three count columns are 0; risingQuery
// supplies the real ones.
SignatureListQueries oneSignatureQueries(const std::string &signatureId, const std::string &now, SqlDialect dialect)
{
    ReportFilter filter;
    filter.now = now;
    return signatureQueries(filter, SignatureOrder::LastSeen, 1, dialect, nullptr, signatureId);
}

// Both days are inclusive, and days without reports have no row. Both forms return day, version
// and count, so the same code can read either result.
SqlQuery dailyCountsQuery(const std::optional<std::string> &signatureId, const std::string &firstDay,
                          const std::string &lastDay, SqlDialect dialect)
{
    SqlQuery query{"", {firstDay, lastDay}};
    const std::string days = " WHERE day >= " + placeholder(dialect, 1) + " AND day <= " + placeholder(dialect, 2);
    if (signatureId) {
        // One signature's days, in all versions: a range of its own key.
        query.parameters.push_back(*signatureId);
        // Stands in for the version, which signature_days does not keep; PostgreSQL needs the cast
        // to give the column the type it has in the other form.
        const std::string noVersion = dialect == SqlDialect::Sqlite ? "''" : "''::bytea";
        query.sql = "SELECT day, " + noVersion + ", report_count FROM signature_days" + days
            + " AND signature_id = " + placeholder(dialect, 3) + " ORDER BY day";
        return query;
    }
    // client_version_days is not one of aggregateTables, so the upserts and rebuilds above do not
    // write it. It gives one row per day and version.
    query.sql =
        "SELECT day, client_version, report_count FROM client_version_days" + days + " ORDER BY day, client_version";
    return query;
}

// Returns rows of signature, window name and count for the given ids, of which there must be at
// least one, as PostgreSQL rejects an empty IN list. A signature without reports in a window has
// no row for it.
SqlQuery risingQuery(const std::vector<std::string> &ids, const std::string &now, SqlDialect dialect)
{
    const RisingWindows windows = risingWindows(now);
    // The windows take the parameters 1 to 5, so the ids start at 6. The numbers passed to
    // `window` below refer to this order.
    SqlQuery query{"",
                   {windows.firstHour, windows.lastHour, windows.firstDayOf7, windows.firstDayOf30, windows.lastDay}};
    std::string list;
    for (const std::string &id : ids) {
        query.parameters.push_back(id);
        list += (list.empty() ? "" : ", ") + placeholder(dialect, query.parameters.size());
    }
    const auto p = [&](size_t number) { return placeholder(dialect, number); };
    // `first` and `last` are parameter numbers, not values. The three parts can share the list of
    // ids because numbered placeholders may be repeated.
    const auto window = [&](const char *name, const char *table, const char *column, size_t first, size_t last) {
        return std::string("SELECT signature_id, '") + name + "', sum(report_count) FROM " + table + " WHERE " + column
            + " >= " + p(first) + " AND " + column + " <= " + p(last) + " AND signature_id IN (" + list
            + ") GROUP BY signature_id";
    };
    // The windows of 7 and 30 days end on the same day, parameter 5. The names have to agree with
    // those that setRisingCount compares.
    query.sql = window("24h", "signature_hours", "hour", 1, 2) + " UNION ALL "
        + window("7d", "signature_days", "day", 3, 5) + " UNION ALL " + window("30d", "signature_days", "day", 4, 5);
    return query;
}

// The bounds are parameters 1 and 2, and the ids follow from 3. Rows come grouped by signature and
// in order of day; days without reports are absent.
SqlQuery idsDailyCountsQuery(const std::vector<std::string> &ids, const std::string &firstDay,
                             const std::string &lastDay, SqlDialect dialect)
{
    SqlQuery query{"", {firstDay, lastDay}};
    std::string list;
    for (const std::string &id : ids) {
        query.parameters.push_back(id);
        list += (list.empty() ? "" : ", ") + placeholder(dialect, query.parameters.size());
    }
    query.sql = "SELECT signature_id, day, report_count FROM signature_days WHERE day >= " + placeholder(dialect, 1)
        + " AND day <= " + placeholder(dialect, 2) + " AND signature_id IN (" + (list.empty() ? "''" : list)
        + ") ORDER BY signature_id, day";
    return query;
}

// Takes the window name from a row of risingQuery. Any name other than 24h and 7d sets the 30 day
// count.
void setRisingCount(SignatureSummary &summary, const std::string &window, std::int64_t count)
{
    (window == "24h" ? summary.last24Hours : window == "7d" ? summary.last7Days : summary.last30Days) = count;
}

// One row with the nearest lower and the nearest higher number that has the same signature; either
// is NULL at the end of the series. Reports without a signature are neighbours of each other.
SqlQuery neighboursQuery(std::int64_t number, const std::optional<CrashSignature> &signature, SqlDialect dialect)
{
    SqlQuery query{"", {std::to_string(number)}};
    // An equality with NULL is never true, so this case needs its own condition and no second
    // parameter.
    std::string same = "signature_id IS NULL";
    if (signature) {
        query.parameters.push_back(signature->id);
        same = "signature_id = " + placeholder(dialect, 2);
    }
    const std::string at = dialect == SqlDialect::Sqlite ? placeholder(dialect, 1)
                                                         : "CAST(" + placeholder(dialect, 1) + " AS BIGINT)";
    query.sql = "SELECT (SELECT max(number) FROM reports WHERE " + same + " AND number < " + at
        + "), (SELECT min(number) FROM reports WHERE " + same + " AND number > " + at + ")";
    return query;
}

// Limits the versions query of a list to the ids of one page, at least one. The ids are numbered
// after the parameters that the query already has.
SqlQuery versionsQuery(const SignatureListQueries &queries, const std::vector<std::string> &ids, SqlDialect dialect)
{
    SqlQuery query = queries.versions;
    std::string list;
    for (const std::string &id : ids) {
        query.parameters.push_back(id);
        list += (list.empty() ? "" : ", ") + placeholder(dialect, query.parameters.size());
    }
    // Whether a condition exists is read from the SQL text, so the versions queries must write
    // WHERE in capitals with a blank on either side, and end with their condition.
    const bool hasWhere = query.sql.find(" WHERE ") != std::string::npos;
    query.sql += (hasWhere ? " AND " : " WHERE ") + queries.versionsIdColumn + " IN (" + list + ")";
    return query;
}

// Repairs the end of a text that was cut at a byte count. For "ab" followed by 0xE2 0x82, one
// continuation byte is found where the lead byte announces two, so the text shrinks to "ab". Only
// the last sequence is examined.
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
    // The text is empty or consists of continuation bytes alone; there is no lead byte to judge,
    // and it is returned unchanged.
    if (lead == 0)
        return text;
    const auto byte = static_cast<unsigned char>(text[lead - 1]);
    // The number of continuation bytes that should follow; a plain ASCII byte expects none and is
    // kept.
    const int expected = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
    if (byte >= 0xC0 && continuations < expected)
        text.resize(lead - 1);
    return text;
}

// Keeps a missing text apart from an empty one. The inner call picks the overload for std::string,
// as it fits without a conversion.
std::optional<std::string> withoutBrokenEnd(std::optional<std::string> text)
{
    if (!text)
        return std::nullopt;
    return withoutBrokenEnd(std::move(*text));
}

// Replaces each byte that is not part of a valid sequence, and each zero byte, by one blank. The
// result therefore has as many bytes as the input, and words next to a broken byte stay separated.
std::string validUtf8(const std::string &text)
{
    std::string valid;
    valid.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Length by lead byte. 0 marks bytes that cannot start a sequence: continuation bytes,
        // 0xC0 and 0xC1, which would only start overlong forms, and those above 0xF4.
        size_t length = byte < 0x80        ? 1
            : byte >= 0xC2 && byte <= 0xDF ? 2
            : byte >= 0xE0 && byte <= 0xEF ? 3
            : byte >= 0xF0 && byte <= 0xF4 ? 4
                                           : 0;
        // A sequence that runs past the end of the text is bad; checking this first keeps the loop
        // within the string.
        bool good = length > 0 && i + length <= text.size();
        for (size_t k = 1; good && k < length; ++k)
            good = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (good && length >= 3) {
            // No overlong forms, no surrogates, nothing above U+10FFFF.
            const auto second = static_cast<unsigned char>(text[i + 1]);
            good = !(byte == 0xE0 && second < 0xA0) && !(byte == 0xED && second >= 0xA0)
                && !(byte == 0xF0 && second < 0x90) && !(byte == 0xF4 && second >= 0x90);
        }
        // Skips a single byte, not the announced length, so that valid text after a broken lead
        // byte survives: 0xE2 followed by "A" becomes a blank and "A". A zero byte is valid UTF-8,
        // but PostgreSQL's text cannot hold it.
        if (!good || byte == 0) {
            valid += ' ';
            ++i;
            continue;
        }
        valid.append(text, i, length);
        i += length;
    }
    return valid;
}
