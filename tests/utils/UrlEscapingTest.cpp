/*
 * Checks two percent encoders that work on the UTF-8 form of a text: one for URLs, which ends at a
 * zero character, and one for form values, which encodes the whole text. Small tables fix the
 * rules, form decoders confirm that values survive a round trip, and long mixed texts are compared
 * with a plain byte-by-byte reference. The digits of intToHex are tested first because later
 * expectations are built with it.
 */
#include "FormOracle.h"
#include "NSAdditions/NSStringAdditions.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace platform;

using namespace NSStringAdditions;

namespace {

QString text(const char16_t *units, qsizetype length = -1)
{
    // Without a length the text ends at the first zero unit; a caller that wants a zero inside the
    // text has to pass the count.
    return length < 0 ? QString::fromUtf16(units) : QString::fromUtf16(units, length);
}

} // namespace

TEST(IntToHex, AllSixteenValues)
{
    const char expected[] = "0123456789abcdef";
    for (int value = 0; value < 16; ++value)
        EXPECT_EQ(intToHex(value), expected[value]) << value;
}

TEST(UrlEscaping, Table)
{
    struct Case {
        QString input;
        const char *expected;
    };
    // Here "+" becomes a space while a space and "%" pass unchanged. Control characters, DEL and
    // bytes beyond ASCII become lower-case escapes: "é" is C3 A9 in UTF-8 and gives "%c3%a9".
    const Case cases[] = {
        {QString(), ""},
        {QStringLiteral("a b&c=d"), "a b&c=d"},
        {QStringLiteral("1+1"), "1 1"},
        {QStringLiteral("50%"), "50%"},
        {QStringLiteral("?/#:;@!$'()*,-._~\"<>[\\]^`{|}"), "?/#:;@!$'()*,-._~\"<>[\\]^`{|}"},
        {QStringLiteral("\n"), "%0a"},
        {QStringLiteral("\r"), "%0d"},
        {QStringLiteral("\t"), "%09"},
        {QStringLiteral("\x1f"), "%1f"},
        {QStringLiteral("\x7f"), "%7f"},
        {QStringLiteral("é"), "%c3%a9"},
        {QStringLiteral("€"), "%e2%82%ac"},
        {text(u"\U0001F600"), "%f0%9f%98%80"},
        {text(u"A\0B", 3), "A"}, // a C string ends at its zero byte
        {QStringLiteral("0123456789abcdef+ghijklmnopqrstuvwxyz\nline two"),
         "0123456789abcdef ghijklmnopqrstuvwxyz%0aline two"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(stringByEncodingURLEscapes(c.input), QLatin1String(c.expected)) << c.input.toStdString();
}

TEST(UrlEscaping, EveryAsciiCharacterInEveryPositionOfALongRun)
{
    // Long enough for the sixteen-byte runs, with the special byte at each offset.
    for (char16_t unit = 1; unit < 128; ++unit) {
        // The printable range, from space to "~". Unit 0 is left out of the loop because it would
        // end the text.
        const bool passes = unit >= 0x20 && unit <= 0x7e;
        const QString expectedUnit = unit == u'+' ? QStringLiteral(" ")
            : passes                              ? QString(QChar(unit))
                     : QStringLiteral("%") + QLatin1Char(intToHex(unit >> 4)) + QLatin1Char(intToHex(unit & 15));
        // Forty units make two runs of sixteen and a rest of eight. The offsets 0, 7, 14, 21, 28
        // and 35 fall at different places in a run, the last one in the rest.
        for (int offset = 0; offset < 40; offset += 7) {
            QString input(40, QLatin1Char('a'));
            input[offset] = QChar(unit);
            QString expected(40, QLatin1Char('a'));
            // One unit may become three, so the expected text can grow from 40 to 42 characters.
            expected.replace(offset, 1, expectedUnit);
            ASSERT_EQ(stringByEncodingURLEscapes(input), expected) << int(unit) << " at " << offset;
        }
    }
}

TEST(FormValueEncoding, Table)
{
    struct Case {
        QString input;
        const char *expected;
    };
    // Unlike in the URL table, "+", "%", "&" and "=" are escaped, since they have a meaning in a
    // form body. A space still passes as it is.
    const Case cases[] = {
        {QString(), ""},
        {QStringLiteral("a b"), "a b"},
        {QStringLiteral("1+1=2 & 50%"), "1%2b1%3d2 %26 50%25"},
        {QStringLiteral("x\ny"), "x%0ay"},
        {QStringLiteral("é"), "%c3%a9"},
        {text(u"A\0B", 3), "A%00B"}, // the whole value, unlike the URL escaping
        {QStringLiteral("?/#"), "?/#"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(stringByEncodingFormValue(c.input), QLatin1String(c.expected)) << c.input.toStdString();
}

TEST(FormValueEncoding, FormDecodersGiveBackTheText)
{
    const QString values[] = {
        QStringLiteral("plain"),
        QStringLiteral("a b&c=d+e%20f%"),
        QStringLiteral("Thread 0 Crashed:\n0   libSystem.B.dylib  0x9000b348 mach_msg_trap + 8\r\n"),
        QStringLiteral("café — naïve ☎ 😀"),
        QStringLiteral("==&&++%%  "),
        text(u"before\0after", 12),
        QString(),
    };
    QStringList body;
    // The number is filled in before the value is appended; otherwise arg() could take an escape
    // such as "%25" for a place marker.
    for (qsizetype i = 0; i < qsizetype(std::size(values)); ++i)
        body.append(QStringLiteral("v%1=").arg(i) + stringByEncodingFormValue(values[i]));
    const QString joined = body.join(QLatin1Char('&'));

    const auto pairs = decodeFormFields(joined.toLatin1());
    // Fatal, because the loop below indexes the pairs by the number of values.
    ASSERT_EQ(pairs.size(), qsizetype(std::size(values)));
    for (qsizetype i = 0; i < qsizetype(std::size(values)); ++i) {
        EXPECT_EQ(pairs[i].first, QStringLiteral("v%1").arg(i));
        EXPECT_EQ(pairs[i].second, values[i]) << i;
    }

    // Qt's own query decoder, which leaves "+" alone (the encoder writes none).
    const QUrlQuery query(joined);
    for (qsizetype i = 0; i < qsizetype(std::size(values)); ++i)
        EXPECT_EQ(query.queryItemValue(QStringLiteral("v%1").arg(i), QUrl::FullyDecoded), values[i]) << i;
}

namespace {

// The escaping written out plainly over the UTF-8 form: what both encoders
// must give, whatever shortcuts they take.
QString referenceEscaping(const QString &input, bool formValue)
{
    QByteArray utf8 = input.toUtf8();
    // The URL escaping stops at the first zero byte, so the reference drops the rest; a form value
    // keeps it.
    if (!formValue)
        utf8.truncate(qstrnlen(utf8.constData(), size_t(utf8.size())));
    QString expected;
    for (char c : utf8) {
        // As a signed char, a byte from 0x80 up would be negative, and its upper half no valid hex
        // digit.
        const auto byte = static_cast<unsigned char>(c);
        const bool escapedToo = formValue && (byte == '%' || byte == '&' || byte == '=' || byte == '+');
        if (byte == '+' && !formValue)
            expected += QLatin1Char(' ');
        else if (byte >= 0x20 && byte <= 0x7e && !escapedToo)
            expected += QLatin1Char(c);
        else
            expected += QStringLiteral("%") + QLatin1Char(intToHex(byte >> 4)) + QLatin1Char(intToHex(byte & 15));
    }
    return expected;
}

} // namespace

TEST(UrlEscaping, AgreesWithTheUtf8FormOnMixedText)
{
    const QString pieces[] = {
        QStringLiteral("plain ascii text, "),
        QStringLiteral("é"),
        QStringLiteral("€"),
        text(u"\U0001F600"),
        text(u"\xd800"),
        text(u"\xdc00"),
        QStringLiteral("a+b=c&d%"),
        QStringLiteral("\n"),
        QStringLiteral("ß"),
    };
    // Pieces in many orders and offsets, so that characters outside ASCII and
    // surrogate pairs fall across the sixteen-unit runs.
    QString mixed;
    for (int round = 0; round < 300; ++round) {
        // Seven and nine share no factor, so every nine rounds use all nine pieces, in the order
        // 0, 7, 5, 3, 1, 8, 6, 4, 2.
        mixed += pieces[(round * 7) % std::size(pieces)];
        // Zero to twelve fillers shift the next piece. With nine pieces and thirteen lengths, each
        // pairing occurs within 117 rounds.
        mixed += QString(round % 13, QLatin1Char('x'));
    }
    // Text wholly outside ASCII needs three times the room ASCII needs.
    const QString euros(5000, QChar(0x20AC));
    const QString pairs = text(u"\U0001F600").repeated(3000);
    // The zero is at index 20, past the first sixteen units. The URL result ends at "j", the form
    // result goes on with "%00tail".
    const QString withZero = QStringLiteral("0123456789abcdefghij") + QChar(0) + QStringLiteral("tail");
    // Without surrogates: one-, two- and three-byte characters and escaped
    // ASCII all counted a block at a time, once the result has to grow.
    QString noPairs;
    // The last character of each round is U+07FF, U+0800 or U+0801, on both sides of the step from
    // two to three UTF-8 bytes.
    for (int round = 0; round < 900; ++round)
        noPairs += QStringLiteral("a+b=c&d%\n\x7f").left(round % 11) + QStringLiteral("éß€").left(round % 4)
            + QChar(0x7FF + round % 3);
    // Long texts that have to grow late, or at once.
    const QString lateGrowth = QString(6000, QLatin1Char('a')) + euros + mixed;
    for (const QString &input : {mixed, euros, pairs, withZero, noPairs, lateGrowth, euros + mixed + pairs}) {
        EXPECT_EQ(stringByEncodingURLEscapes(input), referenceEscaping(input, false)) << input.size();
        EXPECT_EQ(stringByEncodingFormValue(input), referenceEscaping(input, true)) << input.size();
    }
}
