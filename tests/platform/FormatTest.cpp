#include "Format.h"

#include <gtest/gtest.h>

#include <optional>

TEST(Format, ObjectsAndNull)
{
    EXPECT_EQ(formatString(QStringLiteral("%@-%@"), QStringLiteral("a"), nullptr), QStringLiteral("a-(null)"));
    EXPECT_EQ(formatString(QStringLiteral("[%@]"), std::optional<QString>()), QStringLiteral("[(null)]"));
    EXPECT_EQ(formatString(QStringLiteral("[%10@]"), QStringLiteral("x")), QStringLiteral("[x]")) << "no width for objects";
    EXPECT_EQ(formatString(QStringLiteral("%s|%s"), "caf\xc3\xa9", static_cast<const char *>(nullptr)), QStringLiteral("café|(null)"));
    EXPECT_EQ(formatString(QStringLiteral("%@"), QStringList{QStringLiteral("a"), QStringLiteral("b")}), QStringLiteral("(\n    a,\n    b\n)"));
}

TEST(Format, NumbersFlagsAndWidths)
{
    struct Case {
        const char16_t *format;
        FormatArg argument;
        const char16_t *expected;
    };
    const Case cases[] = {
        {u"%d", -42, u"-42"},
        {u"%i", 7, u"7"},
        {u"%5d|", 42, u"   42|"},
        {u"%-5d|", 42, u"42   |"},
        {u"%05d", 42, u"00042"},
        {u"%+d", 3, u"+3"},
        {u"%u", 4000000000u, u"4000000000"},
        {u"%x", 255, u"ff"},
        {u"%X", 255, u"FF"},
        {u"%#x", 255, u"0xff"},
        {u"%x", -1, u"ffffffff"},
        {u"%ld", 1234567890123L, u"1234567890123"},
        {u"%lu", 18446744073709551615UL, u"18446744073709551615"},
        {u"%.2f", 3.14159, u"3.14"},
        {u"%8.3f|", 2.5, u"   2.500|"},
        {u"%c", 'A', u"A"},
        {u"%C", char16_t(0xE9), u"\u00e9"},
        {u"100%%", 0, u"100%"},
        {u"%.3s", "abcdef", u"abc"},
        {u"%q", 1, u"%q"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatStringWithArguments(QString::fromUtf16(c.format), {c.argument}), QString::fromUtf16(c.expected))
            << QString::fromUtf16(c.format).toStdString();
}

TEST(Format, StarWidthAndMissingArguments)
{
    EXPECT_EQ(formatString(QStringLiteral("%*d|"), 4, 7), QStringLiteral("   7|"));
    EXPECT_EQ(formatString(QStringLiteral("%-*d|"), 3, 7), QStringLiteral("7  |"));
    EXPECT_EQ(formatString(QStringLiteral("a%db")), QStringLiteral("ab"));
}
