#include "ServiceOptions.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

const char *const serviceUsage =
    "usage: tolva-service --database FILE|postgresql://... [--listen ADDRESS] [--port N]\n"
    "                     [--reader-token-file FILE] [--writer-token-file FILE] [--system-libraries FILE]\n"
    "                     [--latest-version TEXT] [--version-reply answer|never|empty|close]\n"
    "                     [--max-report-bytes N] [--trusted-proxy ADDRESS]... [LIMITS]\n"
    "                     [--keep-days N] [--log-format text|json] [--webhook URL]... [--clock-file FILE]\n"
    "       tolva-service --database FILE|postgresql://... --print-report N|latest\n"
    "       tolva-service --database FILE|postgresql://... --recompute-signatures [--system-libraries FILE]\n"
    "\n"
    "--database is an SQLite file (made when missing) or a PostgreSQL URI such as\n"
    "postgresql://user@host:5432/reports. --listen (default 127.0.0.1) takes an IPv4 or\n"
    "IPv6 address; any address but loopback needs --reader-token-file. --port 0 (the\n"
    "default) picks a free port; the first line on standard output is\n"
    "\"listening on http://ADDRESS:PORT/\".\n"
    "Commands under any base path (open to all): GET .../ui/3/<version>/<language>/getlatestversion,\n"
    "POST .../ui/3/<version>/<language>/errorreport, GET .../ui/3/<version>/<language>/latestversion.\n"
    "Pages: / (new, regressed, rising), /reports (signatures), /signatures/<id>, /reports/<n>, /reports/<n>/raw; JSON:\n"
    "/api/signatures, /api/signatures/<id>, /api/daily, /api/reports, /api/reports/<n>; a status\n"
    "change: POST /api/signatures/<id>/status (JSON, writers only); /metrics (Prometheus). With a reader token file they need the token\n"
    "(HTTP Basic password, any user name, or \"Authorization: Bearer TOKEN\").\n"
    "  --reader-token-file F  the readers' token: the first line of F\n"
    "  --webhook URL          POST a JSON object for every new signature and regression to URL\n"
    "                         (repeatable; http:// on this machine), retried for up to a day\n"
    "  --webhook-first-retry-ms N  for tests: the first pause before a failed webhook is tried\n"
    "                         again (default 1000, doubled each time)\n"
    "  --keep-days N          delete reports older than N days, at start and every hour\n"
    "                         (default: keep all)\n"
    "  --log-format text|json one line per request and per stored report on standard error,\n"
    "                         as text (default) or one JSON object a line\n"
    "  --writer-token-file F  the triagers' tokens, who may change a signature's status:\n"
    "                         one \"NAME TOKEN\" a line (or a token alone, named writer)\n"
    "  --system-libraries F   module name prefixes left out of signatures, one a line\n"
    "  --recompute-signatures compute every stored report's signature again and exit\n"
    "  --latest-version TEXT  what getlatestversion answers (default F2.5.0.154)\n"
    "  --version-reply MODE   answer (default); never: hold the request until the service\n"
    "                         stops; empty: an empty body; close: close the connection\n"
    "  --max-report-bytes N   larger request bodies get 413 (default 67108864, 64 MiB)\n"
    "  --clock-file F         for tests: the time is the UTC text in F (2026-01-31T23:59:59Z),\n"
    "                         read at every use\n"
    "  --print-report N       print a stored report (or the latest) and exit\n"
    "  --trusted-proxy A      a reverse proxy whose X-Forwarded-For names the client (repeatable)\n"
    "Limits on connections (beyond them: 431, 408 or 503, and the connection closes):\n"
    "  --header-bytes N       request line and header fields (default 65536)\n"
    "  --header-seconds N     from connecting to the end of the header fields (default 5)\n"
    "  --idle-seconds N       a pause while a body is read or an answer written (default 10)\n"
    "  --body-grace-seconds N then a body must keep --min-body-rate on average (default 10)\n"
    "  --min-body-rate N      bytes a second (default 1024)\n"
    "  --connections N        open connections in all (default 4096, fewer when open files are fewer)\n"
    "  --connections-per-address N   from one client address (default 256)\n"
    "  --workers N            threads that serve the connections and run the routes (default the cores, 2 to 4)\n";

namespace {

template <class Number>
bool parseNumber(const std::string &text, Number *value)
{
    const char *end = text.data() + text.size();
    const auto [stop, problem] = std::from_chars(text.data(), end, *value);
    return problem == std::errc() && stop == end && !text.empty();
}

// Nothing when `option` is not a limit; "" when it is and `value` fits; else why not.
std::optional<std::string> parseLimitOption(const std::string &option, const std::string &value, FrontLimits *limits)
{
    const auto positive = [&](auto *number) -> std::string {
        return parseNumber(value, number) && *number > 0 ? "" : option + " needs a positive number";
    };
    if (option == "--header-bytes")
        return positive(&limits->headerBytes);
    if (option == "--header-seconds")
        return positive(&limits->headerSeconds);
    if (option == "--idle-seconds")
        return positive(&limits->idleSeconds);
    if (option == "--body-grace-seconds")
        return positive(&limits->bodyGraceSeconds);
    if (option == "--min-body-rate")
        return positive(&limits->bodyBytesPerSecond);
    if (option == "--connections")
        return positive(&limits->total);
    if (option == "--connections-per-address")
        return positive(&limits->perAddress);
    if (option == "--workers")
        return positive(&limits->workers);
    if (option == "--trusted-proxy") {
        if (!isIpAddress(value))
            return "--trusted-proxy needs an IPv4 or IPv6 address";
        limits->trustedProxies.push_back(value);
        return "";
    }
    return std::nullopt;
}

} // namespace

std::optional<ServiceOptions> parseServiceOptions(const std::vector<std::string> &arguments, std::string *error)
{
    ServiceOptions options;
    const auto fail = [&](const std::string &why) -> std::optional<ServiceOptions> {
        *error = why;
        return std::nullopt;
    };
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string &option = arguments[i];
        if (option == "--help" || option == "-h") {
            options.help = true;
            return options;
        }
        if (option == "--recompute-signatures") {
            options.recomputeSignatures = true;
            continue;
        }
        if (i + 1 >= arguments.size())
            return fail(option.rfind("--", 0) == 0 ? option + " needs a value" : "unexpected argument " + option);
        const std::string &value = arguments[++i];
        if (option == "--port") {
            if (!parseNumber(value, &options.port) || options.port < 0 || options.port > 65535)
                return fail("--port needs a number from 0 to 65535");
        } else if (option == "--database") {
            options.database = value;
        } else if (option == "--listen") {
            if (!isIpAddress(value))
                return fail("--listen needs an IPv4 or IPv6 address, such as 127.0.0.1 or ::1");
            options.listenAddress = value;
        } else if (option == "--reader-token-file") {
            options.readerTokenFile = value;
        } else if (option == "--webhook") {
            std::string problem;
            if (!isWebhookUrl(value, &problem))
                return fail("--webhook " + value + ": " + problem);
            options.settings.webhooks.push_back(value);
        } else if (option == "--webhook-first-retry-ms") {
            int milliseconds = 0;
            if (!parseNumber(value, &milliseconds) || milliseconds <= 0)
                return fail("--webhook-first-retry-ms needs a positive number");
            options.settings.webhookFirstRetry = std::chrono::milliseconds(milliseconds);
        } else if (option == "--keep-days") {
            if (!parseNumber(value, &options.settings.keepDays) || options.settings.keepDays <= 0)
                return fail("--keep-days needs a positive number of days");
        } else if (option == "--log-format") {
            if (value == "text")
                options.settings.logFormat = AccessLog::Format::Text;
            else if (value == "json")
                options.settings.logFormat = AccessLog::Format::Json;
            else
                return fail("--log-format is text or json");
        } else if (option == "--clock-file") {
            options.settings.clock = clockFromFile(value);
        } else if (option == "--writer-token-file") {
            options.writerTokenFile = value;
        } else if (option == "--system-libraries") {
            options.systemLibrariesFile = value;
        } else if (option == "--latest-version") {
            options.settings.latestVersion = value;
        } else if (option == "--version-reply") {
            if (value == "answer")
                options.settings.versionReply = VersionReply::Answer;
            else if (value == "never")
                options.settings.versionReply = VersionReply::Never;
            else if (value == "empty")
                options.settings.versionReply = VersionReply::EmptyBody;
            else if (value == "close")
                options.settings.versionReply = VersionReply::DropConnection;
            else
                return fail("--version-reply is one of answer, never, empty, close");
        } else if (option == "--max-report-bytes") {
            if (!parseNumber(value, &options.settings.maxReportBytes) || options.settings.maxReportBytes == 0)
                return fail("--max-report-bytes needs a positive number");
        } else if (const std::optional<std::string> problem = parseLimitOption(option, value, &options.limits)) {
            if (!problem->empty())
                return fail(*problem);
        } else if (option == "--print-report") {
            std::int64_t number = 0;
            if (value != "latest" && (!parseNumber(value, &number) || number <= 0))
                return fail("--print-report needs a report number or \"latest\"");
            options.printReport = value;
        } else {
            return fail("unknown option " + option);
        }
    }
    if (options.database.empty())
        return fail("--database FILE is required");
    if (!isLoopbackAddress(options.listenAddress) && !options.readerTokenFile)
        return fail("refusing to listen on " + options.listenAddress
                    + " without --reader-token-file: anyone who can reach it could read every crash report");
    return options;
}

bool isIpAddress(const std::string &address)
{
    unsigned char bytes[16] = {};
    return inet_pton(AF_INET, address.c_str(), bytes) == 1 || inet_pton(AF_INET6, address.c_str(), bytes) == 1;
}

bool isLoopbackAddress(const std::string &address)
{
    unsigned char bytes[16] = {};
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1)
        return bytes[0] == 127;
    static const unsigned char loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return inet_pton(AF_INET6, address.c_str(), bytes) == 1 && std::memcmp(bytes, loopback6, sizeof bytes) == 0;
}
