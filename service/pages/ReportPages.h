#pragma once

#include "pages/ListQuery.h"
#include "store/ReportStore.h"

#include <string>
#include <string_view>

// The service's HTML pages, rendered from the templates in service/templates.
// Every stored or received text on them is escaped by the template engine,
// after its format characters were made visible (TextDisplay.h).
std::string htmlEscape(std::string_view text);

// The reports grouped by signature.
std::string signatureListPage(const ListPage<SignatureSummary> &signatures, const ListQuery &query);
// The reports of one signature; `signatureId` is "none" for the reports
// whose signature was never computed.
std::string signaturePage(const std::string &signatureId, const std::string &signatureText,
                          const ListPage<ReportSummary> &reports, const ListQuery &query);
// A report's page: its log shown whole up to twice `shownLogPartBytes`,
// beyond that its start and its end with the cut marked. Reads only what it
// shows; throws StoreUnavailable when the log cannot be read.
std::string reportPage(const Report &report);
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
std::string indexPage();

// The text shown for the reports whose signature is not computed yet.
extern const char *const noSignatureText;
// The address of a signature's page ("/signatures/0123456789abcdef").
std::string signatureHref(const std::optional<CrashSignature> &signature);
