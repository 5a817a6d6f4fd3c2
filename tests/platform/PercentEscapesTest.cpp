/*
 * Checks percent escaping against expectations computed for each ASCII character, then against
 * fixed texts covering UTF-8 sequences of one to four bytes, and last on text that has no valid
 * UTF-8 form.
 */
#include "platform/foundation/PercentEscapes.h"

#include <gtest/gtest.h>

using namespace platform;

using namespace Qt::StringLiterals;

namespace {

// Fits ASCII only, where one character is one byte. arg() replaces %1 and leaves the first percent
// sign; padding and upper case turn 0x0A into "%0A".
QString escapeOf(char16_t c)
{
    return QStringLiteral("%%1").arg(unsigned(c), 2, 16, QLatin1Char('0')).toUpper();
}

} // namespace

// Every ASCII character, one by one: only controls, DEL, space and
// " # % < > [ \ ] ^ ` { | } are escaped.
TEST(PercentEscapes, AllOfAscii)
{
    const QString escapedPrintables = QStringLiteral(" \"#%<>[\\]^`{|}");
    for (char16_t c = 0; c < 0x80; ++c) {
        const bool escaped = c < 0x20 || c == 0x7F || escapedPrintables.contains(QChar(c));
        const QString expected = escaped ? escapeOf(c) : QString(QChar(c));
        EXPECT_EQ(createStringByAddingPercentEscapes(QString(QChar(c))), expected) << "character " << int(c);
    }
}

TEST(PercentEscapes, TextsAndUtf8)
{
    struct Case {
        QString text;
        QString expected;
    };
    // Existing escapes are not recognised: the percent sign of "%20" is escaped again to "%2520",
    // so the function must be applied just once. U+0080, U+07FF and U+0800 lie at the edges
    // between UTF-8 lengths.
    const Case cases[] = {
        {u""_s, u""_s},
        {u"callto://+1 (555) 123-4567"_s, u"callto://+1%20(555)%20123-4567"_s},
        {u"http://h/a?b=c&d=e;f@g$h,i!j*k'l~m_n.o"_s, u"http://h/a?b=c&d=e;f@g$h,i!j*k'l~m_n.o"_s},
        {u"%20 already escaped"_s, u"%2520%20already%20escaped"_s},
        {u"#31#"_s, u"%2331%23"_s},
        {u"é"_s, u"%C3%A9"_s},
        {u"1-800-CAFÉ"_s, u"1-800-CAF%C3%89"_s},
        {u"\u0080"_s, u"%C2%80"_s},
        {u"\u07FF"_s, u"%DF%BF"_s},
        {u"\u0800"_s, u"%E0%A0%80"_s},
        {u"€"_s, u"%E2%82%AC"_s},
        {u"\uFFFD"_s, u"%EF%BF%BD"_s},
        {u"\U0001F600"_s, u"%F0%9F%98%80"_s},
        {u"\U0010FFFF"_s, u"%F4%8F%BF%BF"_s},
        {u"a\U0001F4DEb"_s, u"a%F0%9F%93%9Eb"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(createStringByAddingPercentEscapes(c.text), c.expected) << c.text.toStdString();
}

// UTF-8 cannot hold half of a surrogate pair: the whole call gives nothing.
TEST(PercentEscapes, UnpairedSurrogatesGiveNothing)
{
    // These arrays have no terminator, so their lengths are passed by hand below. The result is
    // nullopt, distinct from the empty string that empty text gives.
    const char16_t highThenLetter[] = {u'a', 0xD83D, u'b'};
    const char16_t lowAlone[] = {u'a', 0xDE00};
    const char16_t reversedPair[] = {0xDE00, 0xD83D};
    const char16_t highAtEnd[] = {u'x', 0xD83D};
    for (const QString &text : {QStringView(highThenLetter, 3).toString(), QStringView(lowAlone, 2).toString(),
                                QStringView(reversedPair, 2).toString(), QStringView(highAtEnd, 2).toString()})
        EXPECT_EQ(createStringByAddingPercentEscapes(text), std::nullopt);
}
