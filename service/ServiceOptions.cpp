/*
 * Turns the command line into a ServiceOptions, or into one line that says what is wrong with it.
 * The Qt parser first splits the arguments into options and values; then each option is checked
 * and stored in turn, and the first bad one ends the work. The connection limits go through a
 * table that pairs each option with the function that stores it, and the other options are handled
 * one by one. Rules that concern the result as a whole, the required database and the token for a
 * listening address beyond loopback, come last. Token and library files are only named here, not
 * read.
 */
#include "ServiceOptions.h"

#include <QCommandLineParser>
#include <QStringList>

#include <arpa/inet.h>

#include <charconv>
#include <functional>
#include <cstring>

const char *const serviceUsage =
    "usage: tolva-service --database FILE|postgresql://... [--listen ADDRESS] [--port N]\n"
    "                     [--reader-token-file FILE] [--writer-token-file FILE] [--system-libraries FILE]\n"
    "                     [--latest-version TEXT] [--max-report-bytes N] [--trusted-proxy ADDRESS]...\n"
    "                     [--keep-days N] [--log-format text|json] [--webhook URL]... [LIMITS]\n"
    "       tolva-service --database FILE|postgresql://... --print-report N|latest\n"
    "       tolva-service --database FILE|postgresql://... --recompute-signatures [--system-libraries FILE]\n"
    "       tolva-service --help | --version\n"
    "\n"
    "--database is an SQLite file (made when missing) or a PostgreSQL URI such as\n"
    "postgresql://user@host:5432/reports. --listen (default 127.0.0.1) takes an IPv4 or\n"
    "IPv6 address; any address but loopback needs --reader-token-file. --port 0 (the\n"
    "default) picks a free port; the first line on standard output is\n"
    "\"listening on http://ADDRESS:PORT/\". Under systemd (Type=notify) it also tells the\n"
    "service manager once it listens. SIGTERM, SIGINT or SIGHUP stops it.\n"
    "Commands under any base path (open to all): GET .../ui/3/<version>/<language>/getlatestversion,\n"
    "POST .../ui/3/<version>/<language>/errorreport, GET .../ui/3/<version>/<language>/latestversion.\n"
    "Pages: / (new, regressed, rising), /reports (signatures), /signatures/<id>, /reports/<n>,\n"
    "/reports/<n>/raw; JSON: /api/signatures, /api/signatures/<id>, /api/daily, /api/reports,\n"
    "/api/reports/<n>; a status change: POST /api/signatures/<id>/status (JSON, writers only);\n"
    "/metrics (Prometheus). With a reader token file they need the token (HTTP Basic password,\n"
    "any user name, or \"Authorization: Bearer TOKEN\"). Health, open to all: /healthz (200 while\n"
    "it runs), /readyz (200 while the database answers, else 503).\n"
    "  --database FILE|URI    the SQLite file or PostgreSQL URI holding the reports\n"
    "  --listen ADDRESS       the address to listen on (default 127.0.0.1)\n"
    "  --port N               the port to listen on (default 0: a free one)\n"
    "  --reader-token-file F  the readers' token: the first line of F\n"
    "  --webhook URL          POST a JSON object for every new signature and regression to URL\n"
    "                         (repeatable; http:// on this machine), retried for up to a day\n"
    "  --keep-days N          delete reports older than N days, at start and every hour\n"
    "                         (default: keep all)\n"
    "  --log-format text|json one line per request and per stored report on standard error,\n"
    "                         as text (default) or one JSON object a line\n"
    "  --writer-token-file F  the triagers' tokens, who may change a signature's status:\n"
    "                         one \"NAME TOKEN\" a line (or a token alone, named writer)\n"
    "  --system-libraries F   module name prefixes left out of signatures, one a line\n"
    "  --latest-version TEXT  what getlatestversion answers (default F2.5.0.154)\n"
    "  --max-report-bytes N   larger request bodies get 413 (default 67108864, 64 MiB)\n"
    "  --print-report N       print a stored report (or the latest) and exit\n"
    "  --recompute-signatures compute every stored report's signature again and exit\n"
    "  --trusted-proxy A      a reverse proxy whose X-Forwarded-For names the client (repeatable)\n"
    "  --help                 print this text and exit\n"
    "  --version              print the version and exit\n"
    "Limits on connections (beyond them: 431, 408 or 503, and the connection closes):\n"
    "  --header-bytes N       request line and header fields (default 65536)\n"
    "  --header-seconds N     from connecting to the end of the header fields (default 5)\n"
    "  --idle-seconds N       a pause while a body is read or an answer written (default 10)\n"
    "  --body-grace-seconds N then a body must keep --min-body-rate on average (default 10)\n"
    "  --min-body-rate N      bytes a second (default 1024)\n"
    "  --connections N        open connections in all (default 4096, fewer when open files are fewer)\n"
    "  --connections-per-address N   from one client address (default 256)\n"
    "  --workers N            threads that serve the connections and run the routes (default the cores, 2 to 4)\n"
    "Exit status: 0 stopped by a signal, or the command done; 1 a failure (the database,\n"
    "a file, the address); 2 a wrong command line.\n";

// TOLVA_VERSION has to be a string literal macro, because the three pieces are joined at compile
// time.
const char *const serviceVersion = "tolva-service " TOLVA_VERSION "\n";

namespace {

// Accepts the text only when the whole of it is one number that fits the type. "80" gives 80;
// "80x" stops before the end and fails, as do " 80", "+80" and an empty text. An unsigned type
// also refuses "-1". After a failure *value may still have changed: "80x" leaves 80 there, so
// callers must not use it.
template <class Number>
bool parseNumber(const std::string &text, Number *value)
{
    const char *end = text.data() + text.size();
    const auto [stop, problem] = std::from_chars(text.data(), end, *value);
    return problem == std::errc() && stop == end && !text.empty();
}

// The value name is what makes the parser expect a value after the option; one built without it,
// such as --version, is a plain switch. The description stays empty because --help prints
// serviceUsage and not Qt's own text.
QCommandLineOption valueOption(const char *name, const char *valueName)
{
    return QCommandLineOption(QString::fromLatin1(name), QString(), QString::fromLatin1(valueName));
}

// The limits on connections, each "--name N" with N positive.
struct LimitOption {
    QCommandLineOption option;
    // Stores the text in its field of the limits; false when it is not a positive number.
    std::function<bool(FrontLimits &, const std::string &)> set;
};

// Builds the setter for one field. Number is deduced from the field, so the text is checked
// against the range of that field's own type. The field is written before the test for a positive
// value: "0" is stored and then reported as false, which is harmless only because the caller then
// gives up the whole result.
template <class Number>
std::function<bool(FrontLimits &, const std::string &)> positiveInto(Number FrontLimits::*field)
{
    return [field](FrontLimits &limits, const std::string &text) {
        return parseNumber(text, &(limits.*field)) && limits.*field > 0;
    };
}

// One row for each limit is enough to have it registered, parsed and named in errors, since
// parseServiceOptions() walks this list for all three. --trusted-proxy is not among them: it takes
// addresses and may be repeated.
std::vector<LimitOption> limitOptions()
{
    return {
        {valueOption("header-bytes", "N"), positiveInto(&FrontLimits::headerBytes)},
        {valueOption("header-seconds", "N"), positiveInto(&FrontLimits::headerSeconds)},
        {valueOption("idle-seconds", "N"), positiveInto(&FrontLimits::idleSeconds)},
        {valueOption("body-grace-seconds", "N"), positiveInto(&FrontLimits::bodyGraceSeconds)},
        {valueOption("min-body-rate", "N"), positiveInto(&FrontLimits::bodyBytesPerSecond)},
        {valueOption("connections", "N"), positiveInto(&FrontLimits::total)},
        {valueOption("connections-per-address", "N"), positiveInto(&FrontLimits::perAddress)},
        {valueOption("workers", "N"), positiveInto(&FrontLimits::workers)},
    };
}

} // namespace

std::optional<ServiceOptions> parseServiceOptions(const std::vector<std::string> &arguments, std::string *error)
{
    ServiceOptions options;
    // Every refusal below goes through this, so `error` must not be null.
    const auto fail = [&](const std::string &why) -> std::optional<ServiceOptions> {
        *error = why;
        return std::nullopt;
    };

    QCommandLineParser parser;
    // "-port 80" reads as "--port 80", and "-x" is named whole in the error.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption database = valueOption("database", "FILE|URI");
    const QCommandLineOption listen = valueOption("listen", "ADDRESS");
    const QCommandLineOption port = valueOption("port", "N");
    const QCommandLineOption readerTokenFile = valueOption("reader-token-file", "FILE");
    const QCommandLineOption writerTokenFile = valueOption("writer-token-file", "FILE");
    const QCommandLineOption webhook = valueOption("webhook", "URL");
    const QCommandLineOption keepDays = valueOption("keep-days", "N");
    const QCommandLineOption logFormat = valueOption("log-format", "text|json");
    const QCommandLineOption systemLibraries = valueOption("system-libraries", "FILE");
    const QCommandLineOption latestVersion = valueOption("latest-version", "TEXT");
    const QCommandLineOption maxReportBytes = valueOption("max-report-bytes", "N");
    const QCommandLineOption printReport = valueOption("print-report", "N|latest");
    const QCommandLineOption recompute(QStringLiteral("recompute-signatures"));
    const QCommandLineOption trustedProxy = valueOption("trusted-proxy", "ADDRESS");
    // For the tests: how getlatestversion misbehaves, a clock they set, quick webhook retries.
    const QCommandLineOption testVersionReply = valueOption("test-version-reply", "MODE");
    const QCommandLineOption testClockFile = valueOption("test-clock-file", "FILE");
    const QCommandLineOption testWebhookFirstRetry = valueOption("test-webhook-first-retry-ms", "N");
    parser.addOptions({help, version, database, listen, port, readerTokenFile, writerTokenFile, webhook, keepDays,
                       logFormat, systemLibraries, latestVersion, maxReportBytes, printReport, recompute, trustedProxy,
                       testVersionReply, testClockFile, testWebhookFirstRetry});
    const std::vector<LimitOption> limits = limitOptions();
    for (const LimitOption &limit : limits)
        parser.addOption(limit.option);

    // Qt takes the first entry for the program name and skips it. `arguments` comes without one,
    // so a name is put in front; otherwise the first real option would be lost.
    QStringList qtArguments{QStringLiteral("tolva-service")};
    for (const std::string &argument : arguments)
        qtArguments.append(QString::fromStdString(argument));
    // parse() reports an unknown option or a missing value through errorText(), where process()
    // would print the message and end the program itself.
    if (!parser.parse(qtArguments))
        return fail(parser.errorText().toStdString());
    // Answered before any value is checked, so "--help --port abc" still gives the help and no
    // database is needed. An unknown option beside --help has already failed above. When both are
    // given, --help wins over --version.
    if (parser.isSet(help)) {
        options.help = true;
        return options;
    }
    if (parser.isSet(version)) {
        options.version = true;
        return options;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail("unexpected argument " + parser.positionalArguments().constFirst().toStdString());

    // A later value wins, so that options after those of a service file change them.
    const auto text = [&](const QCommandLineOption &option) { return parser.value(option).toStdString(); };
    // The number is read as an int first and its range checked after, so "70000" and "-1" parse
    // and are then refused. 0 is allowed and asks for a free port.
    if (parser.isSet(port) && (!parseNumber(text(port), &options.port) || options.port < 0 || options.port > 65535))
        return fail("--port needs a number from 0 to 65535");
    // Empty when the option is missing; that is tested near the end, after the other options have
    // had their own errors reported.
    options.database = text(database);
    if (parser.isSet(listen)) {
        // A host name such as localhost is refused, since nothing here looks names up.
        if (!isIpAddress(text(listen)))
            return fail("--listen needs an IPv4 or IPv6 address, such as 127.0.0.1 or ::1");
        options.listenAddress = text(listen);
    }
    if (parser.isSet(readerTokenFile))
        options.readerTokenFile = text(readerTokenFile);
    if (parser.isSet(writerTokenFile))
        options.writerTokenFile = text(writerTokenFile);
    // values() gives every use of the option, where value() gives only the last, so each URL is
    // checked and kept in the order given.
    for (const QString &url : parser.values(webhook)) {
        std::string problem;
        if (!isWebhookUrl(url.toStdString(), &problem))
            return fail("--webhook " + url.toStdString() + ": " + problem);
        options.settings.webhooks.push_back(url.toStdString());
    }
    if (parser.isSet(testWebhookFirstRetry)) {
        int milliseconds = 0;
        if (!parseNumber(text(testWebhookFirstRetry), &milliseconds) || milliseconds <= 0)
            return fail("--test-webhook-first-retry-ms needs a positive number");
        options.settings.webhookFirstRetry = std::chrono::milliseconds(milliseconds);
    }
    // A typed 0 is refused although 0 is the setting's own value for keeping all reports: leaving
    // the option out is the way to ask for that.
    if (parser.isSet(keepDays)
        && (!parseNumber(text(keepDays), &options.settings.keepDays) || options.settings.keepDays <= 0))
        return fail("--keep-days needs a positive number of days");
    if (parser.isSet(logFormat)) {
        if (text(logFormat) == "text")
            options.settings.logFormat = AccessLog::Format::Text;
        else if (text(logFormat) == "json")
            options.settings.logFormat = AccessLog::Format::Json;
        else
            return fail("--log-format is text or json");
    }
    if (parser.isSet(testClockFile))
        options.settings.clock = clockFromFile(text(testClockFile));
    if (parser.isSet(systemLibraries))
        options.systemLibrariesFile = text(systemLibraries);
    if (parser.isSet(latestVersion))
        options.settings.latestVersion = text(latestVersion);
    // An unknown mode is an error and does not fall back to Answer, so a misspelt test option
    // cannot pass unnoticed.
    if (parser.isSet(testVersionReply)) {
        const std::string mode = text(testVersionReply);
        if (mode == "answer")
            options.settings.versionReply = VersionReply::Answer;
        else if (mode == "never")
            options.settings.versionReply = VersionReply::Never;
        else if (mode == "empty")
            options.settings.versionReply = VersionReply::EmptyBody;
        else if (mode == "close")
            options.settings.versionReply = VersionReply::DropConnection;
        else
            return fail("--test-version-reply is one of answer, never, empty, close");
    }
    // The setting is unsigned, so "-1" already fails to parse and only 0 needs a test of its own.
    if (parser.isSet(maxReportBytes)
        && (!parseNumber(text(maxReportBytes), &options.settings.maxReportBytes)
            || options.settings.maxReportBytes == 0))
        return fail("--max-report-bytes needs a positive number");
    // A limit that is not given keeps its default from FrontLimits. "--workers 0" ends here with
    // "--workers needs a positive number", the name being taken from the option itself.
    for (const LimitOption &limit : limits) {
        if (parser.isSet(limit.option) && !limit.set(options.limits, parser.value(limit.option).toStdString()))
            return fail("--" + limit.option.names().constFirst().toStdString() + " needs a positive number");
    }
    // Repeatable: every one counts.
    for (const QString &proxy : parser.values(trustedProxy)) {
        if (!isIpAddress(proxy.toStdString()))
            return fail("--trusted-proxy needs an IPv4 or IPv6 address");
        options.limits.trustedProxies.push_back(proxy.toStdString());
    }
    // The number is parsed only to check it, as a 64-bit value like Report::number; what is kept
    // is the text, so that "latest" and a number share one field.
    if (parser.isSet(printReport)) {
        std::int64_t number = 0;
        const std::string which = text(printReport);
        if (which != "latest" && (!parseNumber(which, &number) || number <= 0))
            return fail("--print-report needs a report number or \"latest\"");
        options.printReport = which;
    }
    options.recomputeSignatures = parser.isSet(recompute);

    // Holds for --print-report and --recompute-signatures as well, as both work on stored reports.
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
