#include "QtPrinters.h"
#include "TextFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct DecodingCase {
    const char *name;
    QByteArray bytes;
    QString text;
};

void PrintTo(const DecodingCase &decoding, std::ostream *out)
{
    *out << decoding.name;
}

class TextFileDecoding : public ::testing::TestWithParam<DecodingCase> {};

TEST_P(TextFileDecoding, ReadsTheWholeFileAsText)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("log"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(GetParam().bytes);
    file.close();

    const std::optional<QString> text = stringWithContentsOfFile(path);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, TextFileDecoding,
    ::testing::Values(
        DecodingCase{"Empty", QByteArray(), QString()},
        DecodingCase{"Ascii", QByteArray("Thread 0 Crashed\n"), QStringLiteral("Thread 0 Crashed\n")},
        DecodingCase{"Utf8", QByteArray("caf\xC3\xA9 \xE2\x82\xAC"), QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC")},
        DecodingCase{"Utf8WithMark", QByteArray("\xEF\xBB\xBF" "abc"), QStringLiteral("abc")},
        DecodingCase{"Utf16LittleEndian", QByteArray("\xFF\xFE" "a\0\xE9\0", 6), QString::fromUtf8("a\xC3\xA9")},
        DecodingCase{"Utf16BigEndian", QByteArray("\xFE\xFF" "\0a\0\xE9", 6), QString::fromUtf8("a\xC3\xA9")},
        // A stray byte that is not UTF-8 must not cost the whole log.
        DecodingCase{"InvalidUtf8FallsBackToLatin1", QByteArray("caf\xE9 ok"), QString::fromUtf8("caf\xC3\xA9 ok")},
        DecodingCase{"TruncatedUtf8SequenceFallsBackToLatin1", QByteArray("end\xC3"), QString::fromUtf8("end\xC3\x83")}),
    [](const ::testing::TestParamInfo<DecodingCase> &info) { return std::string(info.param.name); });

TEST(TextFile, UnreadablePathsGiveNoText)
{
    QTemporaryDir folder;
    EXPECT_EQ(stringWithContentsOfFile(folder.filePath(QStringLiteral("missing"))), std::nullopt);
    EXPECT_EQ(stringWithContentsOfFile(folder.path()), std::nullopt);
}

TEST(TextFile, FileWithoutReadPermissionGivesNoText)
{
    QTemporaryDir folder;
    const QString locked = folder.filePath(QStringLiteral("locked"));
    QFile file(locked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("secret");
    file.close();
    QFile::setPermissions(locked, QFileDevice::Permissions());
    if (QFile(locked).open(QIODevice::ReadOnly))
        GTEST_SKIP() << "running with rights that read any file";
    EXPECT_EQ(stringWithContentsOfFile(locked), std::nullopt);
}

} // namespace
