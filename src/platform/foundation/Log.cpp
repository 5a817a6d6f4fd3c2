/*
 * Builds each log line as text and sends it to standard error, then passes the bare message to
 * syslog. One mutex guards both outputs and the state of the syslog connection, which opens with
 * the first message written. The text is put together before the lock is taken, so threads wait
 * only for the output itself.
 */
#include "platform/foundation/Log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>

#include <mutex>

#include <syslog.h>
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

class SystemLog final : public Log {
public:
    void writeLine(const QString &message) override
    {
        const QString processName = currentProcessName();
        const QByteArray line = logLineText(message, processName, getpid()).toUtf8();
        std::lock_guard<std::mutex> lock(mutex_);
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
        if (!syslogOpened_) {
            syslogName_ = processName.toUtf8();
            openlog(syslogName_.constData(), LOG_PID, LOG_USER);
            syslogOpened_ = true;
        }
        // The fixed "%s" keeps a percent sign in the message from being read as a format.
        syslog(LOG_NOTICE, "%s", message.toUtf8().constData());
    }

private:
    std::mutex mutex_;
    bool syslogOpened_ = false;
    QByteArray syslogName_; // openlog keeps the pointer
};

} // namespace

Log &Log::realInstance()
{
    static SystemLog log;
    return log;
}

QString logLineText(const QString &message, const QString &processName, qint64 processId)
{
    QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QLatin1Char(' ')
        + processName + QLatin1Char('[') + QString::number(processId) + QStringLiteral("] ") + message;
    // "started" and "started\n" thus give the same line.
    if (!line.endsWith(QLatin1Char('\n')))
        line += QLatin1Char('\n');
    return line;
}

template class SharedService<Log>;

} // namespace platform
