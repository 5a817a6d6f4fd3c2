#include "Crash/CrashReporterMain.h"

#include "Crash/DisplayCheck.h"
#include "Crash/MainInterface.h"
#include "Crash/PendingDelivery.h"
#include "Crash/PendingReports.h"
#include "Crash/ReportHistory.h"
#include "Crash/ReportListing.h"
#include "Crash/ReporterCommandLine.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/gui/Application.h"

#include <QApplication>

#include <cstdio>
#include <optional>

using namespace platform;

int crashReporterMain(int argc, char **argv)
{
    QStringList rawArguments;
    for (int i = 1; i < argc; ++i)
        rawArguments.append(QString::fromLocal8Bit(argv[i]));
    // Before the application object, which needs a display.
    const ReporterCommandLine rawCommandLine = parseReporterCommandLine(rawArguments);
    switch (rawCommandLine.action) {
    case ReporterCommandLine::Action::Help:
    case ReporterCommandLine::Action::Version:
        std::fputs(rawCommandLine.text.toLocal8Bit().constData(), stdout);
        return 0;
    case ReporterCommandLine::Action::Error:
        std::fprintf(stderr, "TolvaCrashReporter: %s (TolvaCrashReporter --help lists the arguments)\n",
                     rawCommandLine.text.toLocal8Bit().constData());
        return kUsageExitCode;
    case ReporterCommandLine::Action::ListReports: {
        // Only a look at the reports: no window, no display.
        PendingReports pending;
        std::fputs(reportListingText(pending, ReportHistory()).toLocal8Bit().constData(), stdout);
        return 0;
    }
    case ReporterCommandLine::Action::Run:
        break;
    }
    // Delivering pending reports shows nothing: it must also run where no
    // display is (a login script, a timer), so it needs no window system.
    if (userDefaultTextIsTrue(rawCommandLine.defaults.value(QStringLiteral("TLSendPending")))
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // "-platform NAME" is Qt's own choice of window system: Qt is left to judge it.
    const std::optional<QString> why = rawCommandLine.defaults.contains(QStringLiteral("platform")) ? std::nullopt
                                                                                                    : missingDisplay();
    if (why) {
        std::fprintf(stderr, "TolvaCrashReporter: %s\n", why->toLocal8Bit().constData());
        return kNoDisplayExitCode;
    }

    std::optional<DisplayOpeningGuard> openingDisplay(std::in_place);
    QApplication qtApplication(argc, argv);
    openingDisplay.reset();
    Application &application = Application::sharedApplication();
    // Before anything can show an alert: a quit signal then waits for the event loop.
    application.handleQuitSignals();

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    // Qt has taken its own options ("-platform offscreen") out by now.
    const ReporterCommandLine commandLine = parseReporterCommandLine(arguments);
    UserDefaults::setArgumentDomain(commandLine.defaults);
    // Only the reports earlier runs kept: no window, no crash log.
    if (UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("TLSendPending"))) {
        PendingReports pending;
        return sendPendingExitStatus(deliverPendingReports(pending));
    }
    // The client's path, among others; delivered once the loop runs, so a choice
    // made in an alert at start-up does not see it yet.
    for (const QString &path : commandLine.clients)
        application.openFileWhenRunning(path);

    const std::unique_ptr<MainInterface> interface = MainInterface::load();
    return application.run();
}
