/*
 * Checks the writer that streams a pending report to disk piece by piece. What it wrote is read
 * back and compared with the same report encoded in memory by pendingReportData(), both through
 * crashReportFromPendingData(), so the contents have to agree but the bytes need not. The second
 * test makes a write fail early, on the name, and late, on the size, and expects an empty folder
 * both times.
 */
#include "Crash/PendingReportWriter.h"
#include "Crash/PendingFolder.h"
#include "Crash/PendingReports.h"

#include "TemporaryHome.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// A file that cannot be opened gives the same empty bytes as an empty one.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// EXPECTs throughout, so that one failing report shows all the fields that differ.
void expectSameReport(const CrashReport &read, const CrashReport &expected)
{
    EXPECT_EQ(read.reportId, expected.reportId);
    EXPECT_EQ(read.created, expected.created);
    EXPECT_EQ(read.clientVersion, expected.clientVersion);
    EXPECT_EQ(read.language, expected.language);
    EXPECT_EQ(read.fields, expected.fields);
}

// The streamed file reads back as the same report as the one made in memory,
// for every kind of text, at the pieces' seams too.
TEST(PendingReportWriter, StreamsTheFileThatReadsBackAsTheReport)
{
    TemporaryHome home;
    // Two UTF-16 units. Behind 262143 letters the first lands at index 262143, the last of the
    // first piece of 262144, and the second opens the next piece.
    const QString pair = QStringLiteral("\U0001F600");
    // A surrogate pair across the first seam between pieces (256 Ki units), and a lone one.
    const QString seam = QString(256 * 1024 - 1, QLatin1Char('a')) + pair + QStringLiteral("tail");
    // Half a pair has no UTF-8 form of its own. That is why the streamed file is measured against
    // the in-memory one after reading, not against the original text.
    const QString lone = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");
    CrashReport withVersion = newCrashReport(QStringLiteral("2.5.0.154"), QStringLiteral("en"),
                                             {{QStringLiteral("desc"), QStringLiteral("Grüße & 50% ☎ ") + pair},
                                              {QStringLiteral("log"), seam}});
    // The smallest report: no version and no fields.
    CrashReport bare = newCrashReport(std::nullopt, QStringLiteral("zh-Hans"), {});
    CrashReport odd = newCrashReport(QStringLiteral("version with a long and non-ASCII name é"),
                                     QStringLiteral("pt-BR"),
                                     {{QStringLiteral("desc"), QString()}, {QStringLiteral("log"), lone}});
    QString error;
    const std::unique_ptr<PendingFolder> folder =
        PendingFolder::open(home.filePath(QStringLiteral("pending")), true, &error);
    ASSERT_TRUE(folder) << error.toStdString();
    int index = 0;
    for (const CrashReport &report : {withVersion, bare, odd}) {
        const QString name = QStringLiteral("report-%1.plist").arg(index++);
        const QString path = folder->pathOf(name);
        ASSERT_TRUE(writePendingReportFile(*folder, name, report, PendingReports::kMaximumFileBytes, &error))
            << error.toStdString();
        const std::optional<CrashReport> read = crashReportFromPendingData(fileBytes(path));
        const std::optional<CrashReport> expected = crashReportFromPendingData(pendingReportData(report));
        ASSERT_TRUE(read.has_value()) << path.toStdString();
        ASSERT_TRUE(expected.has_value());
        expectSameReport(*read, *expected);
        struct stat status {};
        // Reports hold what the user typed, so the file must be open to its owner alone. The mask
        // drops the file type from the mode.
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
}

TEST(PendingReportWriter, AFileThatCannotBeWrittenLeavesNothingAndSaysWhy)
{
    TemporaryHome home;
    QString error;
    const std::unique_ptr<PendingFolder> folder =
        PendingFolder::open(home.filePath(QStringLiteral("pending")), true, &error);
    ASSERT_TRUE(folder) << error.toStdString();
    // A name longer than the file system takes: no temporary file can be made.
    EXPECT_FALSE(writePendingReportFile(*folder, QString(300, QLatin1Char('n')),
                                        newCrashReport(std::nullopt, QStringLiteral("en"), {}),
                                        PendingReports::kMaximumFileBytes, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(QDir(folder->path()).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // Over the limit: nothing is left, not even the temporary file, and it says so.
    bool tooLarge = false;
    // The log's 4096 characters use up the 4096-byte limit by themselves, so whatever the format
    // adds around them goes over it.
    const CrashReport large =
        newCrashReport(std::nullopt, QStringLiteral("en"), {{QStringLiteral("log"), QString(4096, QLatin1Char('x'))}});
    EXPECT_FALSE(writePendingReportFile(*folder, QStringLiteral("large.plist"), large, 4096, &error, &tooLarge));
    EXPECT_TRUE(tooLarge);
    EXPECT_TRUE(QDir(folder->path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

} // namespace
