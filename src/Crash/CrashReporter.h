#pragma once

#include "Application.h"
#include "AutoSubmit.h"
#include "PendingReports.h"
#include "Script.h"
#include "Url.h"
#include "UrlLoader.h"
#include "Views.h"

#include <QHash>
#include <QString>

#include <memory>
#include <optional>

class Timer;

// The crash reporter's one controller: finds the crash log while keeping the
// system's crash dialog away, presents it, relaunches the client and sends the report.
class CrashReporter final : public WindowController,
                            public ApplicationDelegate,
                            public WindowDelegate,
                            public UrlLoaderClient {
public:
    // Outlets: objects of the loaded interface, never owned here.
    TextField *tolvaNameText = nullptr;
    TextView *detailsText = nullptr;
    ProgressIndicator *progressIndicator = nullptr;
    Button *sendButton = nullptr;
    Button *sendAndRelaunchButton = nullptr;
    Window *progressPanel = nullptr;
    TextView *crashLogText = nullptr;
    // The progress sheet's text.
    TextField *progressText = nullptr;

    CrashReporter();
    ~CrashReporter() override;
    CrashReporter(const CrashReporter &) = delete;
    CrashReporter &operator=(const CrashReporter &) = delete;

    void awakeFromNib();
    bool applicationOpenFile(Application &application, const QString &path) override;
    void suppressAppleCrashReport(Timer &timer);
    void TL_handleCrashLog(Timer &timer);
    bool TL_reportCrashForLogAtPath(const QString &path);
    void activateProgressIndicator();
    void sendCmd(const void *sender);
    void sendAndRelaunchCmd(const void *sender);
    void TL_handleSend();
    void buildAndSendReport();
    void TL_sendReport(const QHash<QString, QString> &fields);
    void windowWillClose(const Notification &notification) override;
    bool applicationShouldTerminateAfterLastWindowClosed(Application &application) override;
    TerminateReply applicationShouldTerminate(Application &application) override;
    void TL_versionReceived(const std::optional<QString> &version);
    void TL_relaunchTolva();
    void TL_performVersionChecking();
    void cancelSendCommand(const void *sender);
    // The progress sheet's Send Later: keeps the report pending, reopens the
    // client when the user chose Send and Reopen, and quits.
    void sendLaterCommand(const void *sender);
    void URLResourceDidFinishLoading(const Url &url) override;
    void URLResourceDidCancelLoading(const Url &url) override;
    QString TL_getWWWCommandLineWithCommand(const QString &command);
    QString TL_getTolvaPath();
    std::optional<QString> TL_getLongTolvaVersionString();
    QString TL_getLanguageCode();

    // Read access for the interface and the tests.
    const std::optional<QString> &crashLog() const { return mpCrashLog; }
    const std::optional<QString> &tolvaPath() const { return mpTolvaPath; }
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

private:
    // The automatic mode's stand-ins for the user (CrashReporterSending.cpp).
    void TL_sendAutomatically();
    void TL_stopWaitingAutomatically();
    // The log's text, or nullopt; a refused or cut file is logged once, not on every poll.
    std::optional<QString> TL_readLogAtPath(const QString &path);
    // The report's fields as the review window holds them now.
    QHash<QString, QString> TL_reportFields() const;
    // Writes the report to the pending folder; false (with a log line) when it could not be.
    bool TL_keepReportPending();
    // Sends what earlier runs kept, without alerts; failures keep them pending.
    void TL_deliverEarlierReports();

    std::optional<QString> mpCrashLog;
    QString mLastLogReadMessage;
    std::unique_ptr<Script> mpSuppressScript;
    std::optional<QString> mpTolvaPath;
    bool mRelaunchRequested = false;
    mutable std::optional<bool> mAutoSubmit;
    // The automatic mode's limit on the version request; owned by its scheduler.
    Timer *mpAutoSubmitWait = nullptr;
    std::optional<CrashReport> mpReport;
    ReportState mReportState = ReportState::NotSent;
};

// A service URL text: the base URL, "ui/3/", the client version, the language
// code and the command word.
QString serviceCommandURLText(const std::optional<QString> &version, const QString &languageCode, const QString &command);

// Where the client's bundle is for a reporter bundle at `reporterBundlePath`:
// "Tolva.app" beside it when something is there, else three levels up.
QString tolvaPathForReporterBundle(const QString &reporterBundlePath);
