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
#include <chrono>
#include <iostream>
#include <malloc.h>
#include <ctime>
#include <map>

namespace {

// Bodies above this are handed back to the system once stored.
constexpr std::size_t largeBodyBytes = 1024 * 1024;

// Whatever base path the reporter is configured with comes before "ui/3/".
constexpr const char *commandPattern = R"((?:/.*)?/ui/3/([^/]+)/([^/]+)/)";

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

// An error in the form of the route: JSON for the API, a page for the rest.
void answerError(const httplib::Request &request, httplib::Response &response, int status, const std::string &problem)
{
    response.status = status;
    if (request.path.rfind("/api/", 0) == 0) {
        answerJson(response, status, errorJson(problem));
        return;
    }
    answerHtml(response, errorPage(status, problem));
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

// An export: the whole list as NDJSON, asked for with "Accept: application/x-ndjson".
bool wantsLines(const httplib::Request &request)
{
    return request.get_header_value("Accept").find("application/x-ndjson") != std::string::npos;
}

// The reports of `query`, every page, newest (or with sort=oldest, oldest)
// first, read a batch at a time as the connection takes them. A store that
// fails midway cuts the answer short, so that it never looks complete.
void streamReportLines(httplib::Response &response, ReportStore &store, const ListQuery &query)
{
    struct Cursor {
        std::int64_t beyond = 0;
    };
    auto cursor = std::make_shared<Cursor>();
    const bool oldestFirst = query.sort == "oldest";
    response.set_chunked_content_provider("application/x-ndjson; charset=utf-8",
                                          [&store, filter = query.filter, oldestFirst,
                                           cursor](size_t, httplib::DataSink &sink) {
                                              static constexpr int batch = 500;
                                              try {
                                                  const std::vector<ReportSummary> reports =
                                                      store.reportBatch(filter, oldestFirst, cursor->beyond, batch);
                                                  std::string lines;
                                                  for (const ReportSummary &summary : reports)
                                                      lines += reportLine(summary);
                                                  if (!lines.empty() && !sink.write(lines.data(), lines.size()))
                                                      return false;
                                                  if (static_cast<int>(reports.size()) < batch) {
                                                      sink.done();
                                                      return true;
                                                  }
                                                  cursor->beyond = reports.back().number;
                                                  return true;
                                              } catch (const StoreUnavailable &failure) {
                                                  std::cerr
                                                      << "tolva-service: an export was cut short: " << failure.what()
                                                      << std::endl;
                                                  return false;
                                              }
                                          });
}

// The signatures of `query`, every page, in its order.
void streamSignatureLines(httplib::Response &response, ReportStore &store, const ListQuery &query)
{
    auto page = std::make_shared<int>(1);
    response.set_chunked_content_provider(
        "application/x-ndjson; charset=utf-8",
        [&store, filter = query.filter, order = signatureOrder(query.sort), page](size_t, httplib::DataSink &sink) {
            try {
                const ListPage<SignatureSummary> signatures = store.signatures(filter, order, (*page)++);
                std::string lines;
                for (const SignatureSummary &summary : signatures.items)
                    lines += signatureLine(summary);
                if (!lines.empty() && !sink.write(lines.data(), lines.size()))
                    return false;
                if (static_cast<int>(signatures.items.size()) < reportsPerPage)
                    sink.done();
                return true;
            } catch (const StoreUnavailable &failure) {
                std::cerr << "tolva-service: an export was cut short: " << failure.what() << std::endl;
                return false;
            }
        });
}

} // namespace

ReportService::ReportService(ReportStore &store, ServiceSettings settings)
    : store_(store)
    , settings_(std::move(settings))
    , bodies_(std::max(settings_.bodyBytesInMemory, settings_.maxReportBytes))
    , log_(std::cerr, settings_.logFormat)
    , webhooks_({settings_.webhooks, settings_.webhookFirstRetry, std::chrono::hours(24),
                 [this](bool delivered) { metrics_.countWebhook(delivered); }})
{
}

void ReportService::install(httplib::Server &server)
{
    server.set_payload_max_length(settings_.maxReportBytes);
    // Every answer closes its connection: the reporter sends a request or two
    // minutes apart, and idle kept-alive connections would hold up quitting.
    server.set_keep_alive_max_count(1);
    server.set_default_headers(securityHeaders);
    installOperatorHooks(server);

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
                        uploadRefused(RefusedUpload::TooLarge);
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
                        uploadRefused(RefusedUpload::Busy);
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
                        uploadRefused(RefusedUpload::TooLarge);
                        response.set_header("Connection", "close");
                        answerText(response, 413, tooLargeText());
                        return;
                    }
                    if (!complete) {
                        uploadRefused(RefusedUpload::BadForm);
                        response.set_header("Connection", "close");
                        answerText(response, 400, "Bad request: the body could not be read.\n");
                        return;
                    }

                    metrics_.countReceivedBytes(static_cast<std::int64_t>(body.size()));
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
    installTriageRoutes(server);
    installDeletionRoutes(server);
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
        uploadRefused(RefusedUpload::BadForm);
        answerText(response, 400, "Bad request: " + problem + ".\n");
        return;
    }
    report->receivedAt = now();
    report->clientVersion = request.matches[1];
    report->language = request.matches[2];
    report->bugReportHeader = joinedHeader(request, "X-Tolva-Bug-Report");
    report->reportId = usableReportId(request);
    report->signature = crashSignature(log ? &*log : nullptr, settings_.systemLibraries);
    if (log)
        report->log = bytesInMemory(std::move(*log));
    report->rawBody = bytesInMemory(std::move(body));

    const auto started = std::chrono::steady_clock::now();
    const AddResult added = store_.add(*report);
    metrics_.observeStore("add", std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    if (added.outcome == AddOutcome::Refused) {
        uploadRefused(RefusedUpload::Unstorable);
        std::cerr << "tolva-service: a report was refused: " << added.error << std::endl;
        answerText(response, 422, "The report cannot be stored: " + added.error + "\n");
        return;
    }
    if (added.outcome == AddOutcome::Failed) {
        uploadRefused(RefusedUpload::StoreFailed);
        std::cerr << "tolva-service: a report could not be stored: " << added.error << std::endl;
        // The reporter offers another attempt for any answer but a thank-you.
        response.set_header("Retry-After", "60");
        answerText(response, 503, "The report could not be stored; please try again later.\n");
        return;
    }
    if (added.outcome == AddOutcome::Stored) {
        metrics_.countStored();
        log_.stored({report->receivedAt, added.number, report->signature ? report->signature->id : std::string(),
                     report->clientVersion, report->rawBody ? report->rawBody->size() : 0,
                     added.triageEffect == ReportTriageEffect::NewSignature    ? "new signature"
                         : added.triageEffect == ReportTriageEffect::Regressed ? "regressed"
                                                                               : ""});
    }
    if (added.outcome == AddOutcome::Stored && added.triageEffect != ReportTriageEffect::None && report->signature)
        webhooks_.notify({added.triageEffect == ReportTriageEffect::NewSignature ? "new_signature" : "regression",
                          report->signature->id, report->signature->text, report->clientVersion, added.number,
                          report->receivedAt});
    // A repeat of a stored report id hears what the first attempt heard.
    answerText(response, 200, thanks(added.number));
}

ReportService::Handler ReportService::forReaders(Handler handler)
{
    return [this, handler = std::move(handler)](const httplib::Request &request, httplib::Response &response) {
        const std::string authorization = request.get_header_value("Authorization");
        if (!settings_.readers.allows(authorization) && !settings_.writers.writerName(authorization)) {
            response.set_header("WWW-Authenticate", "Basic realm=\"Tolva crash reports\", charset=\"UTF-8\"");
            answerError(request, response, 401, "The crash reports need the reader token.");
            return;
        }
        const auto started = std::chrono::steady_clock::now();
        try {
            handler(request, response);
        } catch (const StoreUnavailable &failure) {
            answerStoreUnavailable(request, response, failure.what());
        }
        metrics_.observeStore("read",
                              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    };
}

void ReportService::installReaderRoutes(httplib::Server &server)
{
    // Answers a query string that makes no sense with 400, in the route's own form.
    const auto listQuery = [this](const httplib::Request &request, httplib::Response &response,
                                  bool json) -> std::optional<ListQuery> {
        std::string problem;
        std::optional<ListQuery> query = parseListQuery(request.params, &problem);
        if (!query) {
            if (json)
                answerJson(response, 400, errorJson(problem));
            else {
                response.status = 400;
                answerHtml(response, errorPage(400, "Bad request: " + problem + "."));
            }
        }
        if (query)
            query->filter.now = now();
        return query;
    };

    server.Get("/reports/?",
               forReaders([this, listQuery](const httplib::Request &request, httplib::Response &response) {
                   if (const std::optional<ListQuery> query = listQuery(request, response, false)) {
                       const ListPage<SignatureSummary> signatures =
                           store_.signatures(query->filter, signatureOrder(query->sort), query->page);
                       answerHtml(response,
                                  signatureListPage(signatures, *query, trendsOf(signatures.items, query->filter.now)));
                   }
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
                   SignaturePageParts parts{id, noSignatureText, {}, {}, std::nullopt};
                   if (id != "none") {
                       std::optional<SignatureSummary> summary = store_.signature(id, query->filter.now);
                       if (!summary || !summary->signature) {
                           answerError(request, response, 404, "No report has the signature " + id + ".");
                           return;
                       }
                       parts.text = summary->signature->text;
                       parts.summary = std::move(*summary);
                       const std::string today = query->filter.now.substr(0, 10);
                       parts.daily = dailyChart(store_.dailyCounts(id, dayBefore(query->filter.now, 29), today), today,
                                                30, false);
                       if (settings_.writers.writerName(request.get_header_value("Authorization")))
                           parts.formToken = formToken_.value();
                   }
                   answerHtml(response, signaturePage(parts, reports, *query));
               }));

    server.Get(R"(/reports/(\d{1,18}))",
               forReaders([this](const httplib::Request &request, httplib::Response &response) {
                   const std::optional<Report> report = store_.find(std::stoll(request.matches[1]));
                   if (!report) {
                       answerError(request, response, 404, "No report with this number.");
                       return;
                   }
                   const auto [previous, next] = store_.neighbours(*report);
                   const bool writer =
                       settings_.writers.writerName(request.get_header_value("Authorization")).has_value();
                   answerHtml(response, reportPage(*report, {previous, next, settings_.systemLibraries, writer}));
               }));

    server.Get(R"(/reports/(\d{1,18})/raw)",
               forReaders([this](const httplib::Request &request, httplib::Response &response) {
                   const std::optional<Report> report = store_.find(std::stoll(request.matches[1]));
                   if (!report) {
                       answerError(request, response, 404, "No report with this number.");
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
                answerError(request, response, 404, report ? "This report has no log." : "No report with this number.");
                return;
            }
            response.set_header("Content-Disposition",
                                "attachment; filename=\"crash-report-" + std::to_string(report->number) + ".log\"");
            streamBytes(response, report->log, "text/plain; charset=utf-8");
        }));

    server.Get("/api/reports/?",
               forReaders([this, listQuery](const httplib::Request &request, httplib::Response &response) {
                   const std::optional<ListQuery> query = listQuery(request, response, true);
                   if (query && wantsLines(request))
                       streamReportLines(response, store_, *query);
                   else if (query)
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
                   const std::optional<ListQuery> query = listQuery(request, response, true);
                   if (query && wantsLines(request))
                       streamSignatureLines(response, store_, *query);
                   else if (query)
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
    if (retention_.joinable())
        retention_.join();
    webhooks_.stop();
}

ReportService::~ReportService()
{
    stop();
}

std::int64_t ReportService::deleteExpiredReports()
{
    const std::string before = utcText(settings_.clock() - static_cast<std::time_t>(settings_.keepDays) * 86400);
    try {
        const std::int64_t deleted = deleteReportsBefore(store_, before);
        if (deleted > 0)
            std::cerr << "tolva-service: deleted " << deleted << " reports received before " << before
                      << " (--keep-days " << settings_.keepDays << ")" << std::endl;
        return deleted;
    } catch (const StoreUnavailable &failure) {
        std::cerr << "tolva-service: old reports could not be deleted now: " << failure.what() << std::endl;
        return 0;
    }
}

void ReportService::startRetention()
{
    if (settings_.keepDays <= 0 || retention_.joinable())
        return;
    retention_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            lock.unlock();
            deleteExpiredReports();
            lock.lock();
            stopped_.wait_for(lock, std::chrono::hours(1), [this] { return stopping_; });
        }
    });
}

void ReportService::holdUntilStopped()
{
    std::unique_lock lock(mutex_);
    stopped_.wait(lock, [this] { return stopping_; });
}

std::map<std::string, DailyChart> ReportService::trendsOf(const std::vector<SignatureSummary> &signatures,
                                                          const std::string &time)
{
    std::vector<std::string> ids;
    for (const SignatureSummary &summary : signatures) {
        if (summary.signature)
            ids.push_back(summary.signature->id);
    }
    std::map<std::string, DailyChart> trends;
    if (ids.empty())
        return trends;
    const std::string today = time.substr(0, 10);
    std::map<std::string, std::vector<DayCount>> counts = store_.dailyCountsOf(ids, dayBefore(time, 29), today);
    for (const std::string &id : ids)
        trends[id] = dailyChart(counts[id], today, 30, false);
    return trends;
}

std::string ReportService::now() const
{
    return utcText(settings_.clock());
}

std::optional<std::string> ReportService::writerOf(const httplib::Request &request, httplib::Response &response) const
{
    const std::string authorization = request.get_header_value("Authorization");
    if (std::optional<std::string> name = settings_.writers.writerName(authorization))
        return name;
    if (settings_.readers.needsToken() ? settings_.readers.allows(authorization) : !authorization.empty()) {
        answerError(request, response, 403,
                    settings_.writers.hasTokens()
                        ? "Changing a status needs the writer token; this token may only read."
                        : "Changing a status needs a writer token, and this service has none (--writer-token-file).");
        return std::nullopt;
    }
    response.set_header("WWW-Authenticate", "Basic realm=\"Tolva crash reports\", charset=\"UTF-8\"");
    answerError(request, response, 401, "Changing a status needs the writer token.");
    return std::nullopt;
}

void ReportService::installTriageRoutes(httplib::Server &server)
{
    server.Get("/", forReaders([this](const httplib::Request &, httplib::Response &response) {
                   const std::string time = now();
                   const std::string today = time.substr(0, 10);
                   const std::string firstDay = dayBefore(time, 29);
                   FrontPageParts parts;
                   ReportFilter all;
                   all.now = time;
                   parts.signatureCount = store_.signatures(all, SignatureOrder::LastSeen, 1).totalItems;
                   parts.reportCount = store_.reports(all, ReportOrder::NewestFirst, 1).totalItems;
                   parts.latestVersion = store_.newestClientVersion();
                   parts.daily = dailyChart(store_.dailyCounts(std::nullopt, firstDay, today), today, 30, true);
                   struct Wanted {
                       const char *heading, *none, *more;
                       TriageState state;
                       SignatureOrder order;
                   };
                   const Wanted sections[] = {
                       {"New in the newest version", "Nothing new in the newest version.", "/reports?triage=new",
                        TriageState::New, SignatureOrder::Last24Hours},
                       {"Regressed", "Nothing came back after a fix.", "/reports?triage=regressed&sort=regressed",
                        TriageState::Regressed, SignatureOrder::LastRegressed},
                       {"Rising: not handled, the most in the last 24 hours", "No reports in the last 24 hours.",
                        "/reports?triage=open", TriageState::Open, SignatureOrder::Last24Hours},
                   };
                   constexpr size_t shownPerSection = 10;
                   for (const Wanted &wanted : sections) {
                       ReportFilter filter = all;
                       filter.triage = wanted.state;
                       ListPage<SignatureSummary> list = store_.signatures(filter, wanted.order, 1);
                       FrontPageParts::Section section{wanted.heading, wanted.none, wanted.more, {}, {}};
                       for (SignatureSummary &summary : list.items) {
                           if (section.signatures.size() == shownPerSection
                               || (wanted.state == TriageState::Open && summary.last24Hours == 0))
                               break;
                           section.signatures.push_back(std::move(summary));
                       }
                       const std::map<std::string, DailyChart> trends = trendsOf(section.signatures, time);
                       for (const SignatureSummary &summary : section.signatures) {
                           const auto trend = trends.find(summary.signature ? summary.signature->id : "");
                           section.trends.push_back(trend == trends.end() ? DailyChart() : trend->second);
                       }
                       parts.sections.push_back(std::move(section));
                   }
                   answerHtml(response, frontPage(parts));
               }));

    server.Get("/api/daily", forReaders([this](const httplib::Request &, httplib::Response &response) {
                   const std::string time = now();
                   const std::string today = time.substr(0, 10);
                   answerJson(response, 200,
                              dailyCountsJson(dailyChart(store_.dailyCounts(std::nullopt, dayBefore(time, 29), today),
                                                         today, 30, true)));
               }));

    server.Get(R"(/api/signatures/([0-9a-f]{16}))",
               forReaders([this](const httplib::Request &request, httplib::Response &response) {
                   const std::string id = request.matches[1];
                   const std::string time = now();
                   const std::optional<SignatureSummary> summary = store_.signature(id, time);
                   if (!summary) {
                       answerJson(response, 404, errorJson("no report has this signature"));
                       return;
                   }
                   const std::string today = time.substr(0, 10);
                   answerJson(response, 200,
                              signatureJson(*summary,
                                            dailyChart(store_.dailyCounts(id, dayBefore(time, 29), today), today, 30,
                                                       false)));
               }));

    // A change of status: from the signature's page (a form with its token)
    // or from the API (JSON, which no other site's form can send).
    const auto change = [this](const httplib::Request &request, httplib::Response &response, bool json) {
        const std::optional<std::string> writer = writerOf(request, response);
        if (!writer)
            return;
        const std::string id = request.matches[1];
        std::string problem;
        std::optional<TriageChange> asked;
        if (json) {
            if (request.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
                answerError(request, response, 415, "The change is sent as application/json.");
                return;
            }
            asked = triageChangeFromJson(request.body, &problem);
        } else {
            const std::optional<std::vector<FormField>> fields = decodeFormBody(request.body, &problem);
            std::map<std::string, std::string> values;
            for (const FormField &field : fields.value_or(std::vector<FormField>()))
                values[field.name] = field.value;
            if (!fields || !formToken_.matches(values["form_token"])) {
                answerError(request, response, 403,
                            "This form is out of date or did not come from this service: reload the page and try "
                            "again.");
                return;
            }
            const std::optional<TriageStatus> status = statusNamed(values["status"]);
            if (status)
                asked = TriageChange{*status, values["fixed_in"], values["note"], "", ""};
            else
                problem = "status is one of new, acknowledged, fixed, ignored";
        }
        if (asked) {
            asked->changedBy = *writer;
            asked->changedAt = now();
            asked = checkedChange(std::move(*asked), &problem);
        }
        if (!asked) {
            answerError(request, response, 400, "Bad request: " + problem + ".");
            return;
        }
        if (!store_.changeTriage(id, *asked)) {
            answerError(request, response, 404, "No report has the signature " + id + ".");
            return;
        }
        std::cerr << "tolva-service: " << *writer << " set signature " << id << " to " << statusName(asked->status)
                  << std::endl;
        if (json) {
            const std::string time = now();
            const std::optional<SignatureSummary> summary = store_.signature(id, time);
            const std::string today = time.substr(0, 10);
            answerJson(response, 200,
                       signatureJson(summary.value_or(SignatureSummary()),
                                     dailyChart(store_.dailyCounts(id, dayBefore(time, 29), today), today, 30, false)));
            return;
        }
        // Back to the page, which now shows the change.
        response.status = 303;
        response.set_header("Location", "/signatures/" + id);
    };
    const auto guarded = [](const std::function<void()> &work, const httplib::Request &request,
                            httplib::Response &response) {
        try {
            work();
        } catch (const StoreUnavailable &failure) {
            answerStoreUnavailable(request, response, failure.what());
        }
    };
    server.Post(R"(/signatures/([0-9a-f]{16})/status)",
                [change, guarded](const httplib::Request &request, httplib::Response &response) {
                    guarded([&] { change(request, response, false); }, request, response);
                });
    server.Post(R"(/api/signatures/([0-9a-f]{16})/status)",
                [change, guarded](const httplib::Request &request, httplib::Response &response) {
                    guarded([&] { change(request, response, true); }, request, response);
                });
}

namespace {

// When the request that this thread answers came in.
thread_local std::chrono::steady_clock::time_point requestStarted;
thread_local std::string requestTime;

} // namespace

void ReportService::installOperatorHooks(httplib::Server &server)
{
    server.set_pre_routing_handler([this](const httplib::Request &, httplib::Response &) {
        requestStarted = std::chrono::steady_clock::now();
        requestTime = now();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_logger([this](const httplib::Request &request, const httplib::Response &response) {
        const double milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - requestStarted).count();
        std::string names;
        for (auto it = request.params.begin(); it != request.params.end(); it = request.params.upper_bound(it->first))
            names += (names.empty() ? "" : "&") + it->first;
        const std::int64_t bytes =
            static_cast<std::int64_t>(response.body.empty() ? response.content_length_ : response.body.size());
        log_.request({requestTime, request.remote_addr, request.method, pathWithoutValues(request.path, names),
                      response.status, bytes, milliseconds});
        metrics_.countRequest(routeOf(request.path), response.status);
    });
    server.Get("/metrics", forReaders([this](const httplib::Request &, httplib::Response &response) {
                   ServiceMetrics::Gauges gauges;
                   if (settings_.openConnections)
                       gauges.openConnections = settings_.openConnections();
                   ReportFilter all;
                   all.now = now();
                   gauges.signatures = store_.signatures(all, SignatureOrder::LastSeen, 1).totalItems;
                   gauges.reports = store_.reports(all, ReportOrder::NewestFirst, 1).totalItems;
                   response.set_content(metrics_.text(gauges), "text/plain; version=0.0.4; charset=utf-8");
               }));
}

void ReportService::uploadRefused(RefusedUpload reason)
{
    metrics_.countRefused(reason);
}

void ReportService::installDeletionRoutes(httplib::Server &server)
{
    // The page that asks before anything is deleted; writers only.
    const auto confirmation = [this](const httplib::Request &request, httplib::Response &response,
                                     const std::string &what, const std::string &action, const std::string &back) {
        if (!writerOf(request, response))
            return;
        answerHtml(response, deletionPage(what, action, back, formToken_.value()));
    };
    const auto guarded = [](const httplib::Request &request, httplib::Response &response,
                            const std::function<void()> &work) {
        try {
            work();
        } catch (const StoreUnavailable &failure) {
            answerStoreUnavailable(request, response, failure.what());
        }
    };
    // A confirmed deletion: the form's token from the page, or "confirm=yes" in the API.
    const auto confirmed = [this](const httplib::Request &request, httplib::Response &response, bool json) {
        if (!writerOf(request, response))
            return false;
        if (json) {
            if (request.get_param_value("confirm") == "yes")
                return true;
            answerError(request, response, 400, "a deletion cannot be undone: add ?confirm=yes to confirm it");
            return false;
        }
        const std::optional<std::vector<FormField>> fields = decodeFormBody(request.body);
        for (const FormField &field : fields.value_or(std::vector<FormField>())) {
            if (field.name == "form_token" && formToken_.matches(field.value))
                return true;
        }
        answerError(request, response, 403,
                    "This form is out of date or did not come from this service: reload the page and try again.");
        return false;
    };

    server.Get(R"(/reports/(\d{1,18})/delete)",
               [=, this](const httplib::Request &request, httplib::Response &response) {
                   guarded(request, response, [&] {
                       const std::optional<Report> report = store_.find(std::stoll(request.matches[1]));
                       if (!report) {
                           answerError(request, response, 404, "No report with this number.");
                           return;
                       }
                       const std::string number = std::to_string(report->number);
                       confirmation(request, response, "crash report " + number, "/reports/" + number + "/delete",
                                    "/reports/" + number);
                   });
               });
    server.Get(R"(/signatures/([0-9a-f]{16})/delete)",
               [=, this](const httplib::Request &request, httplib::Response &response) {
                   guarded(request, response, [&] {
                       const std::string id = request.matches[1];
                       const std::optional<SignatureSummary> summary = store_.signature(id, now());
                       if (!summary) {
                           answerError(request, response, 404, "No report has the signature " + id + ".");
                           return;
                       }
                       confirmation(request, response,
                                    "the signature " + id + " and its " + std::to_string(summary->reportCount)
                                        + " reports",
                                    "/signatures/" + id + "/delete", "/signatures/" + id);
                   });
               });

    const auto deleteReport = [=, this](const httplib::Request &request, httplib::Response &response, bool json) {
        guarded(request, response, [&] {
            if (!confirmed(request, response, json))
                return;
            const std::optional<Report> report = store_.find(std::stoll(request.matches[1]));
            if (!report || store_.deleteReports({report->number}) == 0) {
                answerError(request, response, 404, "No report with this number.");
                return;
            }
            std::cerr << "tolva-service: " << *settings_.writers.writerName(request.get_header_value("Authorization"))
                      << " deleted report " << report->number << std::endl;
            if (json) {
                answerJson(response, 200, "{\"deleted\": 1}\n");
                return;
            }
            response.status = 303;
            response.set_header("Location", signatureHref(report->signature));
        });
    };
    const auto deleteWholeSignature = [=, this](const httplib::Request &request, httplib::Response &response,
                                                bool json) {
        guarded(request, response, [&] {
            if (!confirmed(request, response, json))
                return;
            const std::string id = request.matches[1];
            const std::int64_t deleted = deleteSignature(store_, id);
            if (deleted == 0) {
                answerError(request, response, 404, "No report has the signature " + id + ".");
                return;
            }
            std::cerr << "tolva-service: " << *settings_.writers.writerName(request.get_header_value("Authorization"))
                      << " deleted signature " << id << " and its " << deleted << " reports" << std::endl;
            if (json) {
                answerJson(response, 200, "{\"deleted\": " + std::to_string(deleted) + "}\n");
                return;
            }
            response.status = 303;
            response.set_header("Location", "/reports");
        });
    };
    server.Post(R"(/reports/(\d{1,18})/delete)",
                [deleteReport](const httplib::Request &request, httplib::Response &response) {
                    deleteReport(request, response, false);
                });
    server.Delete(R"(/api/reports/(\d{1,18}))",
                  [deleteReport](const httplib::Request &request, httplib::Response &response) {
                      deleteReport(request, response, true);
                  });
    server.Post(R"(/signatures/([0-9a-f]{16})/delete)",
                [deleteWholeSignature](const httplib::Request &request, httplib::Response &response) {
                    deleteWholeSignature(request, response, false);
                });
    server.Delete(R"(/api/signatures/([0-9a-f]{16}))",
                  [deleteWholeSignature](const httplib::Request &request, httplib::Response &response) {
                      deleteWholeSignature(request, response, true);
                  });
}
