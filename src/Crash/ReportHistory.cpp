/*
 * Keeps the list of sent reports in a small tab-separated text file. Nothing is cached: entries()
 * parses the file on each call, and record() reads it through entries(), appends one entry, trims
 * the oldest and replaces the whole file. What the parser passes over is therefore gone from the
 * file after the next successful record().
 */
#include "Crash/ReportHistory.h"

#include "platform/foundation/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>

using namespace platform;

namespace {

// These words are both written and matched on reading, so they stay untranslated; changing one
// makes existing lines with it unreadable.
const QString kAtOnce = QStringLiteral("at once");
const QString kLater = QStringLiteral("later");

QString lineFor(const ReportHistory::Entry &entry)
{
    // All three values go into one arg() call, so a "%1" inside a value is not replaced again.
    return QStringLiteral("%1\t%2\t%3\n")
        .arg(entry.sent.toUTC().toString(Qt::ISODate), entry.reportId,
             entry.delivery == ReportHistory::Delivery::Later ? kLater : kAtOnce);
}

} // namespace

QString ReportHistory::defaultPath()
{
    QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative path is ignored like an unset one, as the XDG rules ask.
    if (stateHome.isEmpty() || !QDir::isAbsolutePath(stateHome))
        stateHome = QDir::homePath() + QStringLiteral("/.local/state");
    return stateHome + QStringLiteral("/Tolva/CrashReporter/sent-reports");
}

ReportHistory::ReportHistory(QString path) : path_(std::move(path))
{
}

QList<ReportHistory::Entry> ReportHistory::entries() const
{
    QList<Entry> entries;
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    // A history holds fifty short lines; more than this is no history of ours.
    const QByteArray bytes = file.read(1024 * 1024);
    // The newline after the last entry leaves an empty final piece, which has one column and is
    // skipped.
    for (const QByteArray &line : bytes.split('\n')) {
        const QList<QByteArray> columns = line.split('\t');
        if (columns.size() != 3)
            continue;
        Entry entry;
        entry.sent = QDateTime::fromString(QString::fromUtf8(columns[0]), Qt::ISODate);
        entry.reportId = QString::fromUtf8(columns[1]);
        const QString delivery = QString::fromUtf8(columns[2]);
        if (!entry.sent.isValid() || entry.reportId.isEmpty() || (delivery != kAtOnce && delivery != kLater))
            continue;
        entry.delivery = delivery == kLater ? Delivery::Later : Delivery::AtOnce;
        entries.append(entry);
    }
    return entries;
}

bool ReportHistory::record(const QString &reportId, Delivery delivery, const QDateTime &sent)
{
    QList<Entry> kept = entries();
    kept.append({sent.toUTC(), reportId, delivery});
    // With 50 entries read and one appended, 51 - 50 = 1 is removed from the front, the oldest.
    if (kept.size() > kMaximumCount)
        kept.remove(0, kept.size() - kMaximumCount);

    const QString folder = QFileInfo(path_).path();
    // The folder is the user's alone, like the pending reports' folder.
    if (!QDir().mkpath(folder) || ::chmod(QFile::encodeName(folder).constData(), S_IRWXU) != 0) {
        logLine(QStringLiteral("Tolva Crash Reporter: report history not written: cannot make %@"), folder);
        return false;
    }
    // The text goes to a temporary file that replaces the old one only in commit(), so a failure
    // before then leaves the previous history whole.
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) {
        logLine(QStringLiteral("Tolva Crash Reporter: report history not written: %@"), file.errorString());
        return false;
    }
    // Set before any text is written, so the entries are not readable by others even for a moment.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QByteArray text;
    for (const Entry &entry : kept)
        text += lineFor(entry).toUtf8();
    // The result needs no check here: a failed write makes commit() return false.
    file.write(text);
    if (!file.commit()) {
        logLine(QStringLiteral("Tolva Crash Reporter: report history not written: %@"), file.errorString());
        return false;
    }
    return true;
}
