#include "ReportService.h"
#include "ReportStore.h"
#include "ServiceOptions.h"

#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <pthread.h>
#include <thread>

namespace {

void printOptionalText(const char *label, const std::optional<std::string> &text)
{
    std::cout << label << (text ? ":\n" + *text + "\n" : " (none)\n");
}

int printReport(ReportStore &store, const std::string &which)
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
              << "X-Tolva-Bug-Report: " << report->bugReportHeader.value_or("(none)") << "\n";
    printOptionalText("description", report->description);
    printOptionalText("log", report->log);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::string error;
    const std::optional<ServiceOptions> options = parseServiceOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
    if (!options) {
        std::cerr << "tolva-service: " << error << "\n" << serviceUsage;
        return 2;
    }
    if (options->help) {
        std::cout << serviceUsage;
        return 0;
    }

    std::unique_ptr<ReportStore> store = ReportStore::open(options->databasePath, &error);
    if (!store) {
        std::cerr << "tolva-service: cannot open the database " << options->databasePath << ": " << error << "\n";
        return 1;
    }
    if (options->printReport)
        return printReport(*store, *options->printReport);

    // A client that goes away mid-answer must not end the service; and the
    // quit signals are taken by one thread, before any other thread exists.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGTERM);
    sigaddset(&quitSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);

    httplib::Server server;
    ReportService service(*store, options->settings);
    service.install(server);

    const int port = options->port == 0 ? server.bind_to_any_port("127.0.0.1")
                                        : (server.bind_to_port("127.0.0.1", options->port) ? options->port : -1);
    if (port <= 0) {
        std::cerr << "tolva-service: cannot listen on 127.0.0.1:" << options->port << "\n";
        return 1;
    }

    std::thread quitWatcher([&] {
        int signal = 0;
        sigwait(&quitSignals, &signal);
        service.stop();
        server.stop();
    });

    std::cout << "listening on http://127.0.0.1:" << port << "/" << std::endl;
    const bool served = server.listen_after_bind();
    // When listening ended for another reason, the watcher still waits for a signal.
    if (quitWatcher.joinable()) {
        pthread_kill(quitWatcher.native_handle(), SIGTERM);
        quitWatcher.join();
    }
    return served ? 0 : 1;
}
