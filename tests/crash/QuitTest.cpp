// A request to quit while the report is on its way, with the real application,
// alerts and interface on the offscreen platform and a real signal.
#include "FaultServer.h"
#include "NamedCases.h"
#include "SendFlowFixture.h"

#include "Crash/MainInterface.h"
#include "ui_ReviewWindow.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <csignal>
#include <functional>

using namespace platform;

namespace {

// The version the server names decides which alert comes up, and keptPending says whether a report
// must be on disk after the quit.
struct QuitCase {
    const char *name;
    const char *latestVersion;
    bool keptPending;
};

// Clicks or answers the alerts the reporter puts up, as a user would.
class AlertWatcher {
public:
    explicit AlertWatcher(std::function<void(QMessageBox &)> onAlert) : onAlert_(std::move(onAlert))
    {
        // An open alert runs an event loop of its own, in which this timer goes on firing, so the
        // callback is called while the alert is still up.
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box && box != last_ && box->isVisible()) {
                // Remembered before the callback runs, so a tick that arrives during it does not
                // report the same box twice.
                last_ = box;
                onAlert_(*box);
            }
        });
        timer_.start(20);
    }

private:
    std::function<void(QMessageBox &)> onAlert_;
    QTimer timer_;
    QMessageBox *last_ = nullptr;
};

// The click is queued and happens after the watcher's callback has returned, in the loop of the
// alert itself. If no button has the title, nothing is clicked and the alert stays up.
void clickButtonTitled(QMessageBox &box, const QString &title)
{
    for (QAbstractButton *button : box.buttons())
        if (button->text() == title)
            QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
}

class QuitDuringAlert : public ::testing::TestWithParam<QuitCase> {
protected:
    QuitDuringAlert()
    {
        resetCrashReporterProcessState();
        server.versionAnswer = GetParam().latestVersion;
        home.writeFile(QStringLiteral("Applications/TolvaCrashReporter.app/Contents/Info.plist"),
                       infoPlistWith(QStringLiteral("<key>CFBundleExecutable</key><string>TolvaCrashReporter</string>\n"
                                                    "<key>TLServiceBaseURL</key><string>%1</string>\n")
                                         .arg(server.baseUrl())));
        home.writeFile(QStringLiteral("Applications/Tolva.app/Contents/Info.plist"),
                       infoPlistWith(QStringLiteral("<key>CFBundleVersion</key><string>2.5.0.154</string>\n")));
        // Created only after both Info.plist files are written, since the bundle is looked up by
        // its path on disk; the member is a pointer so that this can wait until here.
        mainBundle = std::make_unique<ScopedMainBundle>(
            *Bundle::bundleWithPath(home.filePath(QStringLiteral("Applications/TolvaCrashReporter.app"))));
        home.writeFile(kExceptionLog, "Exception: boom\n");
    }

    // Has to come before domain, whose initializer asks the server for its address.
    FaultServer server{FaultServer::Fault::ErrorWithBody};
    TemporaryHome home;
    CapturedLog log;
    ManualTimers timers;
    RecordingWorkspace workspace;
    ScriptedQuitRequest quitRequest;
    ScopedArgumentDomain domain{{{QStringLiteral("TLServiceBaseURL"), server.baseUrl()}}};
    std::unique_ptr<ScopedMainBundle> mainBundle;
};

TEST_P(QuitDuringAlert, EndsTheFlowAtOnceWithoutReopeningAndKeepsWhatWasSent)
{
    Application &application = Application::sharedApplication();
    // Must come before the signal is raised: SIGTERM ends the process by default, and the test
    // with it.
    application.handleQuitSignals();
    bool signalled = false;
    // Once the signal is raised the reporter has a second to end; after that the loop is ended with 98.
    QTimer afterSignal;
    afterSignal.setSingleShot(true);
    QObject::connect(&afterSignal, &QTimer::timeout, [] { QCoreApplication::exit(98); });
    AlertWatcher watcher([&](QMessageBox &box) {
        // The first alert is answered with Report... to reach the review window. The second is
        // left unanswered: the signal arrives while it is open, and the flag keeps a later alert
        // from raising another.
        if (box.text() == QLatin1String("The application Tolva quit unexpectedly."))
            clickButtonTitled(box, QStringLiteral("Report..."));
        else if (box.text() == QLatin1String("Unable to send crash report") && !signalled) {
            signalled = true;
            afterSignal.start(1000);
            std::raise(SIGTERM);
        }
    });
    const std::unique_ptr<MainInterface> interface = MainInterface::load();
    QTest::keyClicks(interface->reviewWindowUi().detailsText, QStringLiteral("It froze & died"));
    // The click waits for the event loop that run starts below, by which time the text has been
    // typed.
    QTimer::singleShot(0, interface->reviewWindowUi().sendAndRelaunchButton, &QPushButton::click);
    // Nothing else ends the loop; a flow that did not quit would stop here.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(20000);

    const int status = application.run();
    // The loop has ended, so the pending exit with 98 must not reach a loop started later.
    afterSignal.stop();

    EXPECT_EQ(status, 0); // 98: still running a second after the signal; 99: never asked to quit
    EXPECT_TRUE(signalled);
    EXPECT_TRUE(workspace.calls.isEmpty())
        << workspace.calls.join('\n').toStdString(); // no reopening, no download page
    const auto pending =
        PendingReports(home.filePath(QStringLiteral(".local/share/Tolva/CrashReporter/Pending"))).entries();
    if (GetParam().keptPending) {
        EXPECT_EQ(server.requests(), 1); // no further attempt after the quit
        ASSERT_EQ(pending.size(), 1);
        ASSERT_TRUE(pending[0].report.has_value());
        EXPECT_EQ(pending[0].report->fields.value(QStringLiteral("desc")), "It froze & died");
        EXPECT_EQ(pending[0].report->fields.value(QStringLiteral("log")), "Exception: boom\n");
    } else {
        EXPECT_EQ(server.requests(), 0);
        EXPECT_TRUE(pending.isEmpty());
    }
    EXPECT_FALSE(log.lines.contains(QStringLiteral("Tolva Crash Reporter: crash log sent to Tolva")));
}

INSTANTIATE_TEST_SUITE_P(Alerts, QuitDuringAlert,
                         ::testing::Values(QuitCase{"RetryAlert", "2.5.0.154", true},
                                           QuitCase{"OldVersionAlert", "2.6.0.1", false}),
                         NamedCases::testName);

} // namespace
