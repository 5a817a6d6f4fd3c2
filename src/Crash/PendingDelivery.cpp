/*
 * Works through the pending folder one report at a time: asks the version gate about the report's
 * client, uploads the form body, and removes the file once the service accepted it. In the loop a
 * report ends in exactly one count of the outcome, unless another run took it away first, and the
 * exit status is worked out from these counts. A time named by the service goes into a state file
 * beside the folder, which the next delivery reads before it makes a request.
 */
#include "Crash/PendingDelivery.h"

#include "Crash/CrashReporter.h"
#include "Crash/PendingReports.h"
#include "Crash/ReportHistory.h"
#include "Crash/ReportUpload.h"
#include "Crash/ReportUpload_p.h"
#include "Crash/VersionGate.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PrivateFiles.h"
#include "platform/foundation/TextFile.h"
#include "platform/gui/Application.h"
#include "platform/network/UrlConnection.h"
#include "platform/network/UrlRequest.h"

#include <QFileInfo>

using namespace platform;

namespace {

// Bounds for data from outside the program. The state file needs far less than its limit:
// "NotBefore ", a UTC time such as 2030-01-02T03:04:05Z and the newline make 31 bytes.
constexpr qint64 kMaximumVersionAnswerLength = 64 * 1024;
constexpr qint64 kMaximumStateLength = 1024;

// NoAnswer means that the request itself failed; an error page that did arrive counts as Current.
enum class GateAnswer { Current, Old, NoAnswer };

// The latest version as the service gives it for this report's client.
GateAnswer askVersionGate(const CrashReport &report, QString *latestText, QString *failure)
{
    // Version and language are those stored in the report, not those of the client installed now,
    // since the gate judges the client that crashed.
    const QString text =
        serviceCommandURLText(report.clientVersion, report.language, QStringLiteral("getlatestversion"));
    logLine(QStringLiteral("Tolva crash reporter version check: %@"), text);
    UrlRequest request(Url::URLWithString(text), UrlRequest::ReloadIgnoringCacheData, reportUploadTimeout());
    request.setMaximumAnswerLength(kMaximumVersionAnswerLength);
    std::optional<UrlResponse> response;
    std::optional<UrlError> error;
    const std::optional<QByteArray> data = UrlConnection::shared().sendSynchronousRequest(request, &response, &error);
    // Exactly one of the two output texts is set: failure here, latestText once there is an
    // answer.
    if (!data) {
        *failure = error ? error->localizedDescription() : QString();
        return GateAnswer::NoAnswer;
    }
    // An error page is no version: the report goes on to the upload, which keeps it if that fails too.
    const std::optional<QString> latest = versionTextFromAnswer(response ? response->statusCode : 0, *data);
    *latestText = versionAnswerForLog(latest);
    return clientIsOlderThanLatest(report.clientVersion, latest) ? GateAnswer::Old : GateAnswer::Current;
}

// "NotBefore <ISO 8601 time>" in the state file; nothing when there is none.
std::optional<QDateTime> readNotBefore(const QString &statePath)
{
    const FileRead read = readRegularFile(statePath, kMaximumStateLength);
    if (read.outcome != FileReadOutcome::Read)
        return std::nullopt;
    const QString text = QString::fromLatin1(read.bytes).trimmed();
    if (!text.startsWith(QLatin1String("NotBefore ")))
        return std::nullopt;
    // Skips the ten characters of "NotBefore ", so only the time is parsed.
    const QDateTime time = QDateTime::fromString(text.mid(10), Qt::ISODate);
    // Never more than a day is written; a later time (a clock that was ahead,
    // an edited file) would hold every report back for as long as it says.
    if (!time.isValid() || time > QDateTime::currentDateTimeUtc().addSecs(kLongestRetryAfterSeconds))
        return std::nullopt;
    return time;
}

// A failure is only logged: the running delivery stops by its own flag all the same, but a later
// one may not know of the wait.
void writeNotBefore(const QString &statePath, const QDateTime &time)
{
    QString error;
    // Written in UTC, so the text ends in Z and is read back as the same moment whatever the local
    // time zone is then.
    const QByteArray data = "NotBefore " + time.toUTC().toString(Qt::ISODate).toLatin1() + '\n';
    if (!writeFileSafely(statePath, data, &error))
        logLine(QStringLiteral("Tolva Crash Reporter: could not keep the time of the next delivery: %@"), error);
}

} // namespace

// For /a/Pending this is /a/Pending.state, outside the folder, so it never shows up in the
// folder's own listing. The path must not end in a slash: fileName() would be empty and the file
// would land inside.
QString deliveryStatePath(const QString &pendingFolder)
{
    const QFileInfo folder(pendingFolder);
    return folder.path() + QLatin1Char('/') + folder.fileName() + QStringLiteral(".state");
}

int sendPendingExitStatus(const PendingDeliveryOutcome &outcome)
{
    // Tested first, so it wins over reports left pending: notRemoved 1 with leftPending 3 gives 2.
    // Dropped and damaged reports do not change the status.
    if (outcome.notRemoved > 0)
        return 2;
    return outcome.leftPending == 0 && !outcome.refused ? 0 : 1;
}

PendingDeliveryOutcome deliverPendingReports(PendingReports &reports)
{
    PendingDeliveryOutcome outcome;
    if (!reports.isUsable()) {
        // Refused with a log line by the folder itself; a missing folder holds nothing.
        outcome.refused = !reports.refusal().isEmpty();
        return outcome;
    }
    // Listed before the lock is taken, so an empty folder needs no lock. A listed report may
    // therefore be gone by the time it is read, which the loop allows for.
    const QStringList paths = reports.paths();
    if (paths.isEmpty())
        return outcome;
    if (!reports.lockForDelivery()) {
        logLine(
            QStringLiteral("Tolva Crash Reporter: another run is sending the pending reports; this one leaves "
                           "them to it"));
        outcome.busy = true;
        return outcome;
    }
    const QString statePath = deliveryStatePath(reports.folder());
    // A time that has passed needs no clearing: it simply no longer holds anything back.
    if (const std::optional<QDateTime> notBefore = readNotBefore(statePath);
        notBefore && QDateTime::currentDateTimeUtc() < *notBefore) {
        logLine(QStringLiteral("Tolva Crash Reporter: %d pending reports kept: the service asked not to be tried "
                               "before %@"),
                int(paths.size()), notBefore->toString(Qt::ISODate));
        outcome.leftPending = int(paths.size());
        outcome.notBefore = notBefore;
        return outcome;
    }

    // Once set, the loop still runs to its end, so that each remaining report is logged and
    // counted as left pending. If the first of three cannot reach the service, leftPending ends at
    // 3 and the exit status is 1.
    bool stop = false;
    // One report in memory at a time: together they may hold hundreds of MiB.
    for (const QString &path : paths) {
        // Decided before reading: a run that stops reads no more reports.
        if (stop || Application::sharedApplication().isTerminating()) {
            logLine(QStringLiteral("Tolva Crash Reporter: pending report %@ kept: not tried"), path);
            ++outcome.leftPending;
            continue;
        }
        PendingReports::ReadOutcome read = PendingReports::ReadOutcome::Read;
        const std::optional<CrashReport> entry = reports.read(path, &read);
        // Taken by another run meanwhile: nothing to do, nothing wrong.
        if (read == PendingReports::ReadOutcome::Gone)
            continue;
        if (read == PendingReports::ReadOutcome::Damaged) {
            ++outcome.damaged;
            continue;
        }
        // Neither gone nor damaged, yet nothing could be read: the file stays for a later run.
        if (!entry) {
            ++outcome.leftPending;
            continue;
        }

        const CrashReport &report = *entry;
        QString latest;
        QString failure;
        const GateAnswer gate = askVersionGate(report, &latest, &failure);
        // Without an answer here the upload is not attempted, and the remaining reports are not
        // tried either.
        if (gate == GateAnswer::NoAnswer) {
            logLine(QStringLiteral("Tolva Crash Reporter: pending report %@ kept: %@"), path, failure);
            stop = true;
            ++outcome.leftPending;
            continue;
        }
        if (gate == GateAnswer::Old) {
            reports.remove(path);
            logLine(QStringLiteral("Tolva Crash Reporter: pending report %@ dropped: its client %@ is older than "
                                   "the latest version %@"),
                    path, report.clientVersion, latest);
            ++outcome.dropped;
            continue;
        }

        const ReportUploadAttempt attempt =
            attemptReportUpload(serviceCommandURLText(report.clientVersion, report.language,
                                                      QStringLiteral("errorreport")),
                                reportFormBody(report.fields), report.reportId);
        if (attempt.accepted()) {
            // The service has it, whatever becomes of the file.
            ReportHistory().record(report.reportId, ReportHistory::Delivery::Later);
            QString error;
            if (reports.remove(path, &error)) {
                logLine(QStringLiteral("Tolva Crash Reporter: pending report %@ sent"), path);
                ++outcome.sent;
            } else {
                logLine(QStringLiteral("Tolva Crash Reporter: pending report %@ sent, but it cannot be removed: %@; "
                                       "it will be sent again"),
                        path, error);
                ++outcome.notRemoved;
            }
            continue;
        }
        // Counted once for every way an upload can fail; the cases below only decide what is
        // logged and whether the rest are tried.
        ++outcome.leftPending;
        if (attempt.retryAfter) {
            logLine(QStringLiteral("Tolva Crash Reporter: pending report %@ kept: %@ The service asks not to be tried "
                                   "before %@."),
                    path, attempt.failure, attempt.retryAfter->toString(Qt::ISODate));
            // Kept on disk for later runs, while the outcome carries the same time to the caller.
            writeNotBefore(statePath, *attempt.retryAfter);
            outcome.notBefore = attempt.retryAfter;
            stop = true;
            continue;
        }
        logLine(QStringLiteral("Tolva Crash Reporter: pending report %@ kept: %@"), path,
                attempt.failure.isEmpty() ? QStringLiteral("empty answer") : attempt.failure);
        // A service that answered but did not accept this report may still accept the next one, so
        // only a failed connection ends the tries.
        if (attempt.result == ReportUploadAttempt::Result::Unreachable)
            stop = true;
    }
    return outcome;
}
