/*
 * Checks escaping text for HTML and decoding it again, mostly through tables of input and expected
 * output. The decoding cases also fix what happens to malformed, unknown and unfinished entities,
 * which are dropped or read as far as they go and are not kept as text. Separate tests cover a
 * zero character, the sharing of an empty string's data, and a property of Qt's lower-casing that
 * the decoder relies on.
 */
#include "NSAdditions/NSStringAdditions.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace platform;

using namespace NSStringAdditions;

namespace {

// Both strings end at their first zero unit, so a case with a zero character inside cannot stand
// in these tables.
struct Case {
    const char16_t *input;
    const char16_t *expected;
};

} // namespace

TEST(HtmlEscaping, Table)
{
    const Case cases[] = {
        {u"", u""},
        {u"Tom & Jerry", u"Tom &amp; Jerry"},
        {u"x < 3 > y", u"x &lt; 3 &gt; y"},
        {u"\"", u"&quot;"},
        {u"'", u"'"},
        {u"&&<<>>\"\"", u"&amp;&amp;&lt;&lt;&gt;&gt;&quot;&quot;"},
        {u"<b>café ☎</b>\n", u"&lt;b&gt;café ☎&lt;/b&gt;\n"},
        {u"&amp;", u"&amp;amp;"},
        {u"  lead and trail  ", u"  lead and trail  "},
    };
    for (const Case &c : cases)
        EXPECT_EQ(stringByEscapingForHTML(QString::fromUtf16(c.input)), QString::fromUtf16(c.expected))
            << QString::fromUtf16(c.input).toStdString();
}

TEST(HtmlUnescaping, Table)
{
    // An entity runs from "&" to the next ";" or to the end of the text, so "AT&T" loses its "T"
    // while "x&amp" still decodes. A number keeps its low 16 bits: 0x1F600 becomes 0xF600, and
    // INT_MAX, 0x7FFFFFFF, becomes 0xFFFF.
    const Case cases[] = {
        {u"x &gt; 0 &amp;&amp; y", u"x > 0 && y"},
        {u"&lt;\n&gt;", u"<\n>"},
        {u"   ", u"   "},
        {u"&lt; ", u"< "},
        {u"&AMP;", u"&"},
        {u"&Lt;", u"<"},
        {u"&nbsp;", u" "},
        {u"&quot;x&quot;", u"\"x\""},
        {u"&#65;&#x42;&#X43;", u"ABC"},
        {u"&#65abc;", u"A"},
        {u"&# 65;", u"A"},
        {u"&#\n65;", u"A"},
        {u"&#x1F600;", u"\uf600"},
        {u"&#233;t&#xE9;", u"été"},
        {u"&#;", u""},
        {u"&#x;", u""},
        {u"&#abc;", u""},
        {u"&#", u""},
        {u"&copy;", u""},
        {u"x&copy;y", u"xy"},
        {u"AT&T", u"AT"},
        {u"AT&T; ok", u"AT ok"},
        {u"x&amp", u"x&"},
        {u"&;", u";"},
        {u"abc&", u"abc"},
        {u"a &b c&d; e", u"a  e"}, // "b c&d" is one entity text
        {u"café &lt;☎&gt;", u"café <☎>"},
        {u"&#-1;", u"\uffff"},          // low 16 bits of the value read
        {u"&#99999999999;", u"\uffff"}, // the reader stops at INT_MAX
        {u"&#x41", u"A"},               // a number at the very end
        {u"&#66;&#x43;;", u"BC;"},
        {u"&nbſp;&\u212Aamp;", u""}, // lower-cased, not case-folded
        {u"😀&amp;😀&#x263A", u"😀&😀☺"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(stringByUnescapingFromHTML(QString::fromUtf16(c.input)), QString::fromUtf16(c.expected))
            << QString::fromUtf16(c.input).toStdString();
}

TEST(HtmlUnescaping, NoCharacterOutsideAsciiLowerCasesIntoANameLetter)
{
    // The decoder takes a name holding a character outside ASCII for no
    // name at all, without lower-casing it.
    const QString nameLetters = QStringLiteral("quotamplgtnbsp");
    for (char32_t code = 0x80; code <= 0x10FFFF; ++code) {
        // Surrogate values are halves of a pair and not characters, so they are left out.
        if (code >= 0xD800 && code <= 0xDFFF)
            continue;
        // The pair is computed for each code but used only above 0xFFFF; below that the code
        // itself is the one unit.
        const QChar units[] = {QChar(QChar::highSurrogate(code)), QChar(QChar::lowSurrogate(code))};
        const QString character = QChar::requiresSurrogates(code) ? QString(units, 2) : QString(QChar(char16_t(code)));
        const QString lowered = character.toLower();
        // The letters are those of quot, amp, lt, gt and nbsp. The Kelvin sign, for one,
        // lower-cases to "k", which none of these names contains.
        const bool allNameLetters =
            std::all_of(lowered.cbegin(), lowered.cend(), [&](QChar c) { return nameLetters.contains(c); });
        ASSERT_FALSE(allNameLetters) << std::hex << unsigned(code);
    }
}

TEST(HtmlUnescaping, NumericZeroGivesOneZeroCharacter)
{
    // The expected string needs its explicit length of 3, or it would end at the zero behind "a".
    const QString decoded = stringByUnescapingFromHTML(QStringLiteral("a&#0;b"));
    EXPECT_EQ(decoded, QString::fromUtf16(u"a\0b", 3));
}

TEST(HtmlUnescaping, EmptyReceiverComesBackItself)
{
    // Having its own data lets the pointer checks below tell this string from a freshly made empty
    // one.
    QString empty(8, QLatin1Char('x')); // a string with data of its own
    empty.truncate(0);
    const QString decoded = stringByUnescapingFromHTML(empty);
    EXPECT_TRUE(decoded.isSharedWith(empty));
    EXPECT_EQ(decoded.constData(), empty.constData());

    const QString text(5, QLatin1Char('p'));
    EXPECT_FALSE(stringByUnescapingFromHTML(text).isSharedWith(text)) << "a new string otherwise";
}

TEST(HtmlEscaping, RoundTripOfEscapedText)
{
    // The text mixes characters that escaping changes with an apostrophe, line feed, tab and "é",
    // which it passes through.
    const QString text = QStringLiteral("if (a < b && c > \"d\") { x = 'y'; }\n\tcafé & more");
    EXPECT_EQ(stringByUnescapingFromHTML(stringByEscapingForHTML(text)), text);
}
