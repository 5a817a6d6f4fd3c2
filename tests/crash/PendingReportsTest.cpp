/*
 * Tests the store of unsent reports and its later delivery, on real files and against a local
 * upload service. The first part covers PendingReports alone: what keep() writes, refuses and
 * drops, and what entries() reads back. The LaterDelivery tests keep reports as an earlier run
 * would, then deliver them through the controller after its own report or directly with
 * deliverPendingReports(). The HostileFolder cases run one fixed sequence, keep, tamper, keep
 * again and deliver, over folders that were changed in between. Delivery is guarded by a lock
 * file, so stores that deliver in one test must not overlap unless that is the point.
 */
#include "Crash/ReportHistory.h"
#include "Crash/ReportUpload.h"
#include "NamedCases.h"
#include "SendFlowFixture.h"

#include "Crash/PendingDelivery.h"
#include "FormOracle.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace platform;

namespace {

// Takes the creation time from the caller, because the store orders by it. The id is fresh on each
// call, so two reports with equal contents are still two reports.
CrashReport reportMadeAt(const QString &isoTime, const QString &log,
                         const QString &version = QStringLiteral("2.5.0.154"))
{
    return {QUuid::createUuid().toString(QUuid::WithoutBraces),
            QDateTime::fromString(isoTime, Qt::ISODate),
            version,
            QStringLiteral("en"),
            {{QStringLiteral("desc"), QStringLiteral("typed")}, {QStringLiteral("log"), log}}};
}

// -1 for a path that cannot be examined, which equals no mode. The mask keeps the set-id and
// sticky bits, so that one of those would show up as a difference as well.
int modeOf(const QString &path)
{
    struct stat status = {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

class PendingReportsTest : public ::testing::Test {
protected:
    // Just a path: the store has to make the folder itself, which is how its mode can be checked.
    QString folder() const { return home.filePath(QStringLiteral("pending")); }

    TemporaryHome home;
    CapturedLog log;
};

TEST_F(PendingReportsTest, KeepsEveryCharacterInAPrivateFileAndNothingElse)
{
    // The length is given because the text holds U+0000, where a plain C string would end. In a
    // field that character has to survive; in the language it makes the report unwritable.
    QString log = QString::fromUtf8("a\0b\r\n\t Grüße ☎ 😀 & = + %41 ", 34);
    // The 34 bytes are 28 UTF-16 units; doubled 16 times they make 1,835,008, the first size past
    // 1 Mi.
    while (log.size() < 1 << 20)
        log += log;
    CrashReport report = reportMadeAt(QStringLiteral("2026-12-18T10:00:00.123Z"), log, QStringLiteral("2.5.0.79"));
    // A null text is read back as an empty one; QString holds the two equal, so the comparison of
    // the fields still works.
    report.fields.insert(QStringLiteral("desc"), QString());
    PendingReports store(folder());

    const std::optional<QString> path = store.keep(report);

    ASSERT_TRUE(path.has_value()) << log.toStdString();
    EXPECT_EQ(modeOf(folder()), 0700);
    EXPECT_EQ(modeOf(*path), 0600);
    // Hidden files are listed too, since the temporary ones begin with a dot: one left behind by
    // the write would show here.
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
        // Four round trips with the first one, so that a loss of one millisecond for each would
        // add up instead of hiding in a single pass.
        for (int rewrite = 0; rewrite < 3 && read; ++rewrite)
            read = crashReportFromPendingData(pendingReportData(*read));
        ASSERT_TRUE(read.has_value()) << time.toStdString();
        EXPECT_EQ(read->created, report.created) << time.toStdString();
    }
}

// Found by the fuzzer: a language that was data, not a string, was read as its
// bytes, U+0000 included, and the property-list writer cut it short there.
TEST_F(PendingReportsTest, ALanguageThatIsNoStringIsNone)
{
    CrashReport report = reportMadeAt(QStringLiteral("2026-12-18T10:00:00Z"), QStringLiteral("log"));
    const QByteArray written = pendingReportData(report);
    ASSERT_TRUE(crashReportFromPendingData(written).has_value());

    // The language "en" is a two-byte ASCII string object: marker 0x52, "R".
    const qsizetype language = written.indexOf(QByteArrayLiteral("Ren"));
    ASSERT_GE(language, 0);

    // Language as data (0x42) is no language.
    QByteArray asData = written;
    // Both markers carry the length 2 in their low half. The file keeps its size and its offsets,
    // and the type is all that changes.
    asData[language] = '\x42';
    const std::optional<CrashReport> read = crashReportFromPendingData(asData);
    // The file still reads as a report; it is pendingReportProblem() that turns it down for want
    // of a language.
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->language, QString());
    EXPECT_FALSE(pendingReportProblem(*read).isEmpty());

    // Nothing holding U+0000 is written as something else.
    report.language = QStringLiteral("e") + QChar(0) + QStringLiteral("n");
    EXPECT_TRUE(pendingReportData(report).isEmpty());
}

TEST_F(PendingReportsTest, ReportWithoutClientVersionKeepsNone)
{
    CrashReport report = reportMadeAt(QStringLiteral("2026-12-18T10:00:00Z"), QStringLiteral("x"));
    // No version is a state of its own: it must come back as nullopt, not as an empty text.
    report.clientVersion.reset();
    PendingReports store(folder());
    ASSERT_TRUE(store.keep(report));
    ASSERT_TRUE(store.entries()[0].report.has_value());
    EXPECT_EQ(store.entries()[0].report->clientVersion, std::nullopt);
}

struct BoundsCase {
    const char *name;
    int maximumCount;
    // Counts whole files, so a log of a given size takes up somewhat more than that.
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
        // Padded to two digits, so the third report is made at "10:00:02". The times are a second
        // apart and rise with the index, which is what makes the first the oldest. A case may hold
        // up to 60 reports.
        reports.push_back(reportMadeAt(QStringLiteral("2026-12-18T10:00:%1Z").arg(i, 2, 10, QLatin1Char('0')),
                                       QString(bounds.logSizes[i], QLatin1Char('x'))));
        // The bounds are applied as reports arrive, not once at the end, and the log lines counted
        // below add up over these calls.
        ASSERT_TRUE(store.keep(reports.back()));
    }

    QStringList keptIds;
    // An entry that cannot be read gets a word that matches no id, so it fails the comparison
    // instead of dropping out of it.
    for (const auto &entry : store.entries())
        keptIds.append(entry.report ? entry.report->reportId : QStringLiteral("unreadable"));
    QStringList expectedIds;
    for (const int index : bounds.kept)
        expectedIds.append(reports[size_t(index)].reportId);
    EXPECT_EQ(keptIds, expectedIds);
    // One line for each report removed: TooMany keeps 3 of 5 and so logs 2.
    EXPECT_EQ(log.lines.filter(QStringLiteral("removed the oldest pending report")).size(),
              qsizetype(bounds.logSizes.size() - bounds.kept.size()));
}

// In TooLarge, three logs of 1000 bytes with the rest of their files exceed 3000 bytes, and two do
// not, so the oldest goes. In the last case the newest passes the bound by itself: both older
// reports go, and it stays although the folder is still over the limit.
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
    // Its parent is a regular file, so making the folder fails for root too.
    PendingReports store(home.filePath(QStringLiteral("blocked/Pending")));

    EXPECT_FALSE(store.keep(reportMadeAt(QStringLiteral("2026-12-18T10:00:00Z"), QStringLiteral("x"))).has_value());
    // An ASSERT, as the next line reads the first element.
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines[0].startsWith(QStringLiteral("Tolva Crash Reporter: could not keep the report pending: ")));
    EXPECT_TRUE(store.entries().isEmpty());
}

TEST_F(PendingReportsTest, ReportLargerThanCanBeReadBackIsNotKept)
{
    CrashReport report = reportMadeAt(QStringLiteral("2026-12-18T10:00:00Z"), QString());
    // The log alone is as long as the largest file allowed, so with the property list around it
    // the file would be too large. Refusing it up front beats keeping a report that no later run
    // could read.
    report.fields.insert(QStringLiteral("log"),
                         QString(qsizetype(PendingReports::kMaximumFileBytes), QLatin1Char('x')));
    PendingReports store(folder());

    EXPECT_FALSE(store.keep(report).has_value());
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines[0].contains(
        QStringLiteral("more than the %1 a pending report may hold").arg(PendingReports::kMaximumFileBytes)))
        << log.lines[0].toStdString();
    EXPECT_EQ(store.count(), 0);
}

TEST_F(PendingReportsTest, ReportsThatDoNotCheckOutAreNotKept)
{
    // What the reporter itself never writes would be Damaged when read back.
    for (const auto &[field, value] : {std::pair{"id", "abc\r\nX-Injected: 1"}, std::pair{"version", "2.5.0.154/../x"},
                                       std::pair{"language", "en/../other#"}, std::pair{"field", "x&desc=INJECTED"}}) {
        // A sound report with one bad value, so a refusal can have just one cause. On delivery the
        // id goes into a header, the version and the language into the request's path, and the
        // field names into the form body, where line breaks, slashes and ampersands would change
        // the request's structure.
        CrashReport report = reportMadeAt(QStringLiteral("2026-12-18T10:00:00Z"), QStringLiteral("log"));
        const QString text = QString::fromLatin1(value);
        if (QLatin1String(field) == QLatin1String("id"))
            report.reportId = text;
        else if (QLatin1String(field) == QLatin1String("version"))
            report.clientVersion = text;
        else if (QLatin1String(field) == QLatin1String("language"))
            report.language = text;
        else
            report.fields.insert(text, QStringLiteral("x"));
        EXPECT_FALSE(pendingReportProblem(report).isEmpty()) << field;
        EXPECT_FALSE(PendingReports(folder()).keep(report).has_value()) << field;
    }
    // The check must not be too strict either: a version with spaces and letters is a legitimate
    // one.
    const CrashReport spaced =
        reportMadeAt(QStringLiteral("2026-12-18T10:00:00Z"), QStringLiteral("log"), QStringLiteral("2.6 beta 2"));
    EXPECT_EQ(pendingReportProblem(spaced), QString());
}

TEST_F(PendingReportsTest, DefaultFolderFollowsXdgDataHome)
{
    EXPECT_EQ(PendingReports::defaultFolder(),
              home.filePath(QStringLiteral(".local/share/Tolva/CrashReporter/Pending")));
    // Read at the call and not remembered from the first one, so the second result can differ
    // within one process.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    EXPECT_EQ(PendingReports::defaultFolder(), home.filePath(QStringLiteral("data/Tolva/CrashReporter/Pending")));
    // The environment belongs to the whole process, so later tests would otherwise look in this
    // folder. The checks above are EXPECTs, which means this line is reached even when they fail.
    qunsetenv("XDG_DATA_HOME");
}

// --- Delivery by a later run ---------------------------------------------------

class LaterDelivery : public SendFlowTest {
protected:
    // The store is a temporary that ends with the statement, as if an earlier run had kept the
    // report and exited. The report is returned so that its id and fields can be compared with the
    // upload.
    CrashReport keepEarlier(const QString &isoTime, const QString &log, const QString &version)
    {
        CrashReport report = reportMadeAt(isoTime, log, version);
        EXPECT_TRUE(PendingReports(pendingFolder()).keep(report));
        return report;
    }
};

TEST_F(LaterDelivery, EarlierReportsGoOnceTheOwnIsAcceptedAndOldClientsAreDropped)
{
    // One report from the latest version and one from an older client: the first is to be sent,
    // the second dropped without an upload.
    const CrashReport earlier = keepEarlier(QStringLiteral("2026-12-17T10:00:00Z"), QStringLiteral("earlier + log"),
                                            QStringLiteral("2.5.0.154"));
    const CrashReport old =
        keepEarlier(QStringLiteral("2026-12-17T11:00:00Z"), QStringLiteral("old"), QStringLiteral("2.5.0.79"));
    reviewCrashLog("Thread 0 Crashed\n");
    RecordingTextField progressText;
    controller->progressText = &progressText;

    // The own report goes out first; the pending ones follow after it is accepted, within the same
    // wait.
    controller->sendCmd(nullptr);
    ASSERT_TRUE(waitForTerminateRequest());

    EXPECT_TRUE(alerts.shown.empty());
    const auto uploads = service.uploads();
    // Two uploads out of three reports: the own one and the earlier one. The old client's never
    // reaches the service.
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
    // Counts both reports found in the folder, since the old client's is dropped only when its
    // turn comes.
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
    // Answers are used in order: 200 goes to the own report, 413 to the earlier one.
    service.answerUploads({{200, "Thank you"}, {413, "Too large"}});
    reviewCrashLog("Thread 0 Crashed\n");

    controller->sendCmd(nullptr);
    ASSERT_TRUE(waitForTerminateRequest());

    // The user's own report got through, so the failure of an earlier one goes to the log instead
    // of interrupting with an alert.
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(service.uploads().size(), 2u);
    const auto pending = pendingReports();
    ASSERT_EQ(pending.size(), 1);
    ASSERT_TRUE(pending[0].report.has_value());
    EXPECT_EQ(pending[0].report->reportId, earlier.reportId);
    EXPECT_TRUE(log.lines.filter(QStringLiteral("kept: The service answered 413 (Content Too Large).")).size() == 1)
        << log.lines.join('\n').toStdString();
}

// Whatever may be kept can be read back: a log at the read limit is kept,
// read and delivered whole.
TEST_F(LaterDelivery, ReportWithALogAtTheReadLimitIsKeptAndDelivered)
{
    // The largest log that can be read in the first place. The limit for a pending file has to
    // leave room around it, or such a report would be refused by keep().
    const CrashReport report = keepEarlier(QStringLiteral("2026-12-17T10:00:00Z"),
                                           QString(qsizetype(kTextFileSizeLimit), QLatin1Char('x')),
                                           QStringLiteral("2.5.0.154"));
    ASSERT_EQ(PendingReports(pendingFolder()).count(), 1);

    // Delivered without the controller, straight from the store.
    PendingReports reports(pendingFolder());
    const PendingDeliveryOutcome outcome = deliverPendingReports(reports);

    EXPECT_EQ(outcome.sent, 1) << log.lines.join('\n').toStdString();
    EXPECT_EQ(outcome.damaged, 0);
    const auto uploads = service.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].header("X-Tolva-Report-Id"), report.reportId.toStdString());
    // "desc=typed", "&" and "log=" around the log itself, in the hash's order.
    EXPECT_EQ(qint64(uploads[0].body.size()), kTextFileSizeLimit + 15);
    EXPECT_TRUE(PendingReports(pendingFolder()).isEmpty());
}

// The state file never holds a wait longer than a day; one that says more
// (a clock that was ahead, an edited file) is not believed, a day's is.
TEST_F(LaterDelivery, AWaitBeyondADayInTheStateFileIsNotBelieved)
{
    keepEarlier(QStringLiteral("2026-12-17T10:00:00Z"), QStringLiteral("earlier"), QStringLiteral("2.5.0.154"));
    QFile state(deliveryStatePath(pendingFolder()));
    // Replaces the whole file with a single "NotBefore" line. The ASSERT inside leaves just the
    // lambda, not the test.
    const auto writeNotBefore = [&](const QDateTime &time) {
        ASSERT_TRUE(state.open(QIODevice::WriteOnly | QIODevice::Truncate));
        state.write("NotBefore " + time.toString(Qt::ISODate).toLatin1() + '\n');
        state.close();
    };

    // A minute below the longest wait: still in the future and still within what is believed, so
    // the report stays where it is.
    writeNotBefore(QDateTime::currentDateTimeUtc().addSecs(kLongestRetryAfterSeconds - 60));
    {
        // Its delivery lock goes with it.
        PendingReports waiting(pendingFolder());
        EXPECT_EQ(deliverPendingReports(waiting).leftPending, 1);
        EXPECT_TRUE(service.uploads().empty());
    }

    // Far beyond a day. If it were believed, the report would be held back for three years.
    writeNotBefore(QDateTime::currentDateTimeUtc().addYears(3));
    PendingReports reports(pendingFolder());
    EXPECT_EQ(deliverPendingReports(reports).sent, 1) << log.lines.join('\n').toStdString();
    EXPECT_EQ(service.uploads().size(), 1u);
}

// While another run holds the delivery lock, a run sends nothing and leaves
// the reports where they are; once it lets go, the next run delivers them.
TEST_F(LaterDelivery, ARunLeavesTheReportsToTheOneThatHoldsTheLock)
{
    // Also creates the folder, which has to exist before the lock file can be opened in it.
    keepEarlier(QStringLiteral("2026-12-17T10:00:00Z"), QStringLiteral("earlier"), QStringLiteral("2.5.0.154"));
    // flock() locks belong to the open file and not to the process. This separate open() therefore
    // shuts out the delivery below just as another process would.
    const int lock = ::open(QFile::encodeName(pendingFolder() + QStringLiteral("/.delivery.lock")).constData(),
                            O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    {
        PendingReports reports(pendingFolder());
        const PendingDeliveryOutcome outcome = deliverPendingReports(reports);
        // Busy is no failure: the other run is seeing to the reports, hence the exit status 0.
        EXPECT_TRUE(outcome.busy);
        EXPECT_EQ(sendPendingExitStatus(outcome), 0);
    }
    EXPECT_TRUE(service.uploads().empty());
    EXPECT_EQ(PendingReports(pendingFolder()).count(), 1);
    EXPECT_EQ(log.lines.filter(QStringLiteral("another run is sending the pending reports")).size(), 1);

    ::close(lock);
    // Closing the descriptor has released the lock, so this store can take it.
    PendingReports reports(pendingFolder());
    EXPECT_EQ(deliverPendingReports(reports).sent, 1);
    EXPECT_EQ(service.uploads().size(), 1u);
}

TEST_F(LaterDelivery, NothingIsDeliveredWhenTheOwnReportFails)
{
    keepEarlier(QStringLiteral("2026-12-17T10:00:00Z"), QStringLiteral("earlier"), QStringLiteral("2.5.0.154"));
    // There is one answer because one upload is expected: the failed own report ends the sending
    // before the earlier one gets its turn.
    service.answerUploads({{500, ""}});
    reviewCrashLog("Thread 0 Crashed\n");
    // Answers the failure alert with the button that gives up, so the run ends instead of trying
    // again.
    alerts.answers = {AlertAlternateReturn};

    controller->sendCmd(nullptr);
    ASSERT_TRUE(waitForTerminateRequest());

    EXPECT_EQ(service.uploads().size(), 1u);
    // The earlier report and the own one, which is kept now that it could not be sent.
    EXPECT_EQ(pendingReports().size(), 2);
}

// --- A folder turned against the reporter -------------------------------------

// Each case starts from three good reports in the folder, does something to
// the folder, then keeps one more report and delivers. Nothing outside the
// reporter's own files is ever read, sent or removed.
class HostileFolder;
// The fixture is merely declared at this point. That is enough for the std::function members,
// whose lambdas are written after the class is complete.
struct HostileCase {
    const char *name;
    std::function<void(HostileFolder &)> prepare;
    bool keepsNew;      // keeping one more report works
    size_t uploads;     // reports the delivery sends
    int damaged;        // files in Pending/Damaged afterwards
    const char *logged; // a text the log holds
    // May be left out; the test calls it only when it is set.
    std::function<void(HostileFolder &)> check = {};
};

// The cases' lambdas are not members of the fixture, so what they touch has to be public here,
// including the names taken over from the base classes.
class HostileFolder : public LaterDelivery, public ::testing::WithParamInterface<HostileCase> {
public:
    // For the cases' own steps.
    using ControllerTest::home;
    using ControllerTest::log;
    using SendFlowTest::service;

    QString pendingPath(const QString &name = QString()) const
    {
        return name.isEmpty() ? pendingFolder() : pendingFolder() + QLatin1Char('/') + name;
    }
    // Builds a name of the store's own form: second 30 gives "20261217T100130000Z-<id>.plist",
    // that is 10:01:30.000. The default id is fresh on each call, so a caller that needs the name
    // twice has to hold on to it.
    static QString reportName(int second, const QString &id = QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        return QStringLiteral("20261217T1001") + QStringLiteral("%1").arg(second, 2, 10, QLatin1Char('0'))
            + QStringLiteral("000Z-") + id + QStringLiteral(".plist");
    }
    // A file named as a report holding `report` as written, whatever it holds.
    void writeReportFile(const CrashReport &report)
    {
        // The counter and the fresh id keep these names apart. They serve for reports whose own id
        // is no UUID and so cannot be part of a proper name.
        QFile file(pendingPath(reportName(int(written++), QUuid::createUuid().toString(QUuid::WithoutBraces))));
        // The name must carry the id the file holds when the id is one.
        if (QUuid::fromString(report.reportId).isNull() == false)
            file.setFileName(pendingPath(QStringLiteral("20261217T100200000Z-%1.plist").arg(report.reportId)));
        // The final name has to be settled by now; QFile does not take a new one while it is open.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pendingReportData(report));
    }
    int damagedFiles() const
    {
        // QDir::System brings in FIFOs and broken links, which Files alone would leave out. A
        // folder that does not exist counts as 0.
        return int(QDir(pendingPath(QStringLiteral("Damaged"))).entryList(QDir::Files | QDir::System).size());
    }
    int filesIn(const QString &path) const
    {
        // Hidden files count as well here, so a temporary or lock file made in a refused folder
        // would change the number.
        return int(QDir(path).entryList(QDir::Files | QDir::System | QDir::Hidden).size());
    }

    std::vector<CrashReport> good;
    int written = 0;
    // Descriptors that must stay open until the test is over: closing one would release its lock
    // and make the file look abandoned.
    std::vector<int> heldLocks;

protected:
    ~HostileFolder() override
    {
        for (const int lock : heldLocks)
            ::close(lock);
    }
};

TEST_P(HostileFolder, OnlyTheReportersOwnFilesAreReadSentOrRemoved)
{
    const HostileCase &hostile = GetParam();
    // Three sound reports, a second apart, are in the folder before it is tampered with. They show
    // whether a bad neighbour holds up good ones.
    for (int i = 0; i < 3; ++i)
        good.push_back(keepEarlier(QStringLiteral("2026-12-17T10:00:0%1Z").arg(i), QStringLiteral("good %1").arg(i),
                                   QStringLiteral("2.5.0.154")));
    // Runs after the folder exists, so a case can move it, change its mode or add to it.
    hostile.prepare(*this);
    // GTEST_SKIP() returns just from the lambda it stands in, so the test has to leave by itself.
    if (::testing::Test::IsSkipped())
        return;

    const CrashReport newest =
        reportMadeAt(QStringLiteral("2026-12-18T10:00:00Z"), QStringLiteral("newest"), QStringLiteral("2.5.0.154"));
    // Kept through a store of its own, which is gone before the delivery opens another.
    EXPECT_EQ(PendingReports(pendingFolder()).keep(newest).has_value(), hostile.keepsNew)
        << log.lines.join('\n').toStdString();
    PendingReports reports(pendingFolder());
    deliverPendingReports(reports);

    const auto uploads = service.uploads();
    // Where the folder is accepted this is 4, the three good reports and the newest; where it is
    // refused it is 0.
    EXPECT_EQ(uploads.size(), hostile.uploads) << log.lines.join('\n').toStdString();
    for (const auto &upload : uploads) {
        EXPECT_EQ(upload.target, "/ui/3/2.5.0.154/en/errorreport");
        // A header that was not sent reads as empty. One split off from a report's id by a line
        // break would show up here.
        EXPECT_EQ(upload.header("X-Injected"), "");
        const auto fields = decodeFormFields(upload.body);
        // A bad field name that got through would decode as a further field, neither "desc" nor
        // "log".
        for (const auto &[name, value] : fields)
            EXPECT_TRUE(name == QLatin1String("desc") || name == QLatin1String("log")) << name.toStdString();
    }
    // Counted after the delivery, which is what moves unusable files into Damaged.
    EXPECT_EQ(damagedFiles(), hostile.damaged);
    EXPECT_FALSE(log.lines.filter(QString::fromUtf8(hostile.logged)).isEmpty()) << hostile.logged << "\n"
                                                                                << log.lines.join('\n').toStdString();
    if (hostile.check)
        hostile.check(*this);
}

void moveAsideAndLink(HostileFolder &test)
{
    // The folder's path stays valid but now leads through a link to the three reports, which are
    // otherwise in order. The link is the one reason left to refuse it.
    const QString elsewhere = test.home.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().rename(test.pendingPath(), elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, test.pendingPath()));
}

// The three numbers of a case depend on where the trouble lies. When the folder itself is wrong,
// by link, mode or owner, nothing is kept, sent or moved, and the files in it stay. When a file in
// it is wrong, that file is set aside or passed over and the other four reports still go out.
INSTANTIATE_TEST_SUITE_P(
    Contents, HostileFolder,
    ::testing::Values(
        HostileCase{"SymlinkedFolder", moveAsideAndLink, false, 0, 0, "is a symbolic link",
                    [](HostileFolder &test) {
                        // The three reports are still behind the link, neither sent nor removed.
                        EXPECT_EQ(test.filesIn(test.home.filePath(QStringLiteral("elsewhere"))), 3);
                    }},
        HostileCase{"OpenToOthers",
                    [](HostileFolder &test) { QFile::setPermissions(test.pendingPath(), QFile::Permissions(0x7755)); },
                    false, 0, 0, "has the mode 0755, not 0700",
                    [](HostileFolder &test) { EXPECT_EQ(test.filesIn(test.pendingPath()), 3); }},
        HostileCase{"ForeignOwner",
                    [](HostileFolder &test) {
                        // Changing a file's owner takes root, so for other users the case is
                        // skipped instead of failing.
                        if (::geteuid() != 0)
                            GTEST_SKIP() << "only root can give the folder to another user";
                        ASSERT_EQ(::chown(QFile::encodeName(test.pendingPath()).constData(), 65534, 65534), 0);
                    },
                    false, 0, 0, "belongs to user 65534, not to this user",
                    [](HostileFolder &test) { EXPECT_EQ(test.filesIn(test.pendingPath()), 3); }},
        HostileCase{"SymlinkedFile",
                    [](HostileFolder &test) {
                        // A good report elsewhere: following the link would send it.
                        const CrashReport secret = reportMadeAt(QStringLiteral("2026-12-17T10:00:05Z"),
                                                                QStringLiteral("secret"), QStringLiteral("2.5.0.154"));
                        const QString target =
                            test.home.writeFile(QStringLiteral("secret.plist"), pendingReportData(secret));
                        // The link's name carries the id of the report it leads to, so the name
                        // and the contents agree and the kind of file is what must give it away.
                        ASSERT_TRUE(QFile::link(target,
                                                test.pendingPath(HostileFolder::reportName(30, secret.reportId))));
                    },
                    true, 4, 1, "a symbolic link, not a regular file",
                    [](HostileFolder &test) {
                        // The link was moved aside, not its target.
                        EXPECT_TRUE(QFile::exists(test.home.filePath(QStringLiteral("secret.plist"))));
                        for (const auto &upload : test.service.uploads())
                            EXPECT_EQ(upload.body.find("secret"), std::string::npos);
                    }},
        HostileCase{"Junk",
                    [](HostileFolder &test) {
                        // Far more files than a folder of reports may hold. Their names are not of
                        // a report's form, so they must not count towards the bound and push out
                        // real reports.
                        for (int i = 0; i < 1000; ++i) {
                            QByteArray junk(64, Qt::Uninitialized);
                            for (char &byte : junk)
                                byte = char(QRandomGenerator::global()->bounded(256));
                            // The same folder as pendingPath(), written relative to the temporary
                            // home.
                            test.home.writeFile(QStringLiteral(".local/share/Tolva/CrashReporter/Pending/junk-%1.plist")
                                                    .arg(i, 4, 10, QLatin1Char('0')),
                                                junk);
                        }
                    },
                    true, 4, 0, "pending report",
                    [](HostileFolder &test) {
                        // Files that are not the reporter's are left in place, not even moved to
                        // Damaged.
                        EXPECT_EQ(QDir(test.pendingPath()).entryList({QStringLiteral("junk-*.plist")}).size(), 1000);
                        EXPECT_TRUE(test.log.lines.filter(QStringLiteral("removed the oldest")).isEmpty());
                    }},
        HostileCase{"DamagedFile",
                    [](HostileFolder &test) {
                        // The name is in order, so the file is taken for a report and opened; it
                        // is the content that fails.
                        test.home.writeFile(QStringLiteral(".local/share/Tolva/CrashReporter/Pending/")
                                                + HostileFolder::reportName(31),
                                            "<plist>not one</plist>");
                    },
                    true, 4, 1, "is damaged (not a pending report's property list); moved to",
                    [](HostileFolder &test) {
                        // Told once: the next delivery finds nothing more to say about it.
                        test.log.lines.clear();
                        PendingReports again(test.pendingPath());
                        deliverPendingReports(again);
                        EXPECT_TRUE(test.log.lines.filter(QStringLiteral("damaged")).isEmpty());
                    }},
        HostileCase{"InjectedValues",
                    [](HostileFolder &test) {
                        // Four reports, each with one bad value meant for a different place in the
                        // request: a header line, the version and the language in the path, and a
                        // name in the form body. Each has to end up in Damaged, which makes 4.
                        CrashReport header = reportMadeAt(QStringLiteral("2026-12-17T10:00:06Z"), QStringLiteral("h"));
                        header.reportId = QStringLiteral("abc\r\nX-Injected: 1");
                        CrashReport version = reportMadeAt(QStringLiteral("2026-12-17T10:00:07Z"), QStringLiteral("v"),
                                                           QStringLiteral("2.5.0.154/../../../elsewhere?q="));
                        CrashReport language =
                            reportMadeAt(QStringLiteral("2026-12-17T10:00:08Z"), QStringLiteral("l"));
                        language.language = QStringLiteral("en/../../../../other#");
                        CrashReport field = reportMadeAt(QStringLiteral("2026-12-17T10:00:09Z"), QStringLiteral("f"));
                        // Put into the body unescaped, this name would add a second "desc" to the
                        // form.
                        field.fields.insert(QStringLiteral("x&desc=INJECTED"), QStringLiteral("1"));
                        for (const CrashReport &report : {header, version, language, field})
                            test.writeReportFile(report);
                    },
                    true, 4, 4, "its client version is not of a version's form"},
        HostileCase{
            "TemporaryLeftovers",
            [](HostileFolder &test) {
                // Named once and shared, because reportName() makes a new id on each call. The
                // files are then called ".20261217T100140000Z-<id>.plist.AAAAAA" and so on.
                const QString base = QStringLiteral(".") + HostileFolder::reportName(40) + QStringLiteral(".");
                for (const char *suffix : {"AAAAAA", "BBBBBB", "CCCCCC", "DDDDDD"})
                    test.home.writeFile(QStringLiteral(".local/share/Tolva/CrashReporter/Pending/") + base
                                            + QLatin1String(suffix),
                                        QByteArray(4096, 'x'));
                // BBBBBB and CCCCCC have a living writer; CCCCCC is over an hour old all the same.
                // AAAAAA's writer died five minutes ago; DDDDDD is so new that its
                // writer may not have taken its lock yet.
                for (const char *suffix : {"BBBBBB", "CCCCCC"}) {
                    // Read-only is enough, since flock() does not ask for write access.
                    const int lock =
                        ::open(QFile::encodeName(test.pendingPath(base + QLatin1String(suffix))).constData(), O_RDONLY);
                    ASSERT_GE(lock, 0);
                    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
                    test.heldLocks.push_back(lock);
                }
                // Sets the access and modification times back by so many seconds; the age of a
                // leftover is judged from the file, not from its name.
                const auto makeOlder = [&](const char *suffix, time_t seconds) {
                    const struct timeval then[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
                    ASSERT_EQ(::utimes(QFile::encodeName(test.pendingPath(base + QLatin1String(suffix))).constData(),
                                       then),
                              0);
                };
                // Long enough ago that a living writer would hold its lock by now.
                makeOlder("AAAAAA", 300);
                // Two hours, beyond the point up to which a lock protects the file.
                makeOlder("CCCCCC", 7200);
            },
            true, 4, 0, "left over from a write that did not end",
            [](HostileFolder &test) {
                const QStringList left = QDir(test.pendingPath()).entryList(QDir::Files | QDir::Hidden);
                // Matches a leading dot and six capitals behind ".plist.", which leaves out the
                // reports themselves and the delivery lock.
                const QStringList temporary =
                    left.filter(QRegularExpression(QStringLiteral("^\\..*\\.plist\\.[A-Z]{6}$")));
                // AAAAAA went because it is old and unlocked, CCCCCC because its age outweighs its
                // lock. BBBBBB stays for its lock and DDDDDD for being new.
                ASSERT_EQ(temporary.size(), 2) << temporary.join(' ').toStdString();
                EXPECT_TRUE(temporary.filter(QStringLiteral(".AAAAAA")).isEmpty());
                EXPECT_EQ(temporary.filter(QStringLiteral(".BBBBBB")).size(), 1);
                EXPECT_EQ(temporary.filter(QStringLiteral(".DDDDDD")).size(), 1);
            }},
        HostileCase{"Oversized",
                    [](HostileFolder &test) {
                        QFile file(test.pendingPath(HostileFolder::reportName(50)));
                        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                        // One byte above the limit, set by size alone so that no data has to be
                        // written.
                        ASSERT_TRUE(file.resize(PendingReports::kMaximumFileBytes + 1));
                    },
                    true, 4, 1, "larger than"},
        HostileCase{"FifoNamedAsReport",
                    [](HostileFolder &test) {
                        // Opening a FIFO for reading normally blocks until a writer comes, so
                        // reading this one like a report could hang the delivery. Its kind has to
                        // be found out first.
                        ASSERT_EQ(
                            ::mkfifo(QFile::encodeName(test.pendingPath(HostileFolder::reportName(51))).constData(),
                                     0600),
                            0);
                    },
                    true, 4, 1, "a FIFO, not a regular file"},
        HostileCase{"DamagedHasItsOwnBound",
                    [](HostileFolder &test) {
                        // The tens go into the date and the number into the id's place: 7 gives
                        // "20260100T000000000Z-07.plist" and 24 gives
                        // "20260102T000000000Z-24.plist". These need not be real dates; what
                        // matters is that they sort in order and before the new file's
                        // "20261217T".
                        for (int i = 0; i < 25; ++i)
                            test.home.writeFile(
                                QStringLiteral(".local/share/Tolva/CrashReporter/Pending/Damaged/2026010%1T000000000Z-"
                                               "%2.plist")
                                    .arg(i / 10)
                                    .arg(i, 2, 10, QLatin1Char('0')),
                                "old damage");
                        // writeFile() made this folder along the way, so it is given the
                        // owner-only mode here. QFile's flags take one hexadecimal digit each for
                        // owner, user, group and others, which makes 0x7700 the mode 0700.
                        QFile::setPermissions(test.pendingPath(QStringLiteral("Damaged")), QFile::Permissions(0x7700));
                        // A report's name with useless content, so the delivery moves it to
                        // Damaged and makes that folder overflow.
                        test.home.writeFile(QStringLiteral(".local/share/Tolva/CrashReporter/Pending/")
                                                + HostileFolder::reportName(52),
                                            "new damage");
                    },
                    true, 4, 20, "removed the oldest damaged report",
                    [](HostileFolder &test) {
                        // 25 old files and the new one make 26; with room for 20, the 6 oldest go,
                        // with one log line for each.
                        EXPECT_EQ(test.log.lines.filter(QStringLiteral("removed the oldest damaged report")).size(), 6);
                        // The one just moved there stays.
                        const QDir damaged(test.pendingPath(QStringLiteral("Damaged")));
                        EXPECT_EQ(damaged.entryList({QStringLiteral("20261217T*")}).size(), 1);
                    }}),
    NamedCases::testName);

} // namespace
