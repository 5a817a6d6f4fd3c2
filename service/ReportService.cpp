#include "ReportService.h"

#include "DropConnection.h"
#include "FormDecoding.h"
#include "ReportPages.h"

#include <httplib.h>

#include <charconv>
#include <ctime>

namespace {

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

bool announcedLengthExceeds(const httplib::Request &request, std::size_t limit)
{
    const std::string announced = request.get_header_value("Content-Length");
    std::size_t length = 0;
    const auto [end, problem] = std::from_chars(announced.data(), announced.data() + announced.size(), length);
    if (problem == std::errc::result_out_of_range)
        return true;
    return problem == std::errc() && length > limit;
}

// The report's fields from a decoded form; nothing when a field comes twice
// or neither is there.
std::optional<Report> reportFromForm(const std::vector<FormField> &fields, std::string *problem)
{
    Report report;
    for (const FormField &field : fields) {
        std::optional<std::string> *slot = field.name == "desc" ? &report.description
            : field.name == "log"                               ? &report.log
                                                                : nullptr;
        if (!slot)
            continue;
        if (*slot) {
            *problem = "the field \"" + field.name + "\" comes more than once";
            return std::nullopt;
        }
        *slot = field.value;
    }
    if (!report.description && !report.log) {
        *problem = "the body holds neither \"desc\" nor \"log\"";
        return std::nullopt;
    }
    return report;
}

} // namespace

ReportService::ReportService(ReportStore &store, ServiceSettings settings) : store_(store), settings_(std::move(settings))
{
}

void ReportService::install(httplib::Server &server)
{
    server.set_payload_max_length(settings_.maxReportBytes);
    // Every answer closes its connection: the reporter sends a request or two
    // minutes apart, and idle kept-alive connections would hold up quitting.
    server.set_keep_alive_max_count(1);

    server.Get(std::string(commandPattern) + "getlatestversion", [this](const httplib::Request &request, httplib::Response &response) {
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
                [this](const httplib::Request &request, httplib::Response &response, const httplib::ContentReader &reader) {
                    // Refused on the announced length, before reading anything.
                    if (announcedLengthExceeds(request, settings_.maxReportBytes)) {
                        response.set_header("Connection", "close");
                        answerText(response, 413, tooLargeText());
                        return;
                    }
                    std::string body;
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

                    std::string problem;
                    const std::optional<std::vector<FormField>> fields = decodeFormBody(body, &problem);
                    std::optional<Report> report = fields ? reportFromForm(*fields, &problem) : std::nullopt;
                    if (!report) {
                        answerText(response, 400, "Bad request: " + problem + ".\n");
                        return;
                    }
                    report->receivedAt = utcNow();
                    report->clientVersion = request.matches[1];
                    report->language = request.matches[2];
                    report->bugReportHeader = joinedHeader(request, "X-Tolva-Bug-Report");
                    report->rawBody = std::move(body);

                    const std::optional<std::int64_t> number = store_.add(*report);
                    if (!number) {
                        // An empty body makes the reporter offer another attempt.
                        answerText(response, 500, "");
                        return;
                    }
                    answerText(response, 200, "Thank you: crash report " + std::to_string(*number) + " received.\n");
                });

    server.Get(std::string(commandPattern) + "latestversion", [this](const httplib::Request &, httplib::Response &response) {
        answerHtml(response, downloadPage(settings_.latestVersion));
    });

    server.Get("/reports/?", [this](const httplib::Request &, httplib::Response &response) {
        answerHtml(response, reportListPage(store_.allNewestFirst()));
    });

    server.Get(R"(/reports/(\d{1,18}))", [this](const httplib::Request &request, httplib::Response &response) {
        const std::optional<Report> report = store_.find(std::stoll(request.matches[1]));
        if (!report) {
            answerText(response, 404, "No report with this number.\n");
            return;
        }
        answerHtml(response, reportPage(*report));
    });

    server.Get("/", [](const httplib::Request &, httplib::Response &response) { answerHtml(response, indexPage()); });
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
