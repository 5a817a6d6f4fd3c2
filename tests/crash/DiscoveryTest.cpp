/*
 * Drives the crash controller through awakeFromNib and its two repeating timers, with alerts,
 * timers, quit requests and the application recorded in place of the live ones. An exception log
 * with text is presented at once. Otherwise a suppression timer sends quit requests while a poll
 * timer looks for a system crash log, and the two stop independently. Ticks are fired by hand, so
 * the countdowns are checked tick by tick without waiting. Answers to an alert have to be queued
 * before the call that shows it, because the alert runs inside that call.
 */
#include "ControllerFixture.h"
#include "NamedCases.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

using namespace platform;

namespace {

// Log texts are compared character by character, spelling and spacing included, so a change to the
// controller's wording must be repeated here. %1 takes the countdown.
const QString kSuppressLine =
    QStringLiteral("Tolva Crash Reporter: suppress apple crash log, num attemts remaining %1");
const QString kPollLine = QStringLiteral("Tolva Crash Reporter: handle  crash log, num attemts remaining %1");

// Callers pass a template with an empty argument as the prefix: the placeholder vanishes, and
// lines with any countdown match.
QStringList linesStartingWith(const QStringList &lines, const QString &prefix)
{
    QStringList matching;
    for (const QString &line : lines)
        if (line.startsWith(prefix))
            matching.append(line);
    return matching;
}

TEST_F(ControllerTest, ExceptionLogAtStartUpIsPresentedWithoutTimersOrQuitRequests)
{
    const QString exceptionLog = writeLog(kExceptionLog, "exception report\n");
    const QString crashLog = writeLog(kCrashLog, "system crash report\n");
    const QByteArray exceptionBytes = fileBytes(exceptionLog);
    const QByteArray crashBytes = fileBytes(crashLog);
    alerts.answers = {AlertOtherReturn};

    controller->awakeFromNib();

    // The window is hidden first and comes forward only after the alert is answered with Report.
    EXPECT_EQ(window.events, (QStringList{"orderOut", "makeKeyAndOrderFront"}));
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(controller->crashLog(), std::optional<QString>("exception report\n"));
    EXPECT_EQ(crashLogText.text.string, "exception report\n");
    // No timer may start on this path, or the poll could present a second report.
    EXPECT_TRUE(timers.timers.empty());
    EXPECT_TRUE(quitRequest.names.isEmpty());
    EXPECT_TRUE(log.lines.isEmpty());
    // Both logs are only read.
    EXPECT_EQ(fileBytes(exceptionLog), exceptionBytes);
    EXPECT_EQ(fileBytes(crashLog), crashBytes);
}

TEST_F(ControllerTest, WithoutExceptionLogBothTimersStartInOrder)
{
    controller->awakeFromNib();

    EXPECT_EQ(window.events, QStringList{"orderOut"});
    EXPECT_TRUE(alerts.shown.empty());
    // Asserted rather than expected, because the lines below reach into the two timers.
    ASSERT_EQ(timers.timers.size(), 2u);
    EXPECT_DOUBLE_EQ(suppressionTimer().timeInterval(), 0.1);
    EXPECT_TRUE(suppressionTimer().repeats());
    EXPECT_DOUBLE_EQ(pollTimer().timeInterval(), 0.2);
    EXPECT_TRUE(pollTimer().repeats());
    EXPECT_TRUE(quitRequest.names.isEmpty()); // nothing runs before the first tick
}

TEST_F(ControllerTest, ExceptionLogWithoutTextFallsBackToPolling)
{
    // The file exists but holds nothing, which counts as no report: one line is logged and both
    // timers start as if it were absent.
    writeLog(kExceptionLog, QByteArray());
    controller->awakeFromNib();

    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(timers.timers.size(), 2u);
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines[0].startsWith("Tolva Crash Reporter: exception log at "));
}

struct SuppressionCase {
    const char *name;
    // Answer of the quit request for a given run, counted from 1, so run 25 belongs to tick 25.
    std::function<bool(int run)> outcome;
    int expectedTicks;
};

// ControllerTest already brings in the test base class, so only the parameter interface is added;
// TestWithParam would bring in that base twice.
class SuppressionSchedule : public ControllerTest, public ::testing::WithParamInterface<SuppressionCase> {};

TEST_P(SuppressionSchedule, StopsOnItsTick)
{
    quitRequest.outcome = GetParam().outcome;
    controller->awakeFromNib();

    // The limit of 1000 lies well above the longest course of 321 ticks, so a timer that fails to
    // stop shows up as a wrong count.
    const int ticks = ManualTimers::fireUntilInvalid(suppressionTimer(), 1000);

    EXPECT_EQ(ticks, GetParam().expectedTicks);
    EXPECT_EQ(quitRequest.names.size(), ticks);
    // value(0) yields an empty string for an empty list, so a missing request fails the comparison
    // instead of reading out of range.
    EXPECT_EQ(quitRequest.names.value(0), "UserNotificationCenter");
    const QStringList lines = linesStartingWith(log.lines, kSuppressLine.arg(QString()));
    ASSERT_EQ(lines.size(), ticks);
    // 300 up to tick 21, then one less on each later tick.
    for (int tick = 1; tick <= ticks; ++tick)
        EXPECT_EQ(lines[tick - 1], kSuppressLine.arg(tick <= 21 ? 300 : 300 - (tick - 21))) << "tick " << tick;
    // The end of the suppression must leave the poll running, since a log can still turn up.
    EXPECT_TRUE(pollTimer().isValid());
}

// From tick 21 on, the timer stops at a request that returns false after an earlier one returned
// true. True on 1 to 5 therefore ends at 21, and true on 25 alone ends at 26. With constant
// answers that change never comes, so the countdown runs out: 300 - (321 - 21) = 0 at tick 321.
INSTANTIATE_TEST_SUITE_P(QuitRequestOutcomes, SuppressionSchedule,
                         ::testing::Values(SuppressionCase{"AlwaysTrue", [](int) { return true; }, 321},
                                           SuppressionCase{"TrueOnTicksOneToFive", [](int run) { return run <= 5; },
                                                           21},
                                           SuppressionCase{"TrueOnlyOnTick25", [](int run) { return run == 25; }, 26},
                                           SuppressionCase{"NeverTrue", [](int) { return false; }, 321}),
                         NamedCases::testName);

TEST_F(ControllerTest, SuppressionWithoutTheTargetProgramRunsItsFullCourse)
{
    // The real quit request: no process of that name runs here.
    ScopedOverride<QuitRequest> real(QuitRequest::realInstance());
    controller->awakeFromNib();
    // A process that isn't found gives the same course as the NeverTrue case.
    EXPECT_EQ(ManualTimers::fireUntilInvalid(suppressionTimer(), 1000), 321);
    EXPECT_EQ(log.lines.last(), kSuppressLine.arg(0));
}

TEST_F(ControllerTest, PollLooksTwoHundredTimesThenStopsWithZero)
{
    controller->awakeFromNib();
    // Tick 1 logs 200 and tick 200 logs 1, so the timer is still valid after this loop.
    for (int tick = 1; tick <= 200; ++tick)
        pollTimer().fire();
    ASSERT_TRUE(pollTimer().isValid());

    // A log that turns up now is no longer looked for.
    writeLog(kCrashLog, "too late\n");
    // Tick 201 logs 0 and stops without looking, which is why the log written just before it
    // raises no alert.
    pollTimer().fire();

    EXPECT_FALSE(pollTimer().isValid());
    EXPECT_TRUE(alerts.shown.empty());
    const QStringList lines = linesStartingWith(log.lines, kPollLine.arg(QString()));
    ASSERT_EQ(lines.size(), 201);
    EXPECT_EQ(lines.first(), kPollLine.arg(200));
    EXPECT_EQ(lines[199], kPollLine.arg(1));
    EXPECT_EQ(lines.last(), kPollLine.arg(0));
    // Running out of looks ends the poll only; the application isn't asked to quit.
    EXPECT_EQ(application.terminateRequests, 0);
}

// A FIFO or a device at a log path would block or flood the reader: it is no
// log, said once however often the poll looks.
TEST_F(ControllerTest, LogPathsThatAreNotRegularFilesAreNoLogAndSaidOnce)
{
    const QString exceptionLog = home.filePath(kExceptionLog);
    const QString crashLog = home.filePath(kCrashLog);
    // Neither mkfifo nor a link creates missing folders, so the crash log's folder has to exist
    // first.
    QDir().mkpath(QFileInfo(crashLog).path());
    ASSERT_EQ(::mkfifo(QFile::encodeName(exceptionLog).constData(), 0600), 0);
    // The path is a symbolic link, so the refusal as a device shows that the check looks at the
    // link's target.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), crashLog));

    controller->awakeFromNib();
    for (int tick = 0; tick < 5; ++tick)
        pollTimer().fire();

    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_TRUE(pollTimer().isValid());
    // The home path in the prefix keeps the countdown lines out, leaving one refusal for each path
    // after five ticks.
    const QStringList refusals = linesStartingWith(log.lines, "Tolva Crash Reporter: " + home.path());
    EXPECT_EQ(refusals,
              (QStringList{"Tolva Crash Reporter: " + exceptionLog + " is a FIFO, not a regular file: not read",
                           "Tolva Crash Reporter: " + crashLog + " is a device, not a regular file: not read"}));

    // Once a real log replaces the device, it is presented.
    QFile::remove(crashLog);
    // The link had to be removed first: writing through it would reach /dev/zero and leave no
    // regular file at the path.
    writeLog(kCrashLog, "Thread 0 Crashed\n");
    alerts.answers = {AlertOtherReturn};
    pollTimer().fire();
    EXPECT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(crashLogText.text.string, "Thread 0 Crashed\n");
}

TEST_F(ControllerTest, PollFindsALogOnItsLastLook)
{
    controller->awakeFromNib();
    // Fires 199 ticks, so the fire after the log is written is the 200th and last that still
    // looks.
    for (int tick = 1; tick < 200; ++tick)
        pollTimer().fire();
    writeLog(kCrashLog, "just in time\n");
    alerts.answers = {AlertOtherReturn};
    pollTimer().fire();

    EXPECT_FALSE(pollTimer().isValid());
    EXPECT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(crashLogText.text.string, "just in time\n");
}

TEST_F(ControllerTest, EmptyCrashLogIsPresentedOnceItFillsIn)
{
    // An empty crash log may still be being written, so the poll neither presents it nor gives up.
    const QString crashLog = writeLog(kCrashLog, QByteArray());
    controller->awakeFromNib();
    for (int tick = 0; tick < 3; ++tick)
        pollTimer().fire();
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_TRUE(pollTimer().isValid());

    writeLog(kCrashLog, "Thread 0 Crashed\nPPC Thread State:\n  srr0: 0x0\n");
    const QByteArray bytes = fileBytes(crashLog);
    alerts.answers = {AlertOtherReturn};
    pollTimer().fire();

    EXPECT_FALSE(pollTimer().isValid());
    EXPECT_EQ(alerts.shown.size(), 1u);
    // The shown text stops before "PPC Thread State:", while the file on disk keeps every byte.
    EXPECT_EQ(crashLogText.text.string, "Thread 0 Crashed\n");
    EXPECT_TRUE(window.visible);
    EXPECT_EQ(fileBytes(crashLog), bytes);

    // The suppression timer goes on; nothing presents a second time.
    ManualTimers::fireUntilInvalid(suppressionTimer(), 1000);
    EXPECT_EQ(alerts.shown.size(), 1u);
}

TEST_F(ControllerTest, CloseFromThePollEndsTheApplicationAndThePoll)
{
    writeLog(kCrashLog, "report\n");
    controller->awakeFromNib();
    alerts.answers = {AlertAlternateReturn};
    // Close is answered inside this tick, so the application is terminated from within the poll's
    // own callback, and the timer must still end up invalid.
    pollTimer().fire();

    EXPECT_EQ(application.terminations, 1);
    EXPECT_FALSE(pollTimer().isValid());
    EXPECT_TRUE(workspace.calls.isEmpty());
}

TEST_F(ControllerTest, DelegateAnswers)
{
    EXPECT_EQ(controller->applicationShouldTerminate(application), TerminateReply::TerminateNow);
    EXPECT_TRUE(controller->applicationShouldTerminateAfterLastWindowClosed(application));
    // The path is accepted and kept as given, even though nothing exists there.
    EXPECT_TRUE(controller->applicationOpenFile(application, QStringLiteral("/nowhere/at all")));
    EXPECT_EQ(controller->tolvaPathFromOpenFile(), std::optional<QString>("/nowhere/at all"));
}

TEST_F(ControllerTest, ClosingTheReviewWindowQuitsWithoutSending)
{
    // Plays both steps of a closing window by hand, the notification to the controller and then
    // the application's own handling; together they must terminate exactly once.
    controller->windowWillClose({QStringLiteral("NSWindowWillCloseNotification"), &window});
    application.windowDidClose();
    EXPECT_EQ(application.terminations, 1);
    EXPECT_TRUE(workspace.calls.isEmpty());
}

} // namespace
