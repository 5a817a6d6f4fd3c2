#include "platform/desktop/Script.h"

#include "platform/desktop/QuitRequest.h"

#include <QRegularExpression>

namespace platform {

Script::Script(QString source) : source_(std::move(source))
{
}

std::optional<bool> Script::executeAndReturnError() const
{
    // Read on the first run, not when made: the reporter makes its script at
    // start-up and runs it only once it waits for the crash log.
    if (!applicationToQuit_) {
        static const QRegularExpression quitRequest(
            QString::fromLatin1(R"re(^\s*tell\s+application\s+"([^"]+)"\s+to\s+quit\s*$)re"));
        const QRegularExpressionMatch match = quitRequest.match(source_);
        applicationToQuit_ = match.hasMatch() ? match.captured(1) : QString();
    }
    if (applicationToQuit_->isEmpty())
        return std::nullopt;
    return QuitRequest::shared().quitApplicationNamed(*applicationToQuit_);
}

} // namespace platform
