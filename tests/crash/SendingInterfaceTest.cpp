#include "FormOracle.h"
#include "NamedCases.h"
#include "SendFlowFixture.h"

#include "FileTree.h"

#include "Crash/MainInterface.h"
#include "ui_ProgressPanel.h"
#include "ui_ReviewWindow.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QWindow>

#include <ostream>

using namespace platform;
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
        // The built reporter's tables, the review window's shortcuts with them.
        copyTree(QStringLiteral(TOLVA_CRASH_REPORTER_BUNDLE "/Contents/Resources"),
                 home.filePath(QStringLiteral("Applications/TolvaCrashReporter.app/Contents/Resources")));
        mainBundle = std::make_unique<ScopedMainBundle>(
            *Bundle::bundleWithPath(home.filePath(QStringLiteral("Applications/TolvaCrashReporter.app"))));
        home.writeFile(kExceptionLog, "Exception: boom\n");
        alerts.answers = {AlertOtherReturn};
    }

    QString pendingFolder() const { return home.filePath(QStringLiteral(".local/share/Tolva/CrashReporter/Pending")); }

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
                      review.sendAndRelaunchButton->mapTo(interface->reviewWindow(),
                                                          review.sendAndRelaunchButton->rect().center()));
    EXPECT_FALSE(interface->controller().relaunchRequested());
    EXPECT_EQ(service.versionRequests().size(), 1u);
    ASSERT_TRUE(sheet.cancelButton->isVisible());
    ASSERT_TRUE(sheet.cancelButton->isEnabled());
    QTest::mouseClick(sheet.cancelButton, Qt::LeftButton);

    EXPECT_EQ(application.terminations, 1);
    EXPECT_TRUE(service.uploads().empty());
    EXPECT_TRUE(workspace.calls.isEmpty());
    // Cancel takes the Send back: nothing waits for a later run.
    EXPECT_TRUE(PendingReports(pendingFolder()).isEmpty());
}

TEST_F(SendingInterfaceTest, SendLaterKeepsTheReportReopensTheClientAndQuits)
{
    service.neverAnswerVersion();
    const std::unique_ptr<MainInterface> interface = MainInterface::load();
    const Ui::ReviewWindow &review = interface->reviewWindowUi();
    const Ui::ProgressPanel &sheet = interface->progressPanelUi();
    QTest::keyClicks(review.detailsText, QStringLiteral("It froze"));
    QTest::mouseClick(review.sendAndRelaunchButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return service.versionRequests().size() == 1; }, 20000));

    ASSERT_TRUE(sheet.sendLaterButton->isVisible());
    QTest::mouseClick(sheet.sendLaterButton, Qt::LeftButton);

    EXPECT_EQ(application.terminations, 1);
    EXPECT_EQ(workspace.calls, QStringList({"launchApplication Tolva"}));
    EXPECT_TRUE(service.uploads().empty());
    const auto pending = PendingReports(pendingFolder()).entries();
    ASSERT_EQ(pending.size(), 1);
    ASSERT_TRUE(pending[0].report.has_value());
    EXPECT_EQ(pending[0].report->fields.value(QStringLiteral("desc")), "It froze");
    EXPECT_EQ(pending[0].report->fields.value(QStringLiteral("log")), "Exception: boom\n");
    // The user hears that it goes out by itself.
    EXPECT_EQ(notifications.posted,
              QStringList{"Tolva Crash Reporter|Tolva Crash Reporter|The crash report is kept "
                          "and will be sent when Tolva's service can be reached."});
    // A version answer that comes after all finds the flow over.
    QTest::qWait(50);
    EXPECT_EQ(application.terminations, 1);
}

// On the sheet Return presses nothing (a second Return after Send sends
// nothing new), and Escape keeps the report as Send Later does: only a click
// on Cancel takes the Send back.
TEST_F(SendingInterfaceTest, ReturnOnTheSheetDoesNothingAndEscapeKeepsTheReport)
{
    service.neverAnswerVersion();
    const std::unique_ptr<MainInterface> interface = MainInterface::load();
    const Ui::ReviewWindow &review = interface->reviewWindowUi();
    QTest::keyClicks(review.detailsText, QStringLiteral("It froze"));
    QTest::mouseClick(review.sendButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return service.versionRequests().size() == 1; }, 20000));
    QDialog *panel = interface->progressPanel();
    ASSERT_TRUE(panel->isVisible());

    for (QWidget *focus :
         {static_cast<QWidget *>(panel), static_cast<QWidget *>(interface->progressPanelUi().sendLaterButton),
          static_cast<QWidget *>(interface->progressPanelUi().cancelButton)}) {
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_Return);
        QTest::keyClick(focus, Qt::Key_Enter);
    }
    EXPECT_EQ(application.terminateRequests, 0);
    EXPECT_TRUE(PendingReports(pendingFolder()).isEmpty());
    EXPECT_TRUE(panel->isVisible());

    QTest::keyClick(panel, Qt::Key_Escape);

    EXPECT_EQ(application.terminations, 1);
    const auto pending = PendingReports(pendingFolder()).entries();
    ASSERT_EQ(pending.size(), 1);
    ASSERT_TRUE(pending[0].report.has_value());
    EXPECT_EQ(pending[0].report->fields.value(QStringLiteral("desc")), "It froze");
    EXPECT_TRUE(service.uploads().empty());
}

// A version request that fails at once is told at once: the sheet stays (as
// for any failed version request) but says the service cannot be reached and
// puts the focus on Send Later.
TEST_F(SendingInterfaceTest, UnreachableServiceIsToldAtOnceAndSendLaterGetsTheFocus)
{
    ScopedArgumentDomain nowhere({{QStringLiteral("TLServiceBaseURL"),
                                   QStringLiteral("http://127.0.0.1:%1/").arg(LocalHttpServer::unusedPort())}});
    const std::unique_ptr<MainInterface> interface = MainInterface::load();
    const Ui::ReviewWindow &review = interface->reviewWindowUi();
    const Ui::ProgressPanel &sheet = interface->progressPanelUi();
    ASSERT_TRUE(QTest::qWaitForWindowActive(interface->reviewWindow()));
    QTest::mouseClick(review.sendButton, Qt::LeftButton);
    const QString told = QStringLiteral(
        "Tolva's service cannot be reached now. Send Later keeps the report and sends "
        "it when the service can be reached.");

    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.progressLabel->text() == told; }, 20000))
        << sheet.progressLabel->text().toStdString();
    EXPECT_TRUE(interface->progressPanel()->isVisible());
    EXPECT_EQ(sheet.progressIndicator->maximum(), 1); // no longer busy
    EXPECT_EQ(sheet.progressIndicator->accessibleDescription(), told);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == sheet.sendLaterButton; }, 20000));
    EXPECT_EQ(application.terminateRequests, 0);
    EXPECT_TRUE(log.lines.contains(
        QStringLiteral("Tolva Crash Reporter: the version check failed: Could not connect to the server.")));

    QTest::keyClick(sheet.sendLaterButton, Qt::Key_Space);
    EXPECT_EQ(application.terminations, 1);
    EXPECT_EQ(PendingReports(pendingFolder()).count(), 1);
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
    const auto fields = decodeFormFields(uploads[0].body);
    EXPECT_TRUE(fields.contains({QStringLiteral("desc"), description}));
    EXPECT_TRUE(fields.contains({QStringLiteral("log"), QStringLiteral("Exception: boom\n")}));
    EXPECT_EQ(workspace.calls, QStringList({"launchApplication Tolva"}));
    EXPECT_FALSE(interface->progressPanel()->isVisible());
    EXPECT_FALSE(interface->reviewWindow()->isVisible());
    EXPECT_GE(application.terminations, 1);
}

// A key in one of the window's widgets, and whether it starts the flow that reopens the client.
struct KeyCase {
    const char *name;
    QWidget *(*focus)(const Ui::ReviewWindow &);
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool relaunch;
};

class SendingKeys : public SendingInterfaceTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(SendingKeys, StartTheFlowFromTheKeyboard)
{
    const KeyCase &key = GetParam();
    service.neverAnswerVersion();
    const std::unique_ptr<MainInterface> interface = MainInterface::load();
    const Ui::ReviewWindow &review = interface->reviewWindowUi();
    QWidget *window = interface->reviewWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QWidget *focus = key.focus(review);
    focus->setFocus();
    QTest::keyClicks(review.detailsText, QStringLiteral("It froze"));

    QTest::keyClick(focus, key.key, key.modifiers);

    ASSERT_TRUE(QTest::qWaitFor([this] { return service.versionRequests().size() == 1; }, 20000)) << key.name;
    EXPECT_TRUE(interface->progressPanel()->isVisible());
    EXPECT_EQ(interface->controller().relaunchRequested(), key.relaunch);
    EXPECT_EQ(review.detailsText->toPlainText(), "It froze"); // no line break slipped in
    EXPECT_EQ(application.terminateRequests, 0);
}

QWidget *sendButton(const Ui::ReviewWindow &ui)
{
    return ui.sendButton;
}
QWidget *sendAndReopenButton(const Ui::ReviewWindow &ui)
{
    return ui.sendAndRelaunchButton;
}
QWidget *logView(const Ui::ReviewWindow &ui)
{
    return ui.crashLogText;
}
QWidget *descriptionField(const Ui::ReviewWindow &ui)
{
    return ui.detailsText;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SendingKeys,
    ::testing::Values(KeyCase{"ReturnOnSend", sendButton, Qt::Key_Return, Qt::NoModifier, false},
                      KeyCase{"ReturnOnSendAndReopen", sendAndReopenButton, Qt::Key_Return, Qt::NoModifier, true},
                      KeyCase{"ReturnInTheLogSends", logView, Qt::Key_Return, Qt::NoModifier, false},
                      KeyCase{"CtrlReturnInTheDescription", descriptionField, Qt::Key_Return, Qt::ControlModifier,
                              false},
                      KeyCase{"CtrlEnterInTheDescription", descriptionField, Qt::Key_Enter,
                              Qt::ControlModifier | Qt::KeypadModifier, false},
                      KeyCase{"AltSSends", descriptionField, Qt::Key_S, Qt::AltModifier, false},
                      KeyCase{"AltRSendsAndReopens", descriptionField, Qt::Key_R, Qt::AltModifier, true}),
    NamedCases::testName);

TEST_F(SendingInterfaceTest, TabWalksDescriptionLogSendAndReopenSendAndTheLabelsLeadToTheirFields)
{
    const std::unique_ptr<MainInterface> interface = MainInterface::load();
    const Ui::ReviewWindow &review = interface->reviewWindowUi();
    QWidget *window = interface->reviewWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_EQ(QApplication::focusWidget(), review.detailsText);
    QStringList order;
    for (int step = 0; step < 4; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.append(QApplication::focusWidget()->objectName());
    }
    EXPECT_EQ(order, QStringList({"crashLogText", "sendAndRelaunchButton", "sendButton", "detailsText"}));

    QTest::keyClick(window, Qt::Key_P, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), review.crashLogText);
    QTest::keyClick(window, Qt::Key_D, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), review.detailsText);
    EXPECT_TRUE(service.versionRequests().empty());
}

TEST_F(SendingInterfaceTest, EscapeClosesTheWindowWhichQuitsWithoutSending)
{
    const std::unique_ptr<MainInterface> interface = MainInterface::load();
    QWidget *window = interface->reviewWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_NE(qobject_cast<QDialog *>(window), nullptr);

    QTest::keyClick(interface->reviewWindowUi().detailsText, Qt::Key_Escape);

    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(application.windowsClosed, 1);
    EXPECT_EQ(application.terminations, 1);
    EXPECT_TRUE(service.requests().empty());
}

} // namespace
