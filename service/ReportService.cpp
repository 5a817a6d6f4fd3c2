#include "ReportService.h"

#include "front/BodySpool.h"

#include "reports/FormDecoding.h"
#include "pages/ListQuery.h"
#include "pages/PageTemplates.h"
#include "pages/ReportJson.h"
#include "pages/ReportPages.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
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

void answerText(HttpResponse &response, int status, const std::string &text)
{
    response.status = status;
    response.set_content(text, "text/plain; charset=utf-8");
}

void answerHtml(HttpResponse &response, const std::string &html)
{
    response.set_content(html, "text/html; charset=utf-8");
}

void answerJson(HttpResponse &response, int status, const std::string &json)
{
    response.status = status;
    response.set_content(json, "application/json; charset=utf-8");
}

// A report id is what the reporter makes: a UUID. Anything else odd (too
// long, spaces, control characters) is not used for deduplication, and the
// report is stored as one without an id rather than refused.
std::optional<std::string> usableReportId(const HttpRequest &request)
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

std::optional<std::string> joinedHeader(const HttpRequest &request, const std::string &name)
{
    const auto [first, last] = request.headers.equal_range(name);
    if (first == last)
        return std::nullopt;
    std::string joined;
    for (auto it = first; it != last; ++it)
        joined += (joined.empty() ? "" : ",") + it->second;
    return joined;
}

// A field's value kept in memory while small, and in a spool file once larger.
class SpilledValue {
public:
    explicit SpilledValue(const std::string &folder) : spool_(folder, inMemoryBytes) {}

    bool append(std::string_view piece, std::string *problem)
    {
        if (spool_.append(piece.data(), piece.size()))
            return true;
        *problem = std::string("the log could not be written to disk: ") + std::strerror(errno);
        return false;
    }

    std::shared_ptr<const ReportBytes> bytes()
    {
        if (!spool_.isOpen())
            return bytesInMemory(spool_.inMemory());
        const std::int64_t size = spool_.size();
        return bytesInFile(spool_.release(), size);
    }

private:
    // Logs up to this size stay in memory: most do, and a file costs more.
    static constexpr std::size_t inMemoryBytes = 1024 * 1024;
    BodySpool spool_;
};

// The report's fields from the form in `body`, read in chunks: the log goes
// into `log` (kept in a spool file in `folder` when large). Nothing, with
// `problem` set, for a form that cannot be decoded, a field that comes twice,
// or neither field; `unreadable` is set when the body could not be read.
std::optional<Report> reportFromForm(const ReportBytes &body, const std::string &folder,
                                     std::shared_ptr<const ReportBytes> *log, std::string *problem, bool *unreadable)
{
    Report report;
    std::optional<SpilledValue> spilledLog;
    FormStreamDecoder decoder(
        [&](const std::string &name, std::string *why, bool *stop) -> FormStreamDecoder::ValueSink {
            const bool isDescription = name == "desc";
            if (!isDescription && name != "log")
                return {};
            if (isDescription ? report.description.has_value() : spilledLog.has_value()) {
                *why = "the field \"" + name + "\" comes more than once";
                *stop = true;
                return {};
            }
            if (isDescription) {
                report.description.emplace();
                return [&](std::string_view piece, std::string *) {
                    report.description->append(piece);
                    return true;
                };
            }
            spilledLog.emplace(folder);
            return [&](std::string_view piece, std::string *why) { return spilledLog->append(piece, why); };
        },
        16);
    // A small report is read in one piece; a large one in pieces of 256 KiB.
    const std::int64_t chunkBytes = std::clamp<std::int64_t>(body.size(), 1, 256 * 1024);
    const std::unique_ptr<char[]> chunk(new char[static_cast<size_t>(chunkBytes)]);
    for (std::int64_t offset = 0;;) {
        const std::int64_t count = body.readAt(offset, chunk.get(), chunkBytes);
        if (count < 0) {
            *unreadable = true;
            *problem = "the spooled body could not be read";
            return std::nullopt;
        }
        if (count == 0)
            break;
        offset += count;
        if (!decoder.feed(std::string_view(chunk.get(), static_cast<size_t>(count))))
            break;
    }
    if (!decoder.finish()) {
        *problem = decoder.problem();
        *unreadable = problem->find("could not be written") != std::string::npos;
        return std::nullopt;
    }
    if (!report.description && !spilledLog) {
        *problem = "the body holds neither \"desc\" nor \"log\"";
        return std::nullopt;
    }
    if (spilledLog)
        *log = spilledLog->bytes();
    return report;
}

// A database that does not answer is a failure, never an empty answer.
void answerStoreUnavailable(const HttpRequest &request, HttpResponse &response, const std::string &problem)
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
void streamBytes(HttpResponse &response, std::shared_ptr<const ReportBytes> bytes, const char *contentType)
{
    // The stores keep blobs in pieces of 1 MiB: one piece read per chunk sent.
    static constexpr std::int64_t chunkBytes = 1024 * 1024;
    response.set_content_provider(
        bytes->size(), contentType,
        [bytes](std::int64_t offset, char *into, std::int64_t length) { return bytes->readAt(offset, into, length); },
        chunkBytes);
}

} // namespace

ReportService::ReportService(ReportStore &store, ServiceSettings settings)
    : store_(store)
    , settings_(std::move(settings))
{
}

void ReportService::install(HttpRoutes &server)
{
    server.Get(std::string(commandPattern) + "getlatestversion", [this](const HttpRequest &, HttpResponse &response) {
        switch (settings_.versionReply) {
        case VersionReply::Answer:
            answerText(response, 200, settings_.latestVersion);
            break;
        case VersionReply::EmptyBody:
            answerText(response, 200, "");
            break;
        case VersionReply::Never:
            response.ending = HttpResponse::Ending::HoldForever;
            break;
        case VersionReply::DropConnection:
            response.ending = HttpResponse::Ending::Drop;
            break;
        }
    });

    // The front refuses bodies above the limit (413) and compressed ones
    // (415), and spools the body to a file as it arrives.
    server.Post(std::string(commandPattern) + "errorreport",
                {static_cast<std::int64_t>(settings_.maxReportBytes), tooLargeText()},
                [this](const HttpRequest &request, HttpResponse &response) {
                    if (!request.bodyProblem.empty()) {
                        std::cerr << "tolva-service: a report could not be stored: " << request.bodyProblem
                                  << std::endl;
                        response.set_header("Retry-After", "60");
                        answerText(response, 503, "The report could not be stored; please try again later.\n");
                        return;
                    }
                    // The body as received, read from the front's spool file.
                    std::shared_ptr<const ReportBytes> body = request.bodyDescriptor >= 0
                        ? bytesInFile(dup(request.bodyDescriptor), request.bodyBytes)
                        : bytesInMemory(request.bodyInMemory);
                    const bool large = body->size() > static_cast<std::int64_t>(largeBodyBytes);
                    receiveReport(request, response, std::move(body));
                    // Large bodies leave freed memory in the thread's arena;
                    // it goes back to the system rather than staying with us.
                    if (large)
                        malloc_trim(0);
                });

    server.Get(std::string(commandPattern) + "latestversion", [this](const HttpRequest &, HttpResponse &response) {
        answerHtml(response, downloadPage(settings_.latestVersion));
    });

    server.Get("/style.css", [](const HttpRequest &, HttpResponse &response) {
        response.set_content(pageFile("style.css"), "text/css; charset=utf-8");
    });
    installReaderRoutes(server);
    installHealthRoutes(server);
}

void ReportService::installHealthRoutes(HttpRoutes &server)
{
    // For load balancers, open to everyone: the process answers at all…
    server.Get("/healthz", [](const HttpRequest &, HttpResponse &response) { answerText(response, 200, "alive\n"); });
    // …and its database answers too.
    server.Get("/readyz", [this](const HttpRequest &, HttpResponse &response) {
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

void ReportService::receiveReport(const HttpRequest &request, HttpResponse &response,
                                  std::shared_ptr<const ReportBytes> body)
{
    std::string problem;
    std::shared_ptr<const ReportBytes> log;
    bool unreadable = false;
    std::optional<Report> report = reportFromForm(*body, settings_.spoolFolder, &log, &problem, &unreadable);
    std::optional<CrashSignature> signature;
    if (report) {
        signature = crashSignature(log.get(), settings_.systemLibraries);
        unreadable = !signature;
        problem = "the log could not be read back";
    }
    if (unreadable) {
        std::cerr << "tolva-service: a report could not be stored: " << problem << std::endl;
        response.set_header("Retry-After", "60");
        answerText(response, 503, "The report could not be stored; please try again later.\n");
        return;
    }
    if (!report) {
        answerText(response, 400, "Bad request: " + problem + ".\n");
        return;
    }
    report->receivedAt = utcNow();
    report->clientVersion = request.matches[1];
    report->language = request.matches[2];
    report->bugReportHeader = joinedHeader(request, "X-Tolva-Bug-Report");
    report->reportId = usableReportId(request);
    report->signature = std::move(signature);
    report->log = std::move(log);
    report->rawBody = std::move(body);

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
    return [this, handler = std::move(handler)](const HttpRequest &request, HttpResponse &response) {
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

void ReportService::installReaderRoutes(HttpRoutes &server)
{
    // Answers a query string that makes no sense with 400, in the route's own form.
    const auto listQuery = [](const HttpRequest &request, HttpResponse &response,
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

    server.Get("/", forReaders([](const HttpRequest &, HttpResponse &response) { answerHtml(response, indexPage()); }));

    server.Get("/reports/?", forReaders([this, listQuery](const HttpRequest &request, HttpResponse &response) {
                   if (const std::optional<ListQuery> query = listQuery(request, response, false))
                       answerHtml(response,
                                  signatureListPage(store_.signatures(query->filter, signatureOrder(query->sort),
                                                                      query->page),
                                                    *query));
               }));

    server.Get(R"(/signatures/([0-9a-f]{16}|none))",
               forReaders([this, listQuery](const HttpRequest &request, HttpResponse &response) {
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

    server.Get(R"(/reports/(\d{1,18}))", forReaders([this](const HttpRequest &request, HttpResponse &response) {
                   const std::optional<Report> report = store_.find(std::stoll(request.matches[1]));
                   if (!report) {
                       answerText(response, 404, "No report with this number.\n");
                       return;
                   }
                   answerHtml(response, reportPage(*report));
               }));

    server.Get(R"(/reports/(\d{1,18})/raw)", forReaders([this](const HttpRequest &request, HttpResponse &response) {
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

    server.Get(R"(/reports/(\d{1,18})/log)", forReaders([this](const HttpRequest &request, HttpResponse &response) {
                   const std::optional<Report> report = store_.find(std::stoll(request.matches[1]));
                   if (!report || !report->log) {
                       answerText(response, 404,
                                  report ? "This report has no log.\n" : "No report with this number.\n");
                       return;
                   }
                   response.set_header("Content-Disposition",
                                       "attachment; filename=\"crash-report-" + std::to_string(report->number)
                                           + ".log\"");
                   streamBytes(response, report->log, "text/plain; charset=utf-8");
               }));

    server.Get("/api/reports/?", forReaders([this, listQuery](const HttpRequest &request, HttpResponse &response) {
                   if (const std::optional<ListQuery> query = listQuery(request, response, true))
                       answerJson(response, 200,
                                  reportListJson(store_.reports(query->filter, reportOrder(query->sort), query->page),
                                                 *query));
               }));

    server.Get(R"(/api/reports/(\d{1,18}))", forReaders([this](const HttpRequest &request, HttpResponse &response) {
                   const std::optional<Report> report = store_.find(std::stoll(request.matches[1]));
                   if (!report) {
                       answerJson(response, 404, errorJson("no report with this number"));
                       return;
                   }
                   answerJson(response, 200, reportJson(*report));
               }));

    server.Get("/api/signatures/?", forReaders([this, listQuery](const HttpRequest &request, HttpResponse &response) {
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
