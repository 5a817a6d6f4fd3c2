/*
 * Checks the history of sent reports from two sides: directly, by recording entries and reading
 * them back, and from outside, by running the built reporter with --list-reports and comparing
 * what it prints. Each test makes a TemporaryHome first, because the default paths of the history
 * and the pending folder lie inside it. In the command-line test this process fills both stores,
 * and the child, started with the same home, reads them from disk.
 */
#include "ControllerFixture.h"

#include "Crash/PendingReports.h"
#include "Crash/ReportHistory.h"
#include "ReporterChild.h"

#include <QFile>
#include <QFileInfo>

#include <chrono>

#include <sys/stat.h>

using namespace platform;

namespace {

QString historyPath(const TemporaryHome &home)
{
    return home.filePath(QStringLiteral(".local/state/Tolva/CrashReporter/sent-reports"));
}

// Masks out the file type that stat puts in the same field, so a regular file compares equal to
// 0600 and not to 0100600. A path that cannot be examined gives 0, which fails both comparisons
// made with it.
mode_t modeOf(const QString &path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST(ReportHistory, KeepsTheLastFiftyInAPrivateFileAndPassesOverBrokenLines)
{
    TemporaryHome home;
    ReportHistory history;
    ASSERT_EQ(history.path(), historyPath(home));
    EXPECT_TRUE(history.entries().isEmpty());

    const QDateTime start = QDateTime::fromString(QStringLiteral("2027-01-03T10:00:00Z"), Qt::ISODate);
    // 52 entries are two over the limit of 50, so id-0 and id-1 drop out and id-2 becomes the
    // oldest. Even numbers go AtOnce and odd ones Later, which is why the first and last entries
    // differ in delivery.
    for (int i = 0; i < 52; ++i)
        ASSERT_TRUE(history.record(QStringLiteral("id-%1").arg(i),
                                   i % 2 ? ReportHistory::Delivery::Later : ReportHistory::Delivery::AtOnce,
                                   start.addSecs(i)));
    const QList<ReportHistory::Entry> entries = history.entries();
    ASSERT_EQ(entries.size(), ReportHistory::kMaximumCount);
    EXPECT_EQ(entries.first().reportId, "id-2");
    EXPECT_EQ(entries.first().delivery, ReportHistory::Delivery::AtOnce);
    EXPECT_EQ(entries.first().sent, start.addSecs(2));
    EXPECT_EQ(entries.last().reportId, "id-51");
    EXPECT_EQ(entries.last().delivery, ReportHistory::Delivery::Later);
    EXPECT_EQ(modeOf(history.path()), 0600);
    EXPECT_EQ(modeOf(QFileInfo(history.path()).path()), 0700);

    // A line someone broke is passed over; the rest stays and grows.
    QFile file(history.path());
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("not a line of ours\n2027-01-03T11:00:00Z\tid-x\tsoon\n");
    file.close();
    // The second added line has a readable time and an id but an unknown delivery word, so it is
    // passed over as a whole. Neither line counts as an entry.
    EXPECT_EQ(history.entries().size(), ReportHistory::kMaximumCount);
    ASSERT_TRUE(history.record(QStringLiteral("id-52"), ReportHistory::Delivery::AtOnce));
    EXPECT_EQ(history.entries().last().reportId, "id-52");
    EXPECT_EQ(history.entries().size(), ReportHistory::kMaximumCount);
}

TEST(ReportHistory, ARecordThatCannotBeWrittenIsLogged)
{
    TemporaryHome home;
    CapturedLog log;
    // A file where the folder should be.
    home.writeFile(QStringLiteral(".local/state/Tolva"), "in the way");
    // The history's folder lies below a path that is now a regular file, so it cannot be made. The
    // caller learns this from the false result, the maintainer from the one log line.
    EXPECT_FALSE(ReportHistory().record(QStringLiteral("id"), ReportHistory::Delivery::AtOnce));
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines.first().startsWith(QStringLiteral("Tolva Crash Reporter: report history not written")))
        << log.lines.first().toStdString();
}

// The built reporter lists what waits and what went, with no display.
TEST(ReporterCommandLine, ListReportsPrintsPendingAndSentAndExitsWithoutADisplay)
{
    TemporaryHome home;
    CrashReport waiting = newCrashReport(QStringLiteral("2.5.0.154"), QStringLiteral("en"),
                                         {{QStringLiteral("desc"), QStringLiteral("d")}});
    const std::optional<QString> pendingPath = PendingReports().keep(waiting);
    ASSERT_TRUE(pendingPath.has_value());
    const QDateTime sent = QDateTime::fromString(QStringLiteral("2027-01-02T08:30:00Z"), Qt::ISODate);
    ASSERT_TRUE(ReportHistory().record(QStringLiteral("3f2a0000-1111-2222-3333-444455556666"),
                                       ReportHistory::Delivery::Later, sent));

    ReporterChild reporter;
    ASSERT_TRUE(reporter.start(QStringLiteral(TOLVA_CRASH_REPORTER_EXECUTABLE), home, {},
                               {QStringLiteral("--list-reports")}, ReporterChild::Display::None));
    ASSERT_TRUE(reporter.waitForEnd(std::chrono::seconds(20)));
    EXPECT_EQ(reporter.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(reporter.exitCode(), 0) << reporter.errorOutput().toStdString();
    // Empty lines are dropped here, so the comparison fixes the text and order of the four
    // remaining lines but not the spacing between them.
    const QStringList lines = reporter.standardOutput().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(
        lines,
        QStringList(
            {QStringLiteral("Pending reports (1), in %1:").arg(PendingReports::defaultFolder()),
             QStringLiteral("  %1  %2  %3").arg(waiting.created.toString(Qt::ISODate), waiting.reportId, *pendingPath),
             QStringLiteral("Sent reports (1, the last 50 are kept), in %1:").arg(ReportHistory::defaultPath()),
             QStringLiteral("  2027-01-02T08:30:00Z  3f2a0000-1111-2222-3333-444455556666  "
                            "sent later")}))
        << reporter.standardOutput().toStdString();
}

} // namespace
