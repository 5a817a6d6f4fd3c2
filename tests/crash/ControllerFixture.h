#pragma once

#include "CapturedLog.h"
#include "Crash/CrashReporter.h"
#include "Crash/CrashReporter_p.h"
#include "ManualTimers.h"
#include "platform/foundation/Bundle.h"
#include "PlatformRecorders.h"
#include "QtPrinters.h"
#include "TemporaryHome.h"

#include <QFile>

#include <gtest/gtest.h>

#include <memory>

inline const QString kExceptionLog = QStringLiteral("Library/Logs/CrashReporter/Tolva.exception.log");
inline const QString kCrashLog = QStringLiteral("Library/Logs/CrashReporter/Tolva.crash.log");

inline QByteArray infoPlistWith(const QString &keysAndValues)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n")
            + keysAndValues + QStringLiteral("</dict></plist>\n"))
        .toUtf8();
}

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The platform services replaced for tests of the real interface: nothing
// ends the process or waits for a user.
struct RealInterfaceServices {
    RealInterfaceServices() { resetCrashReporterProcessState(); }

    TemporaryHome home;
    CapturedLog log;
    ManualTimers timers;
    ScriptedAlerts alerts;
    RecordingApplication application;
    ScriptedQuitRequest quitRequest;
};

// A controller with recording views in place of the interface, a temporary
// home, timers fired by hand, scripted alerts and quit requests, and a
// reporter bundle at ~/Apps/TolvaCrashReporter.app as the main bundle.
class ControllerTest : public ::testing::Test {
protected:
    ControllerTest()
    {
        resetCrashReporterProcessState();
        useReporterBundle(QStringLiteral("Apps/TolvaCrashReporter.app"));
        makeController();
    }

    // A new controller in place of the last, wired to the recording views and the application.
    void makeController()
    {
        controller = std::make_unique<CrashReporter>();
        controller->setWindow(&window);
        controller->crashLogText = &crashLogText;
        controller->detailsText = &detailsText;
        application.setDelegate(controller.get());
    }

    // Makes the bundle at `relativePath` (inside the home) the main bundle.
    void useReporterBundle(const QString &relativePath, const QString &infoKeys = QString())
    {
        home.writeFile(
            relativePath + QStringLiteral("/Contents/Info.plist"),
            infoPlistWith(QStringLiteral("<key>CFBundleExecutable</key><string>TolvaCrashReporter</string>\n")
                          + infoKeys));
        mainBundle.reset();
        mainBundle = std::make_unique<platform::ScopedMainBundle>(
            *platform::Bundle::bundleWithPath(home.filePath(relativePath)));
    }

    QString writeLog(const QString &relativePath, const QByteArray &contents)
    {
        return home.writeFile(relativePath, contents);
    }

    // The controller's private steps, for tests that drive one alone.
    CrashReporterTestAccess steps() { return CrashReporterTestAccess(*controller); }

    ManualTimers::ManualTimer &suppressionTimer() { return *timers.timers.at(0); }
    ManualTimers::ManualTimer &pollTimer() { return *timers.timers.at(1); }

    TemporaryHome home;
    CapturedLog log;
    ManualTimers timers;
    ScriptedAlerts alerts;
    RecordingWorkspace workspace;
    RecordingNotifications notifications;
    RecordingApplication application;
    ScriptedQuitRequest quitRequest;
    RecordingWindow window;
    RecordingTextView crashLogText;
    RecordingTextView detailsText;
    std::unique_ptr<platform::ScopedMainBundle> mainBundle;
    std::unique_ptr<CrashReporter> controller;
};
