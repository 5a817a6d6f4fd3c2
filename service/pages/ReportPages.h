#pragma once

#include "pages/Charts.h"
#include "pages/ListQuery.h"
#include "store/ReportStore.h"

#include <string>
#include <string_view>

// The service's HTML pages, rendered from the templates in service/templates.
// Every stored or received text on them is escaped by the template engine,
// after its format characters were made visible (TextDisplay.h).
std::string htmlEscape(std::string_view text);

// The reports grouped by signature, with each one's reports a day over the
// last 30 days (by signature id; a signature without is drawn empty).
std::string signatureListPage(const ListPage<SignatureSummary> &signatures, const ListQuery &query,
                              const std::map<std::string, DailyChart> &trends);
// What a signature's page shows above its reports.
struct SignaturePageParts {
    std::string id; // "none" for the reports whose signature was never computed
    std::string text;
    SignatureSummary summary;
    DailyChart daily;
    // For a writer: the status form, carrying this token.
    std::optional<std::string> formToken;
};
// The reports of one signature.
std::string signaturePage(const SignaturePageParts &parts, const ListPage<ReportSummary> &reports,
                          const ListQuery &query);
// What a report's page shows beside the report.
struct ReportPageParts {
    // The reports of the same signature before and after it; 0 for none.
    std::int64_t previous = 0;
    std::int64_t next = 0;
    // To mark the frames that made the signature.
    std::vector<std::string> systemLibraries;
    // A writer sees the way to delete it.
    bool writer = false;
};
// A report's page: the crashed thread first, its log shown whole up to twice `shownLogPartBytes`,
// beyond that its start and its end with the cut marked. Reads only what it
// shows; throws StoreUnavailable when the log cannot be read.
std::string reportPage(const Report &report, const ReportPageParts &parts);
// Asks a writer to confirm deleting `what`: a form posting to `action`
// with the form's token, and a way `back`.
std::string deletionPage(const std::string &what, const std::string &action, const std::string &back,
                         const std::string &formToken);
// An error's page, in the look of the others: the status and what went wrong.
std::string errorPage(int status, const std::string &problem);
// The page for a store that cannot be read just now.
std::string unavailablePage();

constexpr std::int64_t shownLogPartBytes = 512 * 1024;

// What a page shows of a long log; `omittedBytes` is 0 when `start` is all.
struct LogExcerpt {
    std::string start;
    std::string end;
    std::int64_t omittedBytes = 0;
};
// Throws StoreUnavailable when the log cannot be read.
LogExcerpt logExcerpt(const ReportBytes &log);
std::string downloadPage(const std::string &latestVersion);
// The front page: all reports a day by version, and sections of signatures
// (new, regressed, rising) with a small chart each.
struct FrontPageParts {
    struct Section {
        std::string heading;
        std::string none; // said when it is empty
        std::string more; // the address of the whole list
        std::vector<SignatureSummary> signatures;
        std::vector<DailyChart> trends; // one per signature
    };
    std::int64_t signatureCount = 0;
    std::int64_t reportCount = 0;
    std::string latestVersion; // the newest client version seen
    DailyChart daily;
    std::vector<Section> sections;
};
std::string frontPage(const FrontPageParts &parts);

// The text shown for the reports whose signature is not computed yet.
extern const char *const noSignatureText;
// The address of a signature's page ("/signatures/0123456789abcdef").
std::string signatureHref(const std::optional<CrashSignature> &signature);
