/*
 * Feeds the bytes of .strings files to parseStringsTable and compares the whole resulting table. A
 * file ends in one of three ways: a full table, the entries read before the damage, or no table
 * and an error text. Further tests run the parser over several encodings and over an XML property
 * list. The last one goes through readStringsTableFile, which turns a failure into an empty table
 * and one log line, so its callers get a table either way.
 */
#include "CapturedLog.h"
#include "platform/foundation/StringsTable.h"
#include "TemporaryHome.h"

#include <QStringEncoder>

#include <gtest/gtest.h>

using namespace platform;

namespace {

std::string show(const QByteArray &bytes)
{
    return bytes.toStdString();
}

// Flag::Default writes no mark, so the parser has to work out the byte order from the content
// alone.
QByteArray utf16(const QString &text, QStringConverter::Encoding encoding, bool withByteOrderMark)
{
    QStringEncoder encoder(encoding,
                           withByteOrderMark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
    return encoder(text);
}

} // namespace

TEST(StringsTable, ParsesTheTextForm)
{
    struct Case {
        QByteArray file;
        StringsTable expected;
    };
    // A key without a value stands for itself, and the last entry may lack its semicolon. For a
    // repeated key the last entry wins, even if its value is not a string: in the final row the
    // array displaces "string" and is then left out, so the table is empty. Comment signs inside
    // quotes are plain text.
    const Case cases[] = {
        {R"("Close" = "Schließen";)", {{"Close", "Schließen"}}},
        {R"('single' = 'quoted';)", {{"single", "quoted"}}},
        {"plain_key = value.with/colon:$;", {{"plain_key", "value.with/colon:$"}}},
        {R"("key only";)", {{"key only", "key only"}}},
        {R"("a" = "1"; "b" = "2")", {{"a", "1"}, {"b", "2"}}},
        {R"("a" = "1"; "a" = "2";)", {{"a", "2"}}},
        {"\t\"a\"\r\n=\v\"1\"\f;  ", {{"a", "1"}}},
        {"// line comment\n\"a\" = /* inline */ \"1\"; /* trailing */", {{"a", "1"}}},
        {R"("a//b" = "/*not a comment*/";)", {{"a//b", "/*not a comment*/"}}},
        {"\"a\" = \"1\"; /* a comment that never ends", {{"a", "1"}}},
        {"", {}},
        {"  // nothing but a comment\n", {}},
        {R"({ "a" = "1"; b = c; })", {{"a", "1"}, {"b", "c"}}},
        // Values that are not strings are read and left out.
        {R"("d" = { x = y; }; "e" = (1, "two", (3),); "f" = <0a0B 0c>; "g" = "kept";)", {{"g", "kept"}}},
        {R"("a" = "string"; "a" = (1);)", {}},
    };
    for (const Case &c : cases) {
        QString error;
        const std::optional<StringsTable> table = parseStringsTable(c.file, &error);
        // A file without entries still has to give a table; only damage gives nullopt.
        ASSERT_TRUE(table.has_value()) << show(c.file) << ": " << error.toStdString();
        EXPECT_EQ(*table, c.expected) << show(c.file);
    }
}

TEST(StringsTable, Escapes)
{
    struct Case {
        QByteArray quoted;
        QString expected;
    };
    // Octal escapes take up to three digits, so \0101 is \010, a backspace, followed by "1". Only
    // the low eight bits count: \501 is 0x141, which becomes 0x41, "A". Bytes from 128 up are not
    // read as Latin-1: \351 is 0xE9 but gives U+00D8, and \777 ends as 0xFF, which has no
    // character and gives U+FFFD.
    const Case cases[] = {
        {R"(\n\t\r)", "\n\t\r"},
        {R"(\a\b\f\v)", "\a\b\f\v"},
        {R"(\"\'\\)", "\"'\\"},
        {R"(\q\%)", "q%"},
        {"line\\\nbreak", "line\nbreak"},
        {R"(\U00e9\U20AC)", QString::fromUtf16(u"\u00e9\u20ac")},
        {R"(\U41!)", "A!"},
        {R"(\U00411)", "A1"},
        {R"(\u00e9)", "u00e9"},
        {R"(\101\0101)", "A\b1"},
        {R"(\351\202)", QString::fromUtf16(u"\u00d8\u00c1")},
        {R"(\501)", "A"},
        {R"(\7777)", QString::fromUtf16(u"\ufffd7")},
        {R"(\U)", QString(QChar(0))},
    };
    for (const Case &c : cases) {
        const QByteArray file = "\"k\" = \"" + c.quoted + "\";";
        const std::optional<StringsTable> table = parseStringsTable(file);
        ASSERT_TRUE(table.has_value()) << show(file);
        EXPECT_EQ(table->value("k"), c.expected) << show(file);
    }
}

TEST(StringsTable, DamageThatLeavesAPartialTable)
{
    struct Case {
        QByteArray file;
        StringsTable expected;
    };
    // Parsing stops at the damage and keeps the entries before it, so the well-formed "b" in the
    // first two rows is lost. A string without its closing quote runs to the end of the file and
    // still counts as a value.
    const Case cases[] = {
        {R"("a" = "1" "b" = "2";)", {{"a", "1"}}},
        {R"("a" = "1"; !!! "b" = "2";)", {{"a", "1"}}},
        {R"("a" = "1"; "b" = "runs to the end)", {{"a", "1"}, {"b", "runs to the end"}}},
    };
    for (const Case &c : cases) {
        const std::optional<StringsTable> table = parseStringsTable(c.file);
        ASSERT_TRUE(table.has_value()) << show(c.file);
        EXPECT_EQ(*table, c.expected) << show(c.file);
    }
}

TEST(StringsTable, DamageThatFailsTheFile)
{
    // Damage inside an entry or an open bracket costs the whole file, even when a complete entry
    // came first, as in the third row. The bytes C2 A0 are a no-break space, which does not count
    // as white space between tokens. Bytes that are not valid UTF-8 fail too, as does content that
    // is well formed but no dictionary, such as a lone string.
    const QByteArray files[] = {
        R"("a" "b";)",
        R"("a" = ;)",
        R"("a" = "1"; "b")",
        "!!!",
        R"("a" = (1, 2;)",
        R"("a" = <0g>;)",
        R"({ "a" = "1";)",
        "\"a\"\xc2\xa0= \"1\";",
        "\"a\" = \"\xff\xfe\xfd\";garbage\xc3",
        "\"a\" = \"\xc3\";",
        R"("just a string")",
        QByteArray(200, '(') + QByteArray(200, ')'),
    };
    for (const QByteArray &file : files) {
        QString error;
        EXPECT_FALSE(parseStringsTable(file, &error).has_value()) << show(file);
        EXPECT_FALSE(error.isEmpty()) << show(file);
    }
}

TEST(StringsTable, Encodings)
{
    // The umlaut in the comment and the two special characters in the value take two and three
    // bytes in UTF-8, so a wrong guess at the encoding cannot pass unnoticed.
    const QString text = QStringLiteral("/* \u00fcbersetzt */ \"Close\" = \"Schlie\u00dfen \u20ac\";");
    const StringsTable expected{{"Close", QString::fromUtf16(u"Schlie\u00dfen \u20ac")}};
    struct Case {
        const char *name;
        QByteArray file;
    };
    const Case cases[] = {
        {"UTF-8", text.toUtf8()},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + text.toUtf8()},
        {"UTF-16 LE with a byte-order mark", utf16(text, QStringConverter::Utf16LE, true)},
        {"UTF-16 BE with a byte-order mark", utf16(text, QStringConverter::Utf16BE, true)},
        {"UTF-16 LE without a byte-order mark", utf16(text, QStringConverter::Utf16LE, false)},
        {"UTF-16 BE without a byte-order mark", utf16(text, QStringConverter::Utf16BE, false)},
    };
    for (const Case &c : cases) {
        const std::optional<StringsTable> table = parseStringsTable(c.file);
        ASSERT_TRUE(table.has_value()) << c.name;
        EXPECT_EQ(*table, expected) << c.name;
    }
}

TEST(StringsTable, XmlPropertyListDictionary)
{
    const QString xml = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<plist version=\"1.0\"><dict>"
        "<key>Close</key><string>Schlie\u00dfen</string>"
        "<key>Count</key><integer>3</integer>"
        "</dict></plist>\n");
    // The integer under Count is left out, like the non-string values of the text form.
    const StringsTable expected{{"Close", QString::fromUtf16(u"Schlie\u00dfen")}};
    EXPECT_EQ(parseStringsTable(xml.toUtf8()), expected);
    // The XML declaration still says UTF-8 here, but the byte-order mark decides.
    EXPECT_EQ(parseStringsTable(utf16(xml, QStringConverter::Utf16LE, true)), expected);
}

TEST(StringsTable, UnreadableFileIsLoggedOnceAndEmpty)
{
    TemporaryHome home;
    const QString broken = home.writeFile("en.lproj/Broken.strings", R"("a" = ;)");
    // This path is only named, not written, so opening it fails, while the other file opens and
    // fails in the parser.
    const QString missing = home.filePath("en.lproj/Missing.strings");
    for (const QString &path : {broken, missing}) {
        // A new capture for each path makes the count of one hold per file.
        CapturedLog log;
        EXPECT_TRUE(readStringsTableFile(path).isEmpty());
        ASSERT_EQ(log.lines.size(), 1);
        EXPECT_TRUE(log.lines.first().contains(path)) << log.lines.first().toStdString();
    }
}
