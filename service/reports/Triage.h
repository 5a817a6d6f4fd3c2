#pragma once

#include <optional>
#include <string>

// How far a signature's crash is handled, as a triager set it.
enum class TriageStatus { New, Acknowledged, Fixed, Ignored };

// "new", "acknowledged", "fixed", "ignored".
std::string statusName(TriageStatus status);
// Nothing for any other text.
std::optional<TriageStatus> statusNamed(const std::string &name);

// What a triager says about a signature, and what the reports said of it.
struct SignatureTriage {
    std::string firstVersion; // the client version of the signature's first report
    TriageStatus status = TriageStatus::New;
    std::string fixedIn;     // with TriageStatus::Fixed: the first version holding the fix
    std::string note;        // plain text
    std::string changedBy;   // the writer token's name; "" until a triager changed it
    std::string changedAt;   // UTC, "2026-01-31T23:59:59Z"
    std::string regressedIn; // the version that brought a fixed crash back; "" when none did
    std::string regressedAt;
};

// What a triager asks for.
struct TriageChange {
    TriageStatus status = TriageStatus::New;
    std::string fixedIn; // needed with TriageStatus::Fixed, ignored otherwise
    std::string note;
    std::string changedBy;
    std::string changedAt;
};

// A note is cut to this many bytes (whole characters).
constexpr size_t triageNoteBytes = 2000;

// Nothing, with `problem` set, for a change that makes no sense: fixed
// without a version, a version or a note that is not printable UTF-8.
std::optional<TriageChange> checkedChange(TriageChange change, std::string *problem);

// A text that orders dotted versions as numbers: every run of digits is
// padded to the same width ("2.5.0.99" comes before "2.5.0.154"). A text
// that is not a dotted number sorts below all that are. Compare keys byte
// by byte (PostgreSQL: COLLATE "C").
std::string versionSortKey(const std::string &version);

// What a new report of `version` does to its signature's triage.
enum class ReportTriageEffect {
    NewSignature, // its first report
    Regressed,    // it was fixed in a version at or below `version`: it is new again
    None,
};
ReportTriageEffect triageEffect(const std::optional<SignatureTriage> &current, const std::string &version);
