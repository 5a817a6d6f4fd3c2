#include "ServiceProcess.h"

#include <QRegularExpression>

ServiceProcess::ServiceProcess(const QStringList &extraArguments, const QString &databasePath)
    : databasePath_(databasePath.isEmpty() ? directory_.filePath("reports.sqlite") : databasePath)
{
    process_.setProgram(executablePath());
    process_.setArguments(QStringList{"--database", databasePath_, "--port", "0"} + extraArguments);
    process_.start();
    if (!process_.waitForStarted(10000))
        return;
    while (!process_.canReadLine() && process_.state() == QProcess::Running)
        process_.waitForReadyRead(10000);
    const QString firstLine = QString::fromUtf8(process_.readLine()).trimmed();
    const QRegularExpressionMatch match = QRegularExpression(R"(^listening on (http://127\.0\.0\.1:(\d+)/)$)").match(firstLine);
    if (match.hasMatch()) {
        baseUrl_ = match.captured(1);
        port_ = match.captured(2).toInt();
    }
}

ServiceProcess::~ServiceProcess()
{
    if (!stop()) {
        process_.kill();
        process_.waitForFinished(10000);
    }
}

QString ServiceProcess::executablePath()
{
    return QStringLiteral(TOLVA_SERVICE_PATH);
}

QString ServiceProcess::baseUrl() const
{
    return baseUrl_;
}

QByteArray ServiceProcess::errorOutput()
{
    return process_.readAllStandardError();
}

bool ServiceProcess::stop()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(10000))
            return false;
    }
    return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
}
