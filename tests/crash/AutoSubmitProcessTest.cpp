#include "FileTree.h"
#include "SendFlowFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <ostream>

namespace {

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
        const QString builtBundle = QFileInfo(QStringLiteral(TOLVA_CRASH_REPORTER_EXECUTABLE)).dir().absoluteFilePath(QStringLiteral("../.."));
        reporterBundle = home.filePath(QStringLiteral("Applications/TolvaCrashReporter.app"));
        ASSERT_TRUE(copyTree(QDir::cleanPath(builtBundle), reporterBundle));

        home.writeFile(QStringLiteral("Applications/Tolva.app/Contents/Info.plist"),
                       infoPlistWith(QStringLiteral("<key>CFBundleExecutable</key><string>Tolva</string>\n"
                                                    "<key>CFBundleVersion</key><string>%1</string>\n")
                                         .arg(QLatin1String(GetParam().clientVersion))));
        // A client that is started leaves a mark.
        const QString client = home.writeFile(QStringLiteral("Applications/Tolva.app/Contents/MacOS/Tolva"),
                                              "#!/bin/sh\ntouch \"$HOME/client-started\"\n");
        QFile::setPermissions(client, QFile::permissions(client) | QFile::ExeOwner);
        home.writeFile(kExceptionLog, "Exception: boom\nPPC Thread State\nsrr0: 0x0\n");
    }

    ~AutoSubmitProcess() override
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    void run()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        process.setProgram(reporterBundle + QStringLiteral("/Contents/MacOS/TolvaCrashReporter"));
        process.setArguments({QStringLiteral("-TLAutoSubmit"), QStringLiteral("YES"), QStringLiteral("-TLServiceBaseURL"),
                              service.baseUrl()});
        process.start();
        ASSERT_TRUE(process.waitForStarted());
        // It ends by itself; the limit only keeps a broken build from hanging the suite.
        ASSERT_TRUE(process.waitForFinished(120000)) << "still running";
        stderrText = QString::fromUtf8(process.readAllStandardError());
    }

    TemporaryHome home;
    TestService service;
    QString reporterBundle;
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
        const auto fields = decodeFormBody(uploads[0].body);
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

} // namespace
