/*
 * Checks the formatter's output for objects, numbers, flags and widths, then for missing
 * arguments, oversized fields, out-of-range doubles and empty results. Most tests go through the
 * variadic formatString; the table of number cases passes an explicit argument list to
 * formatStringWithArguments.
 */
#include "platform/foundation/Format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <optional>

using namespace platform;

TEST(Format, ObjectsAndNull)
{
    EXPECT_EQ(formatString(QStringLiteral("%@-%@"), QStringLiteral("a"), nullptr), QStringLiteral("a-(null)"));
    EXPECT_EQ(formatString(QStringLiteral("[%@]"), std::optional<QString>()), QStringLiteral("[(null)]"));
    EXPECT_EQ(formatString(QStringLiteral("[%10@]"), QStringLiteral("x")), QStringLiteral("[x]"))
        << "no width for objects";
    EXPECT_EQ(formatString(QStringLiteral("%s|%s"), "caf\xc3\xa9", static_cast<const char *>(nullptr)),
              QStringLiteral("café|(null)"));
    EXPECT_EQ(formatString(QStringLiteral("%@"), QStringList{QStringLiteral("a"), QStringLiteral("b")}),
              QStringLiteral("(\n    a,\n    b\n)"));
}

TEST(Format, NumbersFlagsAndWidths)
{
    struct Case {
        const char16_t *format;
        FormatArg argument;
        const char16_t *expected;
    };
    // Each row passes one argument, even where the format consumes none, as in "100%%". %x reads
    // -1 as 32 bits, hence eight f digits, and the unknown %q is printed as it stands.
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
    // The star takes its width from the argument before the value: 4, then 7, gives three spaces
    // and a 7.
    EXPECT_EQ(formatString(QStringLiteral("%*d|"), 4, 7), QStringLiteral("   7|"));
    EXPECT_EQ(formatString(QStringLiteral("%-*d|"), 3, 7), QStringLiteral("7  |"));
    EXPECT_EQ(formatString(QStringLiteral("a%db")), QStringLiteral("ab"));
}

// Widths that once overflowed while being read, or asked for gigabytes of
// padding, print nothing; the rest of the format is kept.
TEST(Format, OversizedFieldsPrintNothing)
{
    EXPECT_EQ(formatString(QStringLiteral("[%99999999999d]"), 7), QStringLiteral("[]"));
    EXPECT_EQ(formatString(QStringLiteral("[%.1000001f|%@]"), 1.5, QStringLiteral("x")), QStringLiteral("[|x]"));
    // A negative star width means left alignment by its magnitude, but INT_MIN has no positive int
    // counterpart. The refused field still consumes the 7, so %d prints 8.
    EXPECT_EQ(formatString(QStringLiteral("[%*d|%d]"), INT_MIN, 7, 8), QStringLiteral("[|8]"));
    // Cut to 32 bits, 2^40 would become 0 and pass as a harmless width.
    EXPECT_EQ(formatString(QStringLiteral("[%*@]"), std::int64_t(1) << 40, QStringLiteral("x")), QStringLiteral("[]"));
    // One million is still accepted as a width; 1000001 was refused as a precision above.
    EXPECT_EQ(formatString(QStringLiteral("%1000000d"), 7).size(), 1000000);
}

TEST(Format, DoublesOutsideTheIntegerRangeSaturate)
{
    // Casting an out-of-range double or NaN to an integer is undefined in C++, so the limits must
    // be applied before the conversion.
    EXPECT_EQ(formatString(QStringLiteral("%lld %lld %lld %lld"), 1e300, -1e300, std::nan(""), -2.9),
              QStringLiteral("9223372036854775807 -9223372036854775808 0 -2"));
}

// A conversion that prints nothing once wrote its C terminator past an empty buffer.
TEST(Format, EmptyConversionsPrintNothing)
{
    // A null QString prints as empty, unlike a null char pointer, which gives (null).
    EXPECT_EQ(formatString(QStringLiteral("[%s|%.0s|%s|%.0d]"), "", "abc", QString(), 0), QStringLiteral("[|||]"));
}
