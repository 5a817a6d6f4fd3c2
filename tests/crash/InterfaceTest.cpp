#include "ControllerFixture.h"

#include "MainInterface.h"
#include "ui_ProgressPanel.h"
#include "ui_ReviewWindow.h"

#include <QDialog>
#include <QProgressBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

namespace {

// The real interface from its .ui files on the offscreen platform, with the
// platform's services that would end the process or wait for a user replaced.
class InterfaceTest : public ::testing::Test {
protected:
    InterfaceTest() { resetCrashReporterProcessState(); }

    TemporaryHome home;
    CapturedLog log;
    ManualTimers timers;
    ScriptedAlerts alerts;
    RecordingApplication application;
    ScriptedQuitRequest quitRequest;
};

TEST_F(InterfaceTest, EveryOutletIsConnectedAndTheLogReachesTheReviewWindow)
{
    const QString exceptionLog =
        home.writeFile(kExceptionLog, "**********\n\nThread 0 Crashed\nPPC Thread State:\n  srr0: 0x00000000\n");
    const QByteArray bytes = fileBytes(exceptionLog);
    alerts.answers = {AlertOtherReturn};

    const std::unique_ptr<MainInterface> interface = MainInterface::load();
    CrashReporter &controller = interface->controller();
    const Ui::ReviewWindow &ui = interface->reviewWindowUi();

    for (const void *outlet : {static_cast<const void *>(controller.tolvaNameText),
                               static_cast<const void *>(controller.detailsText),
                               static_cast<const void *>(controller.progressIndicator),
                               static_cast<const void *>(controller.sendButton),
                               static_cast<const void *>(controller.sendAndRelaunchButton),
                               static_cast<const void *>(controller.progressPanel),
                               static_cast<const void *>(controller.crashLogText),
                               static_cast<const void *>(controller.window())})
        EXPECT_NE(outlet, nullptr);
    EXPECT_EQ(application.delegate(), &controller);

    // The alert ran inside awakeFromNib; Report... brought the window up with the trimmed log.
    EXPECT_EQ(alerts.shown.size(), 1u);
    EXPECT_TRUE(interface->reviewWindow()->isVisible());
    EXPECT_EQ(ui.crashLogText->toPlainText(), "Thread 0 Crashed\n");
    EXPECT_TRUE(ui.crashLogText->isReadOnly());
    const QFont expected = systemFontOfSize(11.0);
    QTextCursor cursor(ui.crashLogText->document());
    cursor.setPosition(1);
    EXPECT_EQ(cursor.charFormat().font().family(), expected.family());
    EXPECT_DOUBLE_EQ(cursor.charFormat().font().pointSizeF(), 11.0);
    EXPECT_EQ(interface->reviewWindow()->focusWidget(), ui.detailsText);
    EXPECT_FALSE(interface->progressPanel()->isVisible());
    EXPECT_TRUE(timers.timers.empty());
    EXPECT_EQ(fileBytes(exceptionLog), bytes);

    // The outlets are the widgets of the window.
    EXPECT_EQ(controller.tolvaNameText->stringValue(), ui.tolvaNameText->text());
    EXPECT_EQ(controller.sendButton->title(), ui.sendButton->text());
    EXPECT_EQ(controller.sendAndRelaunchButton->title(), ui.sendAndRelaunchButton->text());
    QTest::keyClicks(ui.detailsText, QStringLiteral("It froze & quit"));
    EXPECT_EQ(controller.detailsText->string(), "It froze & quit");
    controller.progressIndicator->startAnimation(nullptr);
    EXPECT_EQ(interface->progressPanelUi().progressIndicator->maximum(), 0);
}

TEST_F(InterfaceTest, ButtonsReachTheirActions)
{
    home.writeFile(kExceptionLog, "report\n");
    alerts.answers = {AlertOtherReturn};
    const std::unique_ptr<MainInterface> interface = MainInterface::load();
    CrashReporter &controller = interface->controller();

    QTest::mouseClick(interface->reviewWindowUi().sendAndRelaunchButton, Qt::LeftButton);
    EXPECT_TRUE(controller.relaunchRequested());
    QTest::mouseClick(interface->reviewWindowUi().sendButton, Qt::LeftButton);
    EXPECT_FALSE(controller.relaunchRequested());
    EXPECT_EQ(application.terminateRequests, 0);

    interface->progressPanelUi().cancelButton->click();
    EXPECT_EQ(application.terminations, 1);
}

TEST_F(InterfaceTest, ClosingTheReviewWindowAsksToQuit)
{
    home.writeFile(kExceptionLog, "report\n");
    alerts.answers = {AlertOtherReturn};
    const std::unique_ptr<MainInterface> interface = MainInterface::load();

    interface->reviewWindow()->close();
    EXPECT_EQ(application.windowsClosed, 1);
    EXPECT_EQ(application.terminations, 1);
}

TEST_F(InterfaceTest, WithoutAnExceptionLogTheWindowStaysHiddenAndThePollBegins)
{
    const std::unique_ptr<MainInterface> interface = MainInterface::load();
    EXPECT_FALSE(interface->reviewWindow()->isVisible());
    EXPECT_TRUE(alerts.shown.empty());
    ASSERT_EQ(timers.timers.size(), 2u);

    home.writeFile(kCrashLog, "late report\n");
    alerts.answers = {AlertOtherReturn};
    timers.timers[1]->fire();
    EXPECT_TRUE(interface->reviewWindow()->isVisible());
    EXPECT_EQ(interface->reviewWindowUi().crashLogText->toPlainText(), "late report\n");
}

} // namespace
