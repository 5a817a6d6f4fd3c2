#pragma once

#include "reports/CrashSignature.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct Report {
    std::int64_t number = 0; // given by the store
    std::string receivedAt;  // UTC, "2026-01-31T23:59:59Z"
    std::string clientVersion;
    std::string language;
    std::optional<std::string> bugReportHeader; // X-Tolva-Bug-Report, when sent
    std::optional<std::string> description;
    std::optional<std::string> log;
    std::string rawBody;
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
};

// Which reports a list holds. Empty fields do not filter.
struct ReportFilter {
    std::string search; // words that must all be in the description or the log
    std::string clientVersion;
    std::string fromDate;                   // "2026-01-31", inclusive
    std::string toDate;                     // inclusive
    std::optional<std::string> signatureId; // "" for the reports without a signature
};

enum class ReportOrder { NewestFirst, OldestFirst, LargestLogFirst };
enum class SignatureOrder { LastSeen, MostReports, FirstSeen };

constexpr int reportsPerPage = 50;

template <class Item>
struct ListPage {
    std::vector<Item> items;
    std::int64_t totalItems = 0; // on all pages
};

enum class AddOutcome {
    Stored,        // a new report
    AlreadyStored, // its report id was stored before: `number` is that report's
    Failed,        // nothing written
};

struct AddResult {
    AddOutcome outcome = AddOutcome::Failed;
    std::int64_t number = 0;
    // Why nothing was written, in the database's own words.
    std::string error;
};

// The received reports. Safe to use from the server's worker threads; several
// services on one database number their reports without gaps or clashes.
class ReportStore {
public:
    virtual ~ReportStore() = default;

    virtual AddResult add(const Report &report) = 0;
    virtual std::optional<Report> find(std::int64_t number) = 0;
    virtual std::optional<Report> latest() = 0;
    // `page` counts from 1; a page past the end is empty.
    virtual ListPage<ReportSummary> reports(const ReportFilter &filter, ReportOrder order, int page) = 0;
    virtual ListPage<SignatureSummary> signatures(const ReportFilter &filter, SignatureOrder order, int page) = 0;
    // Computes every stored report's signature again; how many changed, or
    // nothing when the database could not be read or written.
    virtual std::optional<std::int64_t>
    recomputeSignatures(const std::function<CrashSignature(const std::string *log)> &compute) = 0;
};

// "postgresql://…" or "postgres://…" opens that PostgreSQL database; anything
// else is the path of an SQLite file, made when missing. Nothing, with
// `error` set, when it cannot be opened.
std::unique_ptr<ReportStore> openReportStore(const std::string &database, std::string *error);
