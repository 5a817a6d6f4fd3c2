#include "platform/foundation/Log.h"

#include "platform/foundation/SyslogSocket.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>

#include <mutex>

#include <pthread.h>
#include <unistd.h>

namespace platform {

namespace {

QString currentProcessName()
{
    // Without an application object the name comes from the program's path: "/usr/bin/tool" gives
    // "tool".
    if (QCoreApplication::instance())
        return QCoreApplication::applicationName();
    return QFileInfo(QString::fromLocal8Bit(program_invocation_name)).fileName();
}

// The process id, asked once and again only in a child after fork: a log
// line is written several times a second while the reporter waits.
pid_t cachedProcessId = 0;

pid_t currentProcessId()
{
    static const bool resetInChildren = [] {
        pthread_atfork(nullptr, nullptr, [] { cachedProcessId = 0; });
        return true;
    }();
    (void)resetInChildren;
    if (cachedProcessId == 0)
        cachedProcessId = getpid();
    return cachedProcessId;
}

class SystemLog final : public Log {
public:
    void writeLine(const QString &message) override
    {
        const QString processName = currentProcessName();
        const pid_t processId = currentProcessId();
        const QByteArray line = logLineText(message, processName, processId).toUtf8();
        std::lock_guard<std::mutex> lock(mutex_);
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
        syslog_.send(processName.toUtf8(), processId, message.toUtf8());
    }

private:
    std::mutex mutex_;
    SyslogSocket syslog_;
};

} // namespace

Log &Log::realInstance()
{
    static SystemLog log;
    return log;
}

namespace {

// The local time now. The local zone's offset from UTC is asked once a
// minute, not for every line: asking makes the C library look at the zone's
// file each time, and the offset changes only at whole hours.
QDateTime localTimeNow()
{
    static std::mutex mutex;
    static qint64 offsetValidUntil = 0;
    static int offsetSeconds = 0;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const qint64 seconds = now.toSecsSinceEpoch();
    std::lock_guard<std::mutex> lock(mutex);
    if (seconds >= offsetValidUntil) {
        offsetSeconds = now.toLocalTime().offsetFromUtc();
        offsetValidUntil = seconds - seconds % 60 + 60;
    }
    return now.toOffsetFromUtc(offsetSeconds);
}

} // namespace

QString logLineText(const QString &message, const QString &processName, qint64 processId)
{
    QString line = localTimeNow().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QLatin1Char(' ') + processName
        + QLatin1Char('[') + QString::number(processId) + QStringLiteral("] ") + message;
    if (!line.endsWith(QLatin1Char('\n')))
        line += QLatin1Char('\n');
    return line;
}

template class SharedService<Log>;

} // namespace platform
