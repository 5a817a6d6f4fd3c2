/*
 * Starts the report service, or does one of its one-shot jobs: print a stored report, or compute
 * the signatures again. Options are parsed first, then the files they name fill a copy of the
 * settings, then the database is opened; both one-shot jobs end there. Serving goes on to block
 * the quit signals, build the service, let it install its routes, and hand those routes to the
 * HTTP front. The main thread then sleeps until a quit signal and stops the front before the
 * service. Store, service and front are locals of main that refer to one another, so their order
 * of declaration matters.
 */
#include "front/HttpFront.h"
#include "ReportService.h"
#include "store/ReportStore.h"
#include "ServiceOptions.h"

#include <systemd/sd-daemon.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <cstdlib>
#include <pthread.h>

namespace {

void printOptionalText(const char *label, const std::optional<std::string> &text)
{
    std::cout << label << (text ? ":\n" + *text + "\n" : " (none)\n");
}

// Copies the bytes to standard output in chunks; false when they could not be read.
bool printBytes(const char *label, const std::shared_ptr<const ReportBytes> &bytes)
{
    if (!bytes) {
        std::cout << label << " (none)\n";
        return true;
    }
    std::cout << label << ":\n";
    std::string chunk(1024 * 1024, '\0');
    // The size is known beforehand, so a read of 0 bytes before the end is a failure just as a
    // negative one is; going on would loop for ever. Short reads are fine: the offset moves by
    // what was read. A log of 2.5 MiB takes at least three rounds, with one 1 MiB buffer in
    // memory.
    for (std::int64_t offset = 0; offset < bytes->size();) {
        const std::int64_t read = bytes->readAt(offset, chunk.data(), static_cast<std::int64_t>(chunk.size()));
        if (read <= 0)
            return false;
        std::cout.write(chunk.data(), read);
        offset += read;
    }
    std::cout << "\n";
    return true;
}

int printStoredReport(ReportStore &store, const std::string &which)
{
    const std::optional<Report> report = which == "latest" ? store.latest() : store.find(std::stoll(which));
    if (!report) {
        std::cerr << "tolva-service: no report " << which << "\n";
        return 1;
    }
    std::cout << "report: " << report->number << "\n"
              << "received: " << report->receivedAt << "\n"
              << "client version: " << report->clientVersion << "\n"
              << "language: " << report->language << "\n"
              << "X-Tolva-Bug-Report: " << report->bugReportHeader.value_or("(none)") << "\n"
              << "X-Tolva-Report-Id: " << report->reportId.value_or("(none)") << "\n";
    if (report->signature)
        std::cout << "signature " << report->signature->id << ":\n" << report->signature->text << "\n";
    else
        std::cout << "signature: (not computed; --recompute-signatures computes it)\n";
    printOptionalText("description", report->description);
    // An absent log prints "(none)" and succeeds; only a log that fails part way gives exit code
    // 1, and by then its first chunks may already be on standard output.
    if (!printBytes("log", report->log)) {
        std::cerr << "tolva-service: the log of report " << report->number << " could not be read\n";
        return 1;
    }
    return 0;
}

// The same, with a database that fails part way said in one line.
int printReport(ReportStore &store, const std::string &which)
{
    try {
        return printStoredReport(store, which);
    } catch (const StoreUnavailable &failure) {
        // Flushed first, so that the part of the report already printed comes before the error
        // line.
        std::cout.flush();
        std::cerr << "tolva-service: the database cannot be read: " << failure.what() << "\n";
        return 1;
    }
}

// The database as messages show it: a PostgreSQL URI without its password.
std::string shownDatabase(const std::string &database)
{
    const size_t scheme = database.find("://");
    const size_t at = database.find('@');
    if (scheme == std::string::npos || at == std::string::npos || database.rfind("postgres", 0) != 0)
        return database;
    const size_t colon = database.find(':', scheme + 3);
    if (colon == std::string::npos || colon > at)
        return database;
    return database.substr(0, colon) + ":***" + database.substr(at);
}

// One prefix a line; blank lines and lines starting with "#" are skipped. Nothing means the file
// could not be opened, while a file without entries gives an empty list, which is no error.
std::optional<std::vector<std::string>> readSystemLibraries(const std::string &path)
{
    std::ifstream file(path);
    if (!file)
        return std::nullopt;
    std::vector<std::string> prefixes;
    for (std::string line; std::getline(file, line);) {
        // Trailing blanks and the "\r" of Windows line ends would otherwise become part of the
        // prefix. Leading blanks are kept.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (!line.empty() && line.front() != '#')
            prefixes.push_back(line);
    }
    return prefixes;
}

// The store walks the reports and calls back with each log; the signatures follow from the
// prefixes read in this run.
int recomputeSignatures(ReportStore &store, const std::vector<std::string> &systemLibraries)
{
    const std::optional<std::int64_t> changed =
        store.recomputeSignatures([&](const std::string *log) { return crashSignature(log, systemLibraries); });
    if (!changed) {
        std::cerr << "tolva-service: the signatures could not be computed again; nothing was changed\n";
        return 1;
    }
    std::cout << "signatures recomputed: " << *changed << " changed\n";
    return 0;
}

// Bodies are spooled beside an SQLite database (the same disk, which must
// have room for them anyway); beside PostgreSQL, in the temporary folder.
std::string spoolFolder(const std::string &database)
{
    if (database.rfind("postgres", 0) == 0) {
        const char *temporary = std::getenv("TMPDIR");
        return temporary && *temporary ? temporary : "/tmp";
    }
    // Made absolute first, since a bare "reports.db" has no parent path; this way it gives the
    // working directory, and "/data/reports.db" gives "/data".
    const std::filesystem::path folder = std::filesystem::absolute(database).parent_path();
    return folder.empty() ? "." : folder.string();
}

} // namespace

// Exit codes: 2 for options that do not parse, 1 for a failure after that, 0 for a finished job or
// a stop by signal.
int main(int argc, char **argv)
{
    std::string error;
    const std::optional<ServiceOptions> options =
        parseServiceOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
    if (!options) {
        std::cerr << "tolva-service: " << error << " (tolva-service --help lists the options)\n";
        return 2;
    }
    if (options->help || options->version) {
        std::cout << (options->help ? serviceUsage : serviceVersion);
        return 0;
    }
    // A copy, because the options are const and the files they name have yet to fill in libraries,
    // readers and writers.
    ServiceSettings settings = options->settings;
    if (options->systemLibrariesFile) {
        std::optional<std::vector<std::string>> prefixes = readSystemLibraries(*options->systemLibrariesFile);
        if (!prefixes) {
            std::cerr << "tolva-service: cannot read the system libraries file " << *options->systemLibrariesFile
                      << "\n";
            return 1;
        }
        settings.systemLibraries = std::move(*prefixes);
    }
    if (options->readerTokenFile) {
        std::optional<std::string> token = readReaderToken(*options->readerTokenFile, &error);
        if (!token) {
            std::cerr << "tolva-service: " << error << "\n";
            return 1;
        }
        settings.readers = ReaderAccess::withToken(std::move(*token));
    }
    if (options->writerTokenFile) {
        std::optional<std::vector<WriterAccess::NamedToken>> tokens =
            readWriterTokens(*options->writerTokenFile, &error);
        if (!tokens) {
            std::cerr << "tolva-service: " << error << "\n";
            return 1;
        }
        settings.writers = WriterAccess(std::move(*tokens));
    }

    // Opened after the files are read, so an unreadable token or library file ends the program
    // before the database is touched.
    std::unique_ptr<ReportStore> store = openReportStore(options->database, &error);
    if (!store) {
        std::cerr << "tolva-service: cannot open the database " << shownDatabase(options->database) << ": " << error
                  << "\n";
        return 1;
    }
    if (options->printReport)
        return printReport(*store, *options->printReport);
    if (options->recomputeSignatures)
        return recomputeSignatures(*store, settings.systemLibraries);

    // A client that goes away mid-answer must not end the service; and the
    // quit signals are taken by one thread, before any other thread exists.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGTERM);
    sigaddset(&quitSignals, SIGHUP);
    // Threads inherit the mask of the thread that makes them, so this must come before the service
    // and the front. sigwait below also needs the signals blocked; otherwise their default action
    // would end the process without the orderly stop.
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);

    FrontLimits limits = options->limits;
    // Lowers or keeps the limit according to the files the process may open, before the front is
    // built with it.
    limits.total = connectionLimitForOpenFiles(limits.total);
    settings.spoolFolder = spoolFolder(options->database);
    HttpRoutes routes;
    // The front is made after the service's routes; the metrics ask it for its connections once it is.
    HttpFront *serving = nullptr;
    // Captures the variable, not its value, so the pointer set below is seen. Until then the
    // answer is -1, for which the metrics leave the gauge out.
    settings.openConnections = [&serving] {
        return serving ? static_cast<std::int64_t>(serving->openConnections()) : std::int64_t(-1);
    };
    // Declared after the store and before the front: locals are destroyed in reverse, so the front
    // goes first and the store last. The routes must be installed before they are moved into the
    // front.
    ReportService service(*store, settings);
    service.install(routes);
    HttpFront front(limits, std::move(routes), settings.spoolFolder);
    serving = &front;
    front.observe([&service](const HttpRequest &request, int status, std::int64_t bytes, double milliseconds) {
        service.requestDone(request, status, bytes, milliseconds);
    });

    const std::string &address = options->listenAddress;
    // An IPv6 address needs brackets before a port: "::1" is shown as "[::1]".
    const std::string shownAddress = address.find(':') == std::string::npos ? address : "[" + address + "]";
    const int port = front.start(address, options->port, &error);
    if (port <= 0) {
        std::cerr << "tolva-service: cannot listen on " << shownAddress << ":" << options->port << ": " << error
                  << "\n";
        return 1;
    }

    // Only once the port is bound, so a start that fails to listen never begins retention.
    service.startRetention();
    const std::string listeningOn = "listening on http://" + shownAddress + ":" + std::to_string(port) + "/";
    std::cout << listeningOn << std::endl;
    // Under systemd (Type=notify): the socket listens, so the service is ready.
    sd_notifyf(0, "READY=1\nSTATUS=%s", listeningOn.c_str());
    int signal = 0;
    // The main thread waits here for as long as the service runs; which of the three signals came
    // makes no difference.
    sigwait(&quitSignals, &signal);
    sd_notify(0, "STOPPING=1");
    // The front stops first, because its routes and its observer call into the service.
    front.stop();
    service.stop();
    return 0;
}
