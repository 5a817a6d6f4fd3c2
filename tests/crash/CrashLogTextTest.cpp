/*
 * Exercises the two functions that prepare crash log text for display. trimCrashLog edits a string
 * in place, so each check hands it a fresh string and compares what is left. reviewExcerptOfLog
 * leaves its input alone and returns a head, a tail and counts of what lies between, so those
 * checks rebuild the log's length from the pieces. Logs of several million characters must come
 * back cut, while one of exactly kReviewWholeLength must come back whole.
 */
#include "Crash/CrashLogText.h"
#include "NamedCases.h"

#include <gtest/gtest.h>

namespace {

TEST(TrimCrashLog, CutsBeforeTheRegistersThenDropsOneLeadingSeparator)
{
    // The match is exact and only at the very start: a space before it or CRLF line ends keep it
    // in the text, and of two in a row the second stays.
    const QString separator = QStringLiteral("**********\n\n");
    const struct {
        QString log;
        QString trimmed;
    } cases[] = {
        {QString(), QString()},
        {QStringLiteral("Thread 0 Crashed\n"), QStringLiteral("Thread 0 Crashed\n")},
        {QStringLiteral("Thread 0 Crashed\nPPC Thread State:\n srr0\n"), QStringLiteral("Thread 0 Crashed\n")},
        {QStringLiteral("first\nPPC Thread State\nsecond\nPPC Thread State\n"), QStringLiteral("first\n")},
        {QStringLiteral("ok\nppc thread state\n"), QStringLiteral("ok\nppc thread state\n")},
        {separator + separator + QStringLiteral("ABC"), separator + QStringLiteral("ABC")},
        {QStringLiteral(" ") + separator, QStringLiteral(" ") + separator},
        {QStringLiteral("**********\r\n\r\nABC"), QStringLiteral("**********\r\n\r\nABC")},
        {separator + QStringLiteral("ABC PPC Thread State\n") + separator, QStringLiteral("ABC ")},
    };
    for (const auto &entry : cases) {
        // A copy, because the trim overwrites its argument and the failure message still needs the
        // input.
        QString log = entry.log;
        trimCrashLog(log);
        EXPECT_EQ(log, entry.trimmed) << entry.log.toStdString();
    }
}

// The marker is found wherever it falls in the blocks the search tries at
// once, also right at the end, and a start of it that breaks off is no find.
TEST(TrimCrashLog, FindsTheRegistersAtEveryPlace)
{
    const QString marker = QStringLiteral("PPC Thread State");
    for (qsizetype at = 0; at < 40; ++at) {
        for (const QString &filler : {QStringLiteral("PPC Thread Stat"), QStringLiteral("PP"), QStringLiteral("x")}) {
            QString before;
            while (before.size() < at)
                before += filler;
            // Cuts the last filler short so that the marker starts exactly at `at`: for 20 and the
            // 15-character filler, the text before it is "PPC Thread StatPPC T", one near miss and
            // a broken-off start.
            before.truncate(at);
            QString log = before + marker + QStringLiteral("\nrest");
            trimCrashLog(log);
            EXPECT_EQ(log, before) << at << " " << filler.toStdString();
            QString ending = before + marker;
            trimCrashLog(ending);
            EXPECT_EQ(ending, before) << at;
            // Without its final "e" the marker must not match, so nothing is cut.
            QString broken = before + marker.chopped(1);
            trimCrashLog(broken);
            EXPECT_EQ(broken, before + marker.chopped(1)) << at;
        }
    }
}

QString linesOf(qsizetype length, const QString &line)
{
    // Appends whole copies only, so the result may run past `length` but never ends inside a line
    // or a surrogate pair. An empty `line` would loop forever for a positive length.
    QString text;
    while (text.size() < length)
        text += line;
    return text;
}

struct ExcerptCase {
    const char *name;
    // Must be longer than kReviewWholeLength, or the excerpt is whole and the test stops at its
    // first assertion.
    QString log;
};

class Excerpt : public ::testing::TestWithParam<ExcerptCase> {};

// Head, what is left out and tail are the log again; the cuts fall after line
// breaks where there are any and never inside a surrogate pair.
TEST_P(Excerpt, LeavesOutOnlyTheMiddle)
{
    const QString &log = GetParam().log;
    const ReviewExcerpt excerpt = reviewExcerptOfLog(log);
    // Fatal, since a whole log has an empty tail and front() below needs a character.
    ASSERT_FALSE(excerpt.isWhole());
    EXPECT_EQ(excerpt.head.size() + excerpt.omittedCharacters + excerpt.tail.size(), log.size());
    EXPECT_TRUE(log.startsWith(excerpt.head));
    EXPECT_TRUE(log.endsWith(excerpt.tail));
    EXPECT_LE(excerpt.head.size(), kReviewPieceLength);
    EXPECT_LE(excerpt.tail.size(), kReviewPieceLength);
    EXPECT_FALSE(excerpt.head.back().isHighSurrogate());
    EXPECT_FALSE(excerpt.tail.front().isLowSurrogate());
    const QStringView omitted = QStringView(log).sliced(excerpt.head.size(), excerpt.omittedCharacters);
    if (log.contains(QLatin1Char('\n'))) {
        EXPECT_TRUE(excerpt.head.endsWith(u'\n'));
        // The omitted part ending in a line break means that the tail starts on a fresh line,
        // which makes the count of breaks the count of omitted lines.
        EXPECT_TRUE(omitted.endsWith(u'\n'));
        EXPECT_EQ(excerpt.omittedLines, omitted.count(u'\n'));
    } else {
        // With no break at all, the omitted stretch counts as one line.
        EXPECT_EQ(excerpt.omittedLines, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    HugeLogs, Excerpt,
    ::testing::Values(ExcerptCase{"Lines",
                                  linesOf(5 * 1024 * 1024, QStringLiteral("0x0000beef -[TLCall hangUp:] + 12\n"))},
                      ExcerptCase{"OneLongLine", QString(4 * 1024 * 1024, QLatin1Char('x'))},
                      // A pair straddles both raw cut positions.
                      ExcerptCase{"PairsWithoutLineBreaks",
                                  QLatin1Char('a') + linesOf(4 * 1024 * 1024, QString::fromUcs4(U"\U0001F600", 1))
                                      + QLatin1Char('b')}),
    NamedCases::testName);

TEST(CrashLogText, ALogUpToTheLimitIsShownWhole)
{
    const QString log(kReviewWholeLength, QLatin1Char('y'));
    const ReviewExcerpt excerpt = reviewExcerptOfLog(log);
    EXPECT_TRUE(excerpt.isWhole());
    EXPECT_EQ(excerpt.head.size(), log.size());
    EXPECT_TRUE(excerpt.tail.isEmpty());
}

} // namespace
