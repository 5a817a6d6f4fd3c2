/*
 * Checks how files on disk become text or are refused. Each test lays out a real file, link or
 * FIFO, then reads it through readRegularFile, which gives an outcome with the bytes, or through
 * stringWithContentsOfFile, which gives decoded text or nullopt. CapturedLog and
 * fileReadLogMessage show what a user of the log would learn about a refused or shortened file.
 * Two tests skip themselves where the machine cannot produce the situation they need.
 */
#include "CapturedLog.h"
#include "NamedCases.h"
#include "platform/foundation/TextFile.h"
#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace platform;

namespace {

// One row of the decoding table: the bytes written to the file and the text expected back. The
// name becomes part of the test's name through NamedCases.
struct DecodingCase {
    const char *name;
    QByteArray bytes;
    QString text;
};

class TextFileDecoding : public ::testing::TestWithParam<DecodingCase> {};

TEST_P(TextFileDecoding, ReadsTheWholeFileAsText)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("log"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(GetParam().bytes);
    // Closing writes out QFile's buffer; before that the reader could find the file still empty.
    file.close();

    const std::optional<QString> text = stringWithContentsOfFile(path);
    // An empty file still has a value, an empty text; nullopt is kept for files that could not be
    // read.
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, GetParam().text);
}

// Rows with zero bytes pass an explicit length, because QByteArray would otherwise stop at the
// first zero. Literals are split after the byte order mark, as "\xBF" followed by "abc" would be
// taken as one long hex escape. In the Latin-1 rows each byte becomes the character of the same
// number: a final C3 becomes U+00C3, which is C3 83 in the expected UTF-8. In UTF-16, D83D
// followed by DE00 gives one character, while D83D alone gives U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Encodings, TextFileDecoding,
    ::testing::Values(
        DecodingCase{"Empty", QByteArray(), QString()},
        DecodingCase{"Ascii", QByteArray("Thread 0 Crashed\n"), QStringLiteral("Thread 0 Crashed\n")},
        DecodingCase{"Utf8", QByteArray("caf\xC3\xA9 \xE2\x82\xAC"), QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC")},
        DecodingCase{"Utf8WithMark",
                     QByteArray("\xEF\xBB\xBF"
                                "abc"),
                     QStringLiteral("abc")},
        DecodingCase{"Utf16LittleEndian",
                     QByteArray("\xFF\xFE"
                                "a\0\xE9\0",
                                6),
                     QString::fromUtf8("a\xC3\xA9")},
        DecodingCase{"Utf16BigEndian",
                     QByteArray("\xFE\xFF"
                                "\0a\0\xE9",
                                6),
                     QString::fromUtf8("a\xC3\xA9")},
        // A stray byte that is not UTF-8 must not cost the whole log.
        DecodingCase{"InvalidUtf8FallsBackToLatin1", QByteArray("caf\xE9 ok"), QString::fromUtf8("caf\xC3\xA9 ok")},
        DecodingCase{"TruncatedUtf8SequenceFallsBackToLatin1", QByteArray("end\xC3"), QString::fromUtf8("end\xC3\x83")},
        // Damaged UTF-16 keeps a visible mark where each broken unit was.
        DecodingCase{"Utf16OddTrailingByte",
                     QByteArray("\xFF\xFE"
                                "a\0b",
                                5),
                     QStringLiteral("a\uFFFD")},
        DecodingCase{"Utf16LoneHighSurrogate",
                     QByteArray("\xFF\xFE"
                                "\x3D\xD8"
                                "a\0",
                                6),
                     QStringLiteral("\uFFFDa")},
        DecodingCase{"Utf16LoneLowSurrogateBigEndian",
                     QByteArray("\xFE\xFF"
                                "\0a\xDE\x00",
                                6),
                     QStringLiteral("a\uFFFD")},
        DecodingCase{"Utf16HighSurrogateAtTheEnd",
                     QByteArray("\xFF\xFE"
                                "\x3D\xD8",
                                4),
                     QStringLiteral("\uFFFD")},
        DecodingCase{"Utf16Pair",
                     QByteArray("\xFF\xFE"
                                "\x3D\xD8\x00\xDE",
                                6),
                     QString::fromUtf8("\xF0\x9F\x98\x80")}),
    NamedCases::testName);

// Every path is read twice: once for the outcome, once as text for the log. Links are judged by
// what they lead to, but the log line names the path that was asked for.
TEST(TextFile, OnlyRegularFilesAreReadAndTheRestIsLoggedOnce)
{
    QTemporaryDir folder;
    const QString fifo = folder.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zeroLink = folder.filePath(QStringLiteral("zero"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zeroLink));
    const QString environLink = folder.filePath(QStringLiteral("environ"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/environ"), environLink));
    struct Case {
        QString path;
        FileReadOutcome outcome;
        // Empty means that no line may be logged, as for a missing file, which is an ordinary case
        // and not worth a message.
        QString logLine;
    };
    const Case cases[] = {
        {folder.filePath(QStringLiteral("missing")), FileReadOutcome::CannotOpen, QString()},
        {folder.path(), FileReadOutcome::NotRegularFile,
         folder.path() + " is a directory, not a regular file: not read"},
        // Opening a FIFO for reading would wait for a writer; it must not.
        {fifo, FileReadOutcome::NotRegularFile, fifo + " is a FIFO, not a regular file: not read"},
        // Read, a device never ends.
        {zeroLink, FileReadOutcome::NotRegularFile, zeroLink + " is a device, not a regular file: not read"},
        {QStringLiteral("/dev/null"), FileReadOutcome::NotRegularFile,
         "/dev/null is a device, not a regular file: not read"},
        // The system's state, not a file someone wrote: an environment must not be sent as a log.
        {environLink, FileReadOutcome::NotRegularFile,
         environLink + " is a file of the system (proc), not a regular file: not read"},
        {QStringLiteral("/proc/self/status"), FileReadOutcome::NotRegularFile,
         "/proc/self/status is a file of the system (proc), not a regular file: not read"},
        {QStringLiteral("/sys/kernel/uevent_seqnum"), FileReadOutcome::NotRegularFile,
         "/sys/kernel/uevent_seqnum is a file of the system (sysfs), not a regular file: not read"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(readRegularFile(c.path).outcome, c.outcome) << c.path.toStdString();
        // Created anew for each path and only after the plain read, so the lines counted are those
        // of this one stringWithContentsOfFile call.
        CapturedLog log;
        EXPECT_EQ(stringWithContentsOfFile(c.path), std::nullopt) << c.path.toStdString();
        // Comparing the whole list checks the wording and the number of lines together.
        EXPECT_EQ(log.lines, c.logLine.isEmpty() ? QStringList() : QStringList{c.logLine});
    }
}

// /dev is often a tmpfs, whose regular files look like any other's.
TEST(TextFile, RegularFileUnderDevIsNoFile)
{
    QTemporaryFile file(QStringLiteral("/dev/shm/tolva-text-file-XXXXXX"));
    if (!file.open())
        GTEST_SKIP() << "no /dev/shm to write to";
    file.write("KEY=secret\n");
    // The file stays open here, so the text must be flushed for another reader to see it.
    file.flush();
    QTemporaryDir folder;
    const QString link = folder.filePath(QStringLiteral("log"));
    ASSERT_TRUE(QFile::link(file.fileName(), link));
    // The link lies in an ordinary temporary folder, so looking at the given path alone would miss
    // that it leads under /dev.
    for (const QString &path : {file.fileName(), link}) {
        const FileRead read = readRegularFile(path);
        EXPECT_EQ(read.outcome, FileReadOutcome::NotRegularFile) << path.toStdString();
        EXPECT_EQ(read.description, "a file of the system");
    }
}

// The file holds ten bytes, and the limits 10, 11, 4 and 0 are tried around that length.
TEST(TextFile, LongerFilesAreCutAtTheLimitWithOneLogLine)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("log"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("0123456789");
    file.close();

    // A file exactly as long as the limit counts as whole: with limit 10 all ten bytes arrive, the
    // outcome is Read and not ReadCut, and there is nothing to log. Stopping at the limit is
    // therefore not enough to call a file cut; there must be more behind it.
    for (const qint64 limit : {qint64(10), qint64(11)}) {
        const FileRead whole = readRegularFile(path, limit);
        EXPECT_EQ(whole.outcome, FileReadOutcome::Read);
        EXPECT_EQ(whole.bytes, "0123456789");
        EXPECT_EQ(fileReadLogMessage(path, whole, limit), QString());
    }
    // With limit 4 the first four bytes are kept, so a long file still gives its beginning instead
    // of being refused.
    const FileRead cut = readRegularFile(path, 4);
    EXPECT_EQ(cut.outcome, FileReadOutcome::ReadCut);
    EXPECT_EQ(cut.bytes, "0123");
    EXPECT_EQ(fileReadLogMessage(path, cut, 4), path + " is longer than 4 bytes: only the first 4 read");
    // Zero is a real limit that yields no bytes; it does not mean "unlimited".
    EXPECT_EQ(readRegularFile(path, 0).bytes, QByteArray());
}

TEST(TextFile, FileWithoutReadPermissionGivesNoText)
{
    QTemporaryDir folder;
    const QString locked = folder.filePath(QStringLiteral("locked"));
    QFile file(locked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("secret");
    file.close();
    // An empty set of flags takes away every permission, the owner's included.
    QFile::setPermissions(locked, QFileDevice::Permissions());
    // Root may read a file whatever its permissions say, so the test tries a plain open first and
    // skips if that succeeds.
    if (QFile(locked).open(QIODevice::ReadOnly))
        GTEST_SKIP() << "running with rights that read any file";
    EXPECT_EQ(stringWithContentsOfFile(locked), std::nullopt);
}

} // namespace
