#include "Crash/ReportHistory.h"
#include "Crash/ReportUpload.h"
#include "NamedCases.h"
#include "SendFlowFixture.h"

#include <QDirIterator>
#include <QFileInfo>

#include <sys/stat.h>

using namespace platform;

namespace {

CrashReport reportMadeAt(const QString &isoTime, const QString &log,
                         const QString &version = QStringLiteral("2.5.0.154"))
{
    return {QUuid::createUuid().toString(QUuid::WithoutBraces),
            QDateTime::fromString(isoTime, Qt::ISODate),
            version,
            QStringLiteral("en"),
            {{QStringLiteral("desc"), QStringLiteral("typed")}, {QStringLiteral("log"), log}}};
}

int modeOf(const QString &path)
{
    struct stat status = {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

class PendingReportsTest : public ::testing::Test {
protected:
    QString folder() const { return home.filePath(QStringLiteral("pending")); }

    TemporaryHome home;
    CapturedLog log;
};

TEST_F(PendingReportsTest, KeepsEveryCharacterInAPrivateFileAndNothingElse)
{
    QString log = QString::fromUtf8("a\0b\r\n\t Grüße ☎ 😀 & = + %41 ", 34);
    while (log.size() < 1 << 20)
        log += log;
    CrashReport report = reportMadeAt(QStringLiteral("2026-12-18T10:00:00.123Z"), log, QStringLiteral("2.5.0.79"));
    report.fields.insert(QStringLiteral("desc"), QString());
    PendingReports store(folder());

    const std::optional<QString> path = store.keep(report);

    ASSERT_TRUE(path.has_value()) << log.toStdString();
    EXPECT_EQ(modeOf(folder()), 0700);
    EXPECT_EQ(modeOf(*path), 0600);
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(*path).fileName()});
    const auto entries = store.entries();
    ASSERT_EQ(entries.size(), 1);
    ASSERT_TRUE(entries[0].report.has_value());
    const CrashReport &read = *entries[0].report;
    EXPECT_EQ(read.reportId, report.reportId);
    EXPECT_EQ(read.created, report.created);
    EXPECT_EQ(read.clientVersion, report.clientVersion);
    EXPECT_EQ(read.language, "en");
    EXPECT_EQ(read.fields, report.fields);
    EXPECT_EQ(read.fields.value(QStringLiteral("log")).toUtf8(), log.toUtf8());

    // Kept again (a second way out of the same run): still one file.
    EXPECT_EQ(store.keep(report), path);
    EXPECT_EQ(store.entries().size(), 1);
}

// Found by the fuzzer: a time whose milliseconds a double cannot hold
// exactly came back a millisecond early, and again on every rewrite.
TEST_F(PendingReportsTest, CreationTimeSurvivesBeingWrittenAgain)
{
    for (const QString &time : {QStringLiteral("2026-12-18T21:06:21.971Z"), QStringLiteral("2026-12-18T10:00:00.001Z"),
                                QStringLiteral("2038-01-19T03:14:07.457Z")}) {
        const CrashReport report = reportMadeAt(time, QStringLiteral("log"), QStringLiteral("2.5.0.79"));
        std::optional<CrashReport> read = crashReportFromPendingData(pendingReportData(report));
        for (int rewrite = 0; rewrite < 3 && read; ++rewrite)
            read = crashReportFromPendingData(pendingReportData(*read));
        ASSERT_TRUE(read.has_value()) << time.toStdString();
        EXPECT_EQ(read->created, report.created) << time.toStdString();
    }
}

TEST_F(PendingReportsTest, ReportWithoutClientVersionKeepsNone)
{
    CrashReport report = reportMadeAt(QStringLiteral("2026-12-18T10:00:00Z"), QStringLiteral("x"));
    report.clientVersion.reset();
    PendingReports store(folder());
    ASSERT_TRUE(store.keep(report));
    ASSERT_TRUE(store.entries()[0].report.has_value());
    EXPECT_EQ(store.entries()[0].report->clientVersion, std::nullopt);
}

struct BoundsCase {
    const char *name;
    int maximumCount;
    qint64 maximumBytes;
    std::vector<int> logSizes; // oldest first; the last is the newest
    std::vector<int> kept;     // indexes of the reports left, oldest first
};

class PendingBounds : public PendingReportsTest, public ::testing::WithParamInterface<BoundsCase> {};

TEST_P(PendingBounds, DropTheOldestFirstAndNeverTheNewest)
{
    const BoundsCase &bounds = GetParam();
    PendingReports store(folder(), bounds.maximumCount, bounds.maximumBytes);
    std::vector<CrashReport> reports;
    for (size_t i = 0; i < bounds.logSizes.size(); ++i) {
        reports.push_back(reportMadeAt(QStringLiteral("2026-12-18T10:00:%1Z").arg(i, 2, 10, QLatin1Char('0')),
                                       QString(bounds.logSizes[i], QLatin1Char('x'))));
        ASSERT_TRUE(store.keep(reports.back()));
    }

    QStringList keptIds;
    for (const auto &entry : store.entries())
        keptIds.append(entry.report ? entry.report->reportId : QStringLiteral("unreadable"));
    QStringList expectedIds;
    for (const int index : bounds.kept)
        expectedIds.append(reports[size_t(index)].reportId);
    EXPECT_EQ(keptIds, expectedIds);
    EXPECT_EQ(log.lines.filter(QStringLiteral("removed the oldest pending report")).size(),
              qsizetype(bounds.logSizes.size() - bounds.kept.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, PendingBounds,
    ::testing::Values(BoundsCase{"WithinBoth", 3, 1 << 20, {10, 10, 10}, {0, 1, 2}},
                      BoundsCase{"TooMany", 3, 1 << 20, {10, 10, 10, 10, 10}, {2, 3, 4}},
                      BoundsCase{"TooLarge", 20, 3000, {1000, 1000, 1000}, {1, 2}},
                      BoundsCase{"NewestLargerThanTheBoundStays", 20, 3000, {100, 100, 5000}, {2}}),
    NamedCases::testName);

TEST_F(PendingReportsTest, FolderThatCannotBeMadeGivesOneLogLine)
{
    // A file where the folder should be: no permission bits stop root, this does.
    home.writeFile(QStringLiteral("blocked"), "not a folder");
    PendingReports store(home.filePath(QStringLiteral("blocked/Pending")));

    EXPECT_FALSE(store.keep(reportMadeAt(QStringLiteral("2026-12-18T10:00:00Z"), QStringLiteral("x"))).has_value());
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines[0].startsWith(QStringLiteral("Tolva Crash Reporter: could not keep the report pending: ")));
    EXPECT_TRUE(store.entries().isEmpty());
}

TEST_F(PendingReportsTest, FileThatIsNoReportReadsAsUnreadable)
{
    PendingReports store(folder());
    ASSERT_TRUE(store.keep(reportMadeAt(QStringLiteral("2026-12-18T10:00:00Z"), QStringLiteral("x"))));
    home.writeFile(QStringLiteral("pending/00000000T000000000Z-garbage.plist"), "<plist>not one</plist>");

    const auto entries = store.entries();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_FALSE(entries[0].report.has_value());
    EXPECT_TRUE(entries[1].report.has_value());
}

TEST_F(PendingReportsTest, DefaultFolderFollowsXdgDataHome)
{
    EXPECT_EQ(PendingReports::defaultFolder(),
              home.filePath(QStringLiteral(".local/share/Tolva/CrashReporter/Pending")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    EXPECT_EQ(PendingReports::defaultFolder(), home.filePath(QStringLiteral("data/Tolva/CrashReporter/Pending")));
    qunsetenv("XDG_DATA_HOME");
}

// --- Delivery by a later run ---------------------------------------------------

class LaterDelivery : public SendFlowTest {
protected:
    CrashReport keepEarlier(const QString &isoTime, const QString &log, const QString &version)
    {
        CrashReport report = reportMadeAt(isoTime, log, version);
        EXPECT_TRUE(PendingReports(pendingFolder()).keep(report));
        return report;
    }
};

TEST_F(LaterDelivery, EarlierReportsGoOnceTheOwnIsAcceptedAndOldClientsAreDropped)
{
    const CrashReport earlier = keepEarlier(QStringLiteral("2026-12-17T10:00:00Z"), QStringLiteral("earlier + log"),
                                            QStringLiteral("2.5.0.154"));
    const CrashReport old =
        keepEarlier(QStringLiteral("2026-12-17T11:00:00Z"), QStringLiteral("old"), QStringLiteral("2.5.0.79"));
    reviewCrashLog("Thread 0 Crashed\n");
    RecordingTextField progressText;
    controller->progressText = &progressText;

    controller->sendCmd(nullptr);
    ASSERT_TRUE(waitForTerminateRequest());

    EXPECT_TRUE(alerts.shown.empty());
    const auto uploads = service.uploads();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[1].target, "/ui/3/2.5.0.154/en/errorreport");
    EXPECT_EQ(uploads[1].header("X-Tolva-Report-Id"), earlier.reportId.toStdString());
    EXPECT_EQ(uploads[1].header("X-Tolva-Bug-Report"), "Tolva");
    EXPECT_EQ(uploads[1].body, reportFormBody(earlier.fields).toStdString());
    EXPECT_NE(uploads[0].header("X-Tolva-Report-Id"), uploads[1].header("X-Tolva-Report-Id"));
    EXPECT_TRUE(pendingReports().isEmpty());
    EXPECT_EQ(log.lines.filter(QStringLiteral(" sent")).size(), 2) << log.lines.join('\n').toStdString();
    EXPECT_EQ(log.lines
                  .filter(QStringLiteral("dropped: its client 2.5.0.79 is older than the latest version 2.5.0.154"))
                  .size(),
              1);
    EXPECT_EQ(application.terminations, 1);
    EXPECT_EQ(progressText.text, QStringLiteral("Sending 2 earlier reports…"));
    // The history tells the own report, sent at once, from the earlier one, sent later.
    const QList<ReportHistory::Entry> history = ReportHistory().entries();
    ASSERT_EQ(history.size(), 2);
    EXPECT_EQ(history[0].reportId.toStdString(), uploads[0].header("X-Tolva-Report-Id"));
    EXPECT_EQ(history[0].delivery, ReportHistory::Delivery::AtOnce);
    EXPECT_EQ(history[1].reportId, earlier.reportId);
    EXPECT_EQ(history[1].delivery, ReportHistory::Delivery::Later);
}

TEST_F(LaterDelivery, EarlierReportThatFailsAgainStaysWithoutAnAlert)
{
    const CrashReport earlier =
        keepEarlier(QStringLiteral("2026-12-17T10:00:00Z"), QStringLiteral("earlier"), QStringLiteral("2.5.0.154"));
    service.answerUploads({{200, "Thank you"}, {413, "Too large"}});
    reviewCrashLog("Thread 0 Crashed\n");

    controller->sendCmd(nullptr);
    ASSERT_TRUE(waitForTerminateRequest());

    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(service.uploads().size(), 2u);
    const auto pending = pendingReports();
    ASSERT_EQ(pending.size(), 1);
    ASSERT_TRUE(pending[0].report.has_value());
    EXPECT_EQ(pending[0].report->reportId, earlier.reportId);
    EXPECT_TRUE(log.lines.filter(QStringLiteral("kept: The service answered 413 (Content Too Large).")).size() == 1)
        << log.lines.join('\n').toStdString();
}

TEST_F(LaterDelivery, NothingIsDeliveredWhenTheOwnReportFails)
{
    keepEarlier(QStringLiteral("2026-12-17T10:00:00Z"), QStringLiteral("earlier"), QStringLiteral("2.5.0.154"));
    service.answerUploads({{500, ""}});
    reviewCrashLog("Thread 0 Crashed\n");
    alerts.answers = {AlertAlternateReturn};

    controller->sendCmd(nullptr);
    ASSERT_TRUE(waitForTerminateRequest());

    EXPECT_EQ(service.uploads().size(), 1u);
    EXPECT_EQ(pendingReports().size(), 2);
}

} // namespace
