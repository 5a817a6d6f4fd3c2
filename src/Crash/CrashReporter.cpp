#include "Crash/CrashReporter.h"
#include "Crash/CrashReporter_p.h"

#include "Crash/CrashLogText.h"
#include "Crash/InterfaceTexts.h"
#include "Crash/ServiceBaseURL.h"
#include "platform/desktop/Workspace.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PathString.h"
#include "platform/foundation/TextFile.h"
#include "platform/gui/Alerts.h"
#include "platform/gui/Timer.h"

#include <utility>

using namespace platform;

namespace CrashReporterProcessState {
// Shared by the whole process and not reset by the constructor: a second controller would go on
// from the counts the first one left.
Counters counters;
const QHash<QString, QString> *sLanguageCodesDict = nullptr;
} // namespace CrashReporterProcessState

using namespace CrashReporterProcessState;

namespace {

const QString kExceptionLogPath = QStringLiteral("~/Library/Logs/CrashReporter/Tolva.exception.log");
const QString kCrashLogPath = QStringLiteral("~/Library/Logs/CrashReporter/Tolva.crash.log");
const QString kSuppressScriptSource = QStringLiteral("tell application \"UserNotificationCenter\" to quit");

bool fileExistsAtPath(const QString &path)
{
    return FileManager::defaultManager().fileExistsAtPath(path);
}

} // namespace

// The sibling wins whenever something exists at that path. Otherwise three components are dropped:
// /A/Tolva.app/Contents/Resources/R.app becomes /A/Tolva.app/Contents/Resources, then
// /A/Tolva.app/Contents, then /A/Tolva.app. The result of this second way is not checked for
// existence, so callers must cope with a path that holds no bundle.
QString tolvaPathFromReporterLocation(const QString &reporterBundlePath)
{
    const QString sibling =
        PathString::stringByAppendingPathComponent(PathString::stringByDeletingLastPathComponent(reporterBundlePath),
                                                   QStringLiteral("Tolva.app"));
    if (fileExistsAtPath(sibling))
        return sibling;
    // The reporter lies in <client>.app/<folder>/<folder>/; nothing checks that it does.
    QString enclosing = reporterBundlePath;
    for (int level = 0; level < 3; ++level)
        enclosing = PathString::stringByDeletingLastPathComponent(enclosing);
    return enclosing;
}

CrashReporter::CrashReporter() : mpSuppressScript(std::make_unique<Script>(kSuppressScriptSource))
{
    // One controller per process builds the table; it then lives as long as the process.
    if (!sLanguageCodesDict)
        sLanguageCodesDict = new QHash<QString, QString>{{QStringLiteral("English"), QStringLiteral("en")}};
}

CrashReporter::~CrashReporter()
{
    // A version request still under way must not answer a controller that has gone.
    UrlLoader::shared().forgetClient(*this);
    TL_stopWaitingAutomatically();
    mpCrashLog.reset();
    mpTolvaPath.reset();
    mpSuppressScript.reset();
}

// The exception log is tried once, before any timer exists, so a run that presents it never polls
// or touches the system's dialog.
void CrashReporter::awakeFromNib()
{
    if (Window *reviewWindow = window())
        reviewWindow->orderOut(this);

    const QString exceptionLog = PathString::stringByExpandingTildeInPath(kExceptionLogPath);
    if (fileExistsAtPath(exceptionLog)) {
        if (TL_reportCrashForLogAtPath(exceptionLog))
            return;
        // The client left a log that gives no text; the system's crash log may still come.
        logLine(QStringLiteral("Tolva Crash Reporter: exception log at %@ gives no text, looking for the crash log"),
                exceptionLog);
    }

    // The controller keeps no reference: each tick stops its own timer.
    Timer::scheduledTimerWithTimeInterval(
        0.1, [this](Timer &timer) { suppressAppleCrashReport(timer); }, true);
    Timer::scheduledTimerWithTimeInterval(
        0.2, [this](Timer &timer) { TL_handleCrashLog(timer); }, true);
}

// Only stores the path, unchecked, for a later relaunch. With several requests the last one wins.
bool CrashReporter::applicationOpenFile(Application &, const QString &path)
{
    mpTolvaPath = path;
    return true;
}

// Runs the script on every tick, but num_attempts starts to fall only when min_attempts is used
// up. With min_attempts 2 and num_attempts 3, ticks 1 and 2 return early, ticks 3 to 5 bring
// num_attempts to 0, and tick 6 stops the timer. After the minimum, a tick whose script fails also
// stops it, provided an earlier one succeeded.
void CrashReporter::suppressAppleCrashReport(Timer &timer)
{
    logLine(QStringLiteral("Tolva Crash Reporter: suppress apple crash log, num attemts remaining %d"),
            counters.num_attempts);

    // A script that gives no result counts as a failure, the same as one that answers false.
    const bool outcome = mpSuppressScript && mpSuppressScript->executeAndReturnError().value_or(false);
    if (outcome)
        counters.supressSuccess = true;

    if (counters.min_attempts-- > 0)
        return;
    if (counters.num_attempts-- == 0) {
        timer.invalidate();
        return;
    }
    if (outcome)
        return;
    // Stop once the dialog has been asked away and there is nothing left to ask.
    if (counters.supressSuccess)
        timer.invalidate();
}

void CrashReporter::TL_handleCrashLog(Timer &timer)
{
    logLine(QStringLiteral("Tolva Crash Reporter: handle  crash log, num attemts remaining %d"), counters.countdown);

    // The test comes before the decrement: a countdown of 3 gives three looks at the file, and the
    // fourth tick gives up.
    if (counters.countdown-- == 0) {
        timer.invalidate();
        // Nobody would ever ask an unattended reporter to quit.
        if (autoSubmit()) {
            chooseAutomatically(QStringLiteral("Quit, no crash log found"));
            Application::sharedApplication().setExitStatus(ReporterExitNoCrashLog);
            Application::sharedApplication().terminate(this);
        }
        return;
    }
    // A missing, unreadable or empty file leaves the timer running, so a log still to be written
    // is picked up by a later tick.
    if (TL_reportCrashForLogAtPath(PathString::stringByExpandingTildeInPath(kCrashLogPath)))
        timer.invalidate();
}

bool CrashReporter::TL_reportCrashForLogAtPath(const QString &path)
{
    if (!fileExistsAtPath(path))
        return false;
    std::optional<QString> contents = TL_readLogAtPath(path);
    if (!contents || contents->isEmpty())
        return false;

    // Moved, not shared, so that trimming works on the one copy.
    mpCrashLog = std::move(contents);
    trimCrashLog(*mpCrashLog);

    const AlertAnswer answer = autoSubmit()
        ? chooseAutomatically(QStringLiteral("Report..."), AlertOtherReturn)
        : runCriticalAlertPanel(
            localized(QStringLiteral("The application Tolva quit unexpectedly.")),
            localized(QStringLiteral("Mac OS X and other applications are not affected.\r\rClick Reopen to open the "
                                     "application again. Click Report to see more details or send a report to Tolva.")),
            localized(QStringLiteral("Reopen")), localized(QStringLiteral("Close")),
            localized(QStringLiteral("Report...")),
            {localized(QStringLiteral("Opens Tolva again without sending a report.")),
             localized(QStringLiteral("Quits without sending a report.")),
             localized(QStringLiteral("Shows the crash log and lets you describe what happened before sending it."))});

    switch (answer) {
    case AlertDefaultReturn:
        TL_relaunchTolva();
        Application::sharedApplication().terminate(this);
        break;
    case AlertOtherReturn:
        // The automatic mode shows nothing, so it fills no view.
        if (autoSubmit()) {
            TL_sendAutomatically();
            return true;
        }
        if (loadWindows)
            loadWindows();
        // In the interface's size, not a larger one: 80 columns fit the window.
        if (crashLogText)
            crashLogText->setAttributedString({reviewTextForLog(*mpCrashLog, localized(kReviewOmissionFormat)),
                                               userFixedPitchFontOfSize(systemFontSize())});
        if (Window *reviewWindow = window())
            reviewWindow->makeKeyAndOrderFront(nullptr);
        return true;
    default:
        Application::sharedApplication().terminate(this);
        break;
    }
    return true;
}

// An empty string means the file was read but held nothing; nullopt means it could not be read. A
// file that was cut still yields the text that was read.
std::optional<QString> CrashReporter::TL_readLogAtPath(const QString &path)
{
    const FileRead read = readRegularFile(path);
    const QString message = fileReadLogMessage(path, read);
    if (!message.isEmpty() && message != mLastLogReadMessage)
        logLine(QStringLiteral("Tolva Crash Reporter: %@"), message);
    // Stored even when empty: the same message on successive polls is logged once, but a problem
    // that returns after a clean read is logged again.
    mLastLogReadMessage = message;
    if (read.outcome != FileReadOutcome::Read && read.outcome != FileReadOutcome::ReadCut)
        return std::nullopt;
    return stringFromFileBytes(read.bytes);
}

void CrashReporter::windowWillClose(const Notification &)
{
}

bool CrashReporter::applicationShouldTerminateAfterLastWindowClosed(Application &)
{
    return true;
}

// Never delays or refuses the quit, even when the report could not be written to the pending
// folder. States other than Sending, and NotSent in the automatic mode, leave the exit status as
// it was set before.
TerminateReply CrashReporter::applicationShouldTerminate(Application &)
{
    // Every way out (a signal, the last window, the end of the flow) keeps a
    // report that the user sent and the service has not yet accepted.
    if (mReportState == ReportState::Sending)
        TL_keepReportPending();
    // An unattended reporter asked to quit before it found a log tells its caller so.
    else if (mReportState == ReportState::NotSent && autoSubmit())
        Application::sharedApplication().setExitStatus(ReporterExitNoCrashLog);
    return TerminateReply::TerminateNow;
}

void CrashReporter::TL_relaunchTolva()
{
    // Once per run: a Send Later (or Escape) that comes after the flow reopened the client opens no second one.
    if (std::exchange(mRelaunched, true))
        return;
    // A relaunch that fails is silent.
    if (mpTolvaPath)
        Workspace::sharedWorkspace().openFile(*mpTolvaPath);
    else
        Workspace::sharedWorkspace().launchApplication(QStringLiteral("Tolva"));
}

QString serviceCommandURLText(const std::optional<QString> &version, const QString &languageCode,
                              const QString &command)
{
    // Each value stays one path segment whatever it holds: a "/", "\\", "?",
    // "#" or "%" in it would move the request elsewhere, so those are escaped.
    // Anything else is left as it is, so that a text no URL may hold (a space)
    // still gives a refused URL and no request.
    const auto segment = [](const QString &text) {
        QString escaped;
        escaped.reserve(text.size());
        for (const QChar character : text) {
            if (character == QLatin1Char('/') || character == QLatin1Char('\\') || character == QLatin1Char('?')
                || character == QLatin1Char('#') || character == QLatin1Char('%'))
                escaped += QLatin1Char('%')
                    + QString::number(character.unicode(), 16).toUpper().rightJustified(2, QLatin1Char('0'));
            else
                escaped += character;
        }
        return escaped;
    };
    return formatString(QStringLiteral("%@%@%@/%@/%@"), serviceBaseURL(), QStringLiteral("ui/3/"),
                        segment(formatString(QStringLiteral("%@"), version)), segment(languageCode), command);
}

QString CrashReporter::TL_getWWWCommandLineWithCommand(const QString &command)
{
    const std::optional<QString> version = TL_getLongTolvaVersionString();
    const QString languageCode = TL_getLanguageCode();
    return serviceCommandURLText(version, languageCode, command);
}

QString CrashReporter::TL_getTolvaPath()
{
    return tolvaPathFromReporterLocation(Bundle::mainBundle().bundlePath());
}

// Gives nullopt when no bundle can be opened at the computed path; the URL is still built, with
// "(null)" as its version.
std::optional<QString> CrashReporter::TL_getLongTolvaVersionString()
{
    const std::optional<Bundle> client = Bundle::bundleWithPath(TL_getTolvaPath());
    if (!client)
        return std::nullopt;
    return client->objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion"));
}

// Looks up only the client's first preferred localization, by its name as the table spells it. The
// constructor's table knows just "English", so a client that prefers "German" misses it and gets
// "en", as does a missing client or an empty list.
QString CrashReporter::TL_getLanguageCode()
{
    const std::optional<Bundle> client = Bundle::bundleWithPath(TL_getTolvaPath());
    if (client && sLanguageCodesDict) {
        const QStringList localizations = client->preferredLocalizations();
        if (!localizations.isEmpty()) {
            const auto code = sLanguageCodesDict->constFind(localizations.first());
            if (code != sLanguageCodesDict->constEnd())
                return *code;
        }
    }
    return QStringLiteral("en");
}
