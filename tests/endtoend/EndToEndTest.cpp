// One crash reported across real processes: the built reporter, run from a copy of
// its bundle with a stand-in client beside it and a crash log in a temporary home,
// sends its report unattended to the built service, which stores it in SQLite.
#include "NamedCases.h"
#include "ReporterChild.h"
#include "ServiceProcess.h"
#include "TemporaryHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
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

// Where the crash log lies in the home.
struct CrashLogCase {
    const char *name;
    const char *path;
};

class EndToEnd : public ::testing::TestWithParam<CrashLogCase> {
protected:
    // <applications>/TolvaCrashReporter.app, a copy of the built one, and Tolva.app beside it.
    void layOutBundles()
    {
        const QString builtBundle = QDir::cleanPath(QFileInfo(kReporterExecutable).absolutePath() + "/../..");
        ASSERT_TRUE(QFileInfo(builtBundle + "/Contents/Info.plist").isFile()) << builtBundle.toStdString();
        reporterExecutable =
            ReporterChild::copyBundle(kReporterExecutable, applications.filePath("TolvaCrashReporter.app"));
        ASSERT_FALSE(reporterExecutable.isEmpty()) << builtBundle.toStdString();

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
    writeFile(home.filePath(QString::fromLatin1(GetParam().path)), kCrashLog);

    ServiceProcess service;
    ASSERT_TRUE(service.isListening()) << service.errorOutput().toStdString();

    ReporterChild reporter;
    ASSERT_TRUE(reporter.start(reporterExecutable, home, service.baseUrl(), {"-TLAutoSubmit", "YES"}));
    ASSERT_TRUE(reporter.waitForEnd(std::chrono::seconds(90))) << "the reporter did not end by itself";
    const std::string reporterLog = reporter.errorOutput().toStdString();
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

// Runs the reporter to its end with the arguments and the service; its exit code
// (-1 when it did not end), and its log in `log`.
int runReporter(const QString &executable, const TemporaryHome &home, const QStringList &arguments,
                const QString &serviceBaseUrl, std::string *log)
{
    ReporterChild reporter;
    if (!reporter.start(executable, home, serviceBaseUrl, arguments))
        return -1;
    const ::testing::AssertionResult ended = reporter.waitForEnd(std::chrono::seconds(90));
    *log += reporter.errorOutput().toStdString();
    return ended ? reporter.exitCode() : -1;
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
        EXPECT_EQ(runReporter(reporterExecutable, home, {"-TLAutoSubmit", "YES"}, refusing.baseUrl(), &log), 2) << log;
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
    EXPECT_EQ(runReporter(reporterExecutable, home, {"-TLSendPending", "YES"}, service.baseUrl(), &log), 0) << log;
    EXPECT_FALSE(QFile::exists(kept));
    // As if the service's answer had been lost: the same report goes again, with the same id.
    ASSERT_TRUE(QFile::copy(copy, kept));
    EXPECT_EQ(runReporter(reporterExecutable, home, {"-TLSendPending", "YES"}, service.baseUrl(), &log), 0) << log;

    EXPECT_TRUE(service.stop()) << service.errorOutput().toStdString();
    const std::vector<StoredReport> reports = storedReports(service.databasePath());
    ASSERT_EQ(reports.size(), 1u) << log;
    EXPECT_EQ(reports[0].log, kReportedPart.toStdString());
    EXPECT_EQ(reports[0].clientVersion, kClientVersion.toStdString());
}

// The client's exception log is taken at start-up; the system's crash log is found by the poll.
INSTANTIATE_TEST_SUITE_P(CrashLogs, EndToEnd,
                         ::testing::Values(CrashLogCase{"ExceptionLog",
                                                        "Library/Logs/CrashReporter/Tolva.exception.log"},
                                           CrashLogCase{"CrashLog", "Library/Logs/CrashReporter/Tolva.crash.log"}),
                         NamedCases::testName);

} // namespace
