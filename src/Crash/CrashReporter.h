#pragma once

#include "Crash/AutoSubmit.h"
#include "Crash/PendingReports.h"
#include "Crash/ReportDetails.h"
#include "platform/desktop/Script.h"
#include "platform/foundation/Url.h"
#include "platform/gui/Application.h"
#include "platform/gui/Views.h"
#include "platform/network/UrlLoader.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace platform {
class Timer;
} // namespace platform

// The crash reporter's one controller: finds the crash log while keeping the
// system's crash dialog away, presents it, relaunches the client and sends the report.
class CrashReporter final : public platform::WindowController,
                            public platform::ApplicationDelegate,
                            public platform::WindowDelegate,
                            public platform::UrlLoaderClient {
public:
    // Builds the windows and sets the outlets below, the first time the
    // controller needs them (after the crash alert); empty once they are built.
    std::function<void()> loadWindows;
    // Outlets: objects of the loaded interface, never owned here.
    platform::TextField *tolvaNameText = nullptr;
    platform::TextView *detailsText = nullptr;
    platform::ProgressIndicator *progressIndicator = nullptr;
    platform::Button *sendButton = nullptr;
    platform::Button *sendAndRelaunchButton = nullptr;
    // The progress sheet's Send Later.
    platform::Button *sendLaterButton = nullptr;
    platform::Window *progressPanel = nullptr;
    platform::TextView *crashLogText = nullptr;
    // The progress sheet's text.
    platform::TextField *progressText = nullptr;

    // Made by the loaded interface, one per process; see the private header for
    // the process-wide state that the first one sets up.
    CrashReporter();
    ~CrashReporter() override;
    CrashReporter(const CrashReporter &) = delete;
    CrashReporter &operator=(const CrashReporter &) = delete;

    // Start-up and discovery: the interface is loaded, the client hands in its
    // path, and the system's crash dialog is kept away while the log is looked for.
    void awakeFromNib();
    bool applicationOpenFile(platform::Application &application, const QString &path) override;
    void suppressAppleCrashReport(platform::Timer &timer);

    // Sending: the review window's buttons and the progress sheet's, the upload
    // and the version request's answers.
    void activateProgressIndicator();
    void sendCmd(const void *sender);
    void sendAndRelaunchCmd(const void *sender);
    void buildAndSendReport();
    void cancelSendCommand(const void *sender);
    // The progress sheet's Send Later: keeps the report pending, reopens the
    // client when the user chose Send and Reopen, and quits.
    void sendLaterCommand(const void *sender);
    void URLResourceDidFinishLoading(const platform::Url &url) override;
    void URLResourceDidCancelLoading(const platform::Url &url) override;
    // A version request that failed at once: the sheet says so and offers Send
    // Later; the automatic mode keeps the report and ends.
    void URLResourceDidFailLoading(const platform::Url &url, const platform::UrlError &error) override;

    // Ending: every way out is allowed at once; closing the review window quits.
    void windowWillClose(const platform::Notification &notification) override;
    bool applicationShouldTerminateAfterLastWindowClosed(platform::Application &application) override;
    platform::TerminateReply applicationShouldTerminate(platform::Application &application) override;

    // Read access for the interface and the tests.
    const std::optional<QString> &crashLog() const { return mpCrashLog; }
    const std::optional<QString> &tolvaPathFromOpenFile() const { return mpTolvaPath; }
    bool relaunchRequested() const { return mRelaunchRequested; }
    // The automatic mode, read from the user defaults on first use and kept:
    // a flow begun without windows must not show an alert halfway.
    bool autoSubmit() const;

    // Where the report of this run stands once the user pressed a send button.
    enum class ReportState {
        NotSent,     // no send button pressed
        Sending,     // sent by the user, not yet accepted: it must not be lost
        Accepted,    // the service took it
        Withdrawn,   // the user pressed Cancel
        Refused,     // the client is older than the latest version
        KeptPending, // on disk, for a later run
        Lost,        // could not be kept (the pending folder could not be written)
    };
    ReportState reportState() const { return mReportState; }

    // What the report will send besides the two texts, for the review
    // window's Details; the sizes are those of the texts now.
    ReportDetails reportDetails();

private:
    // The steps below are reached only from the controller itself, and from
    // tests through this seam (CrashReporter_p.h).
    friend class CrashReporterTestAccess;

    // Start-up and discovery: the poll tick, and its reading of the log.
    void TL_handleCrashLog(platform::Timer &timer);
    // The log's text, or nullopt; a refused or cut file is logged once, not on every poll.
    std::optional<QString> TL_readLogAtPath(const QString &path);

    // Presenting: the alert over a found log, then the review window, a
    // relaunch or the end. False when there is no text to present (yet).
    bool TL_reportCrashForLogAtPath(const QString &path);
    // Reopens the client from the path the open-file request gave, else by name.
    void TL_relaunchTolva();

    // Sending (CrashReporterSending.cpp).
    void TL_handleSend();
    // A new report of this run's fields, under the one id that the Details showed.
    CrashReport TL_newReport(const QHash<QString, QString> &fields);
    // The report's fields as the review window holds them now.
    QHash<QString, QString> TL_reportFields() const;
    void TL_sendReport(const QHash<QString, QString> &fields);
    void TL_performVersionChecking();
    void TL_versionReceived(const std::optional<QString> &version);
    // Writes the report to the pending folder; false (with a log line) when it could not be.
    bool TL_keepReportPending();
    // Says on the progress sheet's status line what became of the report.
    void TL_announceOnSheet(const QString &text);
    // Sends what earlier runs kept, without alerts; failures keep them pending.
    void TL_deliverEarlierReports();
    // The automatic mode's stand-ins for the user.
    void TL_sendAutomatically();
    void TL_stopWaitingAutomatically();

    // Service URLs and the client they name, read afresh on every call.
    QString TL_getWWWCommandLineWithCommand(const QString &command);
    // The client's bundle as found from where the reporter lies
    // (tolvaPathFromReporterLocation); never the open-file request's path.
    QString TL_getTolvaPath();
    std::optional<QString> TL_getLongTolvaVersionString();
    QString TL_getLanguageCode();

    std::optional<QString> mpCrashLog;
    QString mLastLogReadMessage;
    std::unique_ptr<platform::Script> mpSuppressScript;
    // The client's path as the open-file request handed it in; only the relaunch uses it.
    std::optional<QString> mpTolvaPath;
    bool mRelaunchRequested = false;
    bool mRelaunched = false; // the client was reopened (or tried) in this run
    mutable std::optional<bool> mAutoSubmit;
    // The automatic mode's limit on the version request; owned by its scheduler.
    platform::Timer *mpAutoSubmitWait = nullptr;
    std::optional<CrashReport> mpReport;
    // This run's report id, made when first asked for.
    QString mReportId;
    // The log's length in UTF-8, counted once for the Details.
    std::optional<qint64> mLogUtf8Length;
    ReportState mReportState = ReportState::NotSent;
};

// A service URL text: the base URL, "ui/3/", the client version, the language
// code and the command word.
QString serviceCommandURLText(const std::optional<QString> &version, const QString &languageCode,
                              const QString &command);

// Where the client's bundle is, found from the reporter bundle at
// `reporterBundlePath`: "Tolva.app" beside it when something is there, else
// three levels up.
QString tolvaPathFromReporterLocation(const QString &reporterBundlePath);
