/*
 * Runs the built reporter as a child process in a temporary home, talking to a server on this
 * machine. Each test lays out the reporter and a client, writes a log or a pending report, and
 * only then starts the child. Once it has ended, the tests judge it by its exit code, its error
 * output, what the server received and what is left on disk. The three suites cover automatic
 * sending, a signal during a stalled upload, and the delivery of reports kept earlier.
 */
#include "FaultServer.h"
#include "FormOracle.h"
#include "NamedCases.h"
#include "ReporterChild.h"
#include "SendFlowFixture.h"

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

// `lastChoice` is the button text that must appear in the error output besides "Report..." and
// "Send"; `reportSent` decides whether one upload or none is expected.
struct ClientCase {
    const char *name;
    const char *clientVersion;
    bool reportSent;
    const char *lastChoice;
    int exitCode;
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
    run();

    EXPECT_EQ(reporter.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(reporter.exitCode(), client.exitCode) << stderrText.toStdString();
    // Both clients lead to exactly one version request; they differ only in what follows it.
    EXPECT_EQ(service.versionRequests().size(), 1u);
    const auto uploads = service.uploads();
    if (client.reportSent) {
        ASSERT_EQ(uploads.size(), 1u) << stderrText.toStdString();
        EXPECT_EQ(uploads[0].method, "POST");
        EXPECT_EQ(uploads[0].target, "/ui/3/" + std::string(client.clientVersion) + "/en/errorreport");
        EXPECT_EQ(uploads[0].header("X-Tolva-Bug-Report"), "Tolva");
        const auto fields = decodeFormFields(uploads[0].body);
        // Nobody types a description in automatic mode, yet the field is sent, with an empty
        // value.
        EXPECT_TRUE(fields.contains({QStringLiteral("desc"), QString()}));
        EXPECT_TRUE(fields.contains({QStringLiteral("log"), QStringLiteral("Exception: boom\n")}));
        EXPECT_TRUE(stderrText.contains(QStringLiteral("Tolva Crash Reporter: crash log sent to Tolva")));
    } else {
        EXPECT_TRUE(uploads.empty());
    }
    // The line break after the choice makes the match exact, so a longer button text beginning
    // with "Send" would not count. The order of the choices is not checked.
    for (const QString &choice :
         {QStringLiteral("Report..."), QStringLiteral("Send"), QString::fromLatin1(client.lastChoice)})
        EXPECT_TRUE(stderrText.contains(QStringLiteral("Tolva Crash Reporter: automatic mode: chose ") + choice
                                        + QLatin1Char('\n')))
            << choice.toStdString() << "\n"
            << stderrText.toStdString();
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("client-started"))));
}

// The old client gets as far as "Send" too, but then "Cancel" is chosen: nothing is uploaded and
// the exit code is 3.
INSTANTIATE_TEST_SUITE_P(Clients, AutoSubmitProcess,
                         ::testing::Values(ClientCase{"Current", "2.5.0.154", true, "Send", 0},
                                           ClientCase{"Old", "2.5.0.79", false, "Cancel", 3}),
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

// "-TLSendPending YES": no window, the pending reports only, the exit status
// saying whether any is left.
struct SendPendingCase {
    const char *name;
    bool serviceUp;
    int exitCode;
    // Compared with the number of entries in the pending folder; the test puts in one report, so
    // this is 0 or 1.
    int leftPending;
};

class SendPendingProcess : public ::testing::TestWithParam<SendPendingCase> {
protected:
    TemporaryHome home;
    TestService service;
};

TEST_P(SendPendingProcess, SendsWhatIsPendingAndSaysWhetherAnyIsLeft)
{
    const SendPendingCase &sendPending = GetParam();
    const QString executable = layOutReporter(home, QStringLiteral("2.5.0.154"));
    ASSERT_FALSE(executable.isEmpty());
    const CrashReport report = newCrashReport(QStringLiteral("2.5.0.154"), QStringLiteral("en"),
                                              {{QStringLiteral("desc"), QStringLiteral("later")},
                                               {QStringLiteral("log"), QStringLiteral("x + y = 50%\n")}});
    // The report is stored before the child starts, through the same class that later reads the
    // folder back.
    ASSERT_TRUE(PendingReports(pendingFolderOf(home)).keep(report));
    // With no service, the URL names a port on this machine that nobody listens on, so the
    // connection fails without any outside network.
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
    // One report gives exactly one such line, whether it was delivered or not.
    EXPECT_EQ(stderrText.count(QStringLiteral("Tolva Crash Reporter: pending report ")), 1) << stderrText.toStdString();
    if (sendPending.serviceUp) {
        const auto uploads = service.uploads();
        ASSERT_EQ(uploads.size(), 1u);
        // The delivery uses the id the report was given when it was created, not a new one.
        EXPECT_EQ(uploads[0].header("X-Tolva-Report-Id"), report.reportId.toStdString());
        const auto fields = decodeFormFields(uploads[0].body);
        EXPECT_TRUE(fields.contains({QStringLiteral("log"), QStringLiteral("x + y = 50%\n")}));
    }
    // No crash log was looked for and nothing was shown.
    EXPECT_FALSE(stderrText.contains(QStringLiteral("num attemts")));
}

// Exit code 0 goes with an empty folder and 1 with the report still in it, so a failed delivery
// does not lose the report.
INSTANTIATE_TEST_SUITE_P(Services, SendPendingProcess,
                         ::testing::Values(SendPendingCase{"Reachable", true, 0, 0},
                                           SendPendingCase{"Unreachable", false, 1, 1}),
                         NamedCases::testName);

} // namespace
