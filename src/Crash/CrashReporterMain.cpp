#include "Crash/CrashReporterMain.h"

#include "Crash/CommandLineHelp.h"
#include "Crash/MainInterface.h"
#include "Crash/PendingDelivery.h"
#include "Crash/PendingReports.h"
#include "Crash/ReportHistory.h"
#include "Crash/ReportListing.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/gui/Application.h"

#include <QApplication>

#include <cstdio>

using namespace platform;

int crashReporterMain(int argc, char **argv)
{
    QStringList rawArguments;
    for (int i = 1; i < argc; ++i)
        rawArguments.append(QString::fromLocal8Bit(argv[i]));
    const CommandLine rawCommandLine = splitCommandLine(rawArguments);
    // Before the application object, which needs a display.
    if (const std::optional<QString> help = commandLineHelpText(rawCommandLine.otherArguments)) {
        std::fputs(help->toLocal8Bit().constData(), stdout);
        return 0;
    }
    // Only a look at the reports: no window, no display.
    if (rawCommandLine.otherArguments.contains(QStringLiteral("--list-reports"))) {
        PendingReports pending;
        std::fputs(reportListingText(pending, ReportHistory()).toLocal8Bit().constData(), stdout);
        return 0;
    }
    // Delivering pending reports shows nothing: it must also run where no
    // display is (a login script, a timer), so it needs no window system.
    if (userDefaultTextIsTrue(rawCommandLine.defaults.value(QStringLiteral("TLSendPending")))
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication qtApplication(argc, argv);
    Application &application = Application::sharedApplication();
    // Before anything can show an alert: a quit signal then waits for the event loop.
    application.handleQuitSignals();

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    const CommandLine commandLine = splitCommandLine(arguments);
    UserDefaults::setArgumentDomain(commandLine.defaults);
    // Only the reports earlier runs kept: no window, no crash log.
    if (UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("TLSendPending"))) {
        PendingReports pending;
        return sendPendingExitStatus(deliverPendingReports(pending));
    }
    // The client's path, among others; delivered once the loop runs, so a choice
    // made in an alert at start-up does not see it yet.
    for (const QString &path : commandLine.otherArguments)
        application.openFileWhenRunning(path);

    const std::unique_ptr<MainInterface> interface = MainInterface::load();
    return application.run();
}
