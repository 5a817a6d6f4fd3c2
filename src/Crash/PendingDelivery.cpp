#include "Crash/PendingDelivery.h"

#include "Crash/CrashReporter.h"
#include "Crash/PendingReports.h"
#include "Crash/ReportHistory.h"
#include "Crash/ReportUpload.h"
#include "Crash/ReportUpload_p.h"
#include "Crash/VersionGate.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/TextFile.h"
#include "platform/gui/Application.h"
#include "platform/network/UrlConnection.h"
#include "platform/network/UrlRequest.h"

using namespace platform;

namespace {

constexpr qint64 kMaximumVersionAnswerLength = 64 * 1024;

enum class GateAnswer { Current, Old, NoAnswer };

// The latest version as the service gives it for this report's client.
GateAnswer askVersionGate(const CrashReport &report, QString *latestText, QString *failure)
{
    const QString text =
        serviceCommandURLText(report.clientVersion, report.language, QStringLiteral("getlatestversion"));
    logLine(QStringLiteral("Tolva crash reporter version check: %@"), text);
    UrlRequest request(Url::URLWithString(text), UrlRequest::ReloadIgnoringCacheData, reportUploadTimeout());
    request.setMaximumAnswerLength(kMaximumVersionAnswerLength);
    std::optional<UrlError> error;
    const std::optional<QByteArray> data = UrlConnection::shared().sendSynchronousRequest(request, nullptr, &error);
    if (!data) {
        *failure = error ? error->localizedDescription() : QString();
        return GateAnswer::NoAnswer;
    }
    const std::optional<QString> latest = stringFromASCIIBytes(*data);
    *latestText = versionAnswerForLog(latest);
    return clientIsOlderThanLatest(report.clientVersion, latest) ? GateAnswer::Old : GateAnswer::Current;
}

} // namespace

PendingDeliveryOutcome deliverPendingReports(PendingReports &reports)
{
    PendingDeliveryOutcome outcome;
    bool unreachable = false;
    // One report in memory at a time: together they may hold hundreds of MiB.
    for (const QString &path : reports.paths()) {
        const PendingReports::Entry entry{path, reports.read(path)};
        if (!entry.report) {
            logLine(QStringLiteral("Tolva Crash Reporter: pending report %@ cannot be read; left in place"),
                    entry.path);
            ++outcome.leftPending;
            continue;
        }
        if (unreachable || Application::sharedApplication().isTerminating()) {
            logLine(QStringLiteral("Tolva Crash Reporter: pending report %@ kept: not tried"), entry.path);
            ++outcome.leftPending;
            continue;
        }

        const CrashReport &report = *entry.report;
        QString latest;
        QString failure;
        const GateAnswer gate = askVersionGate(report, &latest, &failure);
        if (gate == GateAnswer::NoAnswer) {
            logLine(QStringLiteral("Tolva Crash Reporter: pending report %@ kept: %@"), entry.path, failure);
            unreachable = true;
            ++outcome.leftPending;
            continue;
        }
        if (gate == GateAnswer::Old) {
            reports.remove(entry.path);
            logLine(QStringLiteral("Tolva Crash Reporter: pending report %@ dropped: its client %@ is older than "
                                   "the latest version %@"),
                    entry.path, report.clientVersion, latest);
            ++outcome.dropped;
            continue;
        }

        const ReportUploadAttempt attempt =
            attemptReportUpload(serviceCommandURLText(report.clientVersion, report.language,
                                                      QStringLiteral("errorreport")),
                                reportFormBody(report.fields), report.reportId);
        if (attempt.accepted()) {
            reports.remove(entry.path);
            logLine(QStringLiteral("Tolva Crash Reporter: pending report %@ sent"), entry.path);
            ReportHistory().record(report.reportId, ReportHistory::Delivery::Later);
            ++outcome.sent;
            continue;
        }
        logLine(QStringLiteral("Tolva Crash Reporter: pending report %@ kept: %@"), entry.path,
                attempt.failure.isEmpty() ? QStringLiteral("empty answer") : attempt.failure);
        if (attempt.result == ReportUploadAttempt::Result::Unreachable)
            unreachable = true;
        ++outcome.leftPending;
    }
    return outcome;
}
