// The send flow: the progress sheet, the version request and its gate, and the
// upload. Until that flow is built the buttons only record what was asked and
// nothing is sent; Cancel on the progress panel already quits.
#include "CrashReporter.h"

void CrashReporter::activateProgressIndicator()
{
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
}

void CrashReporter::buildAndSendReport()
{
}

void CrashReporter::TL_sendReport(const QHash<QString, QString> &)
{
}

void CrashReporter::TL_versionReceived(const std::optional<QString> &)
{
}

void CrashReporter::TL_performVersionChecking()
{
}

void CrashReporter::cancelSendCommand(const void *)
{
    Application::sharedApplication().terminate(this);
}

void CrashReporter::URLResourceDidFinishLoading(const Url &)
{
}

void CrashReporter::URLResourceDidCancelLoading(const Url &)
{
}
