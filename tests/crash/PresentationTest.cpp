/*
 * Checks what the controller does with a crash log: which part of it is presented, what the alert
 * says, and where each answer leads. A test writes a log, scripts the alert's answer, calls
 * TL_reportCrashForLogAtPath, then reads the recorders. The script has to be in place before that
 * call, because the alert is run and its answer acted on before the call returns.
 */
#include "ControllerFixture.h"
#include "NamedCases.h"

#include "platform/gui/Views.h"

#include <QDir>
#include <QGuiApplication>

#include <ostream>

using namespace platform;
namespace {

// Ten asterisks and two line feeds. The match is exact, so the same line with carriage returns is
// left in the text.
const QString kSeparator = QStringLiteral("**********\n\n");

struct TrimCase {
    const char *name;
    QString log;
    QString presented;
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second Test base
// beside the one ControllerTest already has.
class Trimming : public ControllerTest, public ::testing::WithParamInterface<TrimCase> {};

TEST_P(Trimming, PresentsTheTrimmedLog)
{
    const QString path = writeLog(kCrashLog, GetParam().log.toUtf8());
    // Of the answers tried in this file, this is the one that fills the text view, which the last
    // check reads.
    alerts.answers = {AlertOtherReturn};

    EXPECT_TRUE(steps().TL_reportCrashForLogAtPath(path));

    EXPECT_EQ(alerts.shown.size(), 1u);
    // An empty string here is still a log, unlike nullopt: a text that trims down to nothing
    // returns true and raises the alert.
    EXPECT_EQ(controller->crashLog(), std::optional<QString>(GetParam().presented));
    EXPECT_EQ(crashLogText.text.string, GetParam().presented);
}

// Two cuts are covered. Everything from the first "PPC Thread State" on goes, in that exact case,
// and one separator goes if the text starts with it. With both, separator + "ABC PPC Thread State
// rest" leaves "ABC ", keeping the space before the marker. A single space ahead of the separator
// is enough to keep it.
INSTANTIATE_TEST_SUITE_P(
    Markers, Trimming,
    ::testing::Values(
        TrimCase{"NoMarkers", "Thread 0 Crashed\n", "Thread 0 Crashed\n"},
        TrimCase{"CutAtThreadState", "Thread 0 Crashed\nPPC Thread State:\n srr0\n", "Thread 0 Crashed\n"},
        TrimCase{"BeginsWithThreadState", "PPC Thread State:\n srr0\n", ""},
        TrimCase{"OnlyTheFirstReportCounts", "first\nPPC Thread State\nsecond\nPPC Thread State\n", "first\n"},
        TrimCase{"LeadingSeparatorRemoved", kSeparator + "ABC", "ABC"},
        TrimCase{"SeparatorAfterAnyCharacterStays", " " + kSeparator + "ABC", " " + kSeparator + "ABC"},
        TrimCase{"OnlyOneOfTwoSeparatorsRemoved", kSeparator + kSeparator + "ABC", kSeparator + "ABC"},
        TrimCase{"SeparatorAfterThreadStateGoesWithTheCut", "head PPC Thread State\n" + kSeparator + "tail", "head "},
        TrimCase{"SeparatorThenThreadState", kSeparator + "ABC PPC Thread State rest", "ABC "},
        TrimCase{"CarriageReturnSeparatorNotRecognised", "**********\r\n\r\nABC", "**********\r\n\r\nABC"},
        TrimCase{"MarkerInOtherCaseNotRecognised", "ok\nppc thread state\nregs", "ok\nppc thread state\nregs"},
        TrimCase{"SeparatorAloneLeavesNothing", kSeparator, ""}),
    NamedCases::testName);

TEST_F(ControllerTest, NothingToPresentIsFalseAndChangesNothing)
{
    // A directory with a log's name: the path exists but cannot be read as a file.
    QDir().mkpath(home.filePath(QStringLiteral("Library/Logs/CrashReporter/folder.log")));
    for (const QString &path : {home.filePath(QStringLiteral("Library/Logs/CrashReporter/missing.log")),
                                writeLog(QStringLiteral("Library/Logs/CrashReporter/empty.log"), QByteArray()),
                                home.filePath(QStringLiteral("Library/Logs/CrashReporter/folder.log"))}) {
        EXPECT_FALSE(steps().TL_reportCrashForLogAtPath(path)) << path.toStdString();
    }
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(controller->crashLog(), std::nullopt);
    // Only the folder, which is never read, is worth a line.
    EXPECT_EQ(log.lines,
              QStringList{"Tolva Crash Reporter: " + home.filePath("Library/Logs/CrashReporter/folder.log")
                          + " is a directory, not a regular file: not read"});
    // Zero replacements means that the view was not touched at all, not even cleared.
    EXPECT_EQ(crashLogText.replacements, 0);
    EXPECT_EQ(application.terminateRequests, 0);
}

// Only "Reopen" is translated, so the other four texts fall back to their English keys. The
// message is a key of its own, which is why it still says "Click Reopen" while the button reads
// "Open Again".
TEST_F(ControllerTest, AlertAsksWithItsFiveTextsFromTheReportersTable)
{
    // A translation in the reporter's own table wins over the English key.
    home.writeFile(QStringLiteral("Apps/TolvaCrashReporter.app/Contents/Resources/en.lproj/Localizable.strings"),
                   "\"Reopen\" = \"Open Again\";\n");
    const QString path = writeLog(kCrashLog, "report\n");
    alerts.answers = {AlertOtherReturn};
    steps().TL_reportCrashForLogAtPath(path);

    // ASSERT rather than EXPECT, since the next line indexes the first panel and must not run on
    // an empty list.
    ASSERT_EQ(alerts.shown.size(), 1u);
    const Alerts::Panel &panel = alerts.shown[0];
    EXPECT_TRUE(panel.critical);
    EXPECT_EQ(panel.title, "The application Tolva quit unexpectedly.");
    EXPECT_EQ(panel.message,
              "Mac OS X and other applications are not affected.\r\rClick Reopen to open the application "
              "again. Click Report to see more details or send a report to Tolva.");
    EXPECT_EQ(panel.defaultButton, "Open Again");
    EXPECT_EQ(panel.alternateButton, std::optional<QString>("Close"));
    EXPECT_EQ(panel.otherButton, std::optional<QString>("Report..."));
}

// Declared ahead of the fixture below, so that AlertAnswer in it still means the platform's type,
// found through the using directive.
struct AnswerCase {
    const char *name;
    AlertAnswer answer;
    QStringList workspaceCalls;
    int terminations;
    bool windowShown;
};

// From here on the plain name means this fixture and hides the platform's type, so the last case
// below has to write platform::AlertAnswer.
class AlertAnswer : public ControllerTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AlertAnswer, LeadsToItsOutcome)
{
    // The recorder starts visible; without this, the cases that expect no window would fail.
    window.visible = false;
    const QString path = writeLog(kCrashLog, "report\n");
    alerts.answers = {GetParam().answer};

    EXPECT_TRUE(steps().TL_reportCrashForLogAtPath(path));

    EXPECT_EQ(workspace.calls, GetParam().workspaceCalls);
    EXPECT_EQ(application.terminations, GetParam().terminations);
    EXPECT_EQ(window.visible, GetParam().windowShown);
    EXPECT_EQ(crashLogText.replacements, GetParam().windowShown ? 1 : 0);
}

// Only the Report answer keeps the application running. Reopen makes one workspace call before
// terminating, by name because no path was handed in.
INSTANTIATE_TEST_SUITE_P(
    Answers, AlertAnswer,
    ::testing::Values(
        AnswerCase{"ReopenRelaunchesThenTerminates", AlertDefaultReturn, {"launchApplication Tolva"}, 1, false},
        AnswerCase{"CloseTerminates", AlertAlternateReturn, {}, 1, false},
        AnswerCase{"ReportShowsTheWindow", AlertOtherReturn, {}, 0, true},
        AnswerCase{"ErrorIsLikeClose", AlertErrorReturn, {}, 1, false},
        AnswerCase{"AnyOtherValueIsLikeClose", platform::AlertAnswer(7), {}, 1, false}),
    NamedCases::testName);

TEST_F(ControllerTest, ReportShowsTheLogInTheFixedPitchFontAtTheInterfacesSize)
{
    window.visible = false;
    const QString path = writeLog(kCrashLog, "report\n");
    alerts.answers = {AlertOtherReturn};
    steps().TL_reportCrashForLogAtPath(path);

    EXPECT_EQ(window.events, QStringList{"makeKeyAndOrderFront"});
    EXPECT_EQ(crashLogText.text.font, userFixedPitchFontOfSize(systemFontSize()));
    // Compares with Qt's own default font, since the check above uses the platform helpers on its
    // expected side and would not notice a wrong size from them.
    EXPECT_DOUBLE_EQ(crashLogText.text.font.pointSizeF(), QGuiApplication::font().pointSizeF());
    // Counts requests, so even a termination that the delegate refused would fail this.
    EXPECT_EQ(application.terminateRequests, 0);
}

TEST_F(ControllerTest, ReopenOpensTheLatestPathHandedIn)
{
    // A bundle named like the client beside the reporter does not matter here.
    home.writeFile(QStringLiteral("Apps/Tolva.app/Contents/Info.plist"), infoPlistWith(QString()));
    // Each call reaches the delegate at once. The second path replaces the first, and having a
    // path turns the relaunch into openFile instead of launchApplication.
    application.openFileWhenRunning(QStringLiteral("/Volumes/Old/Tolva.app"));
    application.openFileWhenRunning(QStringLiteral("/Applications/Tolva 2.app"));
    const QString path = writeLog(kCrashLog, "report\n");
    alerts.answers = {AlertDefaultReturn};

    steps().TL_reportCrashForLogAtPath(path);

    EXPECT_EQ(workspace.calls, QStringList{"openFile /Applications/Tolva 2.app"});
    EXPECT_EQ(application.terminations, 1);
}

TEST_F(ControllerTest, FailedRelaunchIsSilentAndStillTerminates)
{
    // Makes the workspace report failure; the call is still recorded, and the failure must neither
    // add a log line nor stop the termination.
    workspace.answer = false;
    const QString path = writeLog(kCrashLog, "report\n");
    alerts.answers = {AlertDefaultReturn};

    steps().TL_reportCrashForLogAtPath(path);

    EXPECT_EQ(workspace.calls, QStringList{"launchApplication Tolva"});
    EXPECT_TRUE(log.lines.isEmpty());
    EXPECT_EQ(application.terminations, 1);
}

TEST_F(ControllerTest, LogsInOtherEncodingsArePresented)
{
    // Byte E9 opens a three-byte sequence in UTF-8, and the space after it cannot continue one, so
    // the log is not valid UTF-8. Read as Latin-1 it is U+00E9, the character that C3 A9 encodes
    // in the expected text.
    const QString path = writeLog(kCrashLog, QByteArray("caf\xE9 crashed\n")); // Latin-1, not UTF-8
    alerts.answers = {AlertOtherReturn};
    EXPECT_TRUE(steps().TL_reportCrashForLogAtPath(path));
    EXPECT_EQ(crashLogText.text.string, QString::fromUtf8("caf\xC3\xA9 crashed\n"));
}

} // namespace
