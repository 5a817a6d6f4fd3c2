/*
 * Checks how a dotted version string is packed into 32 bits, one byte for each of the first four
 * components with the first one highest, and that the packed numbers sort as the versions do.
 */
#include "TolvaUtils.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(TolvaVersionIntFromString, PackedVersions)
{
    struct Case {
        std::optional<QString> text;
        uint32_t packed;
    };
    // Each component keeps its low byte: 300 is 0x12C and gives 2C, 256 gives 00, -1 gives FF.
    // Missing or non-numeric components count as 0. Only the first 31 characters matter: after 30
    // spaces just the "1" of "1.2" is seen, after 28 all of it.
    const Case cases[] = {
        {std::nullopt, 0x00000000},
        {"", 0x00000000},
        {"2.5.0.79", 0x0205004F},
        {"2.5.3.154", 0x0205039A},
        {"1.2", 0x01020000},
        {"3", 0x03000000},
        {"1.2.3.4.5", 0x01020304},
        {"2.5.0.154 beta", 0x0205009A},
        {"2.5.0.154\n", 0x0205009A},
        {" 2.5", 0x02050000},
        {"\t\v\f\r\n7.1", 0x07010000},
        {"1..3", 0x01000300},
        {"F2.5.0.79", 0x0005004F},
        {"2b.5", 0x02050000},
        {"1. 2.+3.-0", 0x01020300},
        {"1.2.3.300", 0x0102032C},
        {"256.1.2.3", 0x00010203},
        {"-1.0.0.0", 0xFF000000},
        {"abc", 0x00000000},
        {QString(30, ' ') + "1.2", 0x01000000},
        {QString(28, ' ') + "1.2", 0x01020000},
        // Beyond the 32-bit range a component saturates before keeping its low byte.
        {"99999999999.-99999999999", 0xFF000000},
        {"2147483648.-2147483649", 0xFF000000},
        {"2147483647.2147483648.1", 0xFFFF0100},
        {"4294967296.1", 0xFF010000},
        // Outside Latin-1 a character becomes "?": a non-digit.
        {QStringLiteral("\u20ac1.2"), 0x00020000},
        {QStringLiteral("\U0001F600.1"), 0x00010000},
        {QStringLiteral("2.5\u00e9.1"), 0x02050100},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TolvaVersionIntFromString(c.text), c.packed)
            << (c.text ? '"' + c.text->toStdString() + '"' : std::string("null"));
}

TEST(TolvaVersionIntFromString, OrdersVersionsWithinRange)
{
    // Components compare as numbers, not text: "2.10" packs to 0x020A0000, above 0x02050300 for
    // "2.5.3".
    const char *ascending[] = {"0.9", "1.0", "1.0.0.1", "1.2", "2.5.0.79", "2.5.0.154", "2.5.3", "2.10", "10.0"};
    for (size_t i = 1; i < std::size(ascending); ++i)
        EXPECT_LT(TolvaVersionIntFromString(QString(ascending[i - 1])),
                  TolvaVersionIntFromString(QString(ascending[i])))
            << ascending[i - 1] << " < " << ascending[i];
}
