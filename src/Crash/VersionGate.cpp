/*
 * Decides whether a client is behind the latest version, and prepares the service's answer for
 * that comparison and for the log. An answer without a 2xx status becomes no text, which the other
 * two functions accept.
 */
#include "Crash/VersionGate.h"

#include "TolvaUtils.h"
#include "platform/foundation/TextFile.h"

#include <cstdint>

using namespace platform;

namespace {

// The third component (the byte under 0xFF00) does not decide whether a client is old.
constexpr std::uint32_t kComparedVersionBytes = 0xFFFF00FF;
// The version answer as the log shows it.
constexpr qsizetype kLoggedVersionLength = 80;

} // namespace

bool clientIsOlderThanLatest(const std::optional<QString> &clientVersion, const std::optional<QString> &latestText)
{
    const std::uint32_t current = TolvaVersionIntFromString(clientVersion);
    std::optional<QString> latest = latestText;
    if (latest && latest->startsWith(QLatin1Char('F')))
        latest = latest->mid(1);
    // Strictly less, so equal versions are not older: 0x01020304 and 0x01020904 both mask to
    // 0x01020004.
    return (current & kComparedVersionBytes) < (TolvaVersionIntFromString(latest) & kComparedVersionBytes);
}

QString versionAnswerForLog(const std::optional<QString> &latestText)
{
    if (!latestText)
        return QStringLiteral("(null)");
    QString line = latestText->section(QLatin1Char('\n'), 0, 0).section(QLatin1Char('\r'), 0, 0);
    // The second test marks dropped lines as well: "2.1\n" is logged as "2.1…", while a single
    // line of exactly 80 characters stays as it is.
    if (line.size() > kLoggedVersionLength || line.size() < latestText->size())
        line = line.left(kLoggedVersionLength) + QStringLiteral("…");
    return line;
}

std::optional<QString> versionTextFromAnswer(int statusCode, const QByteArray &body)
{
    if (statusCode < 200 || statusCode > 299)
        return std::nullopt;
    return stringFromASCIIBytes(body);
}
