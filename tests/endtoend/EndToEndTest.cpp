// One crash reported across real processes: the built reporter, run from a copy of
// its bundle with a stand-in client beside it and a crash log in a temporary home,
// sends its report unattended to the built service, which stores it in SQLite.
#include "FileTree.h"
#include "ServiceProcess.h"
#include "TemporaryHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const QString kReporterExecutable = QStringLiteral(TOLVA_CRASH_REPORTER_EXECUTABLE);
const QString kClientVersion = QStringLiteral("2.5.0.154");

// What survives trimming: everything between the leading separator and the register
// section, with the characters a form body must not mangle and some non-ASCII text.
const QByteArray kReportedPart =
    "Date/Time:      2007-11-14 21:07:42.318 +0100\n"
    "OS Version:     10.4.11 (Build 8S165)\n"
    "\n"
    "Exception:  EXC_BAD_ACCESS (0x0001)\n"
    "Uncaught exception: hang up & redial = 50% of calls + every transfer\n"
    "Contact: J\xc3\xbcrgen M\xc3\xb8ller \xe2\x98\x8e +49 30 1234\r\n"
    "\n"
    "Thread 0 Crashed:\n"
    "0   libobjc.A.dylib   0x90a594c7 objc_msgSend + 23\n"
    "1   com.tolva.Tolva   0x0003b2f4 -[TLCallController hangUp:] + 212\n"
    "\n";
const QByteArray kCrashLog = QByteArray("**********\n\n") + kReportedPart
    + "PPC Thread State:\n"
      "  srr0: 0x90a594c7 srr1: 0x0000f030\n"
      "\n"
      "**********\n\n"
      "A later report in the same file\n";

void writeFile(const QString &path, const QByteArray &contents, QFileDevice::Permissions permissions = {})
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath())) << path.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(contents), contents.size());
    file.close();
    if (permissions) {
        ASSERT_TRUE(file.setPermissions(permissions));
    }
}

class EndToEnd : public ::testing::TestWithParam<const char *> {
protected:
    // <applications>/TolvaCrashReporter.app, a copy of the built one, and Tolva.app beside it.
    void layOutBundles()
    {
        const QString builtBundle = QDir::cleanPath(QFileInfo(kReporterExecutable).absolutePath() + "/../..");
        ASSERT_TRUE(QFileInfo(builtBundle + "/Contents/Info.plist").isFile()) << builtBundle.toStdString();
        ASSERT_TRUE(copyTree(builtBundle, applications.filePath("TolvaCrashReporter.app"))) << builtBundle.toStdString();
        reporterExecutable = applications.filePath("TolvaCrashReporter.app/Contents/MacOS/")
            + QFileInfo(kReporterExecutable).fileName();

        const QString client = applications.filePath("Tolva.app/Contents");
        writeFile(client + "/Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                  "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                  "<plist version=\"1.0\">\n<dict>\n"
                  "\t<key>CFBundleExecutable</key>\n\t<string>Tolva</string>\n"
                  "\t<key>CFBundleIdentifier</key>\n\t<string>com.tolva.Tolva</string>\n"
                  "\t<key>CFBundleVersion</key>\n\t<string>"
                      + kClientVersion.toUtf8()
                      + "</string>\n"
                        "</dict>\n</plist>\n");
        writeFile(client + "/MacOS/Tolva", "#!/bin/sh\nexit 0\n",
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(QDir().mkpath(client + "/Resources/English.lproj"));
    }

    TemporaryHome home;
    QTemporaryDir applications;
    QString reporterExecutable;
};

TEST_P(EndToEnd, UnattendedReporterStoresTheTrimmedLogWithTheService)
{
    ASSERT_TRUE(applications.isValid());
    layOutBundles();
    if (HasFatalFailure())
        return;
    writeFile(home.filePath(QString::fromLatin1(GetParam())), kCrashLog);

    ServiceProcess service;
    ASSERT_TRUE(service.isListening()) << service.errorOutput().toStdString();

    QProcess reporter;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    reporter.setProcessEnvironment(environment);
    reporter.setProgram(reporterExecutable);
    reporter.setArguments({"-TLAutoSubmit", "YES", "-TLServiceBaseURL", service.baseUrl()});
    reporter.start();
    ASSERT_TRUE(reporter.waitForStarted());

    // A bound on a run that has stopped making progress, not a speed check.
    const bool ended = reporter.waitForFinished(90000);
    const std::string reporterLog = reporter.readAllStandardError().toStdString();
    if (!ended) {
        reporter.kill();
        reporter.waitForFinished();
    }
    ASSERT_TRUE(ended) << "the reporter did not end by itself; its log:\n" << reporterLog;
    EXPECT_EQ(reporter.exitStatus(), QProcess::NormalExit) << reporterLog;
    EXPECT_EQ(reporter.exitCode(), 0) << reporterLog;

    EXPECT_TRUE(service.stop()) << service.errorOutput().toStdString();
    const std::vector<StoredReport> reports = storedReports(service.databasePath());
    ASSERT_EQ(reports.size(), 1u) << reporterLog;
    const StoredReport &report = reports.front();
    EXPECT_EQ(report.log, kReportedPart.toStdString());
    EXPECT_EQ(report.description, std::string());
    EXPECT_EQ(report.clientVersion, kClientVersion.toStdString());
    EXPECT_EQ(report.language, "en");
    EXPECT_EQ(report.bugReportHeader, "Tolva");
}

// Runs the reporter to its end with the arguments; its exit code, and its log in `log`.
int runReporter(const QString &executable, const TemporaryHome &home, const QStringList &arguments, std::string *log)
{
    QProcess reporter;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    environment.remove("XDG_DATA_HOME");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    reporter.setProcessEnvironment(environment);
    reporter.start(executable, arguments);
    // A bound on a run that has stopped making progress, not a speed check.
    const bool ended = reporter.waitForFinished(90000);
    *log += reporter.readAllStandardError().toStdString();
    if (!ended) {
        reporter.kill();
        reporter.waitForFinished();
        return -1;
    }
    return reporter.exitCode();
}

TEST_F(EndToEnd, ReportRefusedNowArrivesLaterAndOnceHoweverOftenItIsDelivered)
{
    ASSERT_TRUE(applications.isValid());
    layOutBundles();
    if (HasFatalFailure())
        return;
    writeFile(home.filePath("Library/Logs/CrashReporter/Tolva.exception.log"), kCrashLog);
    std::string log;
    QString databasePath;
    {
        // A service that cannot take the report now.
        ServiceProcess refusing({"--max-report-bytes", "16"});
        ASSERT_TRUE(refusing.isListening()) << refusing.errorOutput().toStdString();
        databasePath = refusing.databasePath();
        EXPECT_EQ(runReporter(reporterExecutable, home, {"-TLAutoSubmit", "YES", "-TLServiceBaseURL", refusing.baseUrl()}, &log), 2)
            << log;
        EXPECT_TRUE(refusing.stop());
        EXPECT_TRUE(storedReports(databasePath).empty());
    }
    const QDir pending(home.filePath(".local/share/Tolva/CrashReporter/Pending"));
    const QStringList files = pending.entryList({"*.plist"}, QDir::Files);
    ASSERT_EQ(files.size(), 1) << log;
    const QString kept = pending.filePath(files[0]);
    const QString copy = applications.filePath("kept-copy.plist");
    ASSERT_TRUE(QFile::copy(kept, copy));

    QTemporaryDir databaseFolder;
    ServiceProcess service({}, databaseFolder.filePath("reports.sqlite"));
    ASSERT_TRUE(service.isListening()) << service.errorOutput().toStdString();
    EXPECT_EQ(runReporter(reporterExecutable, home, {"-TLSendPending", "YES", "-TLServiceBaseURL", service.baseUrl()}, &log), 0)
        << log;
    EXPECT_FALSE(QFile::exists(kept));
    // As if the service's answer had been lost: the same report goes again, with the same id.
    ASSERT_TRUE(QFile::copy(copy, kept));
    EXPECT_EQ(runReporter(reporterExecutable, home, {"-TLSendPending", "YES", "-TLServiceBaseURL", service.baseUrl()}, &log), 0)
        << log;

    EXPECT_TRUE(service.stop()) << service.errorOutput().toStdString();
    const std::vector<StoredReport> reports = storedReports(service.databasePath());
    ASSERT_EQ(reports.size(), 1u) << log;
    EXPECT_EQ(reports[0].log, kReportedPart.toStdString());
    EXPECT_EQ(reports[0].clientVersion, kClientVersion.toStdString());
}

// The client's exception log is taken at start-up; the system's crash log is found by the poll.
INSTANTIATE_TEST_SUITE_P(CrashLogs, EndToEnd,
                         ::testing::Values("Library/Logs/CrashReporter/Tolva.exception.log",
                                           "Library/Logs/CrashReporter/Tolva.crash.log"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.index == 0 ? "ExceptionLog" : "CrashLog");
                         });

} // namespace
