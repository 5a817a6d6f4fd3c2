/*
 * Checks the UTF-8 encoder and the hex digit helpers by exhaustion rather than by samples: the
 * encoder over all scalar values against Qt's result, the digits over all sixteen nibbles in both
 * directions.
 */
#include "platform/foundation/HexDigit.h"
#include "platform/foundation/Utf8.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

using namespace platform;

// Every scalar value, against Qt's own conversion.
TEST(Utf8, EveryCodePointMatchesQtsEncoding)
{
    for (char32_t codePoint = 0; codePoint <= 0x10FFFF; ++codePoint) {
        // Surrogates are halves of UTF-16 pairs, not scalar values, and have no UTF-8 form.
        if (codePoint >= 0xD800 && codePoint <= 0xDFFF)
            continue;
        QByteArray bytes;
        forEachUtf8Byte(codePoint, [&](unsigned char byte) { bytes.append(char(byte)); });
        // The second unit counts only for code points above U+FFFF. U+1F4A5 becomes D83D DCA5 with
        // length 2; for smaller ones the length of 1 below hides it.
        const char16_t units[] = {QChar::requiresSurrogates(codePoint) ? QChar::highSurrogate(codePoint)
                                                                       : char16_t(codePoint),
                                  QChar::lowSurrogate(codePoint)};
        const QByteArray expected = QStringView(units, QChar::requiresSurrogates(codePoint) ? 2 : 1).toUtf8();
        if (bytes != expected) {
            ADD_FAILURE() << "U+" << std::hex << unsigned(codePoint) << ": " << bytes.toHex().constData()
                          << " instead of " << expected.toHex().constData();
            // Stops at the first mismatch, since one mistake could otherwise print many thousands
            // of lines.
            return;
        }
    }
}

TEST(HexDigit, DigitsAndValuesRoundTrip)
{
    for (unsigned nibble = 0; nibble < 16; ++nibble) {
        const char lower = lowerHexDigit(nibble);
        const char upper = upperHexDigit(nibble);
        EXPECT_EQ(QString(QLatin1Char(lower)), QString::number(nibble, 16));
        EXPECT_EQ(QString(QLatin1Char(upper)), QString::number(nibble, 16).toUpper());
        EXPECT_EQ(hexDigitValue(char16_t(lower)), int(nibble));
        EXPECT_EQ(hexDigitValue(char16_t(upper)), int(nibble));
    }
    // These are the direct neighbours of the ranges 0-9, A-F and a-f, where a comparison that is
    // off by one would show, plus a space and the full-width zero.
    for (char16_t unit : {u'/', u':', u'@', u'G', u'`', u'g', u' ', char16_t(0xFF10)})
        EXPECT_EQ(hexDigitValue(unit), -1) << int(unit);
}
