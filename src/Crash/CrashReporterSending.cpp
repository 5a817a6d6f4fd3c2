// The send flow: the progress sheet, the version request and its gate, the
// upload with its retry alert, and the end of the flow.
#include "Crash/CrashReporter.h"

#include "Crash/InterfaceTexts.h"
#include "Crash/PendingDelivery.h"
#include "Crash/PendingReports.h"
#include "Crash/ReportHistory.h"
#include "Crash/ReportUpload.h"
#include "Crash/ReportUpload_p.h"
#include "Crash/VersionGate.h"
#include "NSAdditions/NSStringAdditions.h"
#include "platform/desktop/DesktopNotifications.h"
#include "platform/desktop/Workspace.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/TextFile.h"
#include "platform/gui/Alerts.h"
#include "platform/gui/Timer.h"
#include "platform/network/UrlConnection.h"
#include "platform/network/UrlError.h"
#include "platform/network/UrlRequest.h"

#include <QByteArray>
#include <QUrl>
#include <QUuid>

#include <algorithm>

using namespace platform;

namespace {

constexpr double kUploadTimeout = 120.0;
// The content of the upload's answer is not looked at; a little of it is enough.
constexpr qint64 kMaximumUploadAnswerLength = 64 * 1024;

double uploadTimeoutForTesting = 0.0;

// Tells the user that the report arrived, with the start of its id to quote,
// without holding up the end of the flow.
void announceReportSent(const QString &reportId)
{
    const QString name = localized(QStringLiteral("Tolva Crash Reporter"));
    const QString body = localized(QStringLiteral("Crash report sent. Thank you for helping to improve Tolva."))
        + QLatin1Char('\n') + formatString(localized(QStringLiteral("Report %@")), reportId.left(8));
    // The icon and desktop entry that the tolva-crash-reporter package installs.
    DesktopNotifications::shared().postNotification({name, name, body, QStringLiteral("tolva-crash-reporter"),
                                                     QStringLiteral("tolva-crash-reporter"),
                                                     QStringLiteral("Tolva Crash Reporter: ")});
}

// Tells the user that the report waits and goes out by itself.
void announceReportKept()
{
    const QString name = localized(QStringLiteral("Tolva Crash Reporter"));
    DesktopNotifications::shared().postNotification(
        {name, name,
         localized(QStringLiteral("The crash report is kept and will be sent when Tolva's service can be reached.")),
         QStringLiteral("tolva-crash-reporter"), QStringLiteral("tolva-crash-reporter"),
         QStringLiteral("Tolva Crash Reporter: ")});
}

// A report the user sent that could not be kept is lost: they hear it, not
// only the log.
void announceReportNotKept()
{
    const QString name = localized(QStringLiteral("Tolva Crash Reporter"));
    DesktopNotifications::shared().postNotification(
        {name, name, localized(QStringLiteral("The crash report could not be kept on this computer and was not sent.")),
         QStringLiteral("tolva-crash-reporter"), QStringLiteral("tolva-crash-reporter"),
         QStringLiteral("Tolva Crash Reporter: ")});
}

// "name=value" pairs joined by "&", in the table's own order. Each value is
// escaped so that a form decoder gives back exactly the text: a "+", "&", "="
// or "%" in a crash log would otherwise change the log or split its field.
// The body is measured first and then written once, straight from the texts,
// so a log of many megabytes is held as text and as body bytes and no more.
QByteArray formBody(const QHash<QString, QString> &fields)
{
    qsizetype size = 0;
    for (auto field = fields.cbegin(); field != fields.cend(); ++field)
        size += (size ? 1 : 0) + field.key().toUtf8().size() + 1 + NSStringAdditions::formValueByteCount(field.value());

    QByteArray body(size, Qt::Uninitialized);
    char *out = body.data();
    for (auto field = fields.cbegin(); field != fields.cend(); ++field) {
        if (out != body.data())
            *out++ = '&';
        const QByteArray name = field.key().toUtf8();
        out = std::copy(name.cbegin(), name.cend(), out);
        *out++ = '=';
        out = NSStringAdditions::writeFormValueBytes(out, field.value());
    }
    Q_ASSERT(out == body.data() + body.size());
    return body;
}

// The first header field of that name, without regard to case.
QByteArray headerValue(const UrlResponse &response, const char *name)
{
    for (const auto &[field, value] : response.headerFields)
        if (field.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return QByteArray();
}

bool isTerminating()
{
    return Application::sharedApplication().isTerminating();
}

struct StatusText {
    int code;
    const char *text;
};

constexpr StatusText kStatusTexts[] = {
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {429, "Too Many Requests"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {507, "Insufficient Storage"},
};

} // namespace

void setReportUploadTimeoutForTesting(double seconds)
{
    uploadTimeoutForTesting = seconds;
}

double reportUploadTimeout()
{
    return uploadTimeoutForTesting > 0 ? uploadTimeoutForTesting : kUploadTimeout;
}

QByteArray reportFormBody(const QHash<QString, QString> &fields)
{
    return formBody(fields);
}

QString serviceStatusMessage(int statusCode)
{
    for (const StatusText &status : kStatusTexts)
        if (status.code == statusCode)
            return formatString(localized(QStringLiteral("The service answered %d (%@).")), statusCode,
                                localized(QString::fromLatin1(status.text)));
    return formatString(localized(QStringLiteral("The service answered %d.")), statusCode);
}

namespace {

// What a failed attempt means for the user, by the answer's status.
QString plainFailure(const ReportUploadAttempt &attempt)
{
    if (attempt.result == ReportUploadAttempt::Result::Unreachable)
        return localized(QStringLiteral("The connection to the service failed."));
    switch (attempt.statusCode) {
    case 413:
        return localized(QStringLiteral("The report is too large for the service."));
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
    case 507:
        return localized(QStringLiteral("The service is busy or down at the moment."));
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
    case 404:
    case 410:
        return localized(QStringLiteral("The service has moved to another address."));
    default:
        return localized(QStringLiteral("The service did not take the report."));
    }
}

// The status as support reads it: "HTTP 413: Content Too Large".
QString statusForSupport(int statusCode)
{
    for (const StatusText &status : kStatusTexts)
        if (status.code == statusCode)
            return QStringLiteral("HTTP %1: %2").arg(statusCode).arg(localized(QString::fromLatin1(status.text)));
    return QStringLiteral("HTTP %1").arg(statusCode);
}

} // namespace

QString failureAlertMessage(const ReportUploadAttempt &attempt)
{
    QString message = plainFailure(attempt) + QLatin1Char('\n')
        + localized(QStringLiteral("Quit keeps the report on this computer and sends it later."));
    const QString detail = attempt.statusCode >= 400 ? statusForSupport(attempt.statusCode) : attempt.failure;
    if (!detail.isEmpty())
        message += QStringLiteral("\n\n(%1)").arg(detail);
    return message;
}

ReportUploadAttempt attemptReportUpload(const QString &urlText, const QByteArray &body, const QString &reportId)
{
    // A refused URL text gives a request without a URL, which fails like a transfer error.
    UrlRequest request = UrlRequest::requestWithURL(Url::URLWithString(urlText), UrlRequest::ReloadIgnoringCacheData,
                                                    reportUploadTimeout());
    request.addValueForHTTPHeaderField(QStringLiteral("Tolva"), QStringLiteral("X-Tolva-Bug-Report"));
    // The same for every attempt and every later delivery, so that a service can store the report once.
    request.addValueForHTTPHeaderField(reportId, QStringLiteral("X-Tolva-Report-Id"));
    request.setHTTPMethod(QStringLiteral("POST"));
    request.setHTTPBody(body);
    request.setMaximumAnswerLength(kMaximumUploadAnswerLength);

    std::optional<UrlResponse> response;
    std::optional<UrlError> error;
    const std::optional<QByteArray> reply = UrlConnection::shared().sendSynchronousRequest(request, &response, &error);
    if (!reply) {
        // A redirect loop is an answer, though not one that takes the report.
        const bool answered = error && error->code() == UrlError::HTTPTooManyRedirects;
        return {answered ? ReportUploadAttempt::Result::Refused : ReportUploadAttempt::Result::Unreachable,
                error ? error->localizedDescription() : QString(), response ? response->statusCode : 0, std::nullopt};
    }
    const int status = response ? response->statusCode : 0;
    // A move elsewhere: the body never reached the new address.
    if (status == 301 || status == 302 || status == 303) {
        const QByteArray location = headerValue(*response, "Location");
        const QString target = location.isEmpty()
            ? localized(QStringLiteral("an address it does not give"))
            : QUrl(response->url).resolved(QUrl::fromEncoded(location)).toString();
        return {ReportUploadAttempt::Result::Refused,
                formatString(localized(QStringLiteral("The service moved to %@.")), target), status, std::nullopt};
    }
    // An error status is a refusal whatever its body says; otherwise any body
    // counts as accepted, without looking at it.
    if (status >= 400) {
        ReportUploadAttempt attempt{ReportUploadAttempt::Result::Refused, serviceStatusMessage(status), status,
                                    std::nullopt};
        if (status == 429 || status == 503)
            attempt.retryAfter = retryAfterTime(headerValue(*response, "Retry-After"), QDateTime::currentDateTimeUtc());
        return attempt;
    }
    if (reply->isEmpty())
        return {ReportUploadAttempt::Result::Refused, error ? error->localizedDescription() : QString(), status,
                std::nullopt};
    return {ReportUploadAttempt::Result::Accepted, QString(), status, std::nullopt};
}

std::optional<QDateTime> retryAfterTime(const QByteArray &field, const QDateTime &now)
{
    const QByteArray text = field.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool isNumber = false;
    const qlonglong seconds = text.toLongLong(&isNumber);
    QDateTime then;
    if (isNumber && seconds >= 0)
        then = now.addSecs(std::min<qlonglong>(seconds, kLongestRetryAfterSeconds));
    else if (!isNumber) {
        // An HTTP date ("Wed, 21 Oct 2026 07:28:00 GMT") is an RFC 2822 date whose zone is written out.
        QString date = QString::fromLatin1(text);
        if (date.endsWith(QLatin1String(" GMT")))
            date = date.chopped(4) + QStringLiteral(" +0000");
        then = QDateTime::fromString(date, Qt::RFC2822Date);
    }
    if (!then.isValid())
        return std::nullopt;
    return std::clamp(then.toUTC(), now, now.addSecs(kLongestRetryAfterSeconds));
}

void CrashReporter::activateProgressIndicator()
{
    // Nothing is shown in the automatic mode.
    if (autoSubmit())
        return;
    if (progressIndicator)
        progressIndicator->startAnimation(this);
    if (progressPanel && window())
        Application::sharedApplication().beginSheet(*progressPanel, *window());
}

void CrashReporter::sendCmd(const void *)
{
    mRelaunchRequested = false;
    TL_handleSend();
}

void CrashReporter::sendAndRelaunchCmd(const void *)
{
    mRelaunchRequested = true;
    TL_handleSend();
}

void CrashReporter::TL_handleSend()
{
    // From here on the report is the user's to deliver: until the service has
    // accepted it, only Cancel lets it go.
    mpReport = TL_newReport(TL_reportFields());
    mReportState = ReportState::Sending;
    activateProgressIndicator();
    TL_performVersionChecking();
}

CrashReport CrashReporter::TL_newReport(const QHash<QString, QString> &fields)
{
    CrashReport report = newCrashReport(TL_getLongTolvaVersionString(), TL_getLanguageCode(), fields);
    if (mReportId.isEmpty())
        mReportId = report.reportId;
    report.reportId = mReportId;
    return report;
}

ReportDetails CrashReporter::reportDetails()
{
    if (mReportId.isEmpty())
        mReportId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The log does not change once presented; a huge one is counted only once.
    if (!mLogUtf8Length)
        mLogUtf8Length = mpCrashLog ? utf8Length(*mpCrashLog) : 0;
    return {serviceAddressOfURL(TL_getWWWCommandLineWithCommand(QStringLiteral("errorreport"))),
            TL_getLongTolvaVersionString(),
            TL_getLanguageCode(),
            mReportId,
            utf8Length(TL_reportFields().value(QStringLiteral("desc"))),
            *mLogUtf8Length,
            PendingReports::defaultFolder()};
}

QHash<QString, QString> CrashReporter::TL_reportFields() const
{
    // The automatic mode sends without a description: nobody wrote one.
    const QString description = (autoSubmit() || !detailsText) ? QString() : detailsText->string();
    QHash<QString, QString> fields;
    fields.insert(QStringLiteral("desc"), description);
    if (mpCrashLog)
        fields.insert(QStringLiteral("log"), *mpCrashLog);
    return fields;
}

void CrashReporter::buildAndSendReport()
{
    TL_sendReport(TL_reportFields());
}

bool CrashReporter::TL_keepReportPending()
{
    if (!mpReport)
        mpReport = TL_newReport(TL_reportFields());
    const std::optional<QString> path = PendingReports().keep(*mpReport);
    mReportState = path ? ReportState::KeptPending : ReportState::Lost;
    if (path) {
        logLine(QStringLiteral("Tolva Crash Reporter: crash report kept pending at %@"), *path);
        TL_announceOnSheet(localized(QStringLiteral("Report kept; it will be sent later.")));
        if (!autoSubmit())
            announceReportKept();
    } else if (!autoSubmit()) {
        announceReportNotKept();
    }
    if (autoSubmit())
        Application::sharedApplication().setExitStatus(path ? ReporterExitReportKeptPending
                                                            : ReporterExitReportNotKept);
    return path.has_value();
}

void CrashReporter::TL_announceOnSheet(const QString &text)
{
    // The sheet's line changes, which screen readers hear, before the sheet goes.
    if (progressText && !autoSubmit())
        progressText->setStringValue(text);
}

void CrashReporter::TL_deliverEarlierReports()
{
    PendingReports pending;
    const qsizetype count = pending.count();
    if (count == 0)
        return;
    if (progressText && !autoSubmit())
        progressText->setStringValue(count == 1 ? localized(QStringLiteral("Sending 1 earlier report…"))
                                                : formatString(localized(QStringLiteral("Sending %d earlier reports…")),
                                                               int(count)));
    deliverPendingReports(pending);
}

void CrashReporter::TL_sendReport(const QHash<QString, QString> &fields)
{
    // Built once for every attempt; each request shares these bytes.
    const QByteArray body = reportFormBody(fields);
    if (mpReport)
        mpReport->fields = fields;
    else
        mpReport = TL_newReport(fields);
    mReportState = ReportState::Sending;

    for (;;) {
        const ReportUploadAttempt attempt =
            attemptReportUpload(TL_getWWWCommandLineWithCommand(QStringLiteral("errorreport")), body,
                                mpReport->reportId);
        if (attempt.accepted()) {
            mReportState = ReportState::Accepted;
            logLine(QStringLiteral("Tolva Crash Reporter: the service took report %@"), mpReport->reportId);
            ReportHistory().record(mpReport->reportId, ReportHistory::Delivery::AtOnce);
            // The automatic mode shows nothing.
            if (!autoSubmit())
                announceReportSent(mpReport->reportId);
            return;
        }
        // A quit request ended the attempt; the report was kept as the application agreed to quit.
        if (isTerminating())
            return;
        logLine(QStringLiteral("Tolva Crash Reporter: crash report not accepted: %@"),
                attempt.failure.isEmpty() ? QStringLiteral("empty answer") : attempt.failure);
        if (autoSubmit()) {
            // Nobody is there to answer the alert: the report waits for a later run.
            chooseAutomatically(QStringLiteral("Send Later"));
            TL_keepReportPending();
            return;
        }

        const AlertAnswer answer = runAlertPanel(localized(QStringLiteral("Unable to send crash report")),
                                                 failureAlertMessage(attempt), localized(QStringLiteral("Try Again")),
                                                 localized(QStringLiteral("Quit")), std::nullopt,
                                                 AlertCancelButton::None,
                                                 {localized(QStringLiteral("Sends the report again now.")),
                                                  localized(QStringLiteral("Keeps the report on this computer and "
                                                                           "sends it later."))});
        // An alert that went away because the application is ending was answered by nobody.
        if (isTerminating())
            return;
        if (answer == AlertAlternateReturn) {
            TL_keepReportPending();
            return;
        }
    }
}

void CrashReporter::TL_versionReceived(const std::optional<QString> &version)
{
    TL_stopWaitingAutomatically();
    // The user chose Send Later or Cancel meanwhile, or the application is ending.
    if (isTerminating() || mReportState == ReportState::Withdrawn || mReportState == ReportState::KeptPending)
        return;

    const bool relaunch = mRelaunchRequested;
    logLine(QStringLiteral("Tolva Crash Reporter: latest tolva version is %@, current is %@"),
            versionAnswerForLog(version), TL_getLongTolvaVersionString());

    if (clientIsOlderThanLatest(TL_getLongTolvaVersionString(), version)) {
        // The crash may already be fixed: this report is not kept.
        mReportState = ReportState::Refused;
        const AlertAnswer answer = autoSubmit()
            ? chooseAutomatically(QStringLiteral("Cancel"), AlertAlternateReturn)
            : runAlertPanel(localized(QStringLiteral("Unable to send crash report")),
                            localized(QStringLiteral("You are running an old version of Tolva; crash reporting has "
                                                     "been disabled. Please update to the latest version, as your "
                                                     "crash may have already been fixed.")),
                            localized(QStringLiteral("Update Now")), localized(QStringLiteral("Cancel")), std::nullopt,
                            AlertCancelButton::Alternate,
                            {localized(QStringLiteral("Opens the page where you can download the latest version.")),
                             localized(QStringLiteral("Closes this message without sending the report."))});
        // Quitting is not an answer: no download page, no reopening.
        if (isTerminating())
            return;
        if (autoSubmit())
            Application::sharedApplication().setExitStatus(ReporterExitClientTooOld);
        if (answer == AlertDefaultReturn) {
            // The client is not reopened: the user is off to fetch a newer one.
            if (const std::optional<Url> page =
                    Url::URLWithString(TL_getWWWCommandLineWithCommand(QStringLiteral("latestversion"))))
                Workspace::sharedWorkspace().openURL(*page);
        } else if (relaunch) {
            TL_relaunchTolva();
        }
    } else {
        buildAndSendReport();
        if (isTerminating())
            return;
        const bool accepted = mReportState == ReportState::Accepted;
        if (accepted) {
            logLine(QStringLiteral("Tolva Crash Reporter: crash log sent to Tolva"));
            TL_announceOnSheet(localized(QStringLiteral("Report sent.")));
            if (autoSubmit())
                Application::sharedApplication().setExitStatus(ReporterExitReportAccepted);
        }
        // The user's choice first: earlier reports never hold up the reopening.
        if (relaunch)
            TL_relaunchTolva();
        if (accepted) {
            // The service is there now: earlier reports that waited for it go too.
            TL_deliverEarlierReports();
            if (isTerminating())
                return;
        }
    }

    if (progressPanel && !autoSubmit())
        Application::sharedApplication().endSheet(*progressPanel);
    Application::sharedApplication().terminate(this);
    if (Window *reviewWindow = window())
        reviewWindow->performClose(this);
}

void CrashReporter::TL_performVersionChecking()
{
    const QString text = TL_getWWWCommandLineWithCommand(QStringLiteral("getlatestversion"));
    logLine(QStringLiteral("Tolva crash reporter version check: %@"), text);
    // A refused URL text starts nothing: as with a failed request, no answer comes.
    if (const std::optional<Url> url = Url::URLWithString(text))
        UrlLoader::shared().loadResourceDataNotifyingClient(*url, *this, false);

    if (autoSubmit() && !mpAutoSubmitWait) {
        mpAutoSubmitWait = &Timer::scheduledTimerWithTimeInterval(
            kAutoSubmitVersionWait,
            [this](Timer &) {
                mpAutoSubmitWait = nullptr;
                chooseAutomatically(QStringLiteral("Send Later, no answer to the version check within %1 seconds")
                                        .arg(kAutoSubmitVersionWait));
                sendLaterCommand(this);
            },
            false);
    }
}

void CrashReporter::cancelSendCommand(const void *)
{
    // The user takes the Send back: nothing is kept.
    if (mReportState == ReportState::Sending)
        mReportState = ReportState::Withdrawn;
    Application::sharedApplication().terminate(this);
}

void CrashReporter::sendLaterCommand(const void *)
{
    if (mReportState == ReportState::Sending)
        TL_keepReportPending();
    if (mRelaunchRequested && !isTerminating())
        TL_relaunchTolva();
    Application::sharedApplication().terminate(this);
}

void CrashReporter::URLResourceDidFinishLoading(const Url &url)
{
    const std::optional<QByteArray> data = UrlLoader::shared().resourceDataUsingCache(url, true);
    const std::optional<int> status = UrlLoader::shared().resourceStatusCode(url);
    if (data && status && (*status < 200 || *status > 299))
        logLine(QStringLiteral("Tolva Crash Reporter: the version check was answered %d: no version"), *status);
    TL_versionReceived(data ? versionTextFromAnswer(status.value_or(200), *data) : std::nullopt);
}

void CrashReporter::URLResourceDidFailLoading(const Url &, const UrlError &error)
{
    // Only while the flow waits for the version; a failure changes nothing else.
    if (mReportState != ReportState::Sending || isTerminating())
        return;
    logLine(QStringLiteral("Tolva Crash Reporter: the version check failed: %@"), error.localizedDescription());
    if (autoSubmit()) {
        // Known now, so not waited out: the report waits for a later run.
        TL_stopWaitingAutomatically();
        chooseAutomatically(QStringLiteral("Send Later, the service cannot be reached"));
        sendLaterCommand(this);
        return;
    }
    // The sheet stays, as for any failed version request, but says what is known.
    const QString text = localized(QStringLiteral(
        "Tolva's service cannot be reached now. Send Later keeps the report and sends it when the service can be "
        "reached."));
    if (progressText)
        progressText->setStringValue(text);
    if (progressIndicator) {
        progressIndicator->stopAnimation(this);
        progressIndicator->setStateDescription(text);
    }
    if (sendLaterButton)
        sendLaterButton->makeFocused();
}

void CrashReporter::URLResourceDidCancelLoading(const Url &)
{
    TL_versionReceived(std::nullopt);
}

void CrashReporter::TL_sendAutomatically()
{
    chooseAutomatically(QStringLiteral("Send"));
    sendCmd(this);
}

void CrashReporter::TL_stopWaitingAutomatically()
{
    if (mpAutoSubmitWait)
        std::exchange(mpAutoSubmitWait, nullptr)->invalidate();
}

bool CrashReporter::autoSubmit() const
{
    // Not in the constructor: the defaults (and the main bundle behind them) are
    // looked at only once a crash log is presented.
    if (!mAutoSubmit)
        mAutoSubmit = autoSubmitIsOn();
    return *mAutoSubmit;
}
