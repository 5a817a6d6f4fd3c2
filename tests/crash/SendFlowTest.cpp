/*
 * Runs the crash reporter's send flow from a button press, or from awakeFromNib in automatic mode,
 * through the version check and the upload to the request to quit. Each test first sets the client
 * version, the crash log and the answers that the service and the alerts will give, since the flow
 * uses them up as it runs. It then starts the flow and compares what the recorders hold: alerts,
 * log lines, workspace calls, sheet and window events, service requests and reports kept pending.
 * Where the answer comes over the loopback service, the test must wait for the request to quit
 * before it reads them. The gate tests skip the version request and hand the answer straight to
 * TL_versionReceived.
 */
#include "FormOracle.h"
#include "NamedCases.h"
#include "SendFlowFixture.h"

#include "Crash/ReportHistory.h"

#include "FileTree.h"
#include "platform/network/UrlLoader.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <ostream>

using namespace platform;
namespace {

// Compared whole with the alert's message, so a change of wording in the reporter has to be made
// here as well.
const QString kOldVersionMessage = QStringLiteral(
    "You are running an old version of Tolva; crash reporting has been disabled. Please update to the latest "
    "version, as your crash may have already been fixed.");

// Gives a version the way the reporter's log prints it: a missing one reads "(null)", while one
// that is there but empty stays empty. The EmptyReply case therefore expects nothing between "is"
// and the comma.
QString textOrNull(const std::optional<QString> &text)
{
    return text ? *text : QStringLiteral("(null)");
}

// Stands between the application and the controller to note what the flow had
// done by the time it asked to quit.
class TerminateWitness final : public ApplicationDelegate {
public:
    TerminateWitness(CrashReporter &controller, const RecordingWindow &panel, const RecordingWindow &window)
        : controller_(controller)
        , panel_(panel)
        , window_(window)
    {
    }
    // The witness takes the controller's place as the application's delegate, so every delegate
    // call here goes on to the controller and its answer comes back unchanged. Otherwise the flow
    // under test would behave differently with the witness in place.
    bool applicationOpenFile(Application &application, const QString &path) override
    {
        return controller_.applicationOpenFile(application, path);
    }
    TerminateReply applicationShouldTerminate(Application &application) override
    {
        // Copies the event lists at the first request only, before the controller gets to answer
        // it. A later request would overwrite them with events from the shutdown itself, such as
        // performClose, and the tests could no longer tell what came before the request.
        if (!asked) {
            asked = true;
            panelEvents = panel_.events;
            windowEvents = window_.events;
        }
        return controller_.applicationShouldTerminate(application);
    }
    bool applicationShouldTerminateAfterLastWindowClosed(Application &application) override
    {
        return controller_.applicationShouldTerminateAfterLastWindowClosed(application);
    }

    bool asked = false;
    // Copies, not references, because the recorders go on collecting events after the request.
    QStringList panelEvents;
    QStringList windowEvents;

private:
    CrashReporter &controller_;
    const RecordingWindow &panel_;
    const RecordingWindow &window_;
};

// --- The gate ------------------------------------------------------------

struct GateCase {
    const char *name;
    std::optional<QString> client; // nullopt: no client bundle
    // No answer and an empty answer are separate cases: the first is logged as "(null)", the
    // second as empty text. Neither makes the client old.
    std::optional<QString> latest;
    // True when the client must be refused: one alert and no upload. When false, one upload and no
    // alert are expected.
    bool old;
    const char *logged = nullptr; // how the log shows the answer, when not as it came
};

class VersionGate : public SendFlowTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(VersionGate, RefusesOnlyClientsOlderThanTheLatest)
{
    // Without a client in the case, the bundle is removed, so that the gate really finds none and
    // logs the current version as "(null)".
    const GateCase &gate = GetParam();
    if (gate.client)
        writeClient(*gate.client);
    else
        QDir(home.filePath(QStringLiteral("Applications/Tolva.app"))).removeRecursively();
    reviewCrashLog("Thread 0 Crashed\n");
    // Queues Cancel for the old-version alert, so that no download page is asked for. In the cases
    // where the report is let through, this answer stays unused.
    alerts.answers = {AlertAlternateReturn};

    // Nothing is waited for after this call: by the time it returns, the test expects the alert or
    // the upload to be over and the application to have quit.
    steps().TL_versionReceived(gate.latest);

    // The gate logs both versions whichever way it decides. The two-argument form of arg fills
    // both places in one pass, so text from the reply is not itself searched for place markers.
    EXPECT_TRUE(log.lines.contains(QStringLiteral("Tolva Crash Reporter: latest tolva version is %1, current is %2")
                                       .arg(gate.logged ? QString::fromUtf8(gate.logged) : textOrNull(gate.latest),
                                            textOrNull(gate.client))))
        << log.lines.join('\n').toStdString();
    if (gate.old) {
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].message, kOldVersionMessage);
        EXPECT_TRUE(service.uploads().empty());
    } else {
        EXPECT_TRUE(alerts.shown.empty());
        EXPECT_EQ(service.uploads().size(), 1u);
    }
    EXPECT_EQ(application.terminations, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, VersionGate,
    ::testing::Values(
        GateCase{"OlderBuild", QStringLiteral("2.5.0.79"), QStringLiteral("2.5.0.154"), true},
        GateCase{"SameVersion", QStringLiteral("2.5.0.154"), QStringLiteral("2.5.0.154"), false},
        GateCase{"LeadingFDropped", QStringLiteral("2.5.0.154"), QStringLiteral("F2.5.0.154"), false},
        GateCase{"OnlyOneFDropped", QStringLiteral("2.5.0.154"), QStringLiteral("FF2.5.0.154"), false},
        GateCase{"NewerThirdComponentIgnored", QStringLiteral("2.5.0.154"), QStringLiteral("2.5.7.154"), false},
        GateCase{"ClientThirdComponentIgnored", QStringLiteral("2.5.3.79"), QStringLiteral("2.5.0.154"), true},
        GateCase{"NewerMinor", QStringLiteral("2.6.0.10"), QStringLiteral("2.5.0.154"), false},
        GateCase{"BuildAbove255Wraps", QStringLiteral("2.5.0.300"), QStringLiteral("2.5.0.154"), true},
        GateCase{"LowerCaseFStays", QStringLiteral("2.5.0.154"), QStringLiteral("f2.5.0.154"), false},
        GateCase{"NoReply", QStringLiteral("2.5.0.154"), std::nullopt, false},
        GateCase{"EmptyReply", QStringLiteral("2.5.0.154"), QString(), false},
        GateCase{"ErrorPage", QStringLiteral("2.5.0.154"), QStringLiteral("<html>Server error</html>"), false},
        GateCase{"TrailingTextIgnored", QStringLiteral("2.5.0.154"), QStringLiteral("2.5.0.155\n<html>"), true,
                 "2.5.0.155…"},
        GateCase{"NoClientBundle", std::nullopt, QStringLiteral("2.5.0.154"), true}),
    NamedCases::testName);

// --- An old client ---------------------------------------------------------

struct OldClientCase {
    const char *name;
    bool sendAndRelaunch;
    // The queued answer to the alert. AlertErrorReturn stands for an alert that was closed without
    // a button, and must act as Cancel does.
    AlertAnswer answer;
    bool opensDownloadPage;
    // Needs both the relaunching button and an answer other than Update Now. In the table below,
    // opening the download page and relaunching never happen together.
    bool relaunches;
};

class OldClient : public SendFlowTest, public ::testing::WithParamInterface<OldClientCase> {};

// Takes the whole way over the service, unlike the gate tests: the button starts the version
// request, and the reply reaches the gate through the loader.
TEST_P(OldClient, IsOfferedTheDownloadPageAndSendsNothing)
{
    const OldClientCase &old = GetParam();
    writeClient(QStringLiteral("2.5.0.79"));
    service.answerVersion("F2.5.0.154");
    reviewCrashLog("Thread 0 Crashed\n");
    alerts.answers = {old.answer};
    // Must be in place before the button is pressed, or the first request to quit could go by
    // without a snapshot.
    TerminateWitness witness(*controller, panel, window);
    application.setDelegate(&witness);

    if (old.sendAndRelaunch)
        controller->sendAndRelaunchCmd(nullptr);
    else
        controller->sendCmd(nullptr);
    // The version reply arrives through the event loop, so the results are there only after this
    // wait. It is an assertion because the checks below mean nothing if the flow did not end.
    ASSERT_TRUE(waitForTerminateRequest());

    // Asserted rather than expected, because the next line takes the first element.
    ASSERT_EQ(alerts.shown.size(), 1u);
    const Alerts::Panel &shown = alerts.shown[0];
    EXPECT_EQ(shown.title, "Unable to send crash report");
    EXPECT_EQ(shown.message, kOldVersionMessage);
    EXPECT_EQ(shown.defaultButton, "Update Now");
    EXPECT_EQ(shown.alternateButton, std::optional<QString>("Cancel"));
    EXPECT_EQ(shown.otherButton, std::nullopt);
    // Makes Escape mean Cancel, which in this alert is the alternate button.
    EXPECT_EQ(shown.cancelButton, AlertCancelButton::Alternate);
    EXPECT_FALSE(shown.critical);
    EXPECT_TRUE(notifications.posted.isEmpty());

    QStringList expectedCalls;
    if (old.opensDownloadPage)
        expectedCalls.append(QStringLiteral("openURL ")
                             + serviceUrl(QStringLiteral("2.5.0.79"), QStringLiteral("latestversion")));
    if (old.relaunches)
        expectedCalls.append(QStringLiteral("launchApplication Tolva"));
    EXPECT_EQ(workspace.calls, expectedCalls);
    EXPECT_TRUE(service.uploads().empty());
    EXPECT_EQ(service.versionRequests().size(), 1u);
    EXPECT_TRUE(log.lines.contains(QStringLiteral("Tolva crash reporter version check: ")
                                   + serviceUrl(QStringLiteral("2.5.0.79"), QStringLiteral("getlatestversion"))));
    // The log keeps the leading F of the reply, although the comparison drops it.
    EXPECT_TRUE(log.lines.contains(
        QStringLiteral("Tolva Crash Reporter: latest tolva version is F2.5.0.154, current is 2.5.0.79")));
    EXPECT_FALSE(log.lines.contains(QStringLiteral("Tolva Crash Reporter: crash log sent to Tolva")));

    // The sheet has to be gone before the application is asked to quit, while the window is closed
    // only after that. Hence performClose is absent from the snapshot but comes last in the
    // window's full list.
    EXPECT_EQ(witness.panelEvents, QStringList({"beginSheet", "endSheet"}));
    EXPECT_FALSE(witness.windowEvents.contains(QStringLiteral("performClose")));
    EXPECT_EQ(window.events.last(), "performClose");
    EXPECT_EQ(indicator.starts, 1);
    // On this path the indicator is left running: the application quits with the sheet, and
    // nothing stops it first.
    EXPECT_EQ(indicator.stops, 0);
    EXPECT_EQ(application.terminations, 1);
}

// Covers both buttons with both answers. With Update Now the client is not relaunched even when
// the user asked for it; with Cancel, or an alert closed without an answer, it is relaunched if
// asked for.
INSTANTIATE_TEST_SUITE_P(
    Answers, OldClient,
    ::testing::Values(OldClientCase{"UpdateNowAfterSend", false, AlertDefaultReturn, true, false},
                      OldClientCase{"UpdateNowNeverRelaunches", true, AlertDefaultReturn, true, false},
                      OldClientCase{"CancelAfterSend", false, AlertAlternateReturn, false, false},
                      OldClientCase{"CancelRelaunchesWhenAsked", true, AlertAlternateReturn, false, true},
                      OldClientCase{"ClosedAlertCountsAsCancel", true, AlertErrorReturn, false, true}),
    NamedCases::testName);

TEST_F(SendFlowTest, RefusedDownloadPageUrlOpensNothingAndStillQuits)
{
    writeClient(QStringLiteral("2.5.0.79 beta")); // a space: no URL can be made of the text
    reviewCrashLog("Thread 0 Crashed\n");
    alerts.answers = {AlertDefaultReturn};

    steps().TL_versionReceived(QStringLiteral("2.5.0.154"));

    EXPECT_EQ(alerts.shown.size(), 1u);
    EXPECT_TRUE(workspace.calls.isEmpty());
    EXPECT_EQ(application.terminations, 1);
}

// The real alert in each language the built reporter ships: Escape is its Cancel.
TEST_F(SendFlowTest, EscapeCancelsTheOldVersionAlertInEveryShippedLanguage)
{
    // Takes the resources from the built bundle, so the test sees the translations that are really
    // shipped, not copies kept for testing.
    const QString resources = QStringLiteral(TOLVA_CRASH_REPORTER_BUNDLE "/Contents/Resources");
    ASSERT_TRUE(copyTree(resources,
                         home.filePath(QStringLiteral("Applications/TolvaCrashReporter.app/Contents/Resources"))));
    const QStringList folders = QDir(resources).entryList({QStringLiteral("*.lproj")}, QDir::Dirs, QDir::Name);
    // Guards the loop below: with an empty list it would check nothing and still pass.
    ASSERT_GE(folders.size(), 9);
    writeClient(QStringLiteral("2.5.0.79"));

    for (const QString &folder : folders) {
        // Cuts off ".lproj", which has six characters: "en.lproj" gives "en".
        const QString language = folder.chopped(6);
        useDefaults({{QStringLiteral("AppleLanguages"), language}});
        reviewCrashLog("Thread 0 Crashed\n");
        application.terminations = 0; // each language as a run of its own: not quitting yet
        QString shownTitle;
        bool closedByEscape = false;
        {
            // The other tests use the recorder, which answers alerts without showing them. Here
            // the real alerts take its place, only until the end of this block.
            ScopedOverride<Alerts> realAlerts(Alerts::realInstance());
            // The real alert runs its own event loop inside TL_versionReceived, so the test cannot
            // press a key after the call. The timer fires within that loop and looks for the box
            // every 10 ms.
            auto *poll = new QTimer;
            poll->setInterval(10);
            QObject::connect(poll, &QTimer::timeout, poll, [&, poll] {
                auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                if (!box || !box->isVisible())
                    return;
                // Stopped before the key is sent, because processEvents below could otherwise run
                // this handler again from within itself. The timer has no parent, so it has to
                // arrange its own deletion.
                poll->stop();
                poll->deleteLater();
                shownTitle = box->text();
                QTest::keyClick(box, Qt::Key_Escape);
                // Lets the closing take effect before the box is asked whether it is still
                // visible.
                QCoreApplication::processEvents();
                closedByEscape = !box->isVisible();
                if (!closedByEscape)
                    box->defaultButton()->click(); // so that the test goes on
            });
            poll->start();
            // Returns only when the alert has been closed, so the locals that the handler captured
            // by reference are still alive whenever it uses them.
            steps().TL_versionReceived(QStringLiteral("2.5.0.154"));
        }
        EXPECT_TRUE(closedByEscape) << language.toStdString();
        EXPECT_EQ(shownTitle,
                  Bundle::mainBundle().localizedStringForKey(QStringLiteral("Unable to send crash report"), QString()));
        // The check above would also pass if a translation were missing and both sides showed the
        // English text. This one catches that, and English itself has to be left out of it.
        if (language != QLatin1String("en")) {
            EXPECT_NE(shownTitle, "Unable to send crash report") << language.toStdString();
        }
        // An empty list shows that Escape was taken as Cancel: Update Now would have asked for the
        // download page.
        EXPECT_TRUE(workspace.calls.isEmpty())
            << language.toStdString() << ": " << workspace.calls.join(' ').toStdString();
        EXPECT_EQ(application.terminations, 1) << language.toStdString();
    }
}

// --- A current client --------------------------------------------------------

struct CurrentClientCase {
    const char *name;
    bool sendAndRelaunch;
    // The path the reporter was given to open. With it, the relaunch opens that very path; without
    // it, the client is launched by name.
    std::optional<QString> openedPath;
    // The number of answers is also the number of uploads expected, so each case must list exactly
    // as many as the flow will use. The same goes for the alert answers below.
    std::vector<TestService::Answer> uploadAnswers;
    std::deque<AlertAnswer> alertAnswers;
    QStringList workspaceCalls;
    bool keptPending = false; // Quit in the failure alert
};

class CurrentClient : public SendFlowTest, public ::testing::WithParamInterface<CurrentClientCase> {};

TEST_P(CurrentClient, SendsTheReportThenRelaunchesWhenAskedAndQuits)
{
    const CurrentClientCase &current = GetParam();
    reviewCrashLog("Thread 0 Crashed\n");
    // Handed over before the button is pressed, so that the path is known by the time of the
    // relaunch.
    if (current.openedPath)
        application.openFileWhenRunning(*current.openedPath);
    service.answerUploads(current.uploadAnswers);
    alerts.answers = current.alertAnswers;
    TerminateWitness witness(*controller, panel, window);
    application.setDelegate(&witness);

    if (current.sendAndRelaunch)
        controller->sendAndRelaunchCmd(nullptr);
    else
        controller->sendCmd(nullptr);
    ASSERT_TRUE(waitForTerminateRequest());

    EXPECT_EQ(service.uploads().size(), current.uploadAnswers.size());
    EXPECT_EQ(alerts.shown.size(), current.alertAnswers.size());
    EXPECT_EQ(workspace.calls, current.workspaceCalls);
    // Positions in the log are kept, not just whether the lines are there, because the order
    // matters: the report may be called sent or kept only after the gate has decided. indexOf
    // gives -1 for a missing line, hence the check that the gate's position is at least 0.
    const qsizetype gate = log.lines.indexOf(
        QStringLiteral("Tolva Crash Reporter: latest tolva version is 2.5.0.154, current is 2.5.0.154"));
    const qsizetype sent = log.lines.indexOf(QStringLiteral("Tolva Crash Reporter: crash log sent to Tolva"));
    EXPECT_GE(gate, 0);
    if (current.keptPending) {
        // A report that did not arrive is not said to be sent.
        EXPECT_EQ(sent, -1);
        EXPECT_EQ(pendingReports().size(), 1);
        EXPECT_GT(log.lines.indexOf(
                      QRegularExpression(QStringLiteral("^Tolva Crash Reporter: crash report kept pending at .*"))),
                  gate);
    } else {
        EXPECT_GT(sent, gate);
        EXPECT_TRUE(pendingReports().isEmpty());
    }
    // The user hears of a report that arrived, with the start of the id the
    // service stored (the log and the history have all of it), or that it
    // waits and goes out by itself.
    if (!current.keptPending) {
        // After a retry there are two uploads, and the last is the one the service accepted. Its
        // id is the one that the log and the history must show in full and the notification by its
        // first eight characters.
        const auto uploads = service.uploads();
        ASSERT_FALSE(uploads.empty());
        const QString reportId = QString::fromStdString(uploads.back().header("X-Tolva-Report-Id"));
        EXPECT_EQ(notifications.posted,
                  QStringList{"Tolva Crash Reporter|Tolva Crash Reporter|Crash report sent. Thank you for helping "
                              "to improve Tolva.\nReport "
                              + reportId.left(8)});
        EXPECT_EQ(notifications.logPrefixes, QStringList{"Tolva Crash Reporter: "});
        EXPECT_GT(log.lines.indexOf(QStringLiteral("Tolva Crash Reporter: the service took report %1").arg(reportId)),
                  gate);
        const QList<ReportHistory::Entry> history = ReportHistory().entries();
        ASSERT_EQ(history.size(), 1);
        EXPECT_EQ(history[0].reportId, reportId);
        // Marks a report that went out in the run that made it, not one delivered later from the
        // pending folder.
        EXPECT_EQ(history[0].delivery, ReportHistory::Delivery::AtOnce);
    } else {
        EXPECT_EQ(notifications.posted,
                  QStringList{"Tolva Crash Reporter|Tolva Crash Reporter|The crash report is kept and will be sent "
                              "when Tolva's service can be reached."});
        EXPECT_TRUE(ReportHistory().entries().isEmpty());
    }

    EXPECT_EQ(witness.panelEvents, QStringList({"beginSheet", "endSheet"}));
    EXPECT_FALSE(witness.windowEvents.contains(QStringLiteral("performClose")));
    EXPECT_EQ(window.events.last(), "performClose");
    EXPECT_EQ(application.terminations, 1);
}

// A report counts as accepted only when the reply has a body too: in SendAfterOneRetry the first
// reply is 200 with nothing in it, so the failure alert appears, its default button tries again,
// and two uploads go with one alert. Quitting in that alert keeps the report pending and still
// relaunches the client if that was asked for.
INSTANTIATE_TEST_SUITE_P(
    Buttons, CurrentClient,
    ::testing::Values(
        CurrentClientCase{"Send", false, std::nullopt, {{200, "Thank you"}}, {}, {}},
        CurrentClientCase{
            "SendAndRelaunchByName", true, std::nullopt, {{200, "Thank you"}}, {}, {"launchApplication Tolva"}},
        CurrentClientCase{"SendAndRelaunchByPath",
                          true,
                          QStringLiteral("/Applications/Tolva.app"),
                          {{200, "Thank you"}},
                          {},
                          {"openFile /Applications/Tolva.app"}},
        CurrentClientCase{"QuitInTheFailureAlertStillRelaunches",
                          true,
                          std::nullopt,
                          {{500, ""}},
                          {AlertAlternateReturn},
                          {"launchApplication Tolva"},
                          true},
        CurrentClientCase{
            "SendAfterOneRetry", false, std::nullopt, {{200, ""}, {200, "Thank you"}}, {AlertDefaultReturn}, {}}),
    NamedCases::testName);

// --- The version reply as the loader delivers it ----------------------------------

struct ReplyCase {
    const char *name;
    std::string body;
    const char *logged; // as the gate's log line shows it
    int status = 200;
};

class VersionReply : public SendFlowTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(VersionReply, ThatIsNoVersionLetsTheReportGo)
{
    // An old client on purpose: if the gate took one of these replies for a newer version, it
    // would refuse the report. An upload therefore shows that the reply was not read as one.
    writeClient(QStringLiteral("2.5.0.79"));
    service.answerVersion(GetParam().body, GetParam().status);
    reviewCrashLog("Thread 0 Crashed\n");

    controller->sendCmd(nullptr);
    ASSERT_TRUE(waitForTerminateRequest());

    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(service.uploads().size(), 1u);
    EXPECT_TRUE(
        log.lines.contains(QStringLiteral("Tolva Crash Reporter: latest tolva version is %1, current is 2.5.0.79")
                               .arg(QLatin1String(GetParam().logged))))
        << log.lines.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Bodies, VersionReply,
                         ::testing::Values(ReplyCase{"Empty", "", ""},
                                           ReplyCase{"NotAscii", "2.6.0.1 \xc3\xa9", "(null)"},
                                           ReplyCase{"NoDigits", "Service unavailable", "Service unavailable"},
                                           // An error page is no version, though "503..." packs above any client.
                                           ReplyCase{"ErrorPage503", "503 Service Unavailable", "(null)", 503},
                                           ReplyCase{"ErrorPage404", "404 page not found", "(null)", 404}),
                         NamedCases::testName);

TEST_F(SendFlowTest, CancelledVersionRequestLetsTheReportGo)
{
    service.neverAnswerVersion();
    reviewCrashLog("Thread 0 Crashed\n");
    controller->sendCmd(nullptr);
    // Waits until the service has the request, so that there is a load under way to cancel.
    ASSERT_TRUE(QTest::qWaitFor([this] { return service.versionRequests().size() == 1; }, 20000));

    // The load is found by its address, so this must be the same address that the controller built
    // from the client's version.
    UrlLoader::shared().cancelLoading(*Url::URLWithString(serviceUrl(QStringLiteral("2.5.0.154"),
                                                                     QStringLiteral("getlatestversion"))));
    ASSERT_TRUE(waitForTerminateRequest());

    EXPECT_EQ(service.uploads().size(), 1u);
    EXPECT_TRUE(log.lines.contains(
        QStringLiteral("Tolva Crash Reporter: latest tolva version is (null), current is 2.5.0.154")));
}

// Outside the automatic mode there is no time limit on the version check: the sheet stays up until
// the user cancels.
TEST_F(SendFlowTest, VersionRequestThatNeverCompletesLeavesTheSheetUpUntilCancel)
{
    service.neverAnswerVersion();
    reviewCrashLog("Thread 0 Crashed\n");
    controller->sendAndRelaunchCmd(nullptr);
    ASSERT_TRUE(QTest::qWaitFor([this] { return service.versionRequests().size() == 1; }, 20000));
    QTest::qWait(200); // the event loop runs on; nothing arrives

    EXPECT_EQ(panel.events, QStringList({"beginSheet"}));
    EXPECT_EQ(application.terminateRequests, 0);

    controller->cancelSendCommand(nullptr);
    EXPECT_EQ(application.terminations, 1);
    // Cancelling here quits without ending the sheet first, unlike the paths on which an answer
    // arrived.
    EXPECT_EQ(panel.events, QStringList({"beginSheet"}));
    EXPECT_TRUE(service.uploads().empty());
    // The relaunch that was asked for with the button is dropped by the cancelling.
    EXPECT_TRUE(workspace.calls.isEmpty());
}

TEST_F(SendFlowTest, RefusedVersionUrlStartsNoRequest)
{
    writeClient(QStringLiteral("2.5.0.79 beta"));
    reviewCrashLog("Thread 0 Crashed\n");
    controller->sendCmd(nullptr);
    // A request that was wrongly started would need the event loop to reach the service, so it is
    // given time to show up before the check that there was none.
    QTest::qWait(200);

    // The address is logged as text before a URL is made of it, so the line is there even though
    // the request is refused.
    EXPECT_TRUE(log.lines.contains(QStringLiteral("Tolva crash reporter version check: ")
                                   + serviceUrl(QStringLiteral("2.5.0.79 beta"), QStringLiteral("getlatestversion"))));
    EXPECT_TRUE(service.requests().empty());
    // With no request there is no answer either, so the flow stops with the sheet still up and
    // does not quit by itself.
    EXPECT_EQ(panel.events, QStringList({"beginSheet"}));
    EXPECT_EQ(application.terminateRequests, 0);
}

// --- The automatic mode -------------------------------------------------------

struct AutomaticCase {
    const char *name;
    const char *client;
    std::vector<TestService::Answer> uploadAnswers;
    size_t uploads;
    // The buttons that the reporter pressed on the user's behalf, in order, as its log names them.
    QStringList choices;
    int exitStatus;
    int pending;
};

class AutomaticMode : public SendFlowTest, public ::testing::WithParamInterface<AutomaticCase> {};

TEST_P(AutomaticMode, ChoosesForTheUserAndShowsNothing)
{
    const AutomaticCase &automatic = GetParam();
    // Set before awakeFromNib, which is where the automatic run begins; no button is pressed by
    // the test.
    useDefaults({{QStringLiteral("TLAutoSubmit"), QStringLiteral("YES")}});
    ASSERT_TRUE(controller->autoSubmit());
    writeClient(QString::fromLatin1(automatic.client));
    service.answerUploads(automatic.uploadAnswers);
    writeLog(kExceptionLog, "Exception: boom\n");
    // Text left in the details field must not be sent as if the user had written it: the uploaded
    // description has to be empty.
    detailsText.text.string = QStringLiteral("not typed by anyone");

    controller->awakeFromNib();
    ASSERT_TRUE(waitForTerminateRequest());

    EXPECT_TRUE(alerts.shown.empty());
    // The window is ordered out and closed, never brought to the front. The untouched sheet,
    // indicator and log view below show the same: nothing is prepared for a user to see.
    EXPECT_EQ(window.events, QStringList({"orderOut", "performClose"}));
    EXPECT_TRUE(panel.events.isEmpty());
    EXPECT_EQ(indicator.starts, 0);
    EXPECT_TRUE(notifications.posted.isEmpty());
    EXPECT_EQ(crashLogText.replacements, 0);
    EXPECT_TRUE(workspace.calls.isEmpty());
    EXPECT_FALSE(controller->relaunchRequested());
    EXPECT_EQ(application.terminations, 1);

    const std::vector<LocalHttpServer::ReceivedRequest> uploads = service.uploads();
    ASSERT_EQ(uploads.size(), automatic.uploads);
    for (const auto &upload : uploads) {
        const auto fields = decodeFormFields(upload.body);
        EXPECT_TRUE(fields.contains({QStringLiteral("desc"), QString()}));
        EXPECT_TRUE(fields.contains({QStringLiteral("log"), QStringLiteral("Exception: boom\n")}));
    }
    // Gathers the choices from the log with the common start cut off, so that their order and
    // number are compared as well as their names.
    QStringList choices;
    for (const QString &line : log.lines)
        if (line.startsWith(QStringLiteral("Tolva Crash Reporter: automatic mode: chose ")))
            choices.append(line.mid(QStringLiteral("Tolva Crash Reporter: automatic mode: chose ").size()));
    EXPECT_EQ(choices, automatic.choices);
    EXPECT_EQ(application.exitStatus, automatic.exitStatus);
    EXPECT_EQ(pendingReports().size(), automatic.pending);
    // The limit on the version request is stopped once the answer is in.
    ASSERT_EQ(timers.timers.size(), 1u);
    EXPECT_FALSE(timers.timers[0]->isValid());
    // Zero ticks show that the timer was stopped early and did not run out.
    EXPECT_EQ(timers.timers[0]->ticks, 0);
}

// The exit status tells the caller how the run ended, as there is nothing on the screen. A failed
// upload chooses Send Later in place of the alert and keeps one report pending; an old client
// cancels, and its report is not kept.
INSTANTIATE_TEST_SUITE_P(Outcomes, AutomaticMode,
                         ::testing::Values(AutomaticCase{"CurrentClientSends",
                                                         "2.5.0.154",
                                                         {{200, "Thank you"}},
                                                         1,
                                                         {"Report...", "Send"},
                                                         ReporterExitReportAccepted,
                                                         0},
                                           AutomaticCase{"FailedUploadKeepsItPending",
                                                         "2.5.0.154",
                                                         {{500, ""}},
                                                         1,
                                                         {"Report...", "Send", "Send Later"},
                                                         ReporterExitReportKeptPending,
                                                         1},
                                           AutomaticCase{"OldClientCancels",
                                                         "2.5.0.79",
                                                         {},
                                                         0,
                                                         {"Report...", "Send", "Cancel"},
                                                         ReporterExitClientTooOld,
                                                         0}),
                         NamedCases::testName);

// A damaged UTF-16 log reaches the service with U+FFFD where each broken unit
// was, not with question marks that read like the log's own text.
TEST_F(SendFlowTest, DamagedUtf16LogIsSentWithReplacementCharacters)
{
    useDefaults({{QStringLiteral("TLAutoSubmit"), QStringLiteral("YES")}});
    writeClient(QStringLiteral("2.5.0.154"));
    service.answerUploads({{200, "Thank you"}});
    // The length is given because the data holds zero bytes, at which a length taken from the text
    // would stop. The literal is split before "a" and "b" because both are hexadecimal digits and
    // would otherwise be read as part of the escape before them. Half of a surrogate pair stands
    // between the letters, and the end is a single byte without its partner, so two replacement
    // characters are expected.
    writeLog(kExceptionLog,
             QByteArray("\xFF\xFE"
                        "a\0\x3D\xD8"
                        "b\0c",
                        9));

    controller->awakeFromNib();
    ASSERT_TRUE(waitForTerminateRequest());

    const std::vector<LocalHttpServer::ReceivedRequest> uploads = service.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_TRUE(decodeFormFields(uploads[0].body).contains({QStringLiteral("log"), QStringLiteral("a\uFFFDb\uFFFD")}));
    // Checks the raw body too, for U+FFFD must travel as the UTF-8 bytes EF BF BD. The body is
    // lowered first because percent escapes may be written in either case.
    EXPECT_TRUE(QByteArray::fromStdString(uploads[0].body).toLower().contains("log=a%ef%bf%bdb%ef%bf%bd"))
        << uploads[0].body;
}

TEST_F(SendFlowTest, AutomaticModeGivesUpOnAVersionRequestThatNeverCompletes)
{
    useDefaults({{QStringLiteral("TLAutoSubmit"), QStringLiteral("YES")}});
    service.neverAnswerVersion();
    writeLog(kExceptionLog, "Exception: boom\n");
    controller->awakeFromNib();
    ASSERT_TRUE(QTest::qWaitFor([this] { return service.versionRequests().size() == 1; }, 20000));

    ASSERT_EQ(timers.timers.size(), 1u);
    ManualTimers::ManualTimer &wait = *timers.timers[0];
    // The limit of 120 seconds is read from the timer and then fired by hand, so the test does not
    // have to wait for it.
    EXPECT_DOUBLE_EQ(wait.timeInterval(), 120.0);
    EXPECT_FALSE(wait.repeats());
    // Before the limit runs out, a missing answer alone must not end the run.
    EXPECT_EQ(application.terminateRequests, 0);

    wait.fire();
    EXPECT_EQ(application.terminations, 1);
    EXPECT_TRUE(log.lines.contains(QStringLiteral(
        "Tolva Crash Reporter: automatic mode: chose Send Later, no answer to the version check within 120 seconds")));
    EXPECT_EQ(application.exitStatus, ReporterExitReportKeptPending);
    EXPECT_EQ(pendingReports().size(), 1);
    EXPECT_TRUE(service.uploads().empty());
    EXPECT_TRUE(alerts.shown.empty());
}

// A version request that fails at once is not waited out: the report is kept
// at once and the exit status says so.
TEST_F(SendFlowTest, AutomaticModeKeepsTheReportAtOnceWhenTheServiceCannotBeReached)
{
    useDefaults({{QStringLiteral("TLAutoSubmit"), QStringLiteral("YES")}});
    ASSERT_TRUE(controller->autoSubmit());
    // Nothing listens on this port, so the connection fails instead of staying open without an
    // answer.
    useServiceBaseUrl(QStringLiteral("http://127.0.0.1:%1/").arg(LocalHttpServer::unusedPort()));
    writeLog(kExceptionLog, "Exception: boom\n");

    controller->awakeFromNib();
    // The 120 s limit is a timer fired by hand here: only the failure itself can end the run.
    ASSERT_TRUE(waitForTerminateRequest());

    EXPECT_TRUE(log.lines.contains(
        QStringLiteral("Tolva Crash Reporter: automatic mode: chose Send Later, the service cannot be reached")))
        << log.lines.join('\n').toStdString();
    EXPECT_EQ(application.exitStatus, ReporterExitReportKeptPending);
    EXPECT_EQ(pendingReports().size(), 1);
    ASSERT_EQ(timers.timers.size(), 1u);
    // The limit was started along with the request and has to be stopped when the request fails,
    // or it could end the run a second time.
    EXPECT_FALSE(timers.timers[0]->isValid());
    EXPECT_TRUE(notifications.posted.isEmpty());
}

// Send and Reopen reopens the client once its report is accepted, before the
// earlier reports go: they never hold the reopening up.
TEST_F(SendFlowTest, SendAndReopenReopensBeforeEarlierReportsAreDelivered)
{
    // Takes the place of the workspace and notes how many uploads had arrived at each reopening,
    // which shows the order of the two.
    class UploadCountingWorkspace final : public Workspace {
    public:
        // Members are set up in the order they are declared, so service_ is ready before the
        // override puts this object in use.
        explicit UploadCountingWorkspace(TestService &service) : service_(service), override_(*this) {}
        bool openFile(const QString &) override { return record(); }
        bool launchApplication(const QString &) override { return record(); }
        bool openURL(const Url &) override { return false; }
        std::vector<size_t> uploadsAtReopen;

    private:
        bool record()
        {
            uploadsAtReopen.push_back(service_.uploads().size());
            return true;
        }
        TestService &service_;
        ScopedOverride<Workspace> override_;
    } reopening(service);
    // Two earlier reports lie in the pending folder before the flow starts. They go out after the
    // new one, in the same run.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(PendingReports(pendingFolder())
                        .keep(newCrashReport(QStringLiteral("2.5.0.154"), QStringLiteral("en"),
                                             {{QStringLiteral("log"), QStringLiteral("earlier %1").arg(i)}})));
    reviewCrashLog("Thread 0 Crashed\n");

    controller->sendAndRelaunchCmd(nullptr);
    ASSERT_TRUE(waitForTerminateRequest());

    // One entry means one reopening, and its value 1 means that only the new report had arrived by
    // then. The total of 3 below is that report and the two earlier ones.
    EXPECT_EQ(reopening.uploadsAtReopen, std::vector<size_t>{1});
    EXPECT_EQ(service.uploads().size(), 3u);
    EXPECT_TRUE(pendingReports().isEmpty());
    // Send Later (or Escape) pressed late, while earlier reports went, neither cancels nor repeats the reopening.
    controller->sendLaterCommand(nullptr);
    controller->cancelSendCommand(nullptr);
    EXPECT_EQ(reopening.uploadsAtReopen, std::vector<size_t>{1});
    EXPECT_TRUE(pendingReports().isEmpty());
}

TEST_F(SendFlowTest, AutomaticModeEndsWhenNoCrashLogTurnsUp)
{
    useDefaults({{QStringLiteral("TLAutoSubmit"), QStringLiteral("YES")}});
    controller->awakeFromNib();
    ManualTimers::ManualTimer &poll = pollTimer();
    // The first 200 looks for a log may fail without ending the run; the one after them gives up.
    for (int tick = 0; tick < 200; ++tick)
        poll.fire();
    EXPECT_EQ(application.terminateRequests, 0);

    poll.fire(); // the last look
    EXPECT_FALSE(poll.isValid());
    EXPECT_EQ(application.terminations, 1);
    EXPECT_EQ(application.exitStatus, ReporterExitNoCrashLog);
    EXPECT_TRUE(
        log.lines.contains(QStringLiteral("Tolva Crash Reporter: automatic mode: chose Quit, no crash log found")));
    EXPECT_TRUE(service.requests().empty());
}

// Quitting after a single look, long before the looking would give up, must leave the same exit
// status as finding no log at all.
TEST_F(SendFlowTest, AutomaticModeAskedToQuitBeforeALogTurnedUpSaysNoneWasFound)
{
    useDefaults({{QStringLiteral("TLAutoSubmit"), QStringLiteral("YES")}});
    controller->awakeFromNib();
    pollTimer().fire();

    application.terminate(nullptr);

    EXPECT_EQ(application.exitStatus, ReporterExitNoCrashLog);
}

// A quit from outside, in the middle of the version check, must not lose the report: it is kept
// with the details typed so far, but the relaunch that was asked for does not take place.
TEST_F(SendFlowTest, QuitWhileTheVersionAnswerIsAwaitedKeepsTheReport)
{
    service.neverAnswerVersion();
    reviewCrashLog("Thread 0 Crashed\n");
    detailsText.text.string = QStringLiteral("typed");
    controller->sendAndRelaunchCmd(nullptr);
    ASSERT_TRUE(QTest::qWaitFor([this] { return service.versionRequests().size() == 1; }, 20000));

    application.terminate(nullptr); // a signal, or the last window closing

    EXPECT_EQ(application.terminations, 1);
    EXPECT_TRUE(workspace.calls.isEmpty());
    const auto pending = pendingReports();
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending[0].report->fields.value(QStringLiteral("desc")), "typed");
    EXPECT_EQ(controller->reportState(), CrashReporter::ReportState::KeptPending);
}

TEST_F(SendFlowTest, WithoutTheDefaultTheUserIsAsked)
{
    writeLog(kExceptionLog, "Exception: boom\n");
    alerts.answers = {AlertOtherReturn};
    controller->awakeFromNib();

    EXPECT_FALSE(controller->autoSubmit());
    EXPECT_EQ(alerts.shown.size(), 1u);
    // The window comes to the front here, where the automatic mode closes it, and no request goes
    // to the service before a button is pressed.
    EXPECT_EQ(window.events, QStringList({"orderOut", "makeKeyAndOrderFront"}));
    EXPECT_TRUE(service.requests().empty());
}

} // namespace
