/*
 * Checks the general string helpers: searching, stripping, replacing, shortening, decoding,
 * reading small files, splitting and making random strings. Most tests walk a table of inputs and
 * expected results, with the edge cases as rows of their own. Where a helper relies on something
 * outside itself, the test checks that as well: Qt's notion of a space, Qt's own replace, the
 * source line named by an assertion, or the tick count behind the random strings. Helpers that can
 * fail return no value, which the tests keep apart from an empty string.
 */
#include "NSAdditions/NSStringAdditions.h"

#include "CapturedLog.h"
#include "platform/foundation/AssertionHandler.h"
#include "platform/foundation/TickCount.h"
#include "SourceLine.h"
#include "TemporaryHome.h"
#include "platform/foundation/TextFile.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace platform;

using namespace NSStringAdditions;

// The result is the index of the first occurrence, counted in UTF-16 units, or -1. "a" in "abca"
// gives 0 and not 3, and case matters.
TEST(StringHelpers, SearchChar)
{
    struct Case {
        const char16_t *text;
        char16_t character;
        int expected;
    };
    const Case cases[] = {
        {u"", u'a', -1},     {u"abca", u'a', 0}, {u"abca", u'c', 2},
        {u"abca", u'z', -1}, {u"café", u'é', 3}, {u"abca", u'A', -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(searchChar(QString::fromUtf16(c.text), QChar(c.character)), c.expected)
            << QString::fromUtf16(c.text).toStdString();
}

// Only the ends are stripped, so white space between other characters survives. The two helpers
// must agree: " \ta b\n" has six units, its stripped form "a b" has three, and stripLength has to
// return 3.
TEST(StringHelpers, StripAndStripLength)
{
    struct Case {
        const char16_t *text;
        const char16_t *stripped;
    };
    const Case cases[] = {
        {u" \ta b\n", u"a b"},
        {u"   \n", u""},
        {u"", u""},
        {u"\u00a0\u2028x\u3000\u0085", u"x"},
        {u"\u200bx\u200b", u"\u200bx\u200b"}, // zero width space is not white space
        {u"inner  \n space", u"inner  \n space"},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(stringByStrip(text), QString::fromUtf16(c.stripped)) << text.toStdString();
        EXPECT_EQ(stripLength(text), std::uint32_t(QString::fromUtf16(c.stripped).size())) << text.toStdString();
    }
}

// A character in the set that Qt did not call a space would never reach the second question and
// would stay at the ends of a stripped text. The reverse does no harm, so it is not checked.
TEST(StringHelpers, EveryWhiteSpaceCharacterIsASpaceToQt)
{
    // Strip asks Qt first and the white-space set only for what Qt calls a space.
    const CharacterSet &whitespace = CharacterSet::whitespaceAndNewlineCharacterSet();
    // The counter is wider than a UTF-16 unit because a char16_t would wrap from 0xFFFF to 0 and
    // the loop would not end.
    for (char32_t unit = 0; unit <= 0xFFFF; ++unit) {
        if (whitespace.characterIsMember(char16_t(unit))) {
            EXPECT_TRUE(QChar::isSpace(unit)) << std::hex << unsigned(unit);
        }
    }
}

TEST(StringHelpers, HasSubstring)
{
    const QString hello = QStringLiteral("Hello");
    EXPECT_TRUE(hasSubstring(hello, QStringLiteral("ell")));
    EXPECT_TRUE(hasSubstring(hello, QStringLiteral("Hello")));
    EXPECT_FALSE(hasSubstring(hello, QStringLiteral("hello")));
    // An empty needle counts as not found, even in an empty text, whereas QString::contains would
    // answer true.
    EXPECT_FALSE(hasSubstring(hello, QString()));
    EXPECT_FALSE(hasSubstring(QString(), QString()));
}

// Matches are taken from left to right without overlap, and inserted text is not searched again.
// In "aaaaa" the target "aa" is found at 0 and 2 and the last "a" stays, giving "bba". Searching
// the result again would never finish for "&" replaced by "&amp;". An empty target changes
// nothing.
TEST(StringHelpers, Replacing)
{
    struct Case {
        const char16_t *text;
        const char16_t *target;
        const char16_t *replacement;
        const char16_t *expected;
    };
    const Case cases[] = {
        {u"aaaaa", u"aa", u"b", u"bba"},
        {u"a.b.c", u".", u"::", u"a::b::c"},
        {u"Abc abc", u"abc", u"x", u"Abc x"},
        {u"abc", u"abc", u"", u""},
        {u"abc", u"", u"x", u"abc"},
        {u"café", u"é", u"e", u"cafe"},
        {u"&a&&b&", u"&", u"&amp;", u"&amp;a&amp;&amp;b&amp;"}, // at both ends and side by side
        {u"0x0x00x", u"0x", u"", u"0"},
        {u"abababababab", u"abababab", u"X", u"Xabab"}, // a long target, overlapping itself
        {u"--begin--mid--begin--", u"--begin--", u"<>", u"<>mid<>"},
        {u"😀a😀", u"😀", u":)", u":)a:)"},
        {u"a😀b", u"a", u"é€", u"é€😀b"},
    };
    for (const Case &c : cases) {
        // The same row goes through both forms, the one that edits its argument and the one that
        // returns a new string, so the two cannot drift apart.
        QString mutableText = QString::fromUtf16(c.text);
        NSMutableStringAdditions::replaceString(mutableText, QString::fromUtf16(c.target),
                                                QString::fromUtf16(c.replacement));
        EXPECT_EQ(mutableText, QString::fromUtf16(c.expected)) << QString::fromUtf16(c.text).toStdString();

        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(stringByReplacingString(text, QString::fromUtf16(c.target), QString::fromUtf16(c.replacement)),
                  QString::fromUtf16(c.expected));
        EXPECT_EQ(text, QString::fromUtf16(c.text)) << "the receiver stays";
    }

    const QString text = QString::fromLatin1("abc"); // data of its own, not a literal's
    EXPECT_TRUE(stringByReplacingString(text, QStringLiteral("x"), QStringLiteral("y")).isSharedWith(text))
        << "nothing found: the receiver itself";
}

TEST(StringHelpers, ReplacingAgreesWithQtOnManyMatches)
{
    // Texts of a few letters, so that matches crowd and the result grows
    // well past the text; Qt's own replace is the reference.
    const char16_t alphabet[] = u"ab&😀";
    // A fixed seed gives the same texts on every run, so a failing round can be repeated.
    std::uint32_t seed = 7;
    // Unsigned arithmetic wraps at 32 bits, and the upper half is returned because the low bits of
    // such a generator repeat after short cycles. The first call turns 7 into 3429651764 and
    // returns 52332, so the first text has 52332 % 3000 = 1332 units.
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    const QString targets[] = {QStringLiteral("&"), QStringLiteral("ab"), QStringLiteral("abab&ab")};
    // The second replacement makes one "&" fifteen units long and contains "&" itself, so it tests
    // both the room for the result and that inserted text is left alone.
    const QString replacements[] = {QString(), QStringLiteral("&amp;&amp;&amp;"), QStringLiteral("x")};
    for (int round = 0; round < 30; ++round) {
        QString text;
        const int length = int(next() % 3000);
        while (text.size() < length)
            text += QChar(alphabet[next() % 4]);
        for (const QString &target : targets) {
            for (const QString &replacement : replacements) {
                QString expected = text;
                expected.replace(target, replacement);
                QString replaced = text;
                NSMutableStringAdditions::replaceString(replaced, target, replacement);
                ASSERT_EQ(replaced, expected) << round;
                ASSERT_EQ(stringByReplacingString(text, target, replacement), expected) << round;
            }
        }
    }
}

// A text shorter than maximum - 3 is returned whole; any other is cut to maximum - 3 units and
// gets three dots, so the result does not exceed the maximum. For 10 the bound is 7: six letters
// stay as they are, while seven gain the dots although they would have fitted.
TEST(StringHelpers, StringWithMaxLength)
{
    struct Case {
        std::uint32_t maximum;
        const char16_t *text;
        const char16_t *expected;
    };
    const Case cases[] = {
        {10, u"abcdef", u"abcdef"},
        {10, u"abcdefg", u"abcdefg..."}, // fits, but reaches maximum - 3
        {10, u"abcdefghij", u"abcdefg..."},
        {10, u"abcdefghijkl", u"abcdefg..."},
        {4, u"abcdef", u"a..."},
        {4, u"", u""},
        {4, u"ab", u"a..."},
        {4, u"x", u"x..."}, // cut at maximum - 3 characters even when it fits
        {0xFFFFFFFFu, u"short", u"short"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(stringWithMaxLength(QString::fromUtf16(c.text), c.maximum), QString::fromUtf16(c.expected))
            << c.maximum << " " << QString::fromUtf16(c.text).toStdString();
}

// For 3 no character would be left before the dots, and below that the subtraction would wrap: 0 -
// 3 is 4294967293 in 32-bit unsigned arithmetic. The table above shows that 4 is accepted.
TEST(StringHelpers, StringWithMaxLengthBelowFourIsAnAssertionFailure)
{
    for (std::uint32_t maximum : {0u, 1u, 3u}) {
        CapturedLog log;
        try {
            (void)stringWithMaxLength(QStringLiteral("any text"), maximum);
            // Without this line a call that throws nothing would skip the handler and the test
            // would pass.
            ADD_FAILURE() << "no assertion failure for " << maximum;
        } catch (const AssertionFailure &failure) {
            EXPECT_EQ(failure.method(), QStringLiteral("stringWithMaxLength:"));
            EXPECT_EQ(failure.object(), QStringLiteral("any text"));
            EXPECT_EQ(failure.module(), QStringLiteral("NSAdditions/NSStringAdditions"));
            EXPECT_EQ(failure.description(), QStringLiteral("max length must be greater than 3"));
            // The named line is read from the library's source, so the test needs the source tree
            // at the configured folder. The reported line must be the one that contains the call
            // itself.
            EXPECT_TRUE(sourceLine(failure.module(), failure.line()).contains(QStringLiteral("handleFailureInMethod")))
                << "line " << failure.line();
        }
    }
}

// Decoding stops at the first zero byte and is strict before it: one malformed sequence gives no
// value, not a text with replacement characters. Absent data is no error and gives an empty
// string.
TEST(StringHelpers, StringWithUTF8Data)
{
    struct Case {
        std::optional<QByteArray> data;
        std::optional<QString> expected;
    };
    // Rows with a zero byte pass their length, since QByteArray would otherwise end the data at
    // that byte.
    const Case cases[] = {
        {QByteArray(), QString()},
        {std::nullopt, QString()},
        {QByteArray("a\0b", 3), QStringLiteral("a")},
        {QByteArray("\xc3\xa9"), QStringLiteral("é")},
        {QByteArray("\xf0\x9f\x98\x80"), QString::fromUtf16(u"\U0001F600")},
        {QByteArray("\xef\xbb\xbfx"), QChar(0xFEFF) + QStringLiteral("x")}, // a byte-order mark is kept
        {QByteArray("\xc3\x28"), std::nullopt},
        {QByteArray("abc\xc3"), std::nullopt},      // cut short
        {QByteArray("\xc0\xaf"), std::nullopt},     // overlong
        {QByteArray("\xed\xa0\x80"), std::nullopt}, // a surrogate
        {QByteArray("\xff"), std::nullopt},
        {QByteArray("ok\0\xff", 4), QStringLiteral("ok")}, // behind the zero byte nothing counts
    };
    CapturedLog log;
    for (const Case &c : cases) {
        const std::optional<QString> result = stringWithUTF8Data(c.data);
        EXPECT_EQ(result.has_value(), c.expected.has_value()) << (c.data ? c.data->toHex().toStdString() : "null");
        // The check above already reports a result on one side only; this condition keeps the
        // comparison from reading an empty optional.
        if (result && c.expected) {
            EXPECT_EQ(*result, *c.expected) << c.data->toHex().toStdString();
        }
    }
    // Malformed input is refused silently: the caller learns of it from the missing value.
    EXPECT_TRUE(log.lines.isEmpty());
}

// The bytes come back unchanged, with "\r\n" not turned into "\n". A byte outside ASCII, a missing
// file and a folder give no value, while an empty file gives an empty string.
TEST(StringHelpers, StringWithContentsOfASCIIFile)
{
    TemporaryHome home;
    EXPECT_EQ(stringWithContentsOfASCIIFile(home.writeFile(QStringLiteral("a.txt"), "line\r\n\ttab\n")),
              QStringLiteral("line\r\n\ttab\n"));
    EXPECT_EQ(stringWithContentsOfASCIIFile(home.writeFile(QStringLiteral("empty"), QByteArray())), QString());
    EXPECT_EQ(stringWithContentsOfASCIIFile(home.writeFile(QStringLiteral("utf8"), "caf\xc3\xa9")), std::nullopt);
    EXPECT_EQ(stringWithContentsOfASCIIFile(home.filePath(QStringLiteral("missing"))), std::nullopt);
    EXPECT_EQ(stringWithContentsOfASCIIFile(home.path()), std::nullopt) << "a folder";

    // A file one byte over the limit (sparse, so all zero bytes) gives no
    // text rather than its first part.
    CapturedLog log;
    const QString longer = home.writeFile(QStringLiteral("longer"), QByteArray());
    // Stops the test if resizing fails, since the file would still be empty and the next check
    // would fail for a misleading reason. Zero bytes are ASCII, so the length is what gets the
    // file refused.
    ASSERT_TRUE(QFile::resize(longer, kTextFileSizeLimit + 1));
    EXPECT_EQ(stringWithContentsOfASCIIFile(longer), std::nullopt);
    EXPECT_EQ(log.lines,
              QStringList{QStringLiteral("%1 is longer than %2 bytes: not read").arg(longer).arg(kTextFileSizeLimit)});
}

// Empty pieces are dropped wherever they arise, so ",a,,b," gives "a" and "b", and a text of
// separators alone gives an empty list. Pieces are not trimmed: a space stays unless it is in the
// set.
TEST(StringHelpers, ComponentsSeparatedByCharactersInSet)
{
    const CharacterSet commas = CharacterSet::characterSetWithCharactersInString(QStringLiteral(","));
    const CharacterSet spacesAndColons = CharacterSet::characterSetWithCharactersInString(QStringLiteral(" :"));
    const CharacterSet none = CharacterSet::characterSetWithCharactersInString(QString());
    const CharacterSet dashes = CharacterSet::characterSetWithCharactersInString(QStringLiteral("—-"));
    struct Case {
        // Points at one of the sets declared above, which must outlive the table.
        const CharacterSet *set;
        const char16_t *text;
        QStringList expected;
    };
    const Case cases[] = {
        {&commas, u",a,,b,", {"a", "b"}},
        {&commas, u",,,", {}},
        {&commas, u"", {}},
        {&commas, u"abc", {"abc"}},
        {&commas, u" a , b ", {" a ", " b "}}, // nothing is skipped
        {&spacesAndColons, u"key: value  more", {"key", "value", "more"}},
        {&none,
         u"no separators at all, however long the text runs",
         {"no separators at all, however long the text runs"}},
        // Members far apart, runs longer than a block on either side of them.
        {&dashes,
         u"a—b-—c0123456789abcdefghij—0123456789abcdefghij-",
         {"a", "b", "c0123456789abcdefghij", "0123456789abcdefghij"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(componentsSeparatedByCharactersInSet(QString::fromUtf16(c.text), *c.set), c.expected)
            << QString::fromUtf16(c.text).toStdString();
}

TEST(StringHelpers, RandomStringOfLength)
{
    EXPECT_EQ(randomStringOfLength(0), QString());
    const std::optional<QString> six = randomStringOfLength(6);
    // Ends the test here when there is no value, because the lines below read the string directly.
    ASSERT_TRUE(six);
    ASSERT_EQ(six->size(), 6);
    for (QChar character : *six)
        EXPECT_TRUE((character >= u'0' && character <= u'9') || (character >= u'A' && character <= u'Z'))
            << int(character.unicode());
    EXPECT_EQ(randomStringOfLength(1000)->size(), 1000);
}

TEST(StringHelpers, RandomStringsOfOneTickShareTheirTail)
{
    // Seeded with the tick count on every call and filled from the back:
    // within one tick the shorter result is the tail of the longer one.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // The tick is read before the three calls and again after them. Equal readings mean that
        // all three used the same seed; otherwise the attempt says nothing and is repeated.
        const std::uint32_t before = TickCount();
        const QString longer = *randomStringOfLength(12);
        const QString shorter = *randomStringOfLength(5);
        const QString again = *randomStringOfLength(12);
        if (TickCount() != before)
            continue;
        // Both strings start from the same draws and fill from the back, so the first five draws
        // land at indexes 11 to 7 of the longer one and at 4 to 0 of the shorter.
        EXPECT_EQ(longer.right(5), shorter);
        EXPECT_EQ(longer, again);
        return;
    }
    // Fifty attempts that each cross a tick show a slow machine and not a wrong result, so the
    // test is skipped instead of failed.
    GTEST_SKIP() << "never three calls within one tick";
}
