#include "store/TriageQueries.h"

std::string triageSchema(SqlDialect dialect)
{
    const std::string bytes = dialect == SqlDialect::Sqlite ? "TEXT" : "BYTEA";
    // Keys compare byte by byte, whatever the database's locale.
    const std::string key = dialect == SqlDialect::Sqlite ? "TEXT" : "TEXT COLLATE \"C\"";
    return "CREATE TABLE IF NOT EXISTS client_versions (client_version " + bytes
        + " PRIMARY KEY, sort_key " + key + " NOT NULL);\n"
          "CREATE INDEX IF NOT EXISTS client_versions_by_key ON client_versions (sort_key);\n"
          "CREATE TABLE IF NOT EXISTS signature_triage (signature_id TEXT PRIMARY KEY, first_version "
        + bytes
        + " NOT NULL, first_version_key " + key + " NOT NULL, status TEXT NOT NULL, fixed_in TEXT, note TEXT,"
          " changed_by TEXT, changed_at TEXT, regressed_in "
        + bytes
        + ", regressed_at TEXT);\n"
          "CREATE INDEX IF NOT EXISTS signature_triage_by_status ON signature_triage (status, first_version);\n"
          "CREATE TABLE IF NOT EXISTS client_version_days (day TEXT NOT NULL, client_version "
        + bytes + " NOT NULL, report_count " + (dialect == SqlDialect::Sqlite ? "INTEGER" : "BIGINT")
        + " NOT NULL, PRIMARY KEY (day, client_version));\n";
}

SqlQuery versionDayCounted(SqlDialect dialect, const std::string &version, const std::string &receivedAt, int change)
{
    const std::string sign = change > 0 ? "+" : "-";
    return {"INSERT INTO client_version_days (day, client_version, report_count) VALUES (" + placeholder(dialect, 1)
                + ", " + bytesPlaceholder(dialect, 2) + ", " + std::to_string(change > 0 ? 1 : 0)
                + ") ON CONFLICT (day, client_version) DO UPDATE SET report_count = client_version_days.report_count "
                + sign + " 1",
            {receivedAt.substr(0, 10), bytesParameter(dialect, version)}};
}

std::vector<std::string> versionDaysRecount()
{
    return {"DELETE FROM client_version_days",
            "INSERT INTO client_version_days (day, client_version, report_count) SELECT day, client_version,"
            " sum(report_count) FROM signature_version_days GROUP BY day, client_version"};
}

SqlQuery versionSeen(SqlDialect dialect, const std::string &version)
{
    return {"INSERT INTO client_versions (client_version, sort_key) VALUES (" + bytesPlaceholder(dialect, 1) + ", "
                + placeholder(dialect, 2) + ") ON CONFLICT (client_version) DO NOTHING",
            {bytesParameter(dialect, version), versionSortKey(version)}};
}

SqlQuery triageOf(SqlDialect dialect, const std::string &signatureId)
{
    return {"SELECT first_version, status, fixed_in FROM signature_triage WHERE signature_id = "
                + placeholder(dialect, 1),
            {signatureId}};
}

SqlQuery firstTriage(SqlDialect dialect, const std::string &signatureId, const std::string &version)
{
    return {"INSERT INTO signature_triage (signature_id, first_version, first_version_key, status) VALUES ("
                + placeholder(dialect, 1) + ", " + bytesPlaceholder(dialect, 2) + ", " + placeholder(dialect, 3)
                + ", 'new') ON CONFLICT (signature_id) DO NOTHING",
            {signatureId, bytesParameter(dialect, version), versionSortKey(version)}};
}

SqlQuery regression(SqlDialect dialect, const std::string &signatureId, const std::string &version,
                    const std::string &at)
{
    return {"UPDATE signature_triage SET status = 'new', regressed_in = " + bytesPlaceholder(dialect, 1)
                + ", regressed_at = " + placeholder(dialect, 2) + " WHERE signature_id = " + placeholder(dialect, 3),
            {bytesParameter(dialect, version), at, signatureId}};
}

SqlQuery triageChange(SqlDialect dialect, const std::string &signatureId, const TriageChange &change)
{
    const auto p = [&](size_t number) { return placeholder(dialect, number); };
    return {"UPDATE signature_triage SET status = " + p(1) + ", fixed_in = " + p(2) + ", note = " + p(3)
                + ", changed_by = " + p(4) + ", changed_at = " + p(5) + " WHERE signature_id = " + p(6),
            {statusName(change.status), change.fixedIn, change.note, change.changedBy, change.changedAt, signatureId}};
}

std::vector<std::string> triageRebuild(SqlDialect dialect)
{
    (void)dialect;
    return {
        "INSERT INTO signature_triage (signature_id, first_version, first_version_key, status)"
        " SELECT s.signature_id, r.client_version, v.sort_key, 'new' FROM signatures s"
        " JOIN reports r ON r.number = s.first_report"
        " JOIN client_versions v ON v.client_version = r.client_version"
        " WHERE s.signature_id <> '' ON CONFLICT (signature_id) DO NOTHING"};
}
