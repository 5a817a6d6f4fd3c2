#include "Crash/CrashLogText.h"

#include "platform/foundation/Format.h"

#include <QLocale>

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

} // namespace

void trimCrashLog(QString &log)
{
    // Only the first report in the file, without the registers that follow it.
    const qsizetype threadState = log.indexOf(kThreadStateMarker);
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
    const qsizetype lines = omitted.count(u'\n') + (omitted.endsWith(u'\n') ? 0 : 1);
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
