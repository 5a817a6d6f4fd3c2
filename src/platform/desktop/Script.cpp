/*
 * Recognises the quit request once, at construction, and keeps just the quoted name; an empty name
 * later marks a script that cannot run.
 */
#include "platform/desktop/Script.h"

#include "platform/desktop/QuitRequest.h"

#include <QRegularExpression>

namespace platform {

Script::Script(QString source) : source_(std::move(source))
{
    // Anchored at both ends and case-sensitive, so a longer script that merely contains this
    // request does not match.
    static const QRegularExpression quitRequest(
        QString::fromLatin1(R"re(^\s*tell\s+application\s+"([^"]+)"\s+to\s+quit\s*$)re"));
    const QRegularExpressionMatch match = quitRequest.match(source_);
    if (match.hasMatch())
        applicationToQuit_ = match.captured(1);
}

std::optional<bool> Script::executeAndReturnError() const
{
    if (applicationToQuit_.isEmpty())
        return std::nullopt;
    return QuitRequest::shared().quitApplicationNamed(applicationToQuit_);
}

} // namespace platform
