#include "platform/foundation/Log.h"

#include "platform/foundation/SyslogSocket.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>

#include <mutex>

#include <unistd.h>

namespace platform {

namespace {

QString currentProcessName()
{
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
        syslog_.send(processName.toUtf8(), getpid(), message.toUtf8());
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

QString logLineText(const QString &message, const QString &processName, qint64 processId)
{
    QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QLatin1Char(' ')
        + processName + QLatin1Char('[') + QString::number(processId) + QStringLiteral("] ") + message;
    if (!line.endsWith(QLatin1Char('\n')))
        line += QLatin1Char('\n');
    return line;
}

template class SharedService<Log>;

} // namespace platform
