/*
 * Runs the built reporter as a child process and judges it by its standard output, standard error,
 * exit status and the files it leaves behind. The process tests prepare the log paths in a
 * temporary home, start the child, wait until it has reached a known point and end it with
 * SIGTERM. The command-line tests wait for the child to end by itself. The bundle tests start no
 * process and read the property list and string tables of the built bundle.
 */
#include "ControllerFixture.h"

#include "Crash/ServiceBaseURL.h"
#include "ReporterChild.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <chrono>
#include <csignal>

#include <sys/stat.h>

using namespace platform;

namespace {

const QString kReporterExecutable = QStringLiteral(TOLVA_CRASH_REPORTER_EXECUTABLE);

// The built reporter, run from its bundle in the build tree with a home of its own.
class ReporterProcess : public ::testing::Test {
protected:
    // The assertion leaves just this helper when it fails, not the test that called it. It also
    // requires a void return type, which is why readLinesUntil below holds no assertion.
    void start() { ASSERT_TRUE(reporter.start(kReporterExecutable, home)); }

    // Reads standard error until a line contains `text`; the lines read so far.
    QStringList readLinesUntil(const QString &text)
    {
        // The result of the wait is not looked at here. If the text does not come, the caller gets
        // what was written so far and its own checks fail on that.
        reporter.waitForErrorOutput(text);
        return reporter.errorOutput().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // A process killed by an unhandled SIGTERM would be reported as CrashExit, so NormalExit with
    // code 0 shows that the reporter caught the signal and left in its ordinary way.
    void endWithSigterm()
    {
        reporter.sendSignal(SIGTERM);
        ASSERT_TRUE(reporter.waitForEnd(std::chrono::seconds(20)));
        EXPECT_EQ(reporter.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(reporter.exitCode(), 0);
    }

    // Declared before the reporter so that it is destroyed after it: the child's object goes
    // first, while the home still exists.
    TemporaryHome home;
    ReporterChild reporter;
};

TEST_F(ReporterProcess, PollsWithoutALogAndEndsCleanlyOnSigterm)
{
    start();
    // The countdown starts at 200, so 198 is the third poll. Waiting for it gives the three lines
    // checked below without a fixed delay. The spelling of the text has to match what the reporter
    // writes.
    const QStringList lines = readLinesUntil(QStringLiteral("handle  crash log, num attemts remaining 198"));
    endWithSigterm();

    // Takes a log line apart into the time with milliseconds, the process id (group 1) and the
    // message (group 2). Lines of another form, such as output from a library, are skipped by the
    // loop.
    const QRegularExpression logLine(QStringLiteral(
        R"re(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} TolvaCrashReporter\[(\d+)\] (Tolva Crash Reporter: .*)$)re"));
    QStringList messages;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = logLine.match(line);
        if (!match.hasMatch())
            continue;
        // The id in the line must be that of the child that was started, so the lines cannot come
        // from another process.
        EXPECT_EQ(match.captured(1).toLongLong(), reporter.startedProcessId());
        messages.append(match.captured(2));
    }
    const QStringList polls = messages.filter(QStringLiteral("handle  crash log"));
    // More polls may have been logged before the text was read, so this asks for three at least
    // and then checks the first three exactly.
    ASSERT_GE(polls.size(), 3) << reporter.errorOutput().toStdString();
    EXPECT_EQ(polls[0], "Tolva Crash Reporter: handle  crash log, num attemts remaining 200");
    EXPECT_EQ(polls[1], "Tolva Crash Reporter: handle  crash log, num attemts remaining 199");
    EXPECT_EQ(polls[2], "Tolva Crash Reporter: handle  crash log, num attemts remaining 198");
    // This is a second countdown with its own start at 300, independent of the one for polls.
    EXPECT_TRUE(messages.contains("Tolva Crash Reporter: suppress apple crash log, num attemts remaining 300"));
    // Looking for the logs must not create them.
    EXPECT_FALSE(QFile::exists(home.filePath(kCrashLog)));
    EXPECT_FALSE(QFile::exists(home.filePath(kExceptionLog)));
}

// FIFOs at both log paths: the reporter neither blocks on them nor presents
// anything, goes on polling and still ends on SIGTERM.
TEST_F(ReporterProcess, FifosAtTheLogPathsAreNoLogAndSigtermStillEndsIt)
{
    for (const QString &log : {kExceptionLog, kCrashLog}) {
        // mkfifo does not create missing parent folders, so they have to exist first.
        QDir().mkpath(QFileInfo(home.filePath(log)).path());
        ASSERT_EQ(::mkfifo(QFile::encodeName(home.filePath(log)).constData(), 0600), 0);
    }
    start();
    // 197 is the fourth poll, so the reporter has passed the FIFOs several times by then. A plain
    // open for reading would have blocked at the first, since nobody opens the other end.
    readLinesUntil(QStringLiteral("handle  crash log, num attemts remaining 197"));
    endWithSigterm();
    const QString stderrText = reporter.errorOutput();

    // One message after four polls shows that the reporter says this once for a path and does not
    // repeat it each time round.
    EXPECT_EQ(stderrText.count(home.filePath(kExceptionLog)
                               + QStringLiteral(" is a FIFO, not a regular file: not read")),
              1)
        << stderrText.toStdString();
    EXPECT_EQ(stderrText.count(home.filePath(kCrashLog) + QStringLiteral(" is a FIFO, not a regular file: not read")),
              1)
        << stderrText.toStdString();
    EXPECT_TRUE(stderrText.contains(QStringLiteral("remaining 197"))) << stderrText.toStdString();
}

TEST_F(ReporterProcess, EndsCleanlyOnSigtermWhileItsAlertIsUp)
{
    // The log has to exist before the start, so that the reporter finds it at once and goes to its
    // alert instead of polling.
    const QString exceptionLog = home.writeFile(kExceptionLog, "Exception: boom\nPPC Thread State\n");
    const QByteArray bytes = fileBytes(exceptionLog);
    start();
    // Give it time to put the alert up; the process has nothing to say meanwhile.
    ASSERT_TRUE(reporter.keepsRunningFor(std::chrono::seconds(1))) << reporter.errorOutput().toStdString();
    endWithSigterm();
    const QString stderrText = reporter.errorOutput();

    // No countdown line means that the reporter did not poll. The unchanged bytes below show that
    // ending it during the alert leaves the log as it was.
    EXPECT_FALSE(stderrText.contains(QStringLiteral("num attemts"))) << stderrText.toStdString();
    EXPECT_EQ(fileBytes(exceptionLog), bytes);
}

// --help and --version answer without a display and are not taken for a client path.
TEST(ReporterCommandLine, HelpAndVersionPrintAndExitWithoutADisplay)
{
    struct Case {
        QStringList arguments;
        QString firstLine;
    };
    // The second case puts a setting and its value in front: the pair must be stepped over, with
    // YES not taken for the client's path, so that --help is still seen.
    const Case cases[] = {
        {{QStringLiteral("--help")}, QStringLiteral("Usage: TolvaCrashReporter [-Key value]... [CLIENT]")},
        {{QStringLiteral("-TLDebug"), QStringLiteral("YES"), QStringLiteral("--help")},
         QStringLiteral("Usage: TolvaCrashReporter [-Key value]... [CLIENT]")},
        {{QStringLiteral("--version")}, QStringLiteral("TolvaCrashReporter 2.5.0")},
    };
    TemporaryHome home;
    for (const Case &c : cases) {
        ReporterChild reporter;
        ASSERT_TRUE(reporter.start(kReporterExecutable, home, {}, c.arguments, ReporterChild::Display::None));
        ASSERT_TRUE(reporter.waitForEnd(std::chrono::seconds(20)));
        const QString output = reporter.standardOutput();
        EXPECT_EQ(reporter.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(reporter.exitCode(), 0) << reporter.errorOutput().toStdString();
        // Takes the text before the first line break; the rest of the usage is checked by its key
        // words further down.
        EXPECT_EQ(output.section(QLatin1Char('\n'), 0, 0), c.firstLine) << output.toStdString();
    }
    // The usage names what a newcomer needs: the logs, the settings, the client beside the bundle.
    ReporterChild reporter;
    ASSERT_TRUE(reporter.start(kReporterExecutable, home, {}, {QStringLiteral("--help")}));
    ASSERT_TRUE(reporter.waitForEnd(std::chrono::seconds(20)));
    const QString usage = reporter.standardOutput();
    for (const char *text : {"Tolva.exception.log", "Tolva.crash.log", "TLServiceBaseURL", "TLAutoSubmit", "Tolva.app"})
        EXPECT_TRUE(usage.contains(QLatin1String(text))) << text;
}

TEST(ReporterBundle, InfoPlistAndAlertTextsAreInPlace)
{
    // Begins to capture before the bundle is opened, so that a complaint from any lookup in this
    // test is caught by the last check.
    CapturedLog log;
    const std::optional<Bundle> bundle = Bundle::bundleWithPath(QStringLiteral(TOLVA_CRASH_REPORTER_BUNDLE));
    ASSERT_TRUE(bundle.has_value());
    EXPECT_EQ(bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleExecutable")),
              std::optional<QString>("TolvaCrashReporter"));
    EXPECT_EQ(bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleDevelopmentRegion")),
              std::optional<QString>("en"));
    // An absent key becomes an empty string, so this one check covers both a missing and an empty
    // value.
    EXPECT_FALSE(
        bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleIdentifier")).value_or(QString()).isEmpty());
    EXPECT_FALSE(bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")).value_or(QString()).isEmpty());
    EXPECT_TRUE(isUsableServiceBaseURL(
        bundle->objectForInfoDictionaryKey(QStringLiteral("TLServiceBaseURL")).value_or(QString())));
    EXPECT_TRUE(
        QFileInfo(QStringLiteral(TOLVA_CRASH_REPORTER_BUNDLE "/Contents/MacOS/TolvaCrashReporter")).isExecutable());

    // The table parses and speaks English: each text, carriage returns included,
    // maps to itself, a button's with the "&" that marks its keyboard letter.
    for (const char *text :
         {"The application Tolva quit unexpectedly.", "Reopen", "Close", "Report...", "Unable to send crash report",
          "You are running an old version of Tolva; crash reporting has been disabled. Please "
          "update to the latest version, as your crash may have already been fixed.",
          "Update Now", "Cancel", "Try Again", "Quit", "Send Later", "The service answered %d (%@).",
          "The service answered %d.", "Internal Server Error", "Content Too Large", "Sending 1 earlier report…",
          "Sending %d earlier reports…"}) {
        const QString key = QString::fromUtf8(text);
        // A key that is not in the table comes back as "<missing>" and cannot equal itself.
        // Without that marker an absent text could pass for one that maps to itself. Every "&" is
        // taken out of the value, so the keys listed here must not contain one.
        EXPECT_EQ(bundle->localizedStringForKey(key, QStringLiteral("<missing>")).remove(QLatin1Char('&')), key);
    }
    // The reporter runs on more systems than the one its key names.
    EXPECT_EQ(bundle->localizedStringForKey(QStringLiteral("Mac OS X and other applications are not affected.\r\rClick "
                                                           "Reopen to open the application again. Click Report to see "
                                                           "more details or send a report to Tolva."),
                                            QStringLiteral("<missing>")),
              "Your system and other applications are not affected.\r\rClick Reopen to open the application again. "
              "Click Report to see more details or send a report to Tolva.");
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join('\n').toStdString();
}

TEST(ReporterBundle, CarriesTheEnglishToIsoTable)
{
    const QString table =
        QStringLiteral(TOLVA_CRASH_REPORTER_BUNDLE "/Contents/Resources/en.lproj/EnglishToISO.strings");
    ASSERT_TRUE(QFile::exists(table));
    const std::optional<Bundle> bundle = Bundle::bundleWithPath(QStringLiteral(TOLVA_CRASH_REPORTER_BUNDLE));
    ASSERT_TRUE(bundle.has_value());
    // The lookup names its table, since these entries are not in the default one. The check above
    // finds the file in its place; this one shows that it can be read and turns the language name
    // into the code used in service addresses.
    EXPECT_EQ(bundle->localizedStringForKey(QStringLiteral("English"), QString(), QStringLiteral("EnglishToISO")),
              "en");
}

} // namespace
