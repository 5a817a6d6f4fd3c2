/*
 * Serves crash reports over HTTP: it takes uploads, stores them, and offers them as pages, JSON
 * and streamed exports. install() registers the routes. An upload goes through receiveReport(),
 * which decodes the form, finds the signature, adds the report to the store, and then counts, logs
 * and announces it. Reading routes run inside forReaders(), which checks credentials and turns
 * StoreUnavailable into a 503; changes and deletions ask writerOf() and catch that failure
 * themselves. The handlers use the service and its store by reference, so both must outlive the
 * routes. startRetention() starts a thread that deletes old reports until stop().
 */
#include "ReportService.h"

#include "front/BodySpool.h"

#include "reports/FormDecoding.h"
#include "pages/ListQuery.h"
#include "pages/PageTemplates.h"
#include "pages/ReportJson.h"
#include "pages/ReportPages.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <malloc.h>
#include <ctime>

namespace {

// Bodies above this are handed back to the system once stored.
constexpr std::size_t largeBodyBytes = 1024 * 1024;

// Whatever base path the reporter is configured with comes before "ui/3/".
constexpr const char *commandPattern = R"((?:/.*)?/ui/3/([^/]+)/([^/]+)/)";

void answerText(HttpResponse &response, int status, const std::string &text)
{
    response.status = status;
    response.set_content(text, "text/plain; charset=utf-8");
}

// Leaves the status alone, so a caller that reports an error sets it separately, as answerError()
// does.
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
    // A missing header and an unusable id give the same empty result, so receiveReport() treats
    // both as a report without an id.
    if (!request.has_header("X-Tolva-Report-Id"))
        return std::nullopt;
    const std::string id = request.get_header_value("X-Tolva-Report-Id");
    if (id.empty() || id.size() > 128)
        return std::nullopt;
    for (const char c : id) {
        // Keeps the bytes 0x21 to 0x7E. Where char is signed, a byte such as 0xC3 is negative and
        // fails the first test; where it is unsigned, it fails the second.
        if (c <= 0x20 || c >= 0x7F)
            return std::nullopt;
    }
    return id;
}

std::string thanks(std::int64_t number)
{
    return "Thank you: crash report " + std::to_string(number) + " received.\n";
}

// Puts the values of a repeated header into one text: a and b give "a,b". A header that is absent
// gives nothing, while one that came with an empty value gives an empty string.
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
        // The words "could not be written" in the message below matter: reportFromForm() looks for
        // them in the decoder's problem to tell a disk failure (503, try again) from a bad form
        // (400). Change the wording in both places or in neither.
        if (spool_.append(piece.data(), piece.size()))
            return true;
        *problem = std::string("the log could not be written to disk: ") + std::strerror(errno);
        return false;
    }

    std::shared_ptr<const ReportBytes> bytes()
    {
        if (!spool_.isOpen())
            return bytesInMemory(spool_.inMemory());
        // Taken before release() gives the file away. For that reason bytes() is called once,
        // after the last append().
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
    // The decoder calls this with each field's name and gets back the sink for its value. A field
    // other than desc and log gets an empty sink, with neither a reason nor a stop.
    FormStreamDecoder decoder(
        [&](const std::string &name, std::string *why, bool *stop) -> FormStreamDecoder::ValueSink {
            const bool isDescription = name == "desc";
            if (!isDescription && name != "log")
                return {};
            // A field counts as seen once its optional is set, whatever its value: "desc=&desc=x"
            // is refused, because the first desc has already set an empty description.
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
            // The spool is a local of the outer function, not of this callback, because the sink
            // returned here goes on writing into it after the callback has ended.
            spilledLog.emplace(folder);
            return [&](std::string_view piece, std::string *why) { return spilledLog->append(piece, why); };
        },
        16);
    // A small report is read in one piece; a large one in pieces of 256 KiB.
    const std::int64_t chunkBytes = std::clamp<std::int64_t>(body.size(), 1, 256 * 1024);
    // The size is at least 1, even for an empty body, whose first read then returns 0 and ends the
    // loop. A body of 10,000 bytes gets a buffer of just that size; one of 1 MiB gets 262,144
    // bytes and takes four full reads, then one that returns 0.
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
    // Also reached when feed() stopped the loop early, so a refusal in the middle of the body and
    // one at its end are reported in the same place.
    if (!decoder.finish()) {
        *problem = decoder.problem();
        *unreadable = problem->find("could not be written") != std::string::npos;
        return std::nullopt;
    }
    // A field that came empty is still a field: "desc=" alone makes a report with an empty
    // description, and `log` then stays null.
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
    // The exact problem goes to standard error only. The client gets a general text and a
    // Retry-After of 30 seconds.
    std::cerr << "tolva-service: the reports cannot be read: " << problem << std::endl;
    response.set_header("Retry-After", "30");
    if (request.path.rfind("/api/", 0) == 0) {
        answerJson(response, 503, errorJson("the database of the reports does not answer; try again later"));
        return;
    }
    response.status = 503;
    answerHtml(response, unavailablePage());
}

// An error in the form of the route: JSON for the API, a page for the rest.
void answerError(const HttpRequest &request, HttpResponse &response, int status, const std::string &problem)
{
    response.status = status;
    if (request.path.rfind("/api/", 0) == 0) {
        answerJson(response, status, errorJson(problem));
        return;
    }
    answerHtml(response, errorPage(status, problem));
}

// A small body (a form, a JSON change) whole; "" when it cannot be read.
std::string bodyText(const HttpRequest &request)
{
    // A negative descriptor means that the body was kept in memory; otherwise it has to be read
    // from the file.
    if (request.bodyDescriptor < 0)
        return request.bodyInMemory;
    // A negative size counts as 0, because casting it to size_t would ask for an enormous string.
    std::string body(static_cast<size_t>(std::max<std::int64_t>(request.bodyBytes, 0)), '\0');
    // Reads from offset 0 without using or moving the descriptor's file position. A short read,
    // say 900 of 1,000 bytes, gives "" as well, so that half a form is never decoded as if it were
    // whole.
    const ssize_t read = pread(request.bodyDescriptor, body.data(), body.size(), 0);
    return read == static_cast<ssize_t>(body.size()) ? body : std::string();
}

// The last value of a query parameter; "" when there is none.
std::string parameter(const HttpRequest &request, const std::string &name)
{
    const auto [first, last] = request.params.equal_range(name);
    return first == last ? std::string() : std::prev(last)->second;
}

// An export: the whole list as NDJSON, asked for with "Accept: application/x-ndjson".
bool wantsLines(const HttpRequest &request)
{
    return request.get_header_value("Accept").find("application/x-ndjson") != std::string::npos;
}

// Lines handed out as the connection takes them, `next` asked for more
// whenever they run out: false when there are no more, or (with `failed`)
// when they cannot be had, which cuts the answer short so that it never looks
// complete.
class LineStream {
public:
    using Next = std::function<bool(std::string *lines, bool *failed)>;
    explicit LineStream(Next next) : next_(std::move(next)) {}

    std::int64_t read(char *into, std::int64_t length)
    {
        // A loop and not a single test, because a call of next_ may bring no lines at all. With
        // exactly 500 reports the first batch is full and promises more, the second is empty and
        // ends the stream, and the next turn of the loop returns 0.
        while (at_ == pending_.size()) {
            if (ended_)
                return 0;
            pending_.clear();
            at_ = 0;
            bool failed = false;
            // The end is noted and not acted on yet: the last call may return false and still have
            // filled pending_, and those lines go out before read() returns 0.
            ended_ = !next_(&pending_, &failed);
            if (failed)
                return -1;
        }
        // Copies no more than fits. With 100 bytes pending and room for 30, three calls copy 30
        // each and a fourth the last 10; only then is the next batch fetched. A line may therefore
        // be split between two calls.
        const size_t copied = std::min(static_cast<size_t>(length), pending_.size() - at_);
        std::copy_n(pending_.data() + at_, copied, into);
        at_ += copied;
        return static_cast<std::int64_t>(copied);
    }

private:
    Next next_;
    std::string pending_;
    // How much of pending_ has been handed out, never more than its size; when the two are equal,
    // the next batch is due.
    size_t at_ = 0;
    bool ended_ = false;
};

void streamLines(HttpResponse &response, LineStream::Next next)
{
    // The provider runs after the handler has returned, so the stream lives on the heap and the
    // provider holds a share of it. Copies of the provider share one position. The length is given
    // as -1 because it is not known before the last batch.
    auto stream = std::make_shared<LineStream>(std::move(next));
    response.set_content_provider(-1, "application/x-ndjson; charset=utf-8",
                                  [stream](std::int64_t, char *into, std::int64_t length) {
                                      return stream->read(into, length);
                                  });
}

// The reports of `query`, every page, newest (or with sort=oldest, oldest)
// first, read a batch at a time as the connection takes them.
void streamReportLines(HttpResponse &response, ReportStore &store, const ListQuery &query)
{
    // The number of the last report written, 0 before the first batch. Going on from a number
    // instead of a page means that reports arriving during an export do not shift the batches
    // still to come. It is held by pointer because the lambda below is not mutable and could not
    // change a captured integer.
    auto beyond = std::make_shared<std::int64_t>(0);
    // The filter is copied because the query ends with the handler. The store is captured by
    // reference and has to outlive the answer.
    streamLines(response,
                [&store, filter = query.filter, oldestFirst = query.sort == "oldest", beyond](std::string *lines,
                                                                                              bool *failed) {
                    static constexpr int batch = 500;
                    // This runs while the answer is being sent, when the catch in forReaders() no
                    // longer covers it. By then a 503 is no longer possible, so the failure is
                    // passed on as a cut stream.
                    try {
                        const std::vector<ReportSummary> reports =
                            store.reportBatch(filter, oldestFirst, *beyond, batch);
                        for (const ReportSummary &summary : reports)
                            *lines += reportLine(summary);
                        // An empty batch leaves the position as it is; back() on an empty vector
                        // would be undefined.
                        if (!reports.empty())
                            *beyond = reports.back().number;
                        // A batch that is not full is the last one: 1,200 reports take three
                        // calls, which bring 500, 500 and 200.
                        return static_cast<int>(reports.size()) == batch;
                    } catch (const StoreUnavailable &failure) {
                        std::cerr << "tolva-service: an export was cut short: " << failure.what() << std::endl;
                        *failed = true;
                        return false;
                    }
                });
}

// The signatures of `query`, every page, in its order.
void streamSignatureLines(HttpResponse &response, ReportStore &store, const ListQuery &query)
{
    // Counts pages from 1. Unlike the export of reports this goes by page, because the signatures
    // come in the order the query asks for, which need not follow any number.
    auto page = std::make_shared<int>(1);
    streamLines(response,
                [&store, filter = query.filter, order = signatureOrder(query.sort), page](std::string *lines,
                                                                                          bool *failed) {
                    try {
                        const ListPage<SignatureSummary> signatures = store.signatures(filter, order, (*page)++);
                        for (const SignatureSummary &summary : signatures.items)
                            *lines += signatureLine(summary);
                        // Works only while reportsPerPage is also the page size of
                        // store.signatures(): with smaller pages there, the export would end after
                        // the first one and look complete.
                        return static_cast<int>(signatures.items.size()) == reportsPerPage;
                    } catch (const StoreUnavailable &failure) {
                        std::cerr << "tolva-service: an export was cut short: " << failure.what() << std::endl;
                        *failed = true;
                        return false;
                    }
                });
}

// Sends `bytes` in chunks read as the connection takes them; a read that
// fails ends the connection early, so the client sees a cut answer.
void streamBytes(HttpResponse &response, std::shared_ptr<const ReportBytes> bytes, const char *contentType)
{
    // The stores keep blobs in pieces of 1 MiB: one piece read per chunk sent.
    static constexpr std::int64_t chunkBytes = 1024 * 1024;
    // The provider holds a share of the bytes, because the Report they came from is gone once the
    // handler returns. The full size is announced up front, which is how a client can tell that an
    // answer was cut.
    response.set_content_provider(
        bytes->size(), contentType,
        [bytes](std::int64_t offset, char *into, std::int64_t length) { return bytes->readAt(offset, into, length); },
        chunkBytes);
}

} // namespace

// The logger and the webhooks are built from settings_, not from the parameter, which has been
// moved from by then. Members are initialised in the order of their declaration, so settings_ must
// stay declared before both. The webhook callback uses this object's metrics_, and the store is
// held by reference and must outlive the service.
ReportService::ReportService(ReportStore &store, ServiceSettings settings)
    : store_(store)
    , settings_(std::move(settings))
    , log_(std::cerr, settings_.logFormat)
    , webhooks_({settings_.webhooks, settings_.webhookFirstRetry, std::chrono::hours(24),
                 [this](bool delivered) { metrics_.countWebhook(delivered); }})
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
                    // Comes before any look at the body. A body that could not be kept is a
                    // failure on this side, so the client gets 503 and a time to try again, not a
                    // 400.
                    if (!request.bodyProblem.empty()) {
                        uploadRefused(RefusedUpload::StoreFailed);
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
                    // For a spooled body these bytes use a duplicate of the request's descriptor,
                    // so they do not depend on the request keeping its own one open.
                    metrics_.countReceivedBytes(body->size());
                    // Worked out now because the next line moves `body` away and leaves it null.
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
    installTriageRoutes(server);
    installDeletionRoutes(server);
    installOperatorRoutes(server);
    installHealthRoutes(server);
}

void ReportService::installHealthRoutes(HttpRoutes &server)
{
    // For load balancers, open to everyone: the process answers at all…
    server.Get("/healthz", [](const HttpRequest &, HttpResponse &response) { answerText(response, 200, "alive\n"); });
    // …and its database answers too.
    server.Get("/readyz", [this](const HttpRequest &, HttpResponse &response) {
        // The reason is written to standard error only; the caller, who needs no token here, just
        // learns that the database does not answer.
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
    // Three results are possible: a report; none with `unreadable` set, which is a failure on this
    // side and gives 503; or none without it, which is a fault in the form and gives 400 with the
    // reason.
    std::optional<Report> report = reportFromForm(*body, settings_.spoolFolder, &log, &problem, &unreadable);
    std::optional<CrashSignature> signature;
    if (report) {
        // A form with only a description leaves `log` null, and the call is made all the same.
        // Only an empty result means that the log could not be read.
        signature = crashSignature(log.get(), settings_.systemLibraries);
        unreadable = !signature;
        // Set even when the signature was found. That does no harm: with a report in hand, the
        // text is used only in the branch for `unreadable`.
        problem = "the log could not be read back";
    }
    if (unreadable) {
        uploadRefused(RefusedUpload::StoreFailed);
        std::cerr << "tolva-service: a report could not be stored: " << problem << std::endl;
        response.set_header("Retry-After", "60");
        answerText(response, 503, "The report could not be stored; please try again later.\n");
        return;
    }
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
    report->signature = std::move(signature);
    report->log = std::move(log);
    // Moved only now, since the form was decoded from these bytes. From here on the report holds
    // the body, and the log line below takes the size from there.
    report->rawBody = std::move(body);

    // A steady clock, so that setting the system time cannot distort the measurement. The time is
    // recorded before the outcome is looked at, so refused and failed attempts count too.
    const auto started = std::chrono::steady_clock::now();
    const AddResult added = store_.add(*report);
    metrics_.observeStore("add", std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    // Refused and Failed are kept apart for the client: a report that is refused gets 422 and no
    // Retry-After, while a failure gets 503 and 60 seconds.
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
    // A repeat of a report id that is already stored gets past both tests above but is not Stored:
    // it is neither counted, logged nor announced, and just gets its thanks.
    if (added.outcome == AddOutcome::Stored) {
        metrics_.countStored();
        log_.stored({report->receivedAt, added.number, report->signature ? report->signature->id : std::string(),
                     report->clientVersion, report->rawBody ? report->rawBody->size() : 0,
                     added.triageEffect == ReportTriageEffect::NewSignature    ? "new signature"
                         : added.triageEffect == ReportTriageEffect::Regressed ? "regressed"
                                                                               : ""});
    }
    // Announced only after the report is stored, and only if it changed the standing of its
    // signature. Whatever is neither None nor NewSignature goes out as "regression", so a new kind
    // of effect needs a case of its own here and in the log line above.
    if (added.outcome == AddOutcome::Stored && added.triageEffect != ReportTriageEffect::None && report->signature)
        webhooks_.notify({added.triageEffect == ReportTriageEffect::NewSignature ? "new_signature" : "regression",
                          report->signature->id, report->signature->text, report->clientVersion, added.number,
                          report->receivedAt});
    // A repeat of a stored report id hears what the first attempt heard.
    answerText(response, 200, thanks(added.number));
}

// Wraps a handler in what the reading routes have in common: the check of the credentials, the
// answer when the store fails, and the timing. A handler registered without it has to see to these
// itself.
ReportService::Handler ReportService::forReaders(Handler handler)
{
    return [this, handler = std::move(handler)](const HttpRequest &request, HttpResponse &response) {
        const std::string authorization = request.get_header_value("Authorization");
        // A writer's token opens the reading routes too. When neither token fits, the
        // WWW-Authenticate header with the 401 makes a browser ask for credentials and send the
        // request again.
        if (!settings_.readers.allows(authorization) && !settings_.writers.writerName(authorization)) {
            response.set_header("WWW-Authenticate", "Basic realm=\"Tolva crash reports\", charset=\"UTF-8\"");
            answerError(request, response, 401, "The crash reports need the reader token.");
            return;
        }
        const auto started = std::chrono::steady_clock::now();
        try {
            // Only StoreUnavailable is caught; another exception passes through to the caller, and
            // the time is then not recorded.
            handler(request, response);
        } catch (const StoreUnavailable &failure) {
            answerStoreUnavailable(request, response, failure.what());
        }
        // Covers the handler alone, also when the store failed. What an export reads while it is
        // being sent comes later and is not part of it.
        metrics_.observeStore("read",
                              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    };
}

void ReportService::installReaderRoutes(HttpRoutes &server)
{
    // Answers a query string that makes no sense with 400, in the route's own form.
    const auto listQuery = [this](const HttpRequest &request, HttpResponse &response,
                                  bool json) -> std::optional<ListQuery> {
        // An empty result means that the 400 has already been written into the response, so the
        // caller must return without answering again.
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
        // One reading of the clock for the whole request: the store's filter and the charts drawn
        // from filter.now then agree on what today is, even around midnight.
        if (query)
            query->filter.now = now();
        return query;
    };

    server.Get("/reports/?", forReaders([this, listQuery](const HttpRequest &request, HttpResponse &response) {
                   if (const std::optional<ListQuery> query = listQuery(request, response, false)) {
                       // The trends below are worked out for the signatures on this page only, not
                       // for the whole list.
                       const ListPage<SignatureSummary> signatures =
                           store_.signatures(query->filter, signatureOrder(query->sort), query->page);
                       answerHtml(response,
                                  signatureListPage(signatures, *query, trendsOf(signatures.items, query->filter.now)));
                   }
               }));

    server.Get(R"(/signatures/([0-9a-f]{16}|none))",
               forReaders([this, listQuery](const HttpRequest &request, HttpResponse &response) {
                   std::optional<ListQuery> query = listQuery(request, response, false);
                   if (!query)
                       return;
                   const std::string id = request.matches[1];
                   // "none" is a word of the address and not an id, so the filter gets an empty id
                   // in its place. The links and texts of the page go on using the word.
                   query->filter.signatureId = id == "none" ? std::string() : id;
                   const ListPage<ReportSummary> reports =
                       store_.reports(query->filter, reportOrder(query->sort), query->page);
                   // For "none" these defaults stay: no summary, no daily chart and no form token,
                   // because there is no signature whose status could be changed.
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
                       // The first day is 29 days before today, which with today makes the 30 days
                       // the chart is asked for. The two numbers belong together here and at the
                       // other charts: change one and the other must follow.
                       parts.daily = dailyChart(store_.dailyCounts(id, dayBefore(query->filter.now, 29), today), today,
                                                30, false);
                       // Only a writer gets the token that the status form has to send back; for a
                       // reader the part stays empty.
                       if (settings_.writers.writerName(request.get_header_value("Authorization")))
                           parts.formToken = formToken_.value();
                   }
                   answerHtml(response, signaturePage(parts, reports, *query));
               }));

    // At most 18 digits, so std::stoll cannot overflow: the largest match,
    // 999,999,999,999,999,999, is below the limit of about 9.22 * 10^18. With 19 digits it could
    // throw out of the handler. The other routes by number rely on the same bound.
    server.Get(R"(/reports/(\d{1,18}))", forReaders([this](const HttpRequest &request, HttpResponse &response) {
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

    server.Get(R"(/reports/(\d{1,18})/raw)", forReaders([this](const HttpRequest &request, HttpResponse &response) {
                   const std::optional<Report> report = store_.find(std::stoll(request.matches[1]));
                   if (!report) {
                       answerError(request, response, 404, "No report with this number.");
                       return;
                   }
                   // The name is built from the stored number and not from the path, so a request
                   // for "/reports/007/raw" is saved as crash-report-7.txt.
                   response.set_header("Content-Disposition",
                                       "attachment; filename=\"crash-report-" + std::to_string(report->number)
                                           + ".txt\"");
                   streamBytes(response, report->rawBody, "text/plain; charset=utf-8");
               }));

    server.Get(R"(/reports/(\d{1,18})/log)", forReaders([this](const HttpRequest &request, HttpResponse &response) {
                   const std::optional<Report> report = store_.find(std::stoll(request.matches[1]));
                   // An unknown number and a report without a log both give 404, each with its own
                   // text. Both have to be ruled out here, because streamBytes() uses the pointer
                   // without a test.
                   if (!report || !report->log) {
                       answerError(request, response, 404,
                                   report ? "This report has no log." : "No report with this number.");
                       return;
                   }
                   response.set_header("Content-Disposition",
                                       "attachment; filename=\"crash-report-" + std::to_string(report->number)
                                           + ".log\"");
                   streamBytes(response, report->log, "text/plain; charset=utf-8");
               }));

    server.Get("/api/reports/?", forReaders([this, listQuery](const HttpRequest &request, HttpResponse &response) {
                   const std::optional<ListQuery> query = listQuery(request, response, true);
                   // The export goes through all the pages and takes only the filter and the sort
                   // order from the query; its page number is used for the JSON list alone.
                   if (query && wantsLines(request))
                       streamReportLines(response, store_, *query);
                   else if (query)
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

// Built once, when install() registers the upload route, from the same setting that is passed as
// the limit, so the text and the limit agree.
std::string ReportService::tooLargeText() const
{
    return "Report too large: the limit is " + std::to_string(settings_.maxReportBytes) + " bytes.\n";
}

void ReportService::stop()
{
    {
        // The flag is set under the mutex the thread waits with. Without it, the change could fall
        // between the thread's test and its wait; the notice would be lost and the join below
        // could last up to an hour.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    // Not joinable when the thread was never started or has already been joined, so a second call,
    // such as the destructor's after an explicit stop(), skips the join.
    if (retention_.joinable())
        retention_.join();
    webhooks_.stop();
}

ReportService::~ReportService()
{
    // Needed even if nobody called stop(): destroying a std::thread that is still joinable ends
    // the process. It runs here because the members the thread uses still exist.
    stop();
}

std::int64_t ReportService::deleteExpiredReports()
{
    // Reports received before this moment go: with keepDays at 90 it lies 90 * 86,400 = 7,776,000
    // seconds back. The cast comes before the multiplication, so that this is done in time_t and
    // not in int. keepDays is not tested here; startRetention() does that.
    const std::string before = utcText(settings_.clock() - static_cast<std::time_t>(settings_.keepDays) * 86400);
    try {
        const std::int64_t deleted = deleteReportsBefore(store_, before);
        if (deleted > 0)
            std::cerr << "tolva-service: deleted " << deleted << " reports received before " << before
                      << " (--keep-days " << settings_.keepDays << ")" << std::endl;
        return deleted;
    } catch (const StoreUnavailable &failure) {
        // A store that does not answer gives 0, the same as nothing to delete. The retention
        // thread simply tries again at its next turn.
        std::cerr << "tolva-service: old reports could not be deleted now: " << failure.what() << std::endl;
        return 0;
    }
}

void ReportService::startRetention()
{
    // With keepDays at 0 or below nothing is ever deleted by age. A second call while the thread
    // exists does nothing, since assigning over a joinable thread would end the process.
    if (settings_.keepDays <= 0 || retention_.joinable())
        return;
    retention_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            // The deletion runs without the lock, so that stop() can set its flag meanwhile; it
            // then waits in the join until the deletion is done.
            lock.unlock();
            deleteExpiredReports();
            lock.lock();
            // Waits for an hour or for stop(). The predicate is tested before the wait begins, so
            // a stop that came during the deletion is seen at once, and a spurious wake-up does
            // not start another deletion.
            stopped_.wait_for(lock, std::chrono::hours(1), [this] { return stopping_; });
        }
    });
}

std::map<std::string, DailyChart> ReportService::trendsOf(const std::vector<SignatureSummary> &signatures,
                                                          const std::string &time)
{
    std::vector<std::string> ids;
    // Summaries without a signature have no id to look up and get no entry, so callers must allow
    // for a missing one.
    for (const SignatureSummary &summary : signatures) {
        if (summary.signature)
            ids.push_back(summary.signature->id);
    }
    std::map<std::string, DailyChart> trends;
    // Spares the store a query that has nothing to ask for.
    if (ids.empty())
        return trends;
    const std::string today = time.substr(0, 10);
    // One query for all the ids, where asking for each signature would take one query per row of
    // the list.
    std::map<std::string, std::vector<DayCount>> counts = store_.dailyCountsOf(ids, dayBefore(time, 29), today);
    // An id without any counts still gets a chart: counts[id] adds an empty list for it.
    for (const std::string &id : ids)
        trends[id] = dailyChart(counts[id], today, 30, false);
    return trends;
}

std::string ReportService::now() const
{
    return utcText(settings_.clock());
}

// Gives the writer's name, or nothing once the 401 or 403 has been written; the caller then has to
// return at once.
std::optional<std::string> ReportService::writerOf(const HttpRequest &request, HttpResponse &response) const
{
    const std::string authorization = request.get_header_value("Authorization");
    if (std::optional<std::string> name = settings_.writers.writerName(authorization))
        return name;
    // Tells a known reader, who gets 403, from somebody without usable credentials, who gets 401
    // and is asked for them. Where reading needs no token, any credentials at all lead to the 403,
    // and a request without them gets the 401.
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

void ReportService::installTriageRoutes(HttpRoutes &server)
{
    // A status, a version and a note of 2,000 bytes, percent-encoded.
    const HttpRoutes::BodyRule smallBody{16 * 1024, "The change is too large.\n"};
    server.Get("/", forReaders([this](const HttpRequest &, HttpResponse &response) {
                   const std::string time = now();
                   const std::string today = time.substr(0, 10);
                   const std::string firstDay = dayBefore(time, 29);
                   FrontPageParts parts;
                   ReportFilter all;
                   all.now = time;
                   // Only the totals of these two lists are used, and the first page is enough to
                   // get them.
                   parts.signatureCount = store_.signatures(all, SignatureOrder::LastSeen, 1).totalItems;
                   parts.reportCount = store_.reports(all, ReportOrder::NewestFirst, 1).totalItems;
                   parts.latestVersion = store_.newestClientVersion();
                   parts.daily = dailyChart(store_.dailyCounts(std::nullopt, firstDay, today), today, 30, true);
                   // One row per section of the front page: the heading, the text for an empty
                   // section, the link to the full list, and which signatures to take in which
                   // order.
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
                           // Stops at ten signatures. The section for open ones is sorted by the
                           // last 24 hours, so the first signature without a report in that time
                           // ends it; the test would be wrong with another order. The other two
                           // sections show theirs whatever the last day brought.
                           if (section.signatures.size() == shownPerSection
                               || (wanted.state == TriageState::Open && summary.last24Hours == 0))
                               break;
                           section.signatures.push_back(std::move(summary));
                       }
                       const std::map<std::string, DailyChart> trends = trendsOf(section.signatures, time);
                       // Adds exactly one trend per signature, so that the two lists stay in step
                       // by position. A summary without a signature finds no trend under "" and
                       // gets an empty chart.
                       for (const SignatureSummary &summary : section.signatures) {
                           const auto trend = trends.find(summary.signature ? summary.signature->id : "");
                           section.trends.push_back(trend == trends.end() ? DailyChart() : trend->second);
                       }
                       parts.sections.push_back(std::move(section));
                   }
                   answerHtml(response, frontPage(parts));
               }));

    server.Get("/api/daily", forReaders([this](const HttpRequest &, HttpResponse &response) {
                   const std::string time = now();
                   const std::string today = time.substr(0, 10);
                   answerJson(response, 200,
                              dailyCountsJson(dailyChart(store_.dailyCounts(std::nullopt, dayBefore(time, 29), today),
                                                         today, 30, true)));
               }));

    server.Get(R"(/api/signatures/([0-9a-f]{16}))",
               forReaders([this](const HttpRequest &request, HttpResponse &response) {
                   const std::string id = request.matches[1];
                   // Read once and used for the summary and the chart alike, so both refer to the
                   // same day.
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
    const auto change = [this](const HttpRequest &request, HttpResponse &response, bool json) {
        // Asked before the body is looked at: without a writer nothing of the request is decoded.
        const std::optional<std::string> writer = writerOf(request, response);
        if (!writer)
            return;
        const std::string id = request.matches[1];
        std::string problem;
        std::optional<TriageChange> asked;
        if (json) {
            // Compares only the beginning, so "application/json; charset=utf-8" passes as well.
            if (request.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
                answerError(request, response, 415, "The change is sent as application/json.");
                return;
            }
            asked = triageChangeFromJson(bodyText(request), &problem);
        } else {
            const std::optional<std::vector<FormField>> fields = decodeFormBody(bodyText(request), &problem);
            std::map<std::string, std::string> values;
            // A field that comes twice keeps its last value. A form that could not be decoded
            // leaves the map empty and is refused just below.
            for (const FormField &field : fields.value_or(std::vector<FormField>()))
                values[field.name] = field.value;
            // Tested before the other fields are used. A form without a token is treated like one
            // with a wrong token, because values[...] gives an empty string for a field that did
            // not come.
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
        // Who made the change and when are always set here, from the token and the clock, and
        // replace anything the body may have said. checkedChange() may still turn the change down,
        // and the reason is then in `problem`.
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
        // The API answers with the signature as it is after the change, read from the store again.
        // If it has been deleted in the meantime, an empty summary stands in for it.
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
    // The status routes do not run inside forReaders(), because writerOf() gives its own answers
    // for changes. So they need this catch to turn a failing store into a 503.
    const auto guarded = [](const std::function<void()> &work, const HttpRequest &request, HttpResponse &response) {
        try {
            work();
        } catch (const StoreUnavailable &failure) {
            answerStoreUnavailable(request, response, failure.what());
        }
    };
    server.Post(R"(/signatures/([0-9a-f]{16})/status)", smallBody,
                [change, guarded](const HttpRequest &request, HttpResponse &response) {
                    guarded([&] { change(request, response, false); }, request, response);
                });
    server.Post(R"(/api/signatures/([0-9a-f]{16})/status)", smallBody,
                [change, guarded](const HttpRequest &request, HttpResponse &response) {
                    guarded([&] { change(request, response, true); }, request, response);
                });
}

void ReportService::requestDone(const HttpRequest &request, int status, std::int64_t bytes, double milliseconds)
{
    std::string names;
    // Jumps from one name to the next different one, so a repeated name is listed once and no
    // value gets into the log: "a=1&a=2&b=3" gives "a&b".
    for (auto it = request.params.begin(); it != request.params.end(); it = request.params.upper_bound(it->first))
        names += (names.empty() ? "" : "&") + it->first;
    // Besides labelling the count below, the route shows whether this was an upload. Refusals made
    // before the handler ran can only be counted here.
    const std::string route = routeOf(request.path);
    // The front refuses a body above the limit, or compressed, before the route sees it.
    if (route == ".../errorreport" && (status == 413 || status == 415))
        uploadRefused(status == 413 ? RefusedUpload::TooLarge : RefusedUpload::BadForm);
    // The request is logged when it is done, so the time it took is subtracted to get its arrival.
    // Only whole seconds count: 2,500 ms take off 2.
    const std::time_t cameIn = settings_.clock() - static_cast<std::time_t>(milliseconds / 1000);
    log_.request({utcText(cameIn), request.remoteAddress, request.method, pathWithoutValues(request.path, names),
                  status, bytes, milliseconds});
    metrics_.countRequest(route, status);
}

void ReportService::installOperatorRoutes(HttpRoutes &server)
{
    server.Get("/metrics", forReaders([this](const HttpRequest &, HttpResponse &response) {
                   ServiceMetrics::Gauges gauges;
                   // The callback is optional; without it the gauge keeps its initial value.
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

void ReportService::installDeletionRoutes(HttpRoutes &server)
{
    const HttpRoutes::BodyRule smallBody{16 * 1024, "The form is too large.\n"};
    // The page that asks before anything is deleted; writers only.
    const auto confirmation = [this](const HttpRequest &request, HttpResponse &response, const std::string &what,
                                     const std::string &action, const std::string &back) {
        // When this is empty, writerOf() has already answered with 401 or 403.
        if (!writerOf(request, response))
            return;
        // The page carries the current form token, which its form has to send back for confirmed()
        // to accept the deletion.
        answerHtml(response, deletionPage(what, action, back, formToken_.value()));
    };
    const auto guarded = [](const HttpRequest &request, HttpResponse &response, const std::function<void()> &work) {
        try {
            work();
        } catch (const StoreUnavailable &failure) {
            answerStoreUnavailable(request, response, failure.what());
        }
    };
    // A confirmed deletion: the form's token from the page, or "confirm=yes" in the API.
    const auto confirmed = [this](const HttpRequest &request, HttpResponse &response, bool json) {
        // False always means that an answer has been written, so the caller only has to return.
        // The writer is checked first, then the confirmation.
        if (!writerOf(request, response))
            return false;
        if (json) {
            if (parameter(request, "confirm") == "yes")
                return true;
            answerError(request, response, 400, "a deletion cannot be undone: add ?confirm=yes to confirm it");
            return false;
        }
        const std::optional<std::vector<FormField>> fields = decodeFormBody(bodyText(request));
        // A form that cannot be decoded counts as one without fields and ends in the same 403 as a
        // missing or wrong token.
        for (const FormField &field : fields.value_or(std::vector<FormField>())) {
            if (field.name == "form_token" && formToken_.matches(field.value))
                return true;
        }
        answerError(request, response, 403,
                    "This form is out of date or did not come from this service: reload the page and try again.");
        return false;
    };

    // The helper lambdas are captured by copy, because they are locals of this function and the
    // handler runs long after it has returned. The inner lambda may capture by reference, since
    // guarded() runs it before returning.
    server.Get(R"(/reports/(\d{1,18})/delete)", [=, this](const HttpRequest &request, HttpResponse &response) {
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
    server.Get(R"(/signatures/([0-9a-f]{16})/delete)", [=, this](const HttpRequest &request, HttpResponse &response) {
        guarded(request, response, [&] {
            const std::string id = request.matches[1];
            const std::optional<SignatureSummary> summary = store_.signature(id, now());
            if (!summary) {
                answerError(request, response, 404, "No report has the signature " + id + ".");
                return;
            }
            confirmation(request, response,
                         "the signature " + id + " and its " + std::to_string(summary->reportCount) + " reports",
                         "/signatures/" + id + "/delete", "/signatures/" + id);
        });
    });

    const auto deleteReport = [=, this](const HttpRequest &request, HttpResponse &response, bool json) {
        guarded(request, response, [&] {
            if (!confirmed(request, response, json))
                return;
            const std::optional<Report> report = store_.find(std::stoll(request.matches[1]));
            // The count is tested as well, because another request may have deleted the report
            // since it was found. Both cases give the same 404.
            if (!report || store_.deleteReports({report->number}) == 0) {
                answerError(request, response, 404, "No report with this number.");
                return;
            }
            // The name can be taken without a test: confirmed() returns true only after writerOf()
            // has found a writer in the same header.
            std::cerr << "tolva-service: " << *settings_.writers.writerName(request.get_header_value("Authorization"))
                      << " deleted report " << report->number << std::endl;
            if (json) {
                answerJson(response, 200, "{\"deleted\": 1}\n");
                return;
            }
            // A 303 makes the browser fetch the next page with GET, so that reloading it does not
            // send the deletion again.
            response.status = 303;
            // Back to the signature the report belonged to; it is known from the copy read before
            // the deletion.
            response.set_header("Location", signatureHref(report->signature));
        });
    };
    const auto deleteWholeSignature = [=, this](const HttpRequest &request, HttpResponse &response, bool json) {
        guarded(request, response, [&] {
            if (!confirmed(request, response, json))
                return;
            const std::string id = request.matches[1];
            const std::int64_t deleted = deleteSignature(store_, id);
            // No separate lookup is needed: a count of 0 says that there was nothing under this
            // id.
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
            // The signature's own page has nothing left to show, so the browser goes to the list.
            response.set_header("Location", "/reports");
        });
    };
    server.Post(R"(/reports/(\d{1,18})/delete)", smallBody,
                [deleteReport](const HttpRequest &request, HttpResponse &response) {
                    deleteReport(request, response, false);
                });
    // Has no rule for a body, because the API confirms in the query string: "?confirm=yes". The
    // writer's token is still required.
    server.Delete(R"(/api/reports/(\d{1,18}))", [deleteReport](const HttpRequest &request, HttpResponse &response) {
        deleteReport(request, response, true);
    });
    server.Post(R"(/signatures/([0-9a-f]{16})/delete)", smallBody,
                [deleteWholeSignature](const HttpRequest &request, HttpResponse &response) {
                    deleteWholeSignature(request, response, false);
                });
    server.Delete(R"(/api/signatures/([0-9a-f]{16}))",
                  [deleteWholeSignature](const HttpRequest &request, HttpResponse &response) {
                      deleteWholeSignature(request, response, true);
                  });
}
