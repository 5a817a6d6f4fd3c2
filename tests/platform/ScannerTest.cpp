/*
 * Pins down how Scanner moves through a text: what each scan hands back, and where the location
 * rests after success and after failure. Most tests are tables, and makeScanner builds a fresh
 * scanner for each row so that no row starts from a position left by another. Two rules run
 * through the tables: skip characters before a match are passed over without becoming part of the
 * result, and a failed scan leaves the location where it was, even if it had to look past skip
 * characters first.
 */
#include "platform/foundation/Scanner.h"

#include <gtest/gtest.h>

#include <climits>

using namespace platform;

namespace {

// Default leaves the scanner's own skip set in place, Nothing turns skipping off.
enum class Skip { Default, Nothing };

// Sets up all the state a row needs; the default arguments match those of a new scanner, which
// ignores case and starts at 0.
Scanner makeScanner(const char16_t *text, Skip skip, bool caseSensitive = false, qsizetype location = 0)
{
    Scanner scanner(QString::fromUtf16(text));
    if (skip == Skip::Nothing)
        scanner.setCharactersToBeSkipped(std::nullopt);
    scanner.setCaseSensitive(caseSensitive);
    scanner.setScanLocation(location);
    return scanner;
}

// Failure messages need narrow text, since a char16_t pointer does not stream as a string.
std::string describe(const char16_t *text)
{
    return QString::fromUtf16(text).toStdString();
}

} // namespace

TEST(Scanner, Defaults)
{
    Scanner scanner(QStringLiteral("x"));
    EXPECT_EQ(scanner.scanLocation(), 0);
    EXPECT_FALSE(scanner.caseSensitive());
    ASSERT_TRUE(scanner.charactersToBeSkipped());
    // Line ends are skipped as well as spaces, so by default a scan can run on into the next line.
    EXPECT_TRUE(scanner.charactersToBeSkipped()->characterIsMember(u'\n'));
    EXPECT_TRUE(scanner.charactersToBeSkipped()->characterIsMember(u' '));
}

TEST(Scanner, ScanUpToString)
{
    struct Case {
        const char16_t *text;
        Skip skip;
        bool caseSensitive;
        const char16_t *stop;
        bool found;
        const char16_t *taken;
        qsizetype location;
    };
    // In "  abc;" the two spaces are passed over, "abc" is taken and the location rests on the
    // stop at 5, which is not consumed. In "  ;x" the stop follows the skipped spaces directly, so
    // there is nothing to take: the scan fails and the location stays at 0, not 2. A missing stop
    // is no failure as long as some text was taken.
    const Case cases[] = {
        {u"abc;def", Skip::Nothing, true, u";", true, u"abc", 3},
        {u"abc", Skip::Nothing, true, u";", true, u"abc", 3},     // no stop: the rest
        {u";abc", Skip::Nothing, true, u";", false, u"", 0},      // stop right here
        {u"  abc;", Skip::Default, false, u";", true, u"abc", 5}, // leading skip not taken
        {u"ab  ;", Skip::Default, false, u";", true, u"ab  ", 4}, // trailing white space kept
        {u"  ;x", Skip::Default, false, u";", false, u"", 0},     // skip not consumed on failure
        {u"   ", Skip::Default, false, u";", false, u"", 0},      // only skip characters
        {u"   ", Skip::Nothing, false, u";", true, u"   ", 3},
        {u"abXc", Skip::Nothing, false, u"x", true, u"ab", 2}, // case ignored by default
        {u"abXc", Skip::Nothing, true, u"x", true, u"abXc", 4},
        {u"a&amp;", Skip::Nothing, true, u"&amp;", true, u"a", 1},
        {u"", Skip::Nothing, true, u";", false, u"", 0},
    };
    for (const Case &c : cases) {
        Scanner scanner = makeScanner(c.text, c.skip, c.caseSensitive);
        // This marker shows whether a failed scan wrote to its output, which an empty string would
        // hide.
        QString taken = QStringLiteral("untouched");
        EXPECT_EQ(scanner.scanUpToString(QString::fromUtf16(c.stop), &taken), c.found) << describe(c.text);
        EXPECT_EQ(taken, c.found ? QString::fromUtf16(c.taken) : QStringLiteral("untouched")) << describe(c.text);
        EXPECT_EQ(scanner.scanLocation(), c.location) << describe(c.text);
    }
}

TEST(Scanner, ScanUpToAndOverCharacterSets)
{
    const CharacterSet commas = CharacterSet::characterSetWithCharactersInString(QStringLiteral(",;"));
    // Both scans begin at `start`. The taken texts, and overLocation, count only in rows where
    // that scan succeeds.
    struct Case {
        const char16_t *text;
        Skip skip;
        qsizetype start;
        bool upToFound;
        const char16_t *upToTaken;
        qsizetype upToLocation;
        bool overFound;
        const char16_t *overTaken;
        qsizetype overLocation;
    };
    // In the second row the scan starts on the comma: scanning up to the set has nothing to take,
    // while scanning over it takes ",;" and ends at 4. For " ,x" the skip set decides: with it the
    // space is passed over and the comma is met at once, without it the space is itself the run
    // before the comma.
    const Case cases[] = {
        {u"ab,;c", Skip::Nothing, 0, true, u"ab", 2, false, u"", 0},
        {u"ab,;c", Skip::Nothing, 2, false, u"", 2, true, u",;", 4},
        {u"abc", Skip::Nothing, 0, true, u"abc", 3, false, u"", 0},
        {u" ,x", Skip::Default, 0, false, u"", 0, true, u",", 2},
        {u" ,x", Skip::Nothing, 0, true, u" ", 1, false, u"", 0},
        {u"", Skip::Nothing, 0, false, u"", 0, false, u"", 0},
    };
    for (const Case &c : cases) {
        // Each direction gets its own scanner, because the first scan may move the location.
        Scanner upTo = makeScanner(c.text, c.skip, false, c.start);
        QString taken;
        EXPECT_EQ(upTo.scanUpToCharactersFromSet(commas, &taken), c.upToFound) << describe(c.text);
        if (c.upToFound) {
            EXPECT_EQ(taken, QString::fromUtf16(c.upToTaken)) << describe(c.text);
        }
        EXPECT_EQ(upTo.scanLocation(), c.upToLocation) << describe(c.text);

        Scanner over = makeScanner(c.text, c.skip, false, c.start);
        taken.clear();
        EXPECT_EQ(over.scanCharactersFromSet(commas, &taken), c.overFound) << describe(c.text);
        if (c.overFound) {
            EXPECT_EQ(taken, QString::fromUtf16(c.overTaken)) << describe(c.text);
        }
        EXPECT_EQ(over.scanLocation(), c.overFound ? c.overLocation : c.start) << describe(c.text);
    }
}

TEST(Scanner, ViewsPointIntoTheScannedText)
{
    const QString text = QStringLiteral("key=value");
    Scanner scanner(text);
    QStringView view;
    ASSERT_TRUE(scanner.scanUpToString(QStringLiteral("="), &view));
    EXPECT_EQ(view, u"key");
    // The pointers are equal because the scanner's QString shares its buffer with `text`. Such a
    // view is valid only as long as that buffer lives.
    EXPECT_EQ(view.data(), text.constData()) << "no copy of the run";
}

TEST(Scanner, ScanInt)
{
    struct Case {
        const char16_t *text;
        bool found;
        int value;
        qsizetype location;
    };
    // Numbers out of range are clamped, but all their digits are consumed: 2147483648 is one more
    // than INT_MAX, so it gives INT_MAX with the location at 10. Skip characters may also stand
    // between sign and digits, so "- 5" is read as -5 and ends at 3. A sign with no digit after it
    // fails and is not consumed.
    const Case cases[] = {
        {u"42", true, 42, 2},
        {u"  -17x", true, -17, 5},
        {u"+5", true, 5, 2},
        {u"- 5", true, -5, 3},
        {u" \n 7;", true, 7, 4},
        {u"007", true, 7, 3},
        {u"2147483647", true, INT_MAX, 10},
        {u"2147483648", true, INT_MAX, 10},
        {u"-2147483648", true, INT_MIN, 11},
        {u"-2147483649", true, INT_MIN, 11},
        {u"99999999999999999999999", true, INT_MAX, 23},
        {u"-", false, 0, 0},
        {u"  x", false, 0, 0},
        {u"", false, 0, 0},
        {u"\u0663", false, 0, 0}, // Arabic-Indic three: ASCII digits only
    };
    for (const Case &c : cases) {
        Scanner scanner = makeScanner(c.text, Skip::Default);
        // No row expects -999, so finding it afterwards proves that a failed scan did not write.
        int value = -999;
        EXPECT_EQ(scanner.scanInt(&value), c.found) << describe(c.text);
        EXPECT_EQ(value, c.found ? c.value : -999) << describe(c.text);
        EXPECT_EQ(scanner.scanLocation(), c.location) << describe(c.text);
    }
}

TEST(Scanner, ScanHexInt)
{
    struct Case {
        const char16_t *text;
        bool found;
        unsigned value;
        qsizetype location;
    };
    // A "0x" counts as a prefix only if a hex digit follows; in "0x1F" all four characters are
    // consumed. Values wider than 32 bits are clamped like decimal ones: the nine digits of
    // "123456789" give UINT_MAX and the location 9. Unlike scanInt, this scan accepts no minus
    // sign.
    const Case cases[] = {
        {u"ff", true, 0xff, 2},
        {u"0x1F", true, 0x1f, 4},
        {u"0XaB;", true, 0xab, 4},
        {u" 10", true, 0x10, 3},
        {u"0xg", true, 0, 1}, // only the "0" is read; the position rests on the "x"
        {u"0x", true, 0, 1},
        {u"ffffffff", true, UINT_MAX, 8},
        {u"123456789", true, UINT_MAX, 9},
        {u"0x123456789abc", true, UINT_MAX, 14},
        {u"-1", false, 0, 0},
        {u"x10", false, 0, 0},
        {u"g", false, 0, 0},
        {u"", false, 0, 0},
    };
    for (const Case &c : cases) {
        Scanner scanner = makeScanner(c.text, Skip::Default);
        unsigned value = 12345;
        EXPECT_EQ(scanner.scanHexInt(&value), c.found) << describe(c.text);
        EXPECT_EQ(value, c.found ? c.value : 12345u) << describe(c.text);
        EXPECT_EQ(scanner.scanLocation(), c.location) << describe(c.text);
    }
}

TEST(Scanner, EndAndLocation)
{
    // Location 1 is just behind the "a", with a space, a newline and a tab still to come.
    Scanner skipping = makeScanner(u"a \n\t", Skip::Default, false, 1);
    EXPECT_TRUE(skipping.isAtEnd()) << "only skip characters are left";
    EXPECT_EQ(skipping.scanLocation(), 1) << "the end test does not move";

    Scanner literal = makeScanner(u"a \n\t", Skip::Nothing, false, 1);
    EXPECT_FALSE(literal.isAtEnd());
    // An empty set is not stored as such: it reads back as nullopt, the same as no skipping.
    literal.setCharactersToBeSkipped(CharacterSet::characterSetWithCharactersInString(QString()));
    EXPECT_FALSE(literal.charactersToBeSkipped()) << "an empty set skips nothing";

    literal.setScanLocation(4);
    EXPECT_TRUE(literal.isAtEnd());
    // A location past the end is clamped to the length of the text, here 4.
    literal.setScanLocation(99);
    EXPECT_EQ(literal.scanLocation(), 4);
}
