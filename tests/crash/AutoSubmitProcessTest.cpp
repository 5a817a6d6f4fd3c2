#include "FaultServer.h"
#include "FormOracle.h"
#include "NamedCases.h"
#include "ReporterChild.h"
#include "SendFlowFixture.h"
#include "TemporaryMount.h"

#include "Crash/ReportUpload.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <set>

#include <chrono>
#include <csignal>

using namespace platform;

namespace {

// Copies the built reporter into the home as ~/Applications/TolvaCrashReporter.app
// with a client "Tolva.app" of `clientVersion` beside it; the reporter's executable.
QString layOutReporter(const TemporaryHome &home, const QString &clientVersion)
{
    const QString executable =
        ReporterChild::copyBundle(QStringLiteral(TOLVA_CRASH_REPORTER_EXECUTABLE),
                                  home.filePath(QStringLiteral("Applications/TolvaCrashReporter.app")));
    // An empty path means that the bundle could not be copied; callers assert on it before they
    // start anything.
    if (executable.isEmpty())
        return {};
    home.writeFile(QStringLiteral("Applications/Tolva.app/Contents/Info.plist"),
                   infoPlistWith(QStringLiteral("<key>CFBundleExecutable</key><string>Tolva</string>\n"
                                                "<key>CFBundleVersion</key><string>%1</string>\n")
                                     .arg(clientVersion)));
    // A client that is started leaves a mark.
    const QString client = home.writeFile(QStringLiteral("Applications/Tolva.app/Contents/MacOS/Tolva"),
                                          "#!/bin/sh\ntouch \"$HOME/client-started\"\n");
    // Without the execute bit an attempt to start the client would fail and leave no mark, and the
    // checks for the missing mark would prove nothing.
    QFile::setPermissions(client, QFile::permissions(client) | QFile::ExeOwner);
    return executable;
}

// The tests read this folder and also put a report into it, so it has to be the one the child
// process uses under the same home.
QString pendingFolderOf(const TemporaryHome &home)
{
    return home.filePath(QStringLiteral(".local/share/Tolva/CrashReporter/Pending"));
}

struct ClientCase {
    const char *name;
    const char *clientVersion;
    bool reportSent;
    const char *lastChoice;
    int exitCode;
    int versionStatus = 200; // another status answers the version request with an error page
};

// The built reporter, copied with a client "Tolva.app" beside it into a
// temporary home that holds the client's exception log, run with
// "-TLAutoSubmit YES" against a service on 127.0.0.1 and no display.
class AutoSubmitProcess : public ::testing::TestWithParam<ClientCase> {
protected:
    void SetUp() override
    {
        executable = layOutReporter(home, QLatin1String(GetParam().clientVersion));
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs without an
        // executable.
        ASSERT_FALSE(executable.isEmpty());
        // The log has a "PPC Thread State" line so that the test can see the cut: only "Exception:
        // boom\n" is expected in the upload.
        home.writeFile(kExceptionLog, "Exception: boom\nPPC Thread State\nsrr0: 0x0\n");
    }

    void run()
    {
        ASSERT_TRUE(reporter.start(executable, home, service.baseUrl(),
                                   {QStringLiteral("-TLAutoSubmit"), QStringLiteral("YES")}));
        // It ends by itself; the limit only keeps a broken build from hanging the suite.
        ASSERT_TRUE(reporter.waitForEnd(std::chrono::seconds(120))) << "still running";
        // Read after the process has ended, so the checks see everything it wrote.
        stderrText = reporter.errorOutput();
    }

    TemporaryHome home;
    TestService service;
    QString executable;
    ReporterChild reporter;
    QString stderrText;
};

TEST_P(AutoSubmitProcess, SendsOrNotAndEndsByItself)
{
    const ClientCase &client = GetParam();
    if (client.versionStatus != 200)
        service.answerVersion(std::to_string(client.versionStatus) + " Service Unavailable", client.versionStatus);
    run();

    EXPECT_EQ(reporter.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(reporter.exitCode(), client.exitCode) << stderrText.toStdString();
    EXPECT_EQ(service.versionRequests().size(), 1u);
    const auto uploads = service.uploads();
    if (client.reportSent) {
        ASSERT_EQ(uploads.size(), 1u) << stderrText.toStdString();
        EXPECT_EQ(uploads[0].method, "POST");
        EXPECT_EQ(uploads[0].target, "/ui/3/" + std::string(client.clientVersion) + "/en/errorreport");
        EXPECT_EQ(uploads[0].header("X-Tolva-Bug-Report"), "Tolva");
        const auto fields = decodeFormFields(uploads[0].body);
        EXPECT_TRUE(fields.contains({QStringLiteral("desc"), QString()}));
        EXPECT_TRUE(fields.contains({QStringLiteral("log"), QStringLiteral("Exception: boom\n")}));
        EXPECT_TRUE(stderrText.contains(QStringLiteral("Tolva Crash Reporter: crash log sent to Tolva")));
    } else {
        EXPECT_TRUE(uploads.empty());
    }
    for (const QString &choice :
         {QStringLiteral("Report..."), QStringLiteral("Send"), QString::fromLatin1(client.lastChoice)})
        EXPECT_TRUE(stderrText.contains(QStringLiteral("Tolva Crash Reporter: automatic mode: chose ") + choice
                                        + QLatin1Char('\n')))
            << choice.toStdString() << "\n"
            << stderrText.toStdString();
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("client-started"))));
}

INSTANTIATE_TEST_SUITE_P(Clients, AutoSubmitProcess,
                         ::testing::Values(ClientCase{"Current", "2.5.0.154", true, "Send", 0},
                                           ClientCase{"Old", "2.5.0.79", false, "Cancel", 3},
                                           // "503 Service Unavailable" would pack above the client: it is no version.
                                           ClientCase{"VersionErrorPage", "2.5.0.154", true, "Send", 0, 503}),
                         NamedCases::testName);

// A quit signal while the upload waits for a service that read the body and
// never answers: the reporter ends at once and the report waits on disk.
class AutoSubmitQuit : public ::testing::TestWithParam<int> {
protected:
    TemporaryHome home;
    FaultServer server{FaultServer::Fault::Stall};
};

TEST_P(AutoSubmitQuit, DuringAStalledUploadEndsWithinASecondAndKeepsTheReport)
{
    const QString executable = layOutReporter(home, QStringLiteral("2.5.0.154"));
    ASSERT_FALSE(executable.isEmpty());
    // Umlauts, "+", "%" and "&" all change under form encoding, so a value encoded twice or not at
    // all would show up in the comparisons below. There is no register section, so the log stays
    // whole.
    home.writeFile(kExceptionLog, "Exception: boom\nGrüße + 100% & more\n");
    ReporterChild reporter;
    ASSERT_TRUE(reporter.start(executable, home, server.baseUrl(),
                               {QStringLiteral("-TLAutoSubmit"), QStringLiteral("YES")}));
    // The signal may go out only once a body has arrived; sent earlier, it could hit the reporter
    // before its upload began, which is another situation.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !server.bodies().empty(); }, 60000))
        << reporter.errorOutput().toStdString();

    ASSERT_TRUE(reporter.sendSignal(GetParam()));
    // Here the limit is itself under test: the server never answers, so a reporter that waited for
    // the upload would still be running.
    ASSERT_TRUE(reporter.waitForEnd(std::chrono::seconds(1))) << "still running a second after the signal";

    const QString stderrText = reporter.errorOutput();
    // QProcess reports a process killed by a signal as CrashExit, so NormalExit shows that the
    // reporter handled the signal and ended by itself.
    EXPECT_EQ(reporter.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(reporter.exitCode(), int(ReporterExitReportKeptPending)) << stderrText.toStdString();
    EXPECT_EQ(server.requests(), 1);
    const auto pending = PendingReports(pendingFolderOf(home)).entries();
    ASSERT_EQ(pending.size(), 1) << stderrText.toStdString();
    ASSERT_TRUE(pending[0].report.has_value());
    // What the service got and what waits on disk are the same report.
    auto sent = decodeFormFields(server.bodies()[0]);
    auto kept = QList<QPair<QString, QString>>();
    for (auto field = pending[0].report->fields.cbegin(); field != pending[0].report->fields.cend(); ++field)
        kept.append({field.key(), field.value()});
    // Sorting makes the comparison independent of field order, while lists, unlike sets, still
    // reveal a field that was sent twice.
    std::sort(sent.begin(), sent.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, sent);
    EXPECT_EQ(pending[0].report->fields.value(QStringLiteral("log")),
              QStringLiteral("Exception: boom\nGrüße + 100% & more\n"));
    // The id on disk is the one already sent, so a later delivery can carry the same id for the
    // same report.
    EXPECT_EQ(QString::fromStdString(server.reportIds()[0]), pending[0].report->reportId);
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("client-started"))));
}

// With no name generator googletest numbers the cases: 0 is SIGTERM, 1 is SIGINT and 2 is SIGHUP.
INSTANTIATE_TEST_SUITE_P(Signals, AutoSubmitQuit, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

// "-TLSendPending YES" against services that answer in every odd way we know
// of: no window, the pending reports only, the exit status saying what is
// left. Each case ends with every report either delivered exactly as it was
// kept (one POST per hop, the same body and id) or still pending.
using Answer = TestService::Answer;

struct SendPendingCase {
    const char *name;
    bool serviceUp;
    std::vector<Answer> uploads; // the scripted upload answers (default: 200 "Thank you")
    int versionStatus;           // the version answer's status; its body is then an error page
    int exitCode;
    size_t posts;       // POSTs that reached the service
    int leftPending;    // report files left
    const char *logged; // a text the reporter's log holds
    bool readOnlyFolder = false;
};

void PrintTo(const SendPendingCase &sendPending, std::ostream *out)
{
    *out << sendPending.name;
}

class SendPendingProcess : public ::testing::TestWithParam<SendPendingCase> {
protected:
    TemporaryHome home;
    TestService service;
};

TEST_P(SendPendingProcess, DeliversExactlyAsKeptOrKeepsAndSaysSo)
{
    const SendPendingCase &sendPending = GetParam();
    const QString executable = layOutReporter(home, QStringLiteral("2.5.0.154"));
    ASSERT_FALSE(executable.isEmpty());
    std::optional<TemporaryMount> mount;
    if (sendPending.readOnlyFolder) {
        ASSERT_TRUE(QDir().mkpath(pendingFolderOf(home)));
        mount.emplace(pendingFolderOf(home));
        if (!mount->isMounted()) {
            GTEST_SKIP() << "cannot mount a tmpfs here: " << mount->error().toStdString();
        }
        ::chmod(QFile::encodeName(pendingFolderOf(home)).constData(), 0700);
    }
    const CrashReport report = newCrashReport(QStringLiteral("2.5.0.154"), QStringLiteral("en"),
                                              {{QStringLiteral("desc"), QStringLiteral("later & = +")},
                                               {QStringLiteral("log"), QStringLiteral("x + y = 50%\n")}});
    ASSERT_TRUE(PendingReports(pendingFolderOf(home)).keep(report));
    if (mount) {
        ASSERT_TRUE(mount->makeReadOnly());
    }
    if (sendPending.versionStatus != 200)
        service.answerVersion(std::to_string(sendPending.versionStatus) + " Service Unavailable",
                              sendPending.versionStatus);
    if (!sendPending.uploads.empty())
        service.answerUploads(sendPending.uploads);
    const QString baseUrl = sendPending.serviceUp
        ? service.baseUrl()
        : QStringLiteral("http://127.0.0.1:%1/").arg(LocalHttpServer::unusedPort());

    // No display: the delivery needs none.
    ReporterChild reporter;
    ASSERT_TRUE(reporter.start(executable, home, baseUrl, {QStringLiteral("-TLSendPending"), QStringLiteral("YES")},
                               ReporterChild::Display::None));
    ASSERT_TRUE(reporter.waitForEnd(std::chrono::seconds(60)));

    const QString stderrText = reporter.errorOutput();
    EXPECT_EQ(reporter.exitCode(), sendPending.exitCode) << stderrText.toStdString();
    EXPECT_EQ(PendingReports(pendingFolderOf(home)).entries().size(), sendPending.leftPending);
    EXPECT_TRUE(stderrText.contains(QString::fromUtf8(sendPending.logged))) << stderrText.toStdString();
    const auto uploads = service.uploads();
    EXPECT_EQ(uploads.size(), sendPending.posts) << stderrText.toStdString();
    for (const auto &upload : uploads) {
        EXPECT_EQ(upload.method, "POST");
        EXPECT_EQ(upload.header("X-Tolva-Report-Id"), report.reportId.toStdString());
        // The same pairs as kept (their order is the hash's, which differs between processes).
        auto sent = decodeFormFields(upload.body);
        auto kept = decodeFormFields(reportFormBody(report.fields).toStdString());
        std::sort(sent.begin(), sent.end());
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(sent, kept);
    }
    // No crash log was looked for and nothing was shown.
    EXPECT_FALSE(stderrText.contains(QStringLiteral("num attemts")));
}

const std::vector<std::pair<std::string, std::string>> kMovedTo{{"Location", "/moved/errorreport"}};

// `count` answers of 307, each to a new address, then 200 when `accepted`.
std::vector<Answer> hops(int count, bool accepted)
{
    std::vector<Answer> answers;
    for (int hop = 1; hop <= count; ++hop)
        answers.push_back({307, "", {{"Location", "/hop" + std::to_string(hop) + "/errorreport"}}});
    if (accepted)
        answers.push_back({200, "Thank you"});
    return answers;
}

INSTANTIATE_TEST_SUITE_P(
    Services, SendPendingProcess,
    ::testing::Values(
        SendPendingCase{"Reachable", true, {}, 200, 0, 1, 0, "pending report"},
        SendPendingCase{"Unreachable", false, {}, 200, 1, 0, 1, "kept: Could not connect to the server."},
        // An error page is no version: the upload goes on and decides.
        SendPendingCase{"VersionAnswered503", true, {}, 503, 0, 1, 0, "sent"},
        SendPendingCase{"VersionAnswered404", true, {}, 404, 0, 1, 0, "sent"},
        SendPendingCase{"VersionAnswered503UploadToo",
                        true,
                        {{503, "busy"}},
                        503,
                        1,
                        1,
                        1,
                        "kept: The service answered 503 (Service Unavailable)."},
        // A move elsewhere is followed by nobody: the target would get a GET without the report.
        SendPendingCase{"Moved301", true, {{301, "moved", kMovedTo}}, 200, 1, 1, 1, "The service moved to http"},
        SendPendingCase{"Moved302", true, {{302, "moved", kMovedTo}}, 200, 1, 1, 1, "/moved/errorreport."},
        SendPendingCase{"Moved303", true, {{303, "see other", kMovedTo}}, 200, 1, 1, 1, "The service moved to"},
        // 307 and 308 go on with the same body, at most five hops, never in a loop.
        SendPendingCase{
            "Redirect307ThenAccepted", true, {{307, "", kMovedTo}, {200, "Thank you"}}, 200, 0, 2, 0, "sent"},
        SendPendingCase{
            "Redirect308ThenAccepted", true, {{308, "", kMovedTo}, {200, "Thank you"}}, 200, 0, 2, 0, "sent"},
        SendPendingCase{"Redirect307ToItself",
                        true,
                        {{307, "", {{"Location", "/ui/3/2.5.0.154/en/errorreport"}}}},
                        200,
                        1,
                        1,
                        1,
                        "The service redirected the request too many times."},
        SendPendingCase{"Redirect307Loop",
                        true,
                        {{307, "", kMovedTo}, {307, "", {{"Location", "/again/errorreport"}}}, {307, "", kMovedTo}},
                        200,
                        1,
                        3,
                        1,
                        "too many times"},
        SendPendingCase{"Redirect307FiveHopsThenAccepted", true, hops(5, true), 200, 0, 6, 0, "sent"},
        SendPendingCase{"Redirect307SixHops", true, hops(6, false), 200, 1, 6, 1, "too many times"},
        SendPendingCase{"TooManyRequestsRetryAfter",
                        true,
                        {{429, "slow down", {{"Retry-After", "3600"}}}},
                        200,
                        1,
                        1,
                        1,
                        "The service asks not to be tried before"},
        SendPendingCase{"AcceptedButNotRemovable", true, {}, 200, 2, 1, 1, "sent, but it cannot be removed", true}),
    NamedCases::testName);

// 429 or 503 with Retry-After ends the run for every report, and no run tries
// again before that time.
TEST_F(SendPendingProcess, RetryAfterEndsTheRunAndHoldsTheNextOne)
{
    const QString executable = layOutReporter(home, QStringLiteral("2.5.0.154"));
    ASSERT_FALSE(executable.isEmpty());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(PendingReports(pendingFolderOf(home))
                        .keep(newCrashReport(QStringLiteral("2.5.0.154"), QStringLiteral("en"),
                                             {{QStringLiteral("log"), QStringLiteral("report %1").arg(i)}})));
    service.answerUploads({{503, "maintenance", {{"Retry-After", "7200"}}}, {200, "Thank you"}});

    for (int run = 0; run < 2; ++run) {
        ReporterChild reporter;
        ASSERT_TRUE(reporter.start(executable, home, service.baseUrl(),
                                   {QStringLiteral("-TLSendPending"), QStringLiteral("YES")},
                                   ReporterChild::Display::None));
        ASSERT_TRUE(reporter.waitForEnd(std::chrono::seconds(60)));
        const QString stderrText = reporter.errorOutput();
        EXPECT_EQ(reporter.exitCode(), 1) << stderrText.toStdString();
        EXPECT_EQ(service.uploads().size(), 1u) << run << stderrText.toStdString();
        EXPECT_EQ(PendingReports(pendingFolderOf(home)).count(), 3);
        if (run == 0) {
            EXPECT_EQ(stderrText.count(QStringLiteral("kept: not tried")), 2) << stderrText.toStdString();
        } else {
            EXPECT_TRUE(
                stderrText.contains(QStringLiteral("3 pending reports kept: the service asked not to be "
                                                   "tried before")))
                << stderrText.toStdString();
        }
    }
}

// Two deliveries at once: one sends, the other leaves the reports to it; every
// report reaches the service once, and neither run calls anything a failure.
TEST_F(SendPendingProcess, TwoRunsAtOnceSendEachReportOnce)
{
    const QString executable = layOutReporter(home, QStringLiteral("2.5.0.154"));
    ASSERT_FALSE(executable.isEmpty());
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(PendingReports(pendingFolderOf(home))
                        .keep(newCrashReport(QStringLiteral("2.5.0.154"), QStringLiteral("en"),
                                             {{QStringLiteral("log"), QStringLiteral("report %1").arg(i)}})));
    ReporterChild first;
    ReporterChild second;
    for (ReporterChild *reporter : {&first, &second})
        ASSERT_TRUE(reporter->start(executable, home, service.baseUrl(),
                                    {QStringLiteral("-TLSendPending"), QStringLiteral("YES")},
                                    ReporterChild::Display::None));
    for (ReporterChild *reporter : {&first, &second}) {
        ASSERT_TRUE(reporter->waitForEnd(std::chrono::seconds(60)));
        EXPECT_EQ(reporter->exitCode(), 0) << reporter->errorOutput().toStdString();
        EXPECT_FALSE(reporter->errorOutput().contains(QStringLiteral("cannot be read")));
    }
    std::set<std::string> ids;
    for (const auto &upload : service.uploads())
        ids.insert(upload.header("X-Tolva-Report-Id"));
    EXPECT_EQ(service.uploads().size(), 4u);
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_EQ(PendingReports(pendingFolderOf(home)).count(), 0);
}

} // namespace
