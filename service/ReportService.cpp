#include "ReportService.h"

#include "front/DropConnection.h"
#include "reports/FormDecoding.h"
#include "pages/ListQuery.h"
#include "pages/PageTemplates.h"
#include "pages/ReportJson.h"
#include "pages/ReportPages.h"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <iostream>
#include <malloc.h>
#include <ctime>

namespace {

// Bodies above this are handed back to the system once stored.
constexpr std::size_t largeBodyBytes = 1024 * 1024;

// Whatever base path the reporter is configured with comes before "ui/3/".
constexpr const char *commandPattern = R"((?:/.*)?/ui/3/([^/]+)/([^/]+)/)";

std::string utcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts = {};
    gmtime_r(&now, &parts);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

void answerText(httplib::Response &response, int status, const std::string &text)
{
    response.status = status;
    response.set_content(text, "text/plain; charset=utf-8");
}

void answerHtml(httplib::Response &response, const std::string &html)
{
    response.set_content(html, "text/html; charset=utf-8");
}

void answerJson(httplib::Response &response, int status, const std::string &json)
{
    response.status = status;
    response.set_content(json, "application/json; charset=utf-8");
}

// No script, no frames, no outside resources: the pages are plain HTML and
// one style sheet of our own.
const httplib::Headers securityHeaders = {
    {"Content-Security-Policy",
     "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
};

// A report id is what the reporter makes: a UUID. Anything else odd (too
// long, spaces, control characters) is not used for deduplication, and the
// report is stored as one without an id rather than refused.
std::optional<std::string> usableReportId(const httplib::Request &request)
{
    if (!request.has_header("X-Tolva-Report-Id"))
        return std::nullopt;
    const std::string id = request.get_header_value("X-Tolva-Report-Id");
    if (id.empty() || id.size() > 128)
        return std::nullopt;
    for (const char c : id) {
        if (c <= 0x20 || c >= 0x7F)
            return std::nullopt;
    }
    return id;
}

std::string thanks(std::int64_t number)
{
    return "Thank you: crash report " + std::to_string(number) + " received.\n";
}

std::optional<std::string> joinedHeader(const httplib::Request &request, const std::string &name)
{
    const auto [first, last] = request.headers.equal_range(name);
    if (first == last)
        return std::nullopt;
    std::string joined;
    for (auto it = first; it != last; ++it)
        joined += (joined.empty() ? "" : ",") + it->second;
    return joined;
}

// The announced body length, at most `limit`; 0 when none is announced.
std::size_t announcedLength(const httplib::Request &request, std::size_t limit)
{
    const std::string announced = request.get_header_value("Content-Length");
    std::size_t length = 0;
    const auto [end, problem] = std::from_chars(announced.data(), announced.data() + announced.size(), length);
    return problem == std::errc() ? std::min(length, limit) : 0;
}

bool announcedLengthExceeds(const httplib::Request &request, std::size_t limit)
{
    const std::string announced = request.get_header_value("Content-Length");
    std::size_t length = 0;
    const auto [end, problem] = std::from_chars(announced.data(), announced.data() + announced.size(), length);
    if (problem == std::errc::result_out_of_range)
        return true;
    return problem == std::errc() && length > limit;
}

// The report's fields from a decoded form, moved out of it (the log into
// `log`); nothing when a field comes twice or neither is there.
std::optional<Report> reportFromForm(std::vector<FormField> fields, std::optional<std::string> *log,
                                     std::string *problem)
{
    Report report;
    for (FormField &field : fields) {
        std::optional<std::string> *slot = field.name == "desc" ? &report.description
            : field.name == "log"                               ? log
                                                                : nullptr;
        if (!slot)
            continue;
        if (*slot) {
            *problem = "the field \"" + field.name + "\" comes more than once";
            return std::nullopt;
        }
        *slot = std::move(field.value);
    }
    if (!report.description && !*log) {
        *problem = "the body holds neither \"desc\" nor \"log\"";
        return std::nullopt;
    }
    return report;
}

// A database that does not answer is a failure, never an empty answer.
void answerStoreUnavailable(const httplib::Request &request, httplib::Response &response, const std::string &problem)
{
    std::cerr << "tolva-service: the reports cannot be read: " << problem << std::endl;
    response.set_header("Retry-After", "30");
    if (request.path.rfind("/api/", 0) == 0) {
        answerJson(response, 503, errorJson("the database of the reports does not answer; try again later"));
        return;
    }
    response.status = 503;
    answerHtml(response, unavailablePage());
}

// Sends `bytes` in chunks read as the connection takes them; a read that
// fails ends the connection early, so the client sees a cut answer.
void streamBytes(httplib::Response &response, std::shared_ptr<const ReportBytes> bytes, const char *contentType)
{
    // The stores keep blobs in pieces of 1 MiB: one piece read per chunk sent.
    static constexpr std::int64_t chunkBytes = 1024 * 1024;
    response.set_content_provider(static_cast<size_t>(bytes->size()), contentType,
                                  [bytes](size_t offset, size_t length, httplib::DataSink &sink) {
                                      std::string chunk(static_cast<size_t>(std::min<std::int64_t>(chunkBytes, length)),
                                                        '\0');
                                      const std::int64_t read = bytes->readAt(static_cast<std::int64_t>(offset),
                                                                              chunk.data(),
                                                                              static_cast<std::int64_t>(chunk.size()));
                                      return read > 0 && sink.write(chunk.data(), static_cast<size_t>(read));
                                  });
}

} // namespace

ReportService::ReportService(ReportStore &store, ServiceSettings settings)
    : store_(store)
    , settings_(std::move(settings))
    , bodies_(std::max(settings_.bodyBytesInMemory, settings_.maxReportBytes))
{
}

void ReportService::install(httplib::Server &server)
{
    server.set_payload_max_length(settings_.maxReportBytes);
    // Every answer closes its connection: the reporter sends a request or two
    // minutes apart, and idle kept-alive connections would hold up quitting.
    server.set_keep_alive_max_count(1);
    server.set_default_headers(securityHeaders);

    server.Get(std::string(commandPattern) + "getlatestversion",
               [this](const httplib::Request &request, httplib::Response &response) {
                   switch (settings_.versionReply) {
                   case VersionReply::Answer:
                       answerText(response, 200, settings_.latestVersion);
                       break;
                   case VersionReply::EmptyBody:
                       answerText(response, 200, "");
                       break;
                   case VersionReply::Never:
                       holdUntilStopped();
                       dropConnection(request);
                       break;
                   case VersionReply::DropConnection:
                       dropConnection(request);
                       break;
                   }
               });

    // Read through a content reader: the library's own form handling refuses
    // form bodies above 8 KiB, far below a crash log.
    server.Post(std::string(commandPattern) + "errorreport",
                [this](const httplib::Request &request, httplib::Response &response,
                       const httplib::ContentReader &reader) {
                    // Refused on the announced length, before reading anything.
                    if (announcedLengthExceeds(request, settings_.maxReportBytes)) {
                        response.set_header("Connection", "close");
                        answerText(response, 413, tooLargeText());
                        return;
                    }
                    // A body without an announced length may grow to the limit.
                    const std::size_t announced = announcedLength(request, settings_.maxReportBytes);
                    const MemoryBudget::Share share =
                        bodies_.take(request.has_header("Content-Length") ? announced : settings_.maxReportBytes,
                                     std::chrono::seconds(60));
                    if (!share) {
                        response.set_header("Connection", "close");
                        response.set_header("Retry-After", "60");
                        answerText(response, 503, "Too many reports at once; please try again later.\n");
                        return;
                    }
                    // Read into one buffer of the announced size, so that it
                    // is never copied while it grows.
                    std::string body;
                    body.reserve(announced);
                    bool tooLarge = false;
                    const bool complete = reader([&](const char *data, size_t length) {
                        if (body.size() + length > settings_.maxReportBytes) {
                            tooLarge = true;
                            return false;
                        }
                        body.append(data, length);
                        return true;
                    });
                    if (tooLarge || response.status == 413) {
                        response.set_header("Connection", "close");
                        answerText(response, 413, tooLargeText());
                        return;
                    }
                    if (!complete) {
                        response.set_header("Connection", "close");
                        answerText(response, 400, "Bad request: the body could not be read.\n");
                        return;
                    }

                    const bool large = body.size() > largeBodyBytes;
                    receiveReport(request, response, std::move(body));
                    // Large bodies leave freed memory in the thread's arena;
                    // it goes back to the system rather than staying with us.
                    if (large)
                        malloc_trim(0);
                });

    server.Get(std::string(commandPattern) + "latestversion",
               [this](const httplib::Request &, httplib::Response &response) {
                   answerHtml(response, downloadPage(settings_.latestVersion));
               });

    server.Get("/style.css", [](const httplib::Request &, httplib::Response &response) {
        response.set_content(pageFile("style.css"), "text/css; charset=utf-8");
    });
    installReaderRoutes(server);
    installHealthRoutes(server);
}

void ReportService::installHealthRoutes(httplib::Server &server)
{
    // For load balancers, open to everyone: the process answers at all…
    server.Get("/healthz",
               [](const httplib::Request &, httplib::Response &response) { answerText(response, 200, "alive\n"); });
    // …and its database answers too.
    server.Get("/readyz", [this](const httplib::Request &, httplib::Response &response) {
        std::string problem;
        if (store_.isReachable(&problem)) {
            answerText(response, 200, "ready\n");
            return;
        }
        std::cerr << "tolva-service: not ready: " << problem << std::endl;
        response.set_header("Retry-After", "30");
        answerText(response, 503, "The database does not answer.\n");
    });
}

void ReportService::receiveReport(const httplib::Request &request, httplib::Response &response, std::string body)
{
    std::string problem;
    std::optional<std::vector<FormField>> fields = decodeFormBody(body, &problem);
    std::optional<std::string> log;
    std::optional<Report> report = fields ? reportFromForm(std::move(*fields), &log, &problem) : std::nullopt;
    if (!report) {
        answerText(response, 400, "Bad request: " + problem + ".\n");
        return;
    }
    report->receivedAt = utcNow();
    report->clientVersion = request.matches[1];
    report->language = request.matches[2];
    report->bugReportHeader = joinedHeader(request, "X-Tolva-Bug-Report");
    report->reportId = usableReportId(request);
    report->signature = crashSignature(log ? &*log : nullptr, settings_.systemLibraries);
    if (log)
        report->log = bytesInMemory(std::move(*log));
    report->rawBody = bytesInMemory(std::move(body));

    const AddResult added = store_.add(*report);
    if (added.outcome == AddOutcome::Refused) {
        std::cerr << "tolva-service: a report was refused: " << added.error << std::endl;
        answerText(response, 422, "The report cannot be stored: " + added.error + "\n");
        return;
    }
    if (added.outcome == AddOutcome::Failed) {
        std::cerr << "tolva-service: a report could not be stored: " << added.error << std::endl;
        // The reporter offers another attempt for any answer but a thank-you.
        response.set_header("Retry-After", "60");
        answerText(response, 503, "The report could not be stored; please try again later.\n");
        return;
    }
    // A repeat of a stored report id hears what the first attempt heard.
    answerText(response, 200, thanks(added.number));
}

ReportService::Handler ReportService::forReaders(Handler handler) const
{
    return [this, handler = std::move(handler)](const httplib::Request &request, httplib::Response &response) {
        if (!settings_.readers.allows(request.get_header_value("Authorization"))) {
            response.set_header("WWW-Authenticate", "Basic realm=\"Tolva crash reports\", charset=\"UTF-8\"");
            answerText(response, 401, "The crash reports need the reader token.\n");
            return;
        }
        try {
            handler(request, response);
        } catch (const StoreUnavailable &failure) {
            answerStoreUnavailable(request, response, failure.what());
        }
    };
}

void ReportService::installReaderRoutes(httplib::Server &server)
{
    // Answers a query string that makes no sense with 400, in the route's own form.
    const auto listQuery = [](const httplib::Request &request, httplib::Response &response,
                              bool json) -> std::optional<ListQuery> {
        std::string problem;
        std::optional<ListQuery> query = parseListQuery(request.params, &problem);
        if (!query) {
            if (json)
                answerJson(response, 400, errorJson(problem));
            else
                answerText(response, 400, "Bad request: " + problem + ".\n");
        }
        return query;
    };

    server.Get("/", forReaders([](const httplib::Request &, httplib::Response &response) {
                   answerHtml(response, indexPage());
               }));

    server.Get("/reports/?",
               forReaders([this, listQuery](const httplib::Request &request, httplib::Response &response) {
                   if (const std::optional<ListQuery> query = listQuery(request, response, false))
                       answerHtml(response,
                                  signatureListPage(store_.signatures(query->filter, signatureOrder(query->sort),
                                                                      query->page),
                                                    *query));
               }));

    server.Get(R"(/signatures/([0-9a-f]{16}|none))",
               forReaders([this, listQuery](const httplib::Request &request, httplib::Response &response) {
                   std::optional<ListQuery> query = listQuery(request, response, false);
                   if (!query)
                       return;
                   const std::string id = request.matches[1];
                   query->filter.signatureId = id == "none" ? std::string() : id;
                   const ListPage<ReportSummary> reports =
                       store_.reports(query->filter, reportOrder(query->sort), query->page);
                   std::string text = noSignatureText;
                   if (id != "none") {
                       // The signature's text from any of its reports, whatever the filters.
                       ReportFilter onlyThisSignature;
                       onlyThisSignature.signatureId = id;
                       const ListPage<ReportSummary> any = reports.items.empty()
                           ? store_.reports(onlyThisSignature, ReportOrder::NewestFirst, 1)
                           : reports;
                       if (any.items.empty()) {
                           answerText(response, 404, "No report has this signature.\n");
                           return;
                       }
                       text = any.items.front().signature->text;
                   }
                   answerHtml(response, signaturePage(id, text, reports, *query));
               }));

    server.Get(R"(/reports/(\d{1,18}))",
               forReaders([this](const httplib::Request &request, httplib::Response &response) {
                   const std::optional<Report> report = store_.find(std::stoll(request.matches[1]));
                   if (!report) {
                       answerText(response, 404, "No report with this number.\n");
                       return;
                   }
                   answerHtml(response, reportPage(*report));
               }));

    server.Get(R"(/reports/(\d{1,18})/raw)",
               forReaders([this](const httplib::Request &request, httplib::Response &response) {
                   const std::optional<Report> report = store_.find(std::stoll(request.matches[1]));
                   if (!report) {
                       answerText(response, 404, "No report with this number.\n");
                       return;
                   }
                   response.set_header("Content-Disposition",
                                       "attachment; filename=\"crash-report-" + std::to_string(report->number)
                                           + ".txt\"");
                   streamBytes(response, report->rawBody, "text/plain; charset=utf-8");
               }));

    server.Get(
        R"(/reports/(\d{1,18})/log)", forReaders([this](const httplib::Request &request, httplib::Response &response) {
            const std::optional<Report> report = store_.find(std::stoll(request.matches[1]));
            if (!report || !report->log) {
                answerText(response, 404, report ? "This report has no log.\n" : "No report with this number.\n");
                return;
            }
            response.set_header("Content-Disposition",
                                "attachment; filename=\"crash-report-" + std::to_string(report->number) + ".log\"");
            streamBytes(response, report->log, "text/plain; charset=utf-8");
        }));

    server.Get("/api/reports/?",
               forReaders([this, listQuery](const httplib::Request &request, httplib::Response &response) {
                   if (const std::optional<ListQuery> query = listQuery(request, response, true))
                       answerJson(response, 200,
                                  reportListJson(store_.reports(query->filter, reportOrder(query->sort), query->page),
                                                 *query));
               }));

    server.Get(R"(/api/reports/(\d{1,18}))",
               forReaders([this](const httplib::Request &request, httplib::Response &response) {
                   const std::optional<Report> report = store_.find(std::stoll(request.matches[1]));
                   if (!report) {
                       answerJson(response, 404, errorJson("no report with this number"));
                       return;
                   }
                   answerJson(response, 200, reportJson(*report));
               }));

    server.Get("/api/signatures/?",
               forReaders([this, listQuery](const httplib::Request &request, httplib::Response &response) {
                   if (const std::optional<ListQuery> query = listQuery(request, response, true))
                       answerJson(response, 200,
                                  signatureListJson(store_.signatures(query->filter, signatureOrder(query->sort),
                                                                      query->page),
                                                    *query));
               }));
}

std::string ReportService::tooLargeText() const
{
    return "Report too large: the limit is " + std::to_string(settings_.maxReportBytes) + " bytes.\n";
}

void ReportService::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
}

void ReportService::holdUntilStopped()
{
    std::unique_lock lock(mutex_);
    stopped_.wait(lock, [this] { return stopping_; });
}
