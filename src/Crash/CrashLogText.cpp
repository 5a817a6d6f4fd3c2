#include "Crash/CrashLogText.h"

#include "platform/foundation/Format.h"

#include <QLocale>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace platform;

namespace {

const QString kThreadStateMarker = QStringLiteral("PPC Thread State");
const QString kLeadingSeparator = QStringLiteral("**********\n\n");

// Whether a cut at `position` would split a surrogate pair.
bool splitsPair(const QString &text, qsizetype position)
{
    return position > 0 && position < text.size() && text.at(position).isLowSurrogate()
        && text.at(position - 1).isHighSurrogate();
}

// The line feeds in the text; the omitted middle of a huge log is most of it,
// so they are counted eight units at a time.
qsizetype countLineFeeds(QStringView text)
{
    const char16_t *units = text.utf16();
    const qsizetype length = text.size();
    qsizetype count = 0;
    qsizetype i = 0;
#if defined(__SSE2__)
    // Each match subtracts one (a true compare is -1) from a 16-bit lane; the
    // lanes are summed up before any can overflow.
    const __m128i lineFeed = _mm_set1_epi16('\n');
    while (i + 8 <= length) {
        __m128i lanes = _mm_setzero_si128();
        for (int block = 0; block < 0x7FFF && i + 8 <= length; ++block, i += 8) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + i));
            lanes = _mm_sub_epi16(lanes, _mm_cmpeq_epi16(chunk, lineFeed));
        }
        const __m128i pairs = _mm_madd_epi16(lanes, _mm_set1_epi16(1));
        const __m128i halves = _mm_add_epi32(pairs, _mm_srli_si128(pairs, 8));
        count += _mm_cvtsi128_si32(_mm_add_epi32(halves, _mm_srli_si128(halves, 4)));
    }
#endif
    for (; i < length; ++i)
        count += units[i] == u'\n' ? 1 : 0;
    return count;
}

// The first place of `needle` (three units or more) in `text`, or -1. Eight
// places are tried at once for the needle's first three units and only those
// are compared whole: several times faster over a huge log than
// QString::indexOf.
qsizetype indexOfText(QStringView text, QStringView needle)
{
    const char16_t *units = text.utf16();
    const qsizetype length = text.size();
    const qsizetype needleLength = needle.size();
    const auto matchesAt = [&](qsizetype at) { return QStringView(units + at, needleLength) == needle; };
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi16(short(needle[0].unicode()));
    const __m128i second = _mm_set1_epi16(short(needle[1].unicode()));
    const __m128i third = _mm_set1_epi16(short(needle[2].unicode()));
    for (; i + 10 <= length; i += 8) {
        const auto at = [&](qsizetype offset) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + i + offset));
        };
        const __m128i candidates =
            _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi16(at(0), first), _mm_cmpeq_epi16(at(1), second)),
                          _mm_cmpeq_epi16(at(2), third));
        // Two bits a unit.
        for (unsigned mask = unsigned(_mm_movemask_epi8(candidates)); mask;) {
            const int bit = __builtin_ctz(mask);
            const qsizetype place = i + bit / 2;
            if (place + needleLength <= length && matchesAt(place))
                return place;
            mask &= ~(3u << bit);
        }
    }
#endif
    for (; i + needleLength <= length; ++i)
        if (matchesAt(i))
            return i;
    return -1;
}

} // namespace

void trimCrashLog(QString &log)
{
    // Only the first report in the file, without the registers that follow it.
    const qsizetype threadState = indexOfText(log, kThreadStateMarker);
    if (threadState >= 0)
        log.truncate(threadState);
    if (log.startsWith(kLeadingSeparator))
        log.remove(0, kLeadingSeparator.size());
}

ReviewExcerpt reviewExcerptOfLog(const QString &log)
{
    const qsizetype length = log.size();
    if (length <= kReviewWholeLength)
        return {QStringView(log), QStringView(), 0, 0};

    // The head ends after its last line break, the tail begins after the first
    // one in its range, so that only whole lines are left out.
    qsizetype headEnd = kReviewPieceLength;
    if (const qsizetype lineEnd = log.lastIndexOf(QLatin1Char('\n'), headEnd - 1); lineEnd >= 0)
        headEnd = lineEnd + 1;
    if (splitsPair(log, headEnd))
        --headEnd;

    qsizetype tailStart = length - kReviewPieceLength;
    if (const qsizetype lineEnd = log.indexOf(QLatin1Char('\n'), tailStart - 1); lineEnd >= 0 && lineEnd + 1 < length)
        tailStart = lineEnd + 1;
    if (splitsPair(log, tailStart))
        ++tailStart;

    const QStringView omitted = QStringView(log).sliced(headEnd, tailStart - headEnd);
    // A last line without its line break still counts.
    const qsizetype lines = countLineFeeds(omitted) + (omitted.endsWith(u'\n') ? 0 : 1);
    return {QStringView(log).first(headEnd), QStringView(log).sliced(tailStart), lines, omitted.size()};
}

QString reviewTextForLog(const QString &log, const QString &omissionFormat)
{
    const ReviewExcerpt excerpt = reviewExcerptOfLog(log);
    if (excerpt.isWhole())
        return log;
    const QLocale locale;
    const QString omission = formatString(omissionFormat, locale.toString(qlonglong(excerpt.omittedLines)),
                                          locale.formattedDataSize(excerpt.omittedCharacters));
    QString text;
    text.reserve(excerpt.head.size() + omission.size() + excerpt.tail.size() + 2);
    text.append(excerpt.head);
    if (!excerpt.head.endsWith(u'\n'))
        text.append(QLatin1Char('\n'));
    text.append(omission);
    text.append(QLatin1Char('\n'));
    text.append(excerpt.tail);
    return text;
}
