#include "SendFlowFixture.h"

#include "MainInterface.h"
#include "ui_ProgressPanel.h"
#include "ui_ReviewWindow.h"

#include <QDialog>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QWindow>

namespace {

// The real review window and progress panel on the offscreen platform, with a
// client beside the reporter and the service on 127.0.0.1; the platform's
// services that would end the process or wait for a user are replaced.
class SendingInterfaceTest : public ::testing::Test {
protected:
    SendingInterfaceTest()
    {
        resetCrashReporterProcessState();
        home.writeFile(QStringLiteral("Applications/TolvaCrashReporter.app/Contents/Info.plist"),
                       infoPlistWith(QStringLiteral("<key>CFBundleExecutable</key><string>TolvaCrashReporter</string>\n"
                                                    "<key>TLServiceBaseURL</key><string>%1</string>\n")
                                         .arg(service.baseUrl())));
        home.writeFile(QStringLiteral("Applications/Tolva.app/Contents/Info.plist"),
                       infoPlistWith(QStringLiteral("<key>CFBundleVersion</key><string>2.5.0.154</string>\n")));
        mainBundle = std::make_unique<ScopedMainBundle>(
            *Bundle::bundleWithPath(home.filePath(QStringLiteral("Applications/TolvaCrashReporter.app"))));
        home.writeFile(kExceptionLog, "Exception: boom\n");
        alerts.answers = {AlertOtherReturn};
    }

    TemporaryHome home;
    CapturedLog log;
    ManualTimers timers;
    ScriptedAlerts alerts;
    RecordingApplication application;
    RecordingWorkspace workspace;
    RecordingNotifications notifications;
    ScriptedQuitRequest quitRequest;
    TestService service;
    ScopedArgumentDomain domain{{{QStringLiteral("TLServiceBaseURL"), service.baseUrl()}}};
    std::unique_ptr<ScopedMainBundle> mainBundle;
};

TEST_F(SendingInterfaceTest, SheetComesDownOverTheWindowAndItsCancelQuits)
{
    service.neverAnswerVersion();
    const std::unique_ptr<MainInterface> interface = MainInterface::load();
    const Ui::ReviewWindow &review = interface->reviewWindowUi();
    const Ui::ProgressPanel &sheet = interface->progressPanelUi();
    ASSERT_TRUE(interface->reviewWindow()->isVisible());

    QTest::keyClicks(review.detailsText, QStringLiteral("It froze"));
    QTest::mouseClick(review.sendButton, Qt::LeftButton);

    QDialog *panel = interface->progressPanel();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->parentWidget(), interface->reviewWindow());
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet.progressIndicator->maximum(), 0); // animating
    ASSERT_TRUE(QTest::qWaitFor([this] { return service.versionRequests().size() == 1; }, 20000));
    QTest::qWait(100);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(application.terminateRequests, 0);

    // The window under the sheet takes no clicks (sent through the window
    // system, which is where modality holds them back); the sheet's Cancel does.
    QWindow *reviewWindow = interface->reviewWindow()->windowHandle();
    ASSERT_NE(reviewWindow, nullptr);
    QTest::mouseClick(reviewWindow, Qt::LeftButton, Qt::NoModifier,
                      review.sendAndRelaunchButton->mapTo(interface->reviewWindow(), review.sendAndRelaunchButton->rect().center()));
    EXPECT_FALSE(interface->controller().relaunchRequested());
    EXPECT_EQ(service.versionRequests().size(), 1u);
    ASSERT_TRUE(sheet.cancelButton->isVisible());
    ASSERT_TRUE(sheet.cancelButton->isEnabled());
    QTest::mouseClick(sheet.cancelButton, Qt::LeftButton);

    EXPECT_EQ(application.terminations, 1);
    EXPECT_TRUE(service.uploads().empty());
    EXPECT_TRUE(workspace.calls.isEmpty());
}

TEST_F(SendingInterfaceTest, TypedDescriptionIsSentAndTheClientReopened)
{
    const QString typed = QStringLiteral("Crashed at 50% & again + \"more\" = x ");
    const std::unique_ptr<MainInterface> interface = MainInterface::load();
    const Ui::ReviewWindow &review = interface->reviewWindowUi();

    QTest::keyClicks(review.detailsText, typed);
    QTest::keyClick(review.detailsText, Qt::Key_Return);
    // keyClicks knows printable ASCII only; the rest comes as the text of a key press.
    QTest::sendKeyEvent(QTest::Click, review.detailsText, Qt::Key_unknown, QStringLiteral("é"), Qt::NoModifier);
    const QString description = typed + QStringLiteral("\né");
    ASSERT_EQ(review.detailsText->toPlainText(), description);
    QTest::mouseClick(review.sendAndRelaunchButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return application.terminateRequests > 0; }, 30000));

    const auto uploads = service.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    const auto fields = decodeFormBody(uploads[0].body);
    EXPECT_TRUE(fields.contains({QStringLiteral("desc"), description}));
    EXPECT_TRUE(fields.contains({QStringLiteral("log"), QStringLiteral("Exception: boom\n")}));
    EXPECT_EQ(workspace.calls, QStringList({"launchApplication Tolva"}));
    EXPECT_FALSE(interface->progressPanel()->isVisible());
    EXPECT_FALSE(interface->reviewWindow()->isVisible());
    EXPECT_GE(application.terminations, 1);
}

} // namespace
