#pragma once

#include "reports/CrashSignature.h"
#include "reports/ReportBytes.h"
#include "reports/Triage.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// One report. Texts are bytes as sent, not necessarily UTF-8 and possibly
// holding NULs.
struct Report {
    std::int64_t number = 0; // given by the store
    std::string receivedAt;  // UTC, "2026-01-31T23:59:59Z"
    std::string clientVersion;
    std::string language;
    std::optional<std::string> bugReportHeader; // X-Tolva-Bug-Report, when sent
    std::optional<std::string> description;
    // The log decoded from the body (null when the form held none) and the
    // body as received. They may be far larger than memory should hold: the
    // store writes them in chunks, and a report read back from the store
    // reads them from the database in chunks, on demand.
    std::shared_ptr<const ReportBytes> log;
    std::shared_ptr<const ReportBytes> rawBody;
    // X-Tolva-Report-Id, when sent: a report with an id is stored once.
    std::optional<std::string> reportId;
    // Computed from the log when it is stored; nothing for rows stored
    // before signatures existed, until they are recomputed.
    std::optional<CrashSignature> signature;
};

// A report as the lists show it: sizes and the start of the description
// come from the database, the log and body stay there.
struct ReportSummary {
    std::int64_t number = 0;
    std::string receivedAt;
    std::string clientVersion;
    std::string language;
    std::optional<std::string> descriptionStart; // its first 2400 bytes, whole characters only
    std::optional<std::int64_t> logBytes;
    std::int64_t bodyBytes = 0;
    std::optional<CrashSignature> signature;
};

// The reports that share one signature (or have none computed yet: empty id).
struct SignatureSummary {
    std::optional<CrashSignature> signature;
    std::int64_t reportCount = 0;
    std::string firstSeen;
    std::string lastSeen;
    std::vector<std::string> clientVersions; // sorted
    std::int64_t newestReport = 0;
    // Its triage; the first version is "" for a signature whose reports
    // were stored before triage existed, until they are counted again.
    SignatureTriage triage;
    // Whether its first version is the newest version seen overall.
    bool newInLatestVersion = false;
    // Its reports in the last 24 hours, 7 and 30 days before the filter's
    // `now`, whatever the other filters.
    std::int64_t last24Hours = 0;
    std::int64_t last7Days = 0;
    std::int64_t last30Days = 0;
};

// Reports a day, by client version.
struct DayCount {
    std::string day; // "2026-01-31"
    std::string clientVersion;
    std::int64_t reports = 0;
};

// Which signatures a list holds by their triage.
enum class TriageState {
    Any,
    New,       // first seen in the newest version, and its status is new
    Regressed, // came back after it was fixed, and its status is new again
    Open,      // new or acknowledged
};

// Which reports a list holds. Empty fields do not filter.
struct ReportFilter {
    std::string search; // words that must all be in the description or the log
    std::string clientVersion;
    std::string fromDate;                   // "2026-01-31", inclusive
    std::string toDate;                     // inclusive
    std::optional<std::string> signatureId; // "" for the reports without a signature
    // Signature lists only.
    TriageState triage = TriageState::Any;
    std::optional<TriageStatus> status;
    // The time the rising counts count back from; "" for the clock's now.
    std::string now;
};

enum class ReportOrder { NewestFirst, OldestFirst, LargestLogFirst };
enum class SignatureOrder {
    Last24Hours,
    Last7Days,
    Last30Days,
    LastSeen,
    MostReports,
    FirstSeen,
    NewestFirstVersion, // by the version first seen in, newest first
    LastRegressed,
};

constexpr int reportsPerPage = 50;

// A search counts its matches up to this many, newest first, and says
// "more than" beyond.
constexpr std::int64_t searchedMatchLimit = 10000;

template <class Item>
struct ListPage {
    std::vector<Item> items;
    std::int64_t totalItems = 0; // on all pages
    // A search with more matches than `searchedMatchLimit`: `totalItems`
    // counts only among the newest matches, and there are more.
    bool moreThanTotal = false;
};

enum class AddOutcome {
    Stored,        // a new report
    AlreadyStored, // its report id was stored before: `number` is that report's
    Refused,       // what the report holds cannot be stored; sending it again will not help
    Failed,        // nothing written, for now: the database is down, full or busy
};

struct AddResult {
    AddOutcome outcome = AddOutcome::Failed;
    std::int64_t number = 0;
    // Why nothing was written, in the database's own words.
    std::string error;
    // What the stored report did to its signature's triage.
    ReportTriageEffect triageEffect = ReportTriageEffect::None;
};

// Thrown by the reading calls when the database cannot answer: a failure,
// never to be shown as an empty list or a missing report.
class StoreUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The received reports. Safe to use from the server's worker threads; several
// services on one database number their reports without gaps or clashes.
// Lists read aggregates kept as reports arrive, never the reports' blobs.
class ReportStore {
public:
    virtual ~ReportStore() = default;

    virtual AddResult add(const Report &report) = 0;
    // The report without its blobs: its `log` and `rawBody` read the
    // database when read (readAt answers -1 when it cannot). Nothing when
    // there is no such report; throws StoreUnavailable.
    virtual std::optional<Report> find(std::int64_t number) = 0;
    virtual std::optional<Report> latest() = 0;
    // `page` counts from 1; a page past the end is empty. Throws StoreUnavailable.
    virtual ListPage<ReportSummary> reports(const ReportFilter &filter, ReportOrder order, int page) = 0;
    virtual ListPage<SignatureSummary> signatures(const ReportFilter &filter, SignatureOrder order, int page) = 0;
    // Up to `limit` reports of `filter` past the number `beyond` (0: from
    // the start), newest or oldest first: an export walks the whole list a
    // batch at a time. Throws StoreUnavailable.
    virtual std::vector<ReportSummary> reportBatch(const ReportFilter &filter, bool oldestFirst, std::int64_t beyond,
                                                   int limit) = 0;
    // Computes every stored report's signature again, and the aggregates
    // with them; how many changed, or nothing when the database could not be
    // read or written.
    virtual std::optional<std::int64_t>
    recomputeSignatures(const std::function<CrashSignature(const std::string *log)> &compute) = 0;
    // Whether the database answers now; `problem` says why not.
    virtual bool isReachable(std::string *problem) = 0;

    // One signature as the lists show it, its rising counts counted back
    // from `now`; nothing when no report has it. Throws StoreUnavailable.
    virtual std::optional<SignatureSummary> signature(const std::string &id, const std::string &now) = 0;
    // Reports a day by version from `firstDay` to `lastDay` of all
    // (`signatureId` nothing), or of one signature in all versions (the
    // version ""). Throws StoreUnavailable.
    virtual std::vector<DayCount> dailyCounts(const std::optional<std::string> &signatureId,
                                              const std::string &firstDay, const std::string &lastDay) = 0;
    // The reports of the same signature as `report` just before and after
    // it, by number (0 when there is none). Throws StoreUnavailable.
    virtual std::pair<std::int64_t, std::int64_t> neighbours(const Report &report) = 0;
    // The newest client version seen, as versions sort; "" before any report.
    // Throws StoreUnavailable.
    virtual std::string newestClientVersion() = 0;
    // Up to `limit` numbers of the reports received before `before` (UTC
    // text), oldest first. Throws StoreUnavailable.
    virtual std::vector<std::int64_t> numbersReceivedBefore(const std::string &before, int limit) = 0;
    // Up to `limit` numbers of the reports of a signature. Throws StoreUnavailable.
    virtual std::vector<std::int64_t> numbersOfSignature(const std::string &signatureId, int limit) = 0;
    // Deletes these reports with their raw bodies, logs and search words, in
    // one transaction, and counts their signatures' aggregates again; how
    // many there were. Throws StoreUnavailable.
    virtual std::int64_t deleteReports(const std::vector<std::int64_t> &numbers) = 0;
    // Drops what triagers said of a signature. Throws StoreUnavailable.
    virtual void forgetTriage(const std::string &signatureId) = 0;
    // Reports a day from `firstDay` to `lastDay` of each signature of
    // `ids`, in all versions (the version ""). Throws StoreUnavailable.
    virtual std::map<std::string, std::vector<DayCount>>
    dailyCountsOf(const std::vector<std::string> &ids, const std::string &firstDay, const std::string &lastDay) = 0;
    // Sets a signature's status and note; false when no report has that
    // signature. Throws StoreUnavailable.
    virtual bool changeTriage(const std::string &signatureId, const TriageChange &change) = 0;
};

// Reports deleted at most this many to a transaction, so that uploads wait
// for a deletion only briefly.
constexpr int deletionBatch = 200;
// Deletes every report received before `before`, a batch at a time; how many.
std::int64_t deleteReportsBefore(ReportStore &store, const std::string &before);
// Deletes every report of a signature, and its triage; how many.
std::int64_t deleteSignature(ReportStore &store, const std::string &signatureId);

// "postgresql://…" or "postgres://…" opens that PostgreSQL database; anything
// else is the path of an SQLite file, made when missing. Nothing, with
// `error` set, when it cannot be opened.
std::unique_ptr<ReportStore> openReportStore(const std::string &database, std::string *error);
