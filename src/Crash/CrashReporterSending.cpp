// The send flow: the progress sheet, the version request and its gate, the
// upload with its retry alert, and the end of the flow.
#include "CrashReporter.h"

#include "Alerts.h"
#include "Bundle.h"
#include "DesktopNotifications.h"
#include "Log.h"
#include "NSAdditions/NSStringAdditions.h"
#include "TextFile.h"
#include "Timer.h"
#include "TolvaUtils.h"
#include "UrlConnection.h"
#include "UrlRequest.h"
#include "Workspace.h"

#include <QByteArray>

#include <algorithm>

namespace {

// The third component (the byte under 0xFF00) does not decide whether a client is old.
constexpr std::uint32_t kComparedVersionBytes = 0xFFFF00FF;
constexpr double kUploadTimeout = 120.0;

QString localized(const QString &english)
{
    return Bundle::mainBundle().localizedStringForKey(english, QString());
}

// Tells the user that the report arrived, without holding up the end of the flow.
void announceReportSent()
{
    const QString name = localized(QStringLiteral("Tolva Crash Reporter"));
    DesktopNotifications::shared().postNotification(
        name, name, localized(QStringLiteral("Crash report sent. Thank you for helping to improve Tolva.")));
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

} // namespace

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
    activateProgressIndicator();
    TL_performVersionChecking();
}

void CrashReporter::buildAndSendReport()
{
    // The automatic mode sends without a description: nobody wrote one.
    const QString description = (autoSubmit() || !detailsText) ? QString() : detailsText->string();
    QHash<QString, QString> fields;
    fields.insert(QStringLiteral("desc"), description);
    if (mpCrashLog)
        fields.insert(QStringLiteral("log"), *mpCrashLog);
    TL_sendReport(fields);
}

void CrashReporter::TL_sendReport(const QHash<QString, QString> &fields)
{
    // Built once for every attempt; each request shares these bytes.
    const QByteArray body = formBody(fields);
    for (;;) {
        // A refused URL text gives a request without a URL, which fails like a transfer error.
        UrlRequest request = UrlRequest::requestWithURL(
            Url::URLWithString(TL_getWWWCommandLineWithCommand(QStringLiteral("errorreport"))),
            UrlRequest::ReloadIgnoringCacheData, kUploadTimeout);
        request.addValueForHTTPHeaderField(QStringLiteral("Tolva"), QStringLiteral("X-Tolva-Bug-Report"));
        request.setHTTPMethod(QStringLiteral("POST"));
        request.setHTTPBody(body);

        std::optional<UrlResponse> response;
        std::optional<UrlError> error;
        const std::optional<QByteArray> reply = UrlConnection::shared().sendSynchronousRequest(request, &response, &error);
        // Any answer with a body counts as accepted, whatever its status.
        if (reply && !reply->isEmpty()) {
            // The automatic mode shows nothing.
            if (!autoSubmit())
                announceReportSent();
            return;
        }

        const int answer = autoSubmit()
            ? chooseAutomatically(QStringLiteral("Quit"), AlertAlternateReturn)
            : runAlertPanel(localized(QStringLiteral("Unable to send crash report")),
                            error ? error->localizedDescription() : QString(), localized(QStringLiteral("Try Again")),
                            localized(QStringLiteral("Quit")), std::nullopt);
        if (answer == AlertAlternateReturn)
            return;
    }
}

void CrashReporter::TL_versionReceived(const std::optional<QString> &version)
{
    TL_stopWaitingAutomatically();

    const bool relaunch = mRelaunchRequested;
    const std::uint32_t current = TolvaVersionIntFromString(TL_getLongTolvaVersionString());
    logLine(QStringLiteral("Tolva Crash Reporter: latest tolva version is %@, current is %@"), version,
            TL_getLongTolvaVersionString());

    std::optional<QString> latestText = version;
    if (latestText && latestText->startsWith(QLatin1Char('F')))
        latestText = latestText->mid(1);
    const std::uint32_t latest = TolvaVersionIntFromString(latestText);

    if ((current & kComparedVersionBytes) < (latest & kComparedVersionBytes)) {
        const int answer = autoSubmit()
            ? chooseAutomatically(QStringLiteral("Cancel"), AlertAlternateReturn)
            : runAlertPanel(localized(QStringLiteral("Unable to send crash report")),
                            localized(QStringLiteral("You are running an old version of Tolva; crash reporting has "
                                                     "been disabled. Please update to the latest version, as your "
                                                     "crash may have already been fixed.")),
                            localized(QStringLiteral("Update Now")), localized(QStringLiteral("Cancel")), std::nullopt,
                            AlertCancelButton::Alternate);
        if (answer == AlertDefaultReturn) {
            // The client is not reopened: the user is off to fetch a newer one.
            if (const std::optional<Url> page = Url::URLWithString(TL_getWWWCommandLineWithCommand(QStringLiteral("latestversion"))))
                Workspace::sharedWorkspace().openURL(*page);
        } else if (relaunch) {
            TL_relaunchTolva();
        }
    } else {
        buildAndSendReport();
        // Written also when the user gave up in the failure alert.
        logLine(QStringLiteral("Tolva Crash Reporter: crash log sent to Tolva"));
        if (relaunch)
            TL_relaunchTolva();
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
                chooseAutomatically(QStringLiteral("Cancel, no answer to the version check within %1 seconds")
                                        .arg(kAutoSubmitVersionWait));
                cancelSendCommand(this);
            },
            false);
    }
}

void CrashReporter::cancelSendCommand(const void *)
{
    Application::sharedApplication().terminate(this);
}

void CrashReporter::URLResourceDidFinishLoading(const Url &url)
{
    const std::optional<QByteArray> data = UrlLoader::shared().resourceDataUsingCache(url, true);
    TL_versionReceived(data ? stringFromASCIIBytes(*data) : std::nullopt);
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
