#include "ServiceOptions.h"

#include <charconv>

const char *const serviceUsage =
    "usage: tolva-service --database FILE [--port N] [--latest-version TEXT]\n"
    "                     [--version-reply answer|never|empty|close] [--max-report-bytes N]\n"
    "       tolva-service --database FILE --print-report N|latest\n"
    "\n"
    "Listens on 127.0.0.1 only. --port 0 (the default) picks a free port; the first\n"
    "line on standard output is \"listening on http://127.0.0.1:PORT/\".\n"
    "Commands under any base path: GET .../ui/3/<version>/<language>/getlatestversion,\n"
    "POST .../ui/3/<version>/<language>/errorreport, GET .../ui/3/<version>/<language>/latestversion.\n"
    "Pages: GET /reports and GET /reports/<n>.\n"
    "  --latest-version TEXT  what getlatestversion answers (default F2.5.0.154)\n"
    "  --version-reply MODE   answer (default); never: hold the request until the service\n"
    "                         stops; empty: an empty body; close: close the connection\n"
    "  --max-report-bytes N   larger request bodies get 413 (default 67108864, 64 MiB)\n"
    "  --print-report N       print a stored report (or the latest) and exit\n";

namespace {

template <class Number>
bool parseNumber(const std::string &text, Number *value)
{
    const char *end = text.data() + text.size();
    const auto [stop, problem] = std::from_chars(text.data(), end, *value);
    return problem == std::errc() && stop == end && !text.empty();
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
        if (i + 1 >= arguments.size())
            return fail(option.rfind("--", 0) == 0 ? option + " needs a value" : "unexpected argument " + option);
        const std::string &value = arguments[++i];
        if (option == "--port") {
            if (!parseNumber(value, &options.port) || options.port < 0 || options.port > 65535)
                return fail("--port needs a number from 0 to 65535");
        } else if (option == "--database") {
            options.databasePath = value;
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
        } else if (option == "--print-report") {
            std::int64_t number = 0;
            if (value != "latest" && (!parseNumber(value, &number) || number <= 0))
                return fail("--print-report needs a report number or \"latest\"");
            options.printReport = value;
        } else {
            return fail("unknown option " + option);
        }
    }
    if (options.databasePath.empty())
        return fail("--database FILE is required");
    return options;
}
