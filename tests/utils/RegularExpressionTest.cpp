/*
 * Checks the two string helpers built on the C library's regular expressions, one that finds the
 * first match and one that replaces matched text through a dictionary. Most tests run a table of
 * patterns and texts, while captured logs and captured standard output show what a call reports
 * besides its result. A pattern that does not compile and a text without a match both leave the
 * caller without matches, so the log line is what tells them apart. Expected error messages are
 * taken from the C library at run time, which keeps the tests independent of its wording.
 */
#include "NSAdditions/NSStringAdditions.h"

#include "CapturedLog.h"
#include "CapturedOutput.h"

#include <gtest/gtest.h>

#include <regex.h>

using namespace platform;

using namespace NSStringAdditions;
using namespace Qt::StringLiterals;
using NSMutableStringAdditions::substituteRegularExpression;

namespace {

// The C library's own text for an expression that does not compile.
QString compileErrorText(const char *pattern)
{
    // The message depends on the status code, so the flags here must make the pattern fail in the
    // same way as it does in the helper under test.
    regex_t expression;
    const int status = regcomp(&expression, pattern, REG_EXTENDED);
    char text[1024];
    regerror(status, &expression, text, sizeof text);
    // After a failed regcomp the contents of the expression are undefined, so it may be freed
    // after a success alone.
    if (status == 0)
        regfree(&expression);
    return QString::fromUtf8(text);
}

// What a call prints on standard output; taken before any check, since the
// test framework reports on standard output too.
template <class Call>
QByteArray printedBy(Call call)
{
    // The capture has to exist before the call runs, and its text is copied into the result before
    // the destructor ends the capture.
    CapturedOutput output(stdout);
    call();
    return output.text();
}

} // namespace

// The result lists the whole match first and then the groups in order, ending at the first group
// that took no part. With "(a)(x)?(c)" on "ac" the second group is vacant, so the list is "ac",
// "a", and the "c" of the third group is left out.
TEST(FindRegularExpression, Table)
{
    struct Case {
        const char16_t *regex;
        bool ignoreCase;
        const char16_t *text;
        // No value means no match. An empty match is still a match: "x*" on "abc" succeeds before
        // the "a" and gives a list holding one empty string.
        std::optional<QStringList> expected;
    };
    const Case cases[] = {
        {u"(b)(c)", false, u"abcd", QStringList{"bc", "b", "c"}},
        {u"x*", false, u"abc", QStringList{""}},
        {u"z", false, u"abc", std::nullopt},
        {u"B", true, u"abc", QStringList{"b"}},
        {u"B", false, u"abc", std::nullopt},
        {u"é", false, u"café", QStringList{u"é"_s}},
        {u"(a)|(b)", false, u"b", QStringList{"b"}}, // group 1 vacant: group 2 is never looked at
        {u"(a)(x)?(c)", false, u"ac", QStringList{"ac", "a"}},
        {u"a", false, u"banana", QStringList{"a"}}, // the first match only
        {u"(é+)(t)", false, u"un thé éét", QStringList{u"éét"_s, u"éé"_s, "t"}},
        {u"c(.)f", false, u"ça café", QStringList{"caf", "a"}},
        {u"x(€)y", false, u"😀x€y", QStringList{u"x€y"_s, u"€"_s}},
        {u"[0-9]+", false, u"😀😀 build 1234", QStringList{"1234"}},
    };
    // One capture spans the whole table, because neither a match nor a miss may log anything.
    CapturedLog log;
    for (const Case &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(findRegularExpression(text, QString::fromUtf16(c.regex), c.ignoreCase), c.expected)
            << QString::fromUtf16(c.regex).toStdString() << " on " << text.toStdString();
    }
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST(FindRegularExpression, MatchesAfterEveryKindOfCharacter)
{
    // A match behind or in front of texts of every length and kind of UTF-8
    // sequence, so that the offsets are counted across both the long runs
    // and the short tails, from the start and from the end.
    const QString pieces[] = {
        QStringLiteral("a"),    QStringLiteral("é"),   QStringLiteral("€"), QString::fromUtf16(u"\U0001F600"),
        QString(QChar(0xD800)), QStringLiteral("ab<"),
    };
    // The mark ends in a two-byte character inside a group, so a wrong count of bytes against
    // UTF-16 units shows in the second group as well as in the whole match.
    const QString mark = QStringLiteral("<mark>é");
    const QStringList expected{mark, QStringLiteral("ma"), QStringLiteral("é")};
    QString mixed;
    for (int round = 0; round < 60; ++round) {
        // The filler has eight more bytes than the mixed text has in UTF-8, which puts the match
        // nearer the start in the first text and nearer the end in the second. The third text has
        // no filler, so its match ends with the text.
        const QString filler(mixed.toUtf8().size() + 8, QLatin1Char('z'));
        for (const QString &text : {mixed + mark + filler, filler + mark + mixed, mixed + mark})
            EXPECT_EQ(findRegularExpression(text, QStringLiteral("<(ma)rk>(é)"), false), expected) << round;
        // Steps of 5 through 6 pieces visit them all, in the order 0, 5, 4, 3, 2, 1, before
        // repeating. The lone surrogate, piece 4, is thus followed by the high half of a pair and
        // stays alone.
        mixed += pieces[(round * 5) % std::size(pieces)];
    }
}

TEST(FindRegularExpression, MatchesCuttingACharacterTakeAllOfIt)
{
    // Whether the matcher reads bytes or characters, the result is whole
    // characters: at the start, at the end and after a four-byte sequence.
    const struct {
        const char16_t *regex;
        const char16_t *text;
        const char16_t *expected;
    } cases[] = {
        {u"^.", u"é", u"é"},
        {u".$", u"é", u"é"},
        {u".$", u"a😀", u"😀"},
        {u"b.$", u"😀b€", u"b€"},
    };
    // In UTF-8 "é" is the two bytes C3 A9. A matcher working on bytes would take C3 for "^." and
    // A9 for ".$", and both ranges have to be widened to the full character.
    for (const auto &c : cases)
        EXPECT_EQ(findRegularExpression(QString::fromUtf16(c.text), QString::fromUtf16(c.regex), false),
                  QStringList{QString::fromUtf16(c.expected)})
            << QString::fromUtf16(c.regex).toStdString() << " on " << QString::fromUtf16(c.text).toStdString();
}

// A pattern may have more groups than there are slots. The surplus is dropped without an error,
// and the whole match is still complete.
TEST(FindRegularExpression, GroupsUpToTheHundredthSlot)
{
    QString regex;
    QString text;
    for (int i = 0; i < 120; ++i) {
        regex += QStringLiteral("(a)");
        text += QLatin1Char('a');
    }
    const auto matches = findRegularExpression(text, regex, false);
    ASSERT_TRUE(matches);
    // Slot 0 holds the whole match, so 100 entries are that and groups 1 to 99; groups 100 to 120
    // are not reported.
    EXPECT_EQ(matches->size(), 100);
    EXPECT_EQ(matches->first(), text);
}

TEST(FindRegularExpression, BadExpressionIsLogged)
{
    CapturedLog log;
    EXPECT_EQ(findRegularExpression(QStringLiteral("any text"), QStringLiteral("["), false), std::nullopt);
    EXPECT_EQ(log.lines,
              QStringList{QStringLiteral("findRegularExpression: regcomp failed (%1)").arg(compileErrorText("["))});
}

// Patterns whose compilation blows up (found by the fuzzer, or measured)
// fail as too big, like bad ones; patterns that only look costly compile and
// give the C library's answers.
TEST(FindRegularExpression, OnlyPatternsThatBlowUpAreRefused)
{
    // No pattern is compiled here: the error code alone selects the message, and the zeroed
    // expression just fills the parameter.
    regex_t unused{};
    char tooBig[1024];
    regerror(REG_ESIZE, &unused, tooBig, sizeof tooBig);
    const QString refusal = QStringLiteral("findRegularExpression: regcomp failed (%1)").arg(QString::fromUtf8(tooBig));

    // Repetitions multiply when they are nested: "((a{255}){255}){255}" stands for 255 * 255 * 255
    // = 16581375 copies of "a", although the pattern is only 20 characters long. Length is
    // therefore no measure of the cost.
    const struct {
        const char *name;
        QString pattern;
    } refused[] = {
        // 2^22 copies of "a": the compiler runs out of room after seconds.
        {"stacked pluses", QStringLiteral("a") + QString(22, QLatin1Char('+'))},
        // Found by the fuzzer: seconds and gigabytes in the compiler.
        {"star then pluses", QStringLiteral("\uFFFD*") + QString(15, QLatin1Char('+'))},
        {"nested bounds", QStringLiteral("((a{255}){255}){255}")},
        {"grouped stars", QStringLiteral("((a*)*)") + QString(9, QLatin1Char('+'))},
        {"star then eleven pluses", QStringLiteral("a*") + QString(11, QLatin1Char('+'))},
        // Seconds of work over a few megabytes.
        {"twelve word boundaries", QStringLiteral("\\b()*").repeated(12)},
    };
    for (const auto &testCase : refused) {
        CapturedLog log;
        EXPECT_EQ(findRegularExpression(QStringLiteral("aaa"), testCase.pattern, false), std::nullopt) << testCase.name;
        // Exactly one line is expected, worded like the C library's own error for a pattern that
        // is too big, so a caller sees one kind of failure.
        EXPECT_EQ(log.lines, QStringList{refusal}) << testCase.name;
    }

    // These guard against refusing too much, and their groups must be right too. A repeated group
    // reports its last round: "((a+)b)+" on "x abaab" takes "ab" and then "aab", giving "aab" and
    // "aa". A group that matched nothing but took part is not vacant, so seven "\b()*" give eight
    // empty strings. In "[]{}]" the first "]" is a plain member of the set.
    const struct {
        const char *name;
        QString pattern;
        QString text;
        QStringList matches;
    } accepted[] = {
        {"optional letters", QStringLiteral("^a?b?c?d?e?f?g?h?i?j?k?l?m?$"), QStringLiteral("abcm"), {"abcm"}},
        {"anchored pluses",
         QStringLiteral("^a+b+c+d+e+f+g+h+i+j+k+l+m+$"),
         QStringLiteral("aabcdefghijklmm"),
         {"aabcdefghijklmm"}},
        {"thirteen pluses anchored",
         QStringLiteral("^a") + QString(13, QLatin1Char('+')) + QStringLiteral("$"),
         QStringLiteral("aaa"),
         {"aaa"}},
        {"empty alternative repeated", QStringLiteral("(a|)+"), QStringLiteral("aab"), {"aa", "a"}},
        {"starred star", QStringLiteral("a**"), QStringLiteral("aab"), {"aa"}},
        {"nested empty alternatives", QStringLiteral("((a|)+)+"), QStringLiteral("aab"), {"aa", "aa", "a"}},
        {"nested bounds of a hundred", QStringLiteral("(a{1,100}){1,100}"), QStringLiteral("baaab"), {"aaa", "aaa"}},
        {"seven word boundaries", QStringLiteral("\\b()*").repeated(7), QStringLiteral("x y"),
         QStringList(8, QString())},
        {"nested boundaries", QStringLiteral("(\\b(\\b(\\ba)*)*)*"), QStringLiteral("aa b"), {"a", "a", "a", "a"}},
        {"long literal",
         QString(1025, QLatin1Char('a')),
         QString(1026, QLatin1Char('a')),
         {QString(1025, QLatin1Char('a'))}},
        // Ordinary patterns near the estimate's limits, not tried in a child.
        {"stacked few", QStringLiteral("a+++"), QStringLiteral("x aaaa"), {"aaaa"}},
        {"repeated group", QStringLiteral("((a+)b)+"), QStringLiteral("x abaab"), {"abaab", "aab", "aa"}},
        {"version",
         QStringLiteral("^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)( [a-z]+)?$"),
         QStringLiteral("2.5.0.154 ok"),
         {"2.5.0.154 ok", "2", "5", "0", "154", " ok"}},
        {"brackets", QStringLiteral("[]{}]+c"), QStringLiteral("a{b}]c"), {"}]c"}},
        {"bounded groups", QStringLiteral("([a-z]{1,3})([0-9]{2})"), QStringLiteral("ab12c"), {"ab12", "ab", "12"}},
    };
    for (const auto &testCase : accepted) {
        CapturedLog log;
        EXPECT_EQ(findRegularExpression(testCase.text, testCase.pattern, false), testCase.matches) << testCase.name;
        // An accepted pattern must leave no trace in the log, even when its cost comes close to
        // the limit.
        EXPECT_TRUE(log.lines.isEmpty()) << testCase.name << ": " << log.lines.join('\n').toStdString();
    }

    // Found by the fuzzer when the compiler took seconds under the sanitizers;
    // now a tenth of a second, so either answer is right, as long as it comes.
    const QString anchoredEmptyGroups = QStringLiteral("$)*()**$)*()**()**()+**()***()**()+**()**()+");
    findRegularExpression(QStringLiteral("aaa"), anchoredEmptyGroups, false);

    // The replacing helper has to refuse the same patterns. The dictionary knows "aaa", which this
    // pattern would match, so a replacement made by mistake would turn the text into "b".
    CapturedLog log;
    const QString stacked = QStringLiteral("a") + QString(22, QLatin1Char('+'));
    QString text = QStringLiteral("aaa");
    const QByteArray printed = printedBy([&] {
        substituteRegularExpression(text, stacked, QHash<QString, QString>{{"aaa", "b"}}, false);
    });
    EXPECT_EQ(text, QStringLiteral("aaa"));
    EXPECT_TRUE(printed.isEmpty());
}

// Slots are handled in order, and the text of each is cut from the string as it stands by then, at
// the offsets of the original match. With "a(b)c" on "xabcx" slot 0 covers units 1 to 3 and leaves
// "xZx"; slot 1 still points at unit 2, which is now "x", so "x" is looked up and not "b".
TEST(SubstituteRegularExpression, Table)
{
    struct Case {
        const char16_t *regex;
        QHash<QString, QString> dictionary;
        const char16_t *text;
        const char16_t *expected;
        // The printed count is the number of slots, 100, and not the number of matches. The last
        // line gives the first vacant slot, so a pattern without groups ends with m=1.
        const char *output;
        // A slot whose text is not a key of the dictionary is logged and left as it is, and the
        // slots after it are still tried: "%name%" is missing, yet "name" becomes "Bob".
        QStringList logLines;
    };
    const Case cases[] = {
        {u"a+", {{"aa", "X"}}, u"baab", u"bXb", "NumMatches = 100\nMatchString = aa\nm=1 enuff\n", {}},
        {u"aa", {{"aa", "b"}}, u"aa-aa", u"b-aa", "NumMatches = 100\nMatchString = aa\nm=1 enuff\n", {}},
        {u"%([a-z]+)%",
         {{"name", "Bob"}},
         u"Hi %name%!",
         u"Hi %Bob%!",
         "NumMatches = 100\nMatchString = %name%\nMatchString = name\nm=2 enuff\n",
         {"substituteRegularExpression: could not find replacement for %name%"}},
        {u"a(b)c",
         {{"abc", "Z"}, {"b", "Q"}},
         u"xabcx",
         u"xZx",
         "NumMatches = 100\nMatchString = abc\nMatchString = x\nm=2 enuff\n",
         {"substituteRegularExpression: could not find replacement for x"}},
        {u"z", {{"z", "y"}}, u"abc", u"abc", "", {}},
        {u"é", {{u"é"_s, "e"}}, u"café crème", u"cafe crème", "NumMatches = 100\nMatchString = é\nm=1 enuff\n", {}},
        {u"(cr)è",
         {{u"crè"_s, "CRE"}},
         u"😀 crème",
         u"😀 CREme",
         "NumMatches = 100\nMatchString = crè\nMatchString = CR\nm=2 enuff\n",
         {"substituteRegularExpression: could not find replacement for CR"}},
        // Slot 1's range lies behind the shortened text: it is cut to the end.
        {u"abc(d)",
         {{"abcd", "Z"}},
         u"abcd",
         u"Z",
         "NumMatches = 100\nMatchString = abcd\nMatchString = \nm=2 enuff\n",
         {"substituteRegularExpression: could not find replacement for "}},
    };
    for (const Case &c : cases) {
        // The call changes its argument in place, so each row starts from a fresh string.
        QString text = QString::fromUtf16(c.text);
        CapturedLog log;
        const QByteArray printed =
            printedBy([&] { substituteRegularExpression(text, QString::fromUtf16(c.regex), c.dictionary, false); });
        EXPECT_EQ(text, QString::fromUtf16(c.expected)) << QString::fromUtf16(c.regex).toStdString();
        EXPECT_EQ(printed, QByteArray(c.output)) << QString::fromUtf16(c.regex).toStdString();
        EXPECT_EQ(log.lines, c.logLines) << QString::fromUtf16(c.regex).toStdString();
    }
}

// Without a dictionary no lookup can succeed, but the match is still printed and logged. The text
// reported is "B", as the string spells it, and not the "b" of the pattern.
TEST(SubstituteRegularExpression, NoDictionaryAndIgnoredCase)
{
    QString text = QStringLiteral("ABC");
    CapturedLog log;
    const QByteArray printed =
        printedBy([&] { substituteRegularExpression(text, QStringLiteral("b"), std::nullopt, true); });
    EXPECT_EQ(text, QStringLiteral("ABC"));
    EXPECT_EQ(printed, QByteArray("NumMatches = 100\nMatchString = B\nm=1 enuff\n"));
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("substituteRegularExpression: could not find replacement for B")});
}

// The dictionary would turn "a" into "b", so a replacement made despite the unclosed group would
// show in the text. Nothing is printed either, since the failure comes before the slots are
// walked.
TEST(SubstituteRegularExpression, BadExpressionIsLoggedAndChangesNothing)
{
    QString text = QStringLiteral("abc");
    CapturedLog log;
    const QByteArray printed = printedBy([&] {
        substituteRegularExpression(text, QStringLiteral("(a"), QHash<QString, QString>{{"a", "b"}}, false);
    });
    EXPECT_EQ(text, QStringLiteral("abc"));
    EXPECT_TRUE(printed.isEmpty());
    EXPECT_EQ(log.lines,
              QStringList{
                  QStringLiteral("substituteRegularExpression: regcomp failed (%1)").arg(compileErrorText("(a"))});
}
