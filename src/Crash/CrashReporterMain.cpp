#include "CrashReporterMain.h"

#include "Application.h"
#include "MainInterface.h"
#include "PendingDelivery.h"
#include "PendingReports.h"
#include "UserDefaults.h"

#include <QApplication>

int crashReporterMain(int argc, char **argv)
{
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
        return deliverPendingReports(pending).leftPending == 0 ? 0 : 1;
    }
    // The client's path, among others; delivered once the loop runs, so a choice
    // made in an alert at start-up does not see it yet.
    for (const QString &path : commandLine.otherArguments)
        application.openFileWhenRunning(path);

    const std::unique_ptr<MainInterface> interface = MainInterface::load();
    return application.run();
}
