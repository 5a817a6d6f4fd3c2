#pragma once

#include "store/StoreQueries.h"

#include <string>
#include <vector>

// The SQL of signatures' triage, the same on both back ends: the versions
// seen (with a key that orders them as numbers), each signature's status,
// note and first version. Kept apart from the aggregates, so that counting
// the aggregates again keeps what triagers said.
std::string triageSchema(SqlDialect dialect);

// Inside the insert's transaction, before the triage is read: the report's
// version among the versions seen.
SqlQuery versionSeen(SqlDialect dialect, const std::string &version);
// The triage of one signature: first version, status, fixed in (columns in
// this order); no row for a signature never seen.
SqlQuery triageOf(SqlDialect dialect, const std::string &signatureId);
// The first report of a signature makes its triage row.
SqlQuery firstTriage(SqlDialect dialect, const std::string &signatureId, const std::string &version);
// A report from a version at or above the fix brings a fixed signature back.
SqlQuery regression(SqlDialect dialect, const std::string &signatureId, const std::string &version,
                    const std::string &at);
// A triager's change.
SqlQuery triageChange(SqlDialect dialect, const std::string &signatureId, const TriageChange &change);

// Counts a report in (`change` 1) or out (-1) of the reports a day by
// version, which the front page's chart reads.
SqlQuery versionDayCounted(SqlDialect dialect, const std::string &version, const std::string &receivedAt, int change);
// Counts the reports a day by version again from the signatures' aggregates.
std::vector<std::string> versionDaysRecount();
constexpr const char *emptyVersionDays = "DELETE FROM client_version_days WHERE report_count <= 0";

// The versions a database holds (one column), for `versionSeen` when the
// triage is counted again.
constexpr const char *storedVersions = "SELECT DISTINCT client_version FROM signature_versions";
// After every stored version was seen: the first version of each signature
// that has no triage yet.
std::vector<std::string> triageRebuild(SqlDialect dialect);

// The newest version seen, as an SQL expression.
constexpr const char *newestVersion = "(SELECT client_version FROM client_versions ORDER BY sort_key DESC LIMIT 1)";
