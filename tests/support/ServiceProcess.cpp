/*
 * Starts the service as a child process and reads its reports straight from the SQLite file. The
 * constructor blocks until the child's first output line, the one source of the address and port,
 * so an object is either listening when construction returns or never will be. stop() ends the
 * child and judges its exit; the destructor goes through it and kills what is left.
 * storedReports() needs no ServiceProcess, just the path of a database.
 */
#include "ServiceProcess.h"

#include <QRegularExpression>

#include <gtest/gtest.h>
#include <sqlite3.h>

ServiceProcess::ServiceProcess(const QStringList &extraArguments, const QString &databasePath,
                               const QStringList &launcher)
    : databasePath_(databasePath.isEmpty() ? directory_.filePath("reports.sqlite") : databasePath)
{
    const QStringList arguments = QStringList{"--database", databasePath_, "--port", "0"} + extraArguments;
    if (launcher.isEmpty()) {
        process_.setProgram(executablePath());
        process_.setArguments(arguments);
    } else {
        process_.setProgram(launcher.front());
        // The launcher's own arguments stay in front: {"nice", "-n", "5"} runs nice with "-n 5",
        // then the service's path, then "--database" and the rest.
        process_.setArguments(launcher.mid(1) + QStringList{executablePath()} + arguments);
    }
    process_.start();
    if (!process_.waitForStarted(10000))
        return;
    while (!process_.canReadLine() && process_.state() == QProcess::Running)
        process_.waitForReadyRead(10000);
    const QString firstLine = QString::fromUtf8(process_.readLine()).trimmed();
    const QRegularExpressionMatch match =
        QRegularExpression(R"(^listening on (http://127\.0\.0\.1:(\d+)/)$)").match(firstLine);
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
    // A child that has already ended gets no signal and is judged by its exit alone, so a second
    // call gives the same answer.
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(10000))
            return false;
    }
    return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
}

namespace {

std::optional<std::string> columnText(sqlite3_stmt *statement, int index)
{
    if (sqlite3_column_type(statement, index) == SQLITE_NULL)
        return std::nullopt;
    // The length comes from SQLite, so zero bytes inside a value survive. An empty blob is
    // returned as a null pointer, which must not reach std::string.
    const auto *bytes = static_cast<const char *>(sqlite3_column_blob(statement, index));
    return std::string(bytes ? bytes : "", sqlite3_column_bytes(statement, index));
}

} // namespace

std::vector<StoredReport> storedReports(const QString &databasePath)
{
    std::vector<StoredReport> reports;
    sqlite3 *database = nullptr;
    if (sqlite3_open_v2(databasePath.toUtf8().constData(), &database, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(database);
        ADD_FAILURE() << "cannot open " << databasePath.toStdString();
        return reports;
    }
    sqlite3_stmt *statement = nullptr;
    // The left joins keep a report that has no log or body row: its log is then nullopt and its
    // rawBody "".
    sqlite3_prepare_v2(database,
                       "SELECT received_at, client_version, language, bug_report_header, description, l.bytes,"
                       " b.bytes FROM reports r LEFT JOIN report_logs l ON l.number = r.number"
                       " LEFT JOIN report_bodies b ON b.number = r.number ORDER BY r.number",
                       -1, &statement, nullptr);
    EXPECT_NE(statement, nullptr) << sqlite3_errmsg(database);
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
        reports.push_back({columnText(statement, 0).value_or(""), columnText(statement, 1).value_or(""),
                           columnText(statement, 2).value_or(""), columnText(statement, 3), columnText(statement, 4),
                           columnText(statement, 5), columnText(statement, 6).value_or("")});
    }
    sqlite3_finalize(statement);
    sqlite3_close(database);
    return reports;
}
