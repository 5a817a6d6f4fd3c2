#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include <string>
#include <vector>

// The built tolva-service, run as a child process on 127.0.0.1 with a fresh
// database in a temporary folder (or the one given), for as long as this lives.
class ServiceProcess {
public:
    // `launcher`, when given, is a command that runs the service: its
    // arguments are followed by the service's path and arguments.
    explicit ServiceProcess(const QStringList &extraArguments = {}, const QString &databasePath = {},
                            const QStringList &launcher = {});
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess &) = delete;
    ServiceProcess &operator=(const ServiceProcess &) = delete;

    static QString executablePath();

    bool isListening() const { return port_ > 0; }
    int port() const { return port_; }
    QString baseUrl() const; // "http://127.0.0.1:PORT/", as the service printed it
    QString databasePath() const { return databasePath_; }
    qint64 processId() const { return process_.processId(); }
    // What the service wrote to standard error so far.
    QByteArray errorOutput();

    // Asks the service to quit (SIGTERM) and waits for it; true when it ended
    // by itself with exit code 0 (a sanitizer's report makes it fail).
    bool stop();

private:
    QTemporaryDir directory_;
    QString databasePath_;
    QProcess process_;
    QString baseUrl_;
    int port_ = -1;
};

// One row of the service's database, as stored.
struct StoredReport {
    std::string receivedAt, clientVersion, language;
    std::optional<std::string> bugReportHeader, description, log;
    std::string rawBody;
};

// The reports in the service's database, oldest first, read on our own rather
// than through the service; a database that cannot be read is a test failure.
std::vector<StoredReport> storedReports(const QString &databasePath);
