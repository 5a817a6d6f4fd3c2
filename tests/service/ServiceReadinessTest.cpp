#include "ServiceProcess.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// A socket where a service of Type=notify tells systemd how it is, as systemd makes one.
class NotifySocket {
public:
    explicit NotifySocket(const QString &path) : path_(path.toStdString())
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        // Only so that a service that never says anything fails the test instead of hanging it.
        const timeval patience{60, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    }
    ~NotifySocket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool isBound() const { return bound_; }
    const std::string &path() const { return path_; }

    // The next message, or empty when none came.
    std::string receive()
    {
        char buffer[4096];
        const ssize_t length = ::recv(fd_, buffer, sizeof buffer, 0);
        return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
    }

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

} // namespace

// Under systemd (Type=notify) the service says it is ready only once it
// listens, names where, and says when it stops.
TEST(ServiceReadiness, TellsTheServiceManagerOnceItListensAndWhenItStops)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    NotifySocket notify(folder.filePath(QStringLiteral("notify")));
    ASSERT_TRUE(notify.isBound());

    QProcess service;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), QString::fromStdString(notify.path()));
    service.setProcessEnvironment(environment);
    service.start(ServiceProcess::executablePath(),
                  {"--database", folder.filePath(QStringLiteral("reports.sqlite")), "--port", "0"});
    ASSERT_TRUE(service.waitForStarted());

    const std::string ready = notify.receive();
    ASSERT_NE(ready.find("READY=1"), std::string::npos) << ready;
    const QRegularExpressionMatch status =
        QRegularExpression(QStringLiteral("STATUS=listening on http://127\\.0\\.0\\.1:(\\d+)/"))
            .match(QString::fromStdString(ready));
    ASSERT_TRUE(status.hasMatch()) << ready;
    // Ready means listening: a connection is taken at once.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, status.captured(1).toUShort());
    EXPECT_TRUE(socket.waitForConnected(10000));
    socket.abort();

    service.terminate();
    EXPECT_NE(notify.receive().find("STOPPING=1"), std::string::npos);
    ASSERT_TRUE(service.waitForFinished(30000));
    EXPECT_EQ(service.exitCode(), 0) << service.readAllStandardError().toStdString();
}
