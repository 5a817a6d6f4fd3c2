#include "CrashReporterMain.h"

#include "Application.h"
#include "CommandLineHelp.h"
#include "MainInterface.h"
#include "UserDefaults.h"

#include <QApplication>

#include <cstdio>

int crashReporterMain(int argc, char **argv)
{
    // Before the application object, which needs a display.
    QStringList rawArguments;
    for (int i = 1; i < argc; ++i)
        rawArguments.append(QString::fromLocal8Bit(argv[i]));
    if (const std::optional<QString> help = commandLineHelpText(splitCommandLine(rawArguments).otherArguments)) {
        std::fputs(help->toLocal8Bit().constData(), stdout);
        return 0;
    }

    QApplication qtApplication(argc, argv);
    Application &application = Application::sharedApplication();
    // Before anything can show an alert: a quit signal then waits for the event loop.
    application.handleQuitSignals();

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    const CommandLine commandLine = splitCommandLine(arguments);
    UserDefaults::setArgumentDomain(commandLine.defaults);
    // The client's path, among others; delivered once the loop runs, so a choice
    // made in an alert at start-up does not see it yet.
    for (const QString &path : commandLine.otherArguments)
        application.openFileWhenRunning(path);

    const std::unique_ptr<MainInterface> interface = MainInterface::load();
    return application.run();
}
