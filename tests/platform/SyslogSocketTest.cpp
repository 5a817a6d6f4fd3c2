/*
 * Sends lines through SyslogSocket to a datagram socket that the test binds itself in a temporary
 * folder, so the expected log is the test's own. A datagram on a Unix socket is queued at the
 * receiver once the send returns, so each test sends and receives on one thread without waiting.
 * Besides the text that arrives, connectAttempts shows when a connection is reused, given up or
 * made anew.
 */
#include "platform/foundation/SyslogSocket.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace platform;

namespace {

// A system log of our own: a datagram socket bound at a path in a temporary folder.
class ListeningLog {
public:
    explicit ListeningLog(const QByteArray &path) : socket_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        bound = ::bind(socket_, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    }
    ~ListeningLog() { ::close(socket_); }
    ListeningLog(const ListeningLog &) = delete;
    ListeningLog &operator=(const ListeningLog &) = delete;

    // The next datagram; it was sent before this is called, so it is there.
    QByteArray receive()
    {
        char buffer[4096];
        const ssize_t got = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
        // With MSG_DONTWAIT an empty queue makes recv return -1, which becomes an empty array: a
        // lost line fails the test instead of hanging it.
        return got < 0 ? QByteArray() : QByteArray(buffer, got);
    }

    bool bound = false;

private:
    int socket_;
};

TEST(SyslogSocket, SendsEachLineInTheSystemLogsFormatOverOneConnection)
{
    QTemporaryDir folder;
    const QByteArray path = QFile::encodeName(folder.filePath(QStringLiteral("log")));
    ListeningLog listener(path);
    ASSERT_TRUE(listener.bound);
    SyslogSocket log(path);
    log.send("TolvaCrashReporter", 4242, "first line");
    log.send("TolvaCrashReporter", 4242, "second line");

    // The day is two characters wide, padded with a space below 10, as in "Jan  5".
    const QRegularExpression form(
        QStringLiteral(R"(^<13>[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d TolvaCrashReporter\[4242\]: (.*)$)"));
    for (const char *line : {"first line", "second line"}) {
        const QRegularExpressionMatch match = form.match(QString::fromUtf8(listener.receive()));
        ASSERT_TRUE(match.hasMatch()) << line;
        EXPECT_EQ(match.captured(1), QLatin1String(line));
    }
    EXPECT_EQ(log.connectAttempts(), 1);
}

TEST(SyslogSocket, WithoutASystemLogItTriesOnceAndThenNoMore)
{
    QTemporaryDir folder;
    SyslogSocket log(QFile::encodeName(folder.filePath(QStringLiteral("nobody-listens"))));
    for (int line = 0; line < 15; ++line)
        log.send("TolvaCrashReporter", 1, "a line");
    // Fifteen lines but one attempt: the first failure is remembered, and later lines do not try
    // again.
    EXPECT_EQ(log.connectAttempts(), 1);
}

TEST(SyslogSocket, ALogThatGoesAwayIsConnectedOnceMore)
{
    QTemporaryDir folder;
    const QByteArray path = QFile::encodeName(folder.filePath(QStringLiteral("log")));
    SyslogSocket log(path);
    {
        ListeningLog first(path);
        ASSERT_TRUE(first.bound);
        log.send("x", 1, "to the first");
        EXPECT_FALSE(first.receive().isEmpty());
    }
    ::unlink(path.constData());
    // Closing a bound Unix socket leaves its file behind, and bind fails on an existing path, so
    // the file had to be unlinked first.
    ListeningLog second(path);
    ASSERT_TRUE(second.bound);
    log.send("x", 1, "to the second");
    // The line that meets the dead connection is itself delivered over the new one, not lost.
    EXPECT_TRUE(second.receive().endsWith("to the second"));
    EXPECT_EQ(log.connectAttempts(), 2);
}

} // namespace
