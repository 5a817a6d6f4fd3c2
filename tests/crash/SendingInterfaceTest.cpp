/*
 * Drives the crash reporter's review window and progress sheet with simulated keys and clicks,
 * then checks what reached the service, the pending folder and the user. The fixture lays out both
 * application bundles and an exception log in a temporary home and points the reporter at a local
 * service. Each test then loads the interface and acts on its widgets. Most outcomes are read from
 * recorders that stand in for quitting, reopening the client and notifying. Tests that need the
 * sheet to stay up tell the service not to answer the version request before they press Send,
 * which holds the flow at its first step.
 */
#include "FormOracle.h"
#include "NamedCases.h"
#include "SendFlowFixture.h"

#include "FileTree.h"

#include "Crash/MainInterface.h"
#include "ui_ProgressPanel.h"
#include "ui_ReviewWindow.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QToolButton>
#include <QUrl>
#include <QUuid>
#include <QWindow>

#include <ostream>

using namespace platform;
namespace {

// The real review window and progress panel on the offscreen platform, with a
// client beside the reporter and the service on 127.0.0.1; the platform's
// services that would end the process or wait for a user are replaced.
class SendingInterfaceTest : public ::testing::Test {
protected:
    // The members are already constructed when this body runs, so the service has its address and
    // can be written into the reporter's Info.plist.
    SendingInterfaceTest()
    {
        // State kept for the whole process is reset first, because the tests of one run share that
        // process and would otherwise see what an earlier one left.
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
        // The result of bundleWithPath is dereferenced unchecked, so the bundle's folder and
        // Info.plist have to be on disk before this statement.
        mainBundle = std::make_unique<ScopedMainBundle>(
            *Bundle::bundleWithPath(home.filePath(QStringLiteral("Applications/TolvaCrashReporter.app"))));
        // These 16 bytes, the line feed included, are what the tests later expect as the report's
        // log field and as the size in the Details list.
        home.writeFile(kExceptionLog, "Exception: boom\n");
        alerts.answers = {AlertOtherReturn};
    }

    // Where the reporter keeps reports that did not go out. The tests open the same folder with
    // their own PendingReports object, so they see what was really written there and not the
    // interface's own state.
    QString pendingFolder() const { return home.filePath(QStringLiteral(".local/share/Tolva/CrashReporter/Pending")); }

    // Declared first and so destroyed last: the bundle, the service and the recorders below are
    // gone before the folder they work with is.
    TemporaryHome home;
    CapturedLog log;
    ManualTimers timers;
    ScriptedAlerts alerts;
    RecordingApplication application;
    RecordingWorkspace workspace;
    RecordingNotifications notifications;
    ScriptedQuitRequest quitRequest;
    TestService service;
    // Takes its value from service, so it has to stay below it in the declaration order. A test
    // that wants another address puts a second domain over this one for its own scope.
    ScopedArgumentDomain domain{{{QStringLiteral("TLServiceBaseURL"), service.baseUrl()}}};
    // A pointer, because the bundle can only be opened once the constructor body has written it.
    // As the last member it is the first to be released, while its folder still exists.
    std::unique_ptr<ScopedMainBundle> mainBundle;
};

TEST_F(SendingInterfaceTest, SheetComesDownOverTheWindowAndItsCancelQuits)
{
    // With the version request left open the flow cannot reach the upload, so the sheet stays up
    // for as long as the test looks at it.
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
    // qWaitFor runs the event loop until the condition holds, which is what lets the request
    // leave. The 20 seconds are only an upper limit for slow machines; a passing run goes on as
    // soon as the request is in.
    ASSERT_TRUE(QTest::qWaitFor([this] { return service.versionRequests().size() == 1; }, 20000));
    // Gives a wrong step time to show: a sheet that closed by itself or a quit that came too early
    // would happen in these 100 ms and fail the next two checks.
    QTest::qWait(100);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(application.terminateRequests, 0);

    // The window under the sheet takes no clicks (sent through the window
    // system, which is where modality holds them back); the sheet's Cancel does.
    QWindow *reviewWindow = interface->reviewWindow()->windowHandle();
    ASSERT_NE(reviewWindow, nullptr);
    // The click goes to the window and not to the button, so the button's centre has to be
    // converted to the window's coordinates first.
    QTest::mouseClick(reviewWindow, Qt::LeftButton, Qt::NoModifier,
                      review.sendAndRelaunchButton->mapTo(interface->reviewWindow(),
                                                          review.sendAndRelaunchButton->rect().center()));
    // A click that got through would have set the relaunch flag and might have started a second
    // request; neither may have happened.
    EXPECT_FALSE(interface->controller().relaunchRequested());
    EXPECT_EQ(service.versionRequests().size(), 1u);
    ASSERT_TRUE(sheet.cancelButton->isVisible());
    ASSERT_TRUE(sheet.cancelButton->isEnabled());
    QTest::mouseClick(sheet.cancelButton, Qt::LeftButton);

    EXPECT_EQ(application.terminations, 1);
    EXPECT_TRUE(service.uploads().empty());
    // Plain Send was pressed, and the flow was cancelled, so the client must not be opened either.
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
    // Choosing the button that reopens the client matters here: the wish has to survive Send
    // Later, which the recorded launch below confirms.
    QTest::mouseClick(review.sendAndRelaunchButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return service.versionRequests().size() == 1; }, 20000));

    ASSERT_TRUE(sheet.sendLaterButton->isVisible());
    QTest::mouseClick(sheet.sendLaterButton, Qt::LeftButton);

    EXPECT_EQ(application.terminations, 1);
    EXPECT_EQ(workspace.calls, QStringList({"launchApplication Tolva"}));
    EXPECT_TRUE(service.uploads().empty());
    const auto pending = PendingReports(pendingFolder()).entries();
    // An assertion and not an expectation, since the lines below index the first entry. The next
    // one guards the optional in the same way, as an entry can lack a readable report.
    ASSERT_EQ(pending.size(), 1);
    ASSERT_TRUE(pending[0].report.has_value());
    EXPECT_EQ(pending[0].report->fields.value(QStringLiteral("desc")), "It froze");
    EXPECT_EQ(pending[0].report->fields.value(QStringLiteral("log")), "Exception: boom\n");
    // The user hears that it goes out by itself.
    EXPECT_EQ(notifications.posted,
              QStringList{
                  "Tolva Crash Reporter|Tolva Crash Reporter|The crash report is kept "
                  "and will be sent when Tolva's service can be reached.|tolva-crash-reporter|tolva-crash-reporter"});
    // A version answer that comes after all finds the flow over.
    QTest::qWait(50);
    // The event loop has run for another 50 ms, so a flow that was still alive could have asked to
    // quit a second time. The count has to stay at one.
    EXPECT_EQ(application.terminations, 1);
}

// A report that cannot be kept (here the folder is a link to someone else's)
// is lost: the user hears that, not only the log.
TEST_F(SendingInterfaceTest, SendLaterThatCannotKeepTheReportSaysSo)
{
    service.neverAnswerVersion();
    QDir().mkpath(home.filePath(QStringLiteral("elsewhere")));
    // Only the parent of the pending folder is made. The folder's own name must stay free, because
    // QFile::link fails when something already has the name of the link.
    QDir().mkpath(QFileInfo(pendingFolder()).path());
    // The first argument is what the link points to, the second is the link itself. It is in place
    // before the interface loads, so the reporter never sees an ordinary folder there.
    ASSERT_TRUE(QFile::link(home.filePath(QStringLiteral("elsewhere")), pendingFolder()));
    const std::unique_ptr<MainInterface> interface = MainInterface::load();
    QTest::mouseClick(interface->reviewWindowUi().sendButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return service.versionRequests().size() == 1; }, 20000));

    QTest::mouseClick(interface->progressPanelUi().sendLaterButton, Qt::LeftButton);

    EXPECT_EQ(application.terminations, 1);
    // Had the reporter followed the link, the report would have landed in this folder, outside its
    // own.
    EXPECT_TRUE(QDir(home.filePath(QStringLiteral("elsewhere"))).isEmpty());
    EXPECT_EQ(notifications.posted,
              QStringList{"Tolva Crash Reporter|Tolva Crash Reporter|The crash report could not be kept on this "
                          "computer and was not sent.|tolva-crash-reporter|tolva-crash-reporter"});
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

    // The sheet itself and both its buttons take the focus in turn, and each gets Return and the
    // keypad's Enter, six presses in all. QDialog normally answers these keys by clicking its
    // default button, and a push button in a dialog becomes the default when it has the focus, so
    // each place has to be tried.
    for (QWidget *focus :
         {static_cast<QWidget *>(panel), static_cast<QWidget *>(interface->progressPanelUi().sendLaterButton),
          static_cast<QWidget *>(interface->progressPanelUi().cancelButton)}) {
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_Return);
        QTest::keyClick(focus, Qt::Key_Enter);
    }
    // Either button would have left a trace: both ask the application to quit, and Send Later also
    // leaves an entry in the pending folder.
    EXPECT_EQ(application.terminateRequests, 0);
    EXPECT_TRUE(PendingReports(pendingFolder()).isEmpty());
    EXPECT_TRUE(panel->isVisible());

    // QDialog turns Escape into a rejection, which is easily taken for Cancel. The entry found
    // below shows that it ends in the Send Later path and that the typed text is kept.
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
    // Put over the fixture's domain before the interface loads and held to the end of the test.
    // Nothing listens on the port, so the connection is refused at once and no timeout has to
    // pass.
    ScopedArgumentDomain nowhere({{QStringLiteral("TLServiceBaseURL"),
                                   QStringLiteral("http://127.0.0.1:%1/").arg(LocalHttpServer::unusedPort())}});
    const std::unique_ptr<MainInterface> interface = MainInterface::load();
    const Ui::ReviewWindow &review = interface->reviewWindowUi();
    const Ui::ProgressPanel &sheet = interface->progressPanelUi();
    // The focus check further down needs an active window: QApplication::focusWidget() gives null
    // while the application has none.
    ASSERT_TRUE(QTest::qWaitForWindowActive(interface->reviewWindow()));
    QTest::mouseClick(review.sendButton, Qt::LeftButton);
    const QString told = QStringLiteral(
        "Tolva's service cannot be reached now. Send Later keeps the report and sends "
        "it when the service can be reached.");

    // The text is the condition for going on, so the checks below see the sheet after the failure
    // was handled. If the wait runs out, the message prints what the label said instead.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.progressLabel->text() == told; }, 20000))
        << sheet.progressLabel->text().toStdString();
    EXPECT_TRUE(interface->progressPanel()->isVisible());
    // A QProgressBar whose minimum and maximum are both 0 shows the moving busy bar. A maximum of
    // 1 gives it a real range and stops the movement.
    EXPECT_EQ(sheet.progressIndicator->maximum(), 1); // no longer busy
    EXPECT_EQ(sheet.progressIndicator->accessibleDescription(), told);
    // Waited for and not read once, because the focus may arrive later than the new text.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == sheet.sendLaterButton; }, 20000));
    EXPECT_EQ(application.terminateRequests, 0);
    EXPECT_TRUE(log.lines.contains(
        QStringLiteral("Tolva Crash Reporter: the version check failed: Could not connect to the server.")));

    // Space presses the focused button. Return would not do here, since the sheet ignores it.
    QTest::keyClick(sheet.sendLaterButton, Qt::Key_Space);
    EXPECT_EQ(application.terminations, 1);
    EXPECT_EQ(PendingReports(pendingFolder()).count(), 1);
}

TEST_F(SendingInterfaceTest, TypedDescriptionIsSentAndTheClientReopened)
{
    // The signs are those with a meaning in a form body: a bare & would end the field, a + would
    // be read as a space and a % would start an escape. The space at the end would be lost if the
    // text were trimmed.
    const QString typed = QStringLiteral("Crashed at 50% & again + \"more\" = x ");
    const std::unique_ptr<MainInterface> interface = MainInterface::load();
    const Ui::ReviewWindow &review = interface->reviewWindowUi();

    QTest::keyClicks(review.detailsText, typed);
    // Without a modifier Return belongs to the text and makes a line break; only with Ctrl does it
    // send from this field.
    QTest::keyClick(review.detailsText, Qt::Key_Return);
    // keyClicks knows printable ASCII only; the rest comes as the text of a key press.
    QTest::sendKeyEvent(QTest::Click, review.detailsText, Qt::Key_unknown, QStringLiteral("é"), Qt::NoModifier);
    const QString description = typed + QStringLiteral("\né");
    // Makes sure of the input before anything is sent, so that a difference found in the upload
    // comes from the sending and not from the simulated typing.
    ASSERT_EQ(review.detailsText->toPlainText(), description);
    QTest::mouseClick(review.sendAndRelaunchButton, Qt::LeftButton);
    // The request to quit marks the end of the flow. The recorder only notes it, so the process
    // lives on and the upload can be examined.
    ASSERT_TRUE(QTest::qWaitFor([this] { return application.terminateRequests > 0; }, 30000));

    const auto uploads = service.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    const auto fields = decodeFormFields(uploads[0].body);
    // The decoded body has to give back the exact text, line feed and é included, which shows that
    // the escaping can be undone.
    EXPECT_TRUE(fields.contains({QStringLiteral("desc"), description}));
    EXPECT_TRUE(fields.contains({QStringLiteral("log"), QStringLiteral("Exception: boom\n")}));
    EXPECT_EQ(workspace.calls, QStringList({"launchApplication Tolva"}));
    EXPECT_FALSE(interface->progressPanel()->isVisible());
    EXPECT_FALSE(interface->reviewWindow()->isVisible());
    EXPECT_GE(application.terminations, 1);
}

TEST_F(SendingInterfaceTest, DescriptionGoesOutAsTypedWithItsSpacesAndSeparators)
{
    const std::unique_ptr<MainInterface> interface = MainInterface::load();
    // The text is not compared through toPlainText() here, because Qt's version turns a no-break
    // space into a space and a line separator into a line feed. A reporter that read the field
    // that way would send %20 and %0a in their places and fail the check below.
    QPlainTextEdit *description = interface->reviewWindowUi().detailsText;
    // Each typed as the text of one key press, as an input method hands it in.
    const QString typed[] = {QStringLiteral("a"), QString(QChar(0x00A0)), QStringLiteral("b"), QString(QChar(0x2028)),
                             QStringLiteral("c")};
    for (const QString &text : typed)
        QTest::sendKeyEvent(QTest::Click, description, Qt::Key_unknown, text, Qt::NoModifier);
    // The widget takes no lone surrogate from a key press; a paste brings one in.
    description->insertPlainText(QString(QChar(0xD800)));
    // The d directly after the surrogate shows that replacing it takes nothing of what follows:
    // the body must have %ef%bf%bd and then d.
    QTest::keyClicks(description, QStringLiteral("d"));
    QTest::keyClick(description, Qt::Key_Return);
    QTest::keyClicks(description, QStringLiteral("e"));
    QTest::mouseClick(interface->reviewWindowUi().sendButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return application.terminateRequests > 0; }, 30000));

    const auto uploads = service.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    // The no-break space and the line separator as typed, the lone surrogate
    // as U+FFFD, the Return as a line feed.
    const QByteArray body = QByteArray::fromStdString(uploads[0].body);
    // In UTF-8 U+00A0 is c2 a0, U+2028 is e2 80 a8 and U+FFFD is ef bf bd. The raw body is
    // compared, so the lower-case hex digits count too. The two alternatives allow the field to
    // stand in the middle or at the end, and both make sure that nothing follows the e within the
    // value.
    EXPECT_TRUE(body.contains("desc=a%c2%a0b%e2%80%a8c%ef%bf%bdd%0ae&")
                || body.endsWith("desc=a%c2%a0b%e2%80%a8c%ef%bf%bdd%0ae"))
        << body.left(200).toStdString();
}

// A key in one of the window's widgets, and whether it starts the flow that reopens the client.
struct KeyCase {
    const char *name;
    // A function and not a widget, because the cases are built when the tests are registered, long
    // before a window exists. The test calls it with the window it has loaded.
    QWidget *(*focus)(const Ui::ReviewWindow &);
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool relaunch;
};

// Joins the fixture with a KeyCase parameter, so each case gets its own home, service and window.
class SendingKeys : public SendingInterfaceTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(SendingKeys, StartTheFlowFromTheKeyboard)
{
    const KeyCase &key = GetParam();
    service.neverAnswerVersion();
    const std::unique_ptr<MainInterface> interface = MainInterface::load();
    const Ui::ReviewWindow &review = interface->reviewWindowUi();
    QWidget *window = interface->reviewWindow();
    // Shortcuts such as Alt+S are only matched in an active window, and so is the focus set below.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QWidget *focus = key.focus(review);
    focus->setFocus();
    // The keys are aimed at the description itself and leave the focus where the case wants it.
    // The text is there so that a stray line break could be noticed.
    QTest::keyClicks(review.detailsText, QStringLiteral("It froze"));

    QTest::keyClick(focus, key.key, key.modifiers);

    // The version request is the first thing a started flow sends, so its arrival proves that the
    // key was understood as a Send.
    ASSERT_TRUE(QTest::qWaitFor([this] { return service.versionRequests().size() == 1; }, 20000)) << key.name;
    EXPECT_TRUE(interface->progressPanel()->isVisible());
    EXPECT_EQ(interface->controller().relaunchRequested(), key.relaunch);
    EXPECT_EQ(review.detailsText->toPlainText(), "It froze"); // no line break slipped in
    EXPECT_EQ(application.terminateRequests, 0);
}

// This and the next three functions are the choices for KeyCase::focus.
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

// Return on a button presses that button, and in the log it acts as plain Send. In the description
// it needs Ctrl, since alone it breaks the line. Qt marks the keypad's Enter with KeypadModifier,
// hence the two modifiers in that case. The Alt cases are the buttons' keyboard letters and start
// from the description, where most users will be when they want to send.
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
    // The description has the focus from the start, which is also where the round of Tabs begins.
    EXPECT_EQ(QApplication::focusWidget(), review.detailsText);
    QStringList order;
    // Five steps make one full round and come back to the description. Each key goes to the widget
    // that has the focus at that moment, so a step starts where the last one ended. A Qt text edit
    // normally writes a tab character, so the description has to be set to pass Tab on.
    for (int step = 0; step < 5; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.append(QApplication::focusWidget()->objectName());
    }
    EXPECT_EQ(order,
              QStringList({"crashLogText", "reportDetailsButton", "sendAndRelaunchButton", "sendButton",
                           "detailsText"}));

    // The letters belong to labels, which hand the focus to the field they are tied to.
    QTest::keyClick(window, Qt::Key_P, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), review.crashLogText);
    QTest::keyClick(window, Qt::Key_D, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), review.detailsText);
    // Walking through the window must not start a Send, even though the round passes both buttons.
    EXPECT_TRUE(service.versionRequests().empty());
}

// The Details disclosure, opened from the keyboard, lists what goes out
// besides the two texts, and the report then goes under the id it showed.
TEST_F(SendingInterfaceTest, DetailsShowEverythingThatIsSentUnderTheIdThatGoesOut)
{
    const std::unique_ptr<MainInterface> interface = MainInterface::load();
    const Ui::ReviewWindow &review = interface->reviewWindowUi();
    QWidget *window = interface->reviewWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_FALSE(review.reportDetailsText->isVisible()); // collapsed at first
    // The & marks T as the keyboard letter, because D already leads to the description.
    EXPECT_EQ(review.reportDetailsButton->text(), "De&tails of this report");
    EXPECT_EQ(review.reportDetailsButton->accessibleDescription(), "Shows everything that is sent with the report.");

    // A button's keyboard letter clicks it a moment later, as the eye can see.
    QTest::keyClick(window, Qt::Key_T, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&review] { return review.reportDetailsText->isVisible(); }, 20000));
    EXPECT_EQ(review.reportDetailsButton->arrowType(), Qt::DownArrow);
    // Typed while the list is open, so the byte count checked below has to follow the text and
    // cannot be the one from the moment of opening.
    QTest::keyClicks(review.detailsText, QStringLiteral("It froze"));
    const QStringList lines = review.reportDetailsText->text().split(QLatin1Char('\n'));
    // Stops the test when a line is missing, since the checks below index up to the eighth.
    ASSERT_EQ(lines.size(), 8) << review.reportDetailsText->text().toStdString();
    // The port changes from run to run and is therefore taken from the service's own address. The
    // line shows host and port without scheme or path.
    EXPECT_EQ(lines[0], QStringLiteral("Sent to: 127.0.0.1:%1").arg(QUrl(service.baseUrl()).port()));
    EXPECT_EQ(lines[1], "Client version: 2.5.0.154");
    EXPECT_EQ(lines[2], "Language: en");
    ASSERT_TRUE(lines[3].startsWith(QStringLiteral("Report id: ")));
    // "Report id: " is 11 characters long, so the id starts at index 11.
    const QString shownId = lines[3].mid(11);
    // QUuid::fromString() gives the null id for text it cannot read, so this rejects an empty or
    // malformed id.
    EXPECT_FALSE(QUuid::fromString(shownId).isNull()) << shownId.toStdString();
    // "It froze" is 8 characters and 8 bytes in UTF-8. The log below is 15 characters and a line
    // feed, 16 bytes.
    EXPECT_EQ(lines[4], "Description: 8 bytes"); // followed the typing
    EXPECT_EQ(lines[5], "Crash log: 16 bytes");
    EXPECT_EQ(lines[7],
              QStringLiteral("A report that cannot be sent at once is kept in %1 until the service has "
                             "taken it.")
                  .arg(pendingFolder()));

    // Space on the focused toggle closes it again.
    review.reportDetailsButton->setFocus();
    QTest::keyClick(review.reportDetailsButton, Qt::Key_Space);
    EXPECT_FALSE(review.reportDetailsText->isVisible());

    QTest::mouseClick(review.sendButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return application.terminateRequests > 0; }, 30000));
    const auto uploads = service.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    // The id travels in a header. Comparing it with the one read earlier shows that it was fixed
    // before the Send and not made anew for the upload, so a user can quote what the window
    // showed.
    EXPECT_EQ(QString::fromStdString(uploads[0].header("X-Tolva-Report-Id")), shownId);
}

// The progress sheet's status line as it reads when the sheet goes away.
class LastWordsOfTheSheet final : public QObject {
public:
    // Watches the sheet but reads the label, as it is the sheet that gets hidden. Qt drops the
    // filter by itself when this object is destroyed.
    LastWordsOfTheSheet(QWidget *sheet, const QLabel *line) : line_(line) { sheet->installEventFilter(this); }
    // Gets one entry for each time the sheet is hidden, oldest first.
    QStringList said;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Hide)
            said.append(line_->text());
        // The event is only observed; returning true would keep it from the sheet.
        return false;
    }

private:
    // Not owned. The test declares this object after the interface, so it is destroyed first and
    // never outlives the label.
    const QLabel *line_;
};

// Screen readers hear a label's new text (the accessibility test checks that
// over AT-SPI): the sheet's status line says what became of the report before
// the sheet goes, and its bar is busy while it animates.
TEST_F(SendingInterfaceTest, TheSheetSaysThatTheReportWasSentOrKeptBeforeItGoes)
{
    // The pass that is sent has to come first: both use the fixture's one service, and nothing in
    // the loop makes it answer version requests again.
    for (const bool later : {false, true}) {
        if (later)
            service.neverAnswerVersion();
        const std::unique_ptr<MainInterface> interface = MainInterface::load();
        const Ui::ProgressPanel &sheet = interface->progressPanelUi();
        LastWordsOfTheSheet lastWords(interface->progressPanel(), sheet.progressLabel);
        // The service still counts the first pass's requests. If that left one, the second pass
        // has to wait for a total of two.
        const size_t versionRequestsBefore = service.versionRequests().size();
        QTest::mouseClick(interface->reviewWindowUi().sendButton, Qt::LeftButton);
        // Qt keeps the interface in its own cache, so the pointer must not be deleted here.
        QAccessibleInterface *bar = QAccessible::queryAccessibleInterface(sheet.progressIndicator);
        ASSERT_NE(bar, nullptr);
        EXPECT_TRUE(bar->state().busy);
        // With 0 as both ends of the range a screen reader would have a meaningless value to
        // announce, so the bar must offer none while it is busy.
        EXPECT_EQ(bar->valueInterface(), nullptr); // no range of 0..0 to read out
        if (later) {
            // This pass's own request, held unanswered.
            ASSERT_TRUE(QTest::qWaitFor([&] { return service.versionRequests().size() == versionRequestsBefore + 1; },
                                        20000));
            QTest::mouseClick(sheet.sendLaterButton, Qt::LeftButton);
        }
        ASSERT_TRUE(QTest::qWaitFor([this] { return application.terminateRequests > 0; }, 30000));
        // Brings about the Hide event if the flow ended with the sheet still up. On a sheet that
        // is already hidden the call does nothing, so no second entry is added.
        interface->progressPanel()->hide();
        ASSERT_FALSE(lastWords.said.isEmpty());
        // The first entry is the text at the moment the sheet went away, which is the last thing
        // the user could read on it.
        EXPECT_EQ(lastWords.said.first(), later ? "Report kept; it will be sent later." : "Report sent.");
        // Without this reset the second pass's wait would be satisfied at once by the first pass's
        // request.
        application.terminateRequests = 0;
    }
}

// The window's layout: buttons with room around their texts, 80 columns of
// the log in sight at the first size, no label cut however small the window
// is made, and the sheet over the buttons, not the labels.
TEST_F(SendingInterfaceTest, LayoutKeepsLabelsWholeFitsEightyColumnsAndTheSheetLeavesTheLabels)
{
    // Keeps the sheet up after Send, so that its place on the screen can be measured.
    service.neverAnswerVersion();
    const std::unique_ptr<MainInterface> interface = MainInterface::load();
    const Ui::ReviewWindow &review = interface->reviewWindowUi();
    QWidget *window = interface->reviewWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    // This finds QPushButton only; the Details toggle has an arrow type and so is a QToolButton,
    // which the loop passes over.
    for (QPushButton *button : window->findChildren<QPushButton *>()) {
        const QFontMetrics metrics = button->fontMetrics();
        // The & only marks the keyboard letter and is not drawn, so it must not count towards the
        // width.
        const int text = metrics.horizontalAdvance(QString(button->text()).remove(QLatin1Char('&')));
        // The room is for both sides together. A text 60 pixels wide in a font with an average of
        // 7 needs a button of at least 60 + 28 = 88.
        EXPECT_GE(button->width() - text, 4 * metrics.averageCharWidth()) << button->objectName().toStdString();
    }
    const QFontMetrics logMetrics(review.crashLogText->font());
    EXPECT_DOUBLE_EQ(review.crashLogText->font().pointSizeF(), review.detailsText->font().pointSizeF());
    // The viewport is the area inside the frame and the scroll bars, which is what the text really
    // gets. M is among the widest letters, so lines of 80 ordinary characters fit too.
    EXPECT_GE(review.crashLogText->viewport()->width(), logMetrics.horizontalAdvance(QString(80, QLatin1Char('M'))));

    const QList<QLabel *> labels = {review.tolvaNameText, review.detailsLabel, review.crashLogLabel};
    // Far smaller than the content allows on purpose: the window has to stop at its minimum by
    // itself.
    window->resize(100, 100);
    // Lets the pending resize and layout events run; the widths read next would otherwise be the
    // old ones.
    QCoreApplication::processEvents();
    EXPECT_GE(window->width(), window->minimumSizeHint().width());
    for (const QLabel *label : labels)
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->objectName().toStdString();
    // The narrowest permitted width gives the sheet the least chance to avoid the labels.
    window->resize(window->minimumSizeHint().width(), 520);
    QCoreApplication::processEvents();

    QTest::mouseClick(review.sendButton, Qt::LeftButton);
    QDialog *sheet = interface->progressPanel();
    ASSERT_TRUE(sheet->isVisible());
    // A sheet is a window of its own, so its frame is in screen coordinates. The labels and the
    // button are mapped to the screen for that reason.
    const QRect sheetArea = sheet->frameGeometry();
    for (const QLabel *label : labels) {
        const QRect labelArea(label->mapToGlobal(QPoint(0, 0)), label->size());
        EXPECT_FALSE(sheetArea.intersects(labelArea)) << label->objectName().toStdString();
    }
    // The other half of the rule: a sheet that merely lay outside the window would also leave the
    // labels free.
    EXPECT_TRUE(sheetArea.intersects(QRect(review.sendButton->mapToGlobal(QPoint(0, 0)), review.sendButton->size())));
    // Ends the flow whose version request is still open before the interface is destroyed.
    QTest::mouseClick(interface->progressPanelUi().cancelButton, Qt::LeftButton);
}

TEST_F(SendingInterfaceTest, EscapeClosesTheWindowWhichQuitsWithoutSending)
{
    const std::unique_ptr<MainInterface> interface = MainInterface::load();
    QWidget *window = interface->reviewWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // Being a QDialog is what gives the window its answer to Escape.
    EXPECT_NE(qobject_cast<QDialog *>(window), nullptr);

    // Sent to the text field, where the focus is at first; the field must let the key through to
    // the window.
    QTest::keyClick(interface->reviewWindowUi().detailsText, Qt::Key_Escape);

    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(application.windowsClosed, 1);
    EXPECT_EQ(application.terminations, 1);
    // No request at all, so not even a version check was made for a window that was closed without
    // Send.
    EXPECT_TRUE(service.requests().empty());
}

} // namespace
