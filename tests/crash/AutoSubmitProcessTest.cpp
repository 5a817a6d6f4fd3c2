#include "FaultServer.h"
#include "FileTree.h"
#include "FormOracle.h"
#include "SendFlowFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <ostream>

namespace {

// Copies the built reporter into the home as ~/Applications/TolvaCrashReporter.app
// with a client "Tolva.app" of `clientVersion` beside it; the reporter's executable.
QString layOutReporter(const TemporaryHome &home, const QString &clientVersion)
{
    const QString builtBundle = QFileInfo(QStringLiteral(TOLVA_CRASH_REPORTER_EXECUTABLE)).dir().absoluteFilePath(QStringLiteral("../.."));
    const QString reporterBundle = home.filePath(QStringLiteral("Applications/TolvaCrashReporter.app"));
    if (!copyTree(QDir::cleanPath(builtBundle), reporterBundle))
        return {};
    home.writeFile(QStringLiteral("Applications/Tolva.app/Contents/Info.plist"),
                   infoPlistWith(QStringLiteral("<key>CFBundleExecutable</key><string>Tolva</string>\n"
                                                "<key>CFBundleVersion</key><string>%1</string>\n")
                                     .arg(clientVersion)));
    // A client that is started leaves a mark.
    const QString client = home.writeFile(QStringLiteral("Applications/Tolva.app/Contents/MacOS/Tolva"),
                                          "#!/bin/sh\ntouch \"$HOME/client-started\"\n");
    QFile::setPermissions(client, QFile::permissions(client) | QFile::ExeOwner);
    return reporterBundle + QStringLiteral("/Contents/MacOS/TolvaCrashReporter");
}

// Without `offscreen` the reporter gets neither a display nor a platform to use.
void startReporter(QProcess &process, const TemporaryHome &home, const QString &executable, const QStringList &arguments,
                   bool offscreen = true)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    if (offscreen) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(QString::fromLatin1(name));
    }
    environment.remove(QStringLiteral("XDG_DATA_HOME"));
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    process.setProcessEnvironment(environment);
    process.setProgram(executable);
    process.setArguments(arguments);
    process.start();
}

void endProcess(QProcess &process)
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
}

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
};

void PrintTo(const ClientCase &client, std::ostream *out)
{
    *out << client.name;
}

// The built reporter, copied with a client "Tolva.app" beside it into a
// temporary home that holds the client's exception log, run with
// "-TLAutoSubmit YES" against a service on 127.0.0.1 and no display.
class AutoSubmitProcess : public ::testing::TestWithParam<ClientCase> {
protected:
    void SetUp() override
    {
        executable = layOutReporter(home, QLatin1String(GetParam().clientVersion));
        ASSERT_FALSE(executable.isEmpty());
        home.writeFile(kExceptionLog, "Exception: boom\nPPC Thread State\nsrr0: 0x0\n");
    }

    ~AutoSubmitProcess() override { endProcess(process); }

    void run()
    {
        startReporter(process, home, executable,
                      {QStringLiteral("-TLAutoSubmit"), QStringLiteral("YES"), QStringLiteral("-TLServiceBaseURL"), service.baseUrl()});
        ASSERT_TRUE(process.waitForStarted());
        // It ends by itself; the limit only keeps a broken build from hanging the suite.
        ASSERT_TRUE(process.waitForFinished(120000)) << "still running";
        stderrText = QString::fromUtf8(process.readAllStandardError());
    }

    TemporaryHome home;
    TestService service;
    QString executable;
    QProcess process;
    QString stderrText;
};

TEST_P(AutoSubmitProcess, SendsOrNotAndEndsByItself)
{
    const ClientCase &client = GetParam();
    run();

    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), client.exitCode) << stderrText.toStdString();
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
    for (const QString &choice : {QStringLiteral("Report..."), QStringLiteral("Send"), QString::fromLatin1(client.lastChoice)})
        EXPECT_TRUE(stderrText.contains(QStringLiteral("Tolva Crash Reporter: automatic mode: chose ") + choice + QLatin1Char('\n')))
            << choice.toStdString() << "\n" << stderrText.toStdString();
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("client-started"))));
}

INSTANTIATE_TEST_SUITE_P(Clients, AutoSubmitProcess,
                         ::testing::Values(ClientCase{"Current", "2.5.0.154", true, "Send", 0},
                                           ClientCase{"Old", "2.5.0.79", false, "Cancel", 3}),
                         [](const ::testing::TestParamInfo<ClientCase> &info) { return std::string(info.param.name); });

// A quit signal while the upload waits for a service that read the body and
// never answers: the reporter ends at once and the report waits on disk.
class AutoSubmitQuit : public ::testing::TestWithParam<int> {
protected:
    ~AutoSubmitQuit() override { endProcess(process); }

    TemporaryHome home;
    FaultServer server{FaultServer::Fault::Stall};
    QProcess process;
};

TEST_P(AutoSubmitQuit, DuringAStalledUploadEndsWithinASecondAndKeepsTheReport)
{
    const QString executable = layOutReporter(home, QStringLiteral("2.5.0.154"));
    ASSERT_FALSE(executable.isEmpty());
    home.writeFile(kExceptionLog, "Exception: boom\nGrüße + 100% & more\n");
    startReporter(process, home, executable,
                  {QStringLiteral("-TLAutoSubmit"), QStringLiteral("YES"), QStringLiteral("-TLServiceBaseURL"), server.baseUrl()});
    ASSERT_TRUE(process.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !server.bodies().empty(); }, 60000))
        << process.readAllStandardError().toStdString();

    ASSERT_EQ(::kill(pid_t(process.processId()), GetParam()), 0);
    ASSERT_TRUE(process.waitForFinished(1000)) << "still running a second after the signal";

    const QString stderrText = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), int(ReporterExitReportKeptPending)) << stderrText.toStdString();
    EXPECT_EQ(server.requests(), 1);
    const auto pending = PendingReports(pendingFolderOf(home)).entries();
    ASSERT_EQ(pending.size(), 1) << stderrText.toStdString();
    ASSERT_TRUE(pending[0].report.has_value());
    // What the service got and what waits on disk are the same report.
    auto sent = decodeFormFields(server.bodies()[0]);
    auto kept = QList<QPair<QString, QString>>();
    for (auto field = pending[0].report->fields.cbegin(); field != pending[0].report->fields.cend(); ++field)
        kept.append({field.key(), field.value()});
    std::sort(sent.begin(), sent.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, sent);
    EXPECT_EQ(pending[0].report->fields.value(QStringLiteral("log")), QStringLiteral("Exception: boom\nGrüße + 100% & more\n"));
    EXPECT_EQ(QString::fromStdString(server.reportIds()[0]), pending[0].report->reportId);
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("client-started"))));
}

INSTANTIATE_TEST_SUITE_P(Signals, AutoSubmitQuit, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

// "-TLSendPending YES": no window, the pending reports only, the exit status
// saying whether any is left.
struct SendPendingCase {
    const char *name;
    bool serviceUp;
    int exitCode;
    int leftPending;
};

void PrintTo(const SendPendingCase &sendPending, std::ostream *out)
{
    *out << sendPending.name;
}

class SendPendingProcess : public ::testing::TestWithParam<SendPendingCase> {
protected:
    ~SendPendingProcess() override { endProcess(process); }

    TemporaryHome home;
    TestService service;
    QProcess process;
};

TEST_P(SendPendingProcess, SendsWhatIsPendingAndSaysWhetherAnyIsLeft)
{
    const SendPendingCase &sendPending = GetParam();
    const QString executable = layOutReporter(home, QStringLiteral("2.5.0.154"));
    ASSERT_FALSE(executable.isEmpty());
    const CrashReport report = newCrashReport(QStringLiteral("2.5.0.154"), QStringLiteral("en"),
                                              {{QStringLiteral("desc"), QStringLiteral("later")},
                                               {QStringLiteral("log"), QStringLiteral("x + y = 50%\n")}});
    ASSERT_TRUE(PendingReports(pendingFolderOf(home)).keep(report));
    const QString baseUrl = sendPending.serviceUp ? service.baseUrl()
                                                  : QStringLiteral("http://127.0.0.1:%1/").arg(LocalHttpServer::unusedPort());

    // No display: the delivery needs none.
    startReporter(process, home, executable,
                  {QStringLiteral("-TLSendPending"), QStringLiteral("YES"), QStringLiteral("-TLServiceBaseURL"), baseUrl},
                  false);
    ASSERT_TRUE(process.waitForFinished(60000));

    const QString stderrText = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(process.exitCode(), sendPending.exitCode) << stderrText.toStdString();
    EXPECT_EQ(PendingReports(pendingFolderOf(home)).entries().size(), sendPending.leftPending);
    EXPECT_EQ(stderrText.count(QStringLiteral("Tolva Crash Reporter: pending report ")), 1) << stderrText.toStdString();
    if (sendPending.serviceUp) {
        const auto uploads = service.uploads();
        ASSERT_EQ(uploads.size(), 1u);
        EXPECT_EQ(uploads[0].header("X-Tolva-Report-Id"), report.reportId.toStdString());
        const auto fields = decodeFormFields(uploads[0].body);
        EXPECT_TRUE(fields.contains({QStringLiteral("log"), QStringLiteral("x + y = 50%\n")}));
    }
    // No crash log was looked for and nothing was shown.
    EXPECT_FALSE(stderrText.contains(QStringLiteral("num attemts")));
}

INSTANTIATE_TEST_SUITE_P(Services, SendPendingProcess,
                         ::testing::Values(SendPendingCase{"Reachable", true, 0, 0},
                                           SendPendingCase{"Unreachable", false, 1, 1}),
                         [](const ::testing::TestParamInfo<SendPendingCase> &info) { return std::string(info.param.name); });

} // namespace
