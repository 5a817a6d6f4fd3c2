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
std::string reportPage(const Report &report);
std::string downloadPage(const std::string &latestVersion);
std::string indexPage();

// The text shown for the reports whose signature is not computed yet.
extern const char *const noSignatureText;
// The address of a signature's page ("/signatures/0123456789abcdef").
std::string signatureHref(const std::optional<CrashSignature> &signature);
