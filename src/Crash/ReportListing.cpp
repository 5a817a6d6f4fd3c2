/*
 * Builds the plain-text listing of pending and sent reports in two sections, each a heading with a
 * count followed by one indented line per report. The order is the one the two stores return;
 * nothing is sorted here. Times are printed in UTC.
 */
#include "Crash/ReportListing.h"

#include "Crash/PendingReports.h"
#include "Crash/ReportHistory.h"

namespace {

QString timeText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODate);
}

} // namespace

QString reportListingText(PendingReports &pending, const ReportHistory &history)
{
    QString text;
    // Taken once, so the count in the heading matches the lines below it, unreadable files
    // included.
    const QList<PendingReports::Entry> waiting = pending.entries();
    // The folder is filled in last: a "%2" in its path would otherwise be replaced by a later
    // arg().
    text += QStringLiteral("Pending reports (%1), in %2:\n").arg(waiting.size()).arg(pending.folder());
    for (const PendingReports::Entry &entry : waiting) {
        if (entry.report)
            text += QStringLiteral("  %1  %2  %3\n")
                        .arg(timeText(entry.report->created), entry.report->reportId, entry.path);
        else
            text += QStringLiteral("  (unreadable)  %1\n").arg(entry.path);
    }
    const QList<ReportHistory::Entry> sent = history.entries();
    text += QStringLiteral("Sent reports (%1, the last %2 are kept), in %3:\n")
                .arg(sent.size())
                .arg(ReportHistory::kMaximumCount)
                .arg(history.path());
    for (const ReportHistory::Entry &entry : sent)
        text += QStringLiteral("  %1  %2  %3\n")
                    .arg(timeText(entry.sent), entry.reportId,
                         entry.delivery == ReportHistory::Delivery::Later ? QStringLiteral("sent later")
                                                                          : QStringLiteral("sent at once"));
    return text;
}
