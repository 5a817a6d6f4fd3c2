// The built reporter with a 100 MiB crash log: sent whole by the automatic mode,
// and ended by SIGTERM while it presents the log.
#include "ReporterChild.h"
#include "ServiceProcess.h"
#include "TemporaryHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace {

// The path is a macro set by the build; SetUp copies the bundle around it, so the tests run the
// copy and not the built original.
const QString kReporterExecutable = QStringLiteral(TOLVA_CRASH_REPORTER_EXECUTABLE);
constexpr qsizetype kLogSize = 100 * 1024 * 1024;

// Crash-log lines with the characters a form body must not mangle and some text
// outside ASCII; nothing that trimming would cut.
QByteArray hugeCrashLog()
{
    // The block mixes line feeds with one carriage return and line feed pair, and has characters
    // of two, three and four bytes in UTF-8. A change to line ends or encoding on the way would
    // therefore show in the comparison.
    const QByteArray block =
        "0   com.tolva.Tolva   0x0003b2f4 -[TLCallController hangUp:] + 212\n"
        "Exception: hang up & redial = 50% of calls + every transfer\n"
        "Contact: J\xc3\xbcrgen M\xc3\xb8ller \xe2\x98\x8e \xf0\x9f\x98\x80\r\n";
    QByteArray log;
    log.reserve(kLogSize);
    // Only whole blocks are added, so the log never exceeds kLogSize, ends with a complete line
    // and falls short of the limit by less than one block.
    while (log.size() + block.size() <= kLogSize)
        log += block;
    return log;
}

// True only when the file opened and took all the bytes; a folder that could not be made shows up
// as a failed open.
bool writeFile(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// Whether the process has the file open.
bool hasOpen(qint64 processId, const QString &path)
{
    // Each entry here is a symbolic link to what the descriptor refers to. QDir::System keeps
    // entries whose target is no ordinary path, such as sockets and pipes. The targets are
    // compared as text, so the path must be absolute and spelled as the kernel reports it.
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(processId));
    const QStringList entries = descriptors.entryList(QDir::Files | QDir::System);
    for (const QString &entry : entries)
        if (QFile::symLinkTarget(descriptors.filePath(entry)) == path)
            return true;
    return false;
}

class LargeLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(applications.isValid());
        reporterExecutable =
            ReporterChild::copyBundle(kReporterExecutable, applications.filePath("TolvaCrashReporter.app"));
        ASSERT_FALSE(reporterExecutable.isEmpty());
        ASSERT_TRUE(writeFile(applications.filePath("Tolva.app/Contents/Info.plist"),
                              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                              "\t<key>CFBundleVersion</key>\n\t<string>2.5.0.154</string>\n</dict>\n</plist>\n"));
        logPath = home.filePath("Library/Logs/CrashReporter/Tolva.exception.log");
        log = hugeCrashLog();
        ASSERT_TRUE(writeFile(logPath, log));
        ASSERT_TRUE(service.isListening()) << service.errorOutput().toStdString();
    }

    void start(const QStringList &arguments)
    {
        ASSERT_TRUE(reporter.start(reporterExecutable, home, service.baseUrl(), arguments));
    }

    // The error output is collected before the assertion, so that later messages can show it even
    // when the wait timed out.
    void waitForEnd()
    {
        const ::testing::AssertionResult ended = reporter.waitForEnd(std::chrono::seconds(240));
        reporterLog = reporter.errorOutput().toStdString();
        ASSERT_TRUE(ended) << "the reporter did not end";
    }

    TemporaryHome home;
    QTemporaryDir applications;
    // The limit is 209715200 bytes, twice the log, so the size of the report is no ground for
    // refusing it. The service is built with the fixture, before SetUp checks that it listens.
    ServiceProcess service{{"--max-report-bytes", QString::number(2 * kLogSize)}};
    QString reporterExecutable;
    QString logPath;
    QByteArray log;
    ReporterChild reporter;
    std::string reporterLog;
};

TEST_F(LargeLog, TheAutomaticModeSendsItWhole)
{
    start({"-TLAutoSubmit", "YES"});
    waitForEnd();
    EXPECT_EQ(reporter.exitStatus(), QProcess::NormalExit) << reporterLog;
    EXPECT_EQ(reporter.exitCode(), 0) << reporterLog;

    EXPECT_TRUE(service.stop()) << service.errorOutput().toStdString();
    const std::vector<StoredReport> reports = storedReports(service.databasePath());
    ASSERT_EQ(reports.size(), 1u) << reporterLog;
    ASSERT_TRUE(reports[0].log.has_value());
    EXPECT_EQ(reports[0].log->size(), std::size_t(log.size()));
    // The comparison is a plain condition because EXPECT_EQ would print both 100 MiB strings on a
    // mismatch.
    EXPECT_TRUE(*reports[0].log == log.toStdString()) << "the stored log differs from the file";
}

TEST_F(LargeLog, SigtermWhileItIsPresentedEndsTheReporter)
{
    start({});
    // While the file is read if that can be caught, else while its alert is up.
    for (int round = 0; round < 5000 && !hasOpen(reporter.processId(), logPath); ++round)
        QTest::qWait(1);
    // The signal goes out even when the open file was never seen; the loop gives up after 5000
    // rounds of about a millisecond.
    reporter.sendSignal(SIGTERM);
    waitForEnd();
    // A normal exit with code 0 shows that the reporter handled SIGTERM; the default action would
    // count as a crash exit.
    EXPECT_EQ(reporter.exitStatus(), QProcess::NormalExit) << reporterLog;
    EXPECT_EQ(reporter.exitCode(), 0) << reporterLog;
    EXPECT_TRUE(service.stop());
    EXPECT_TRUE(storedReports(service.databasePath()).empty());
}

} // namespace
