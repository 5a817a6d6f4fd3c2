#pragma once

#include "platform/foundation/Format.h"
#include "platform/foundation/SharedService.h"

#include <QString>

namespace platform {

// The platform log: one line per event, to standard error in the form
// "2026-12-18 14:03:27.123 ProcessName[1234] message" and to syslog.
class Log : public SharedService<Log> {
public:
    virtual ~Log() = default;
    // Writes one event; a trailing line feed is added where the message lacks one.
    virtual void writeLine(const QString &message) = 0;

    static Log &realInstance();
};

extern template class SharedService<Log>;

// The log call of the Parts: formats like the platform's formatter, then writes one line.
template <class... Args>
void logLine(const QString &format, const Args &...arguments)
{
    Log::shared().writeLine(formatString(format, arguments...));
}

// The text of a log line as it appears on standard error, for a given process.
QString logLineText(const QString &message, const QString &processName, qint64 processId);

} // namespace platform
