#pragma once

#include <QByteArray>

namespace platform {

// The connection to the system log: a datagram socket to /dev/log, made on the
// first line and kept. Where no system log listens the process stops trying
// after that one attempt (and one more after a line that fails to go), rather
// than opening, failing to connect and closing a socket for every line as the
// C library's syslog does.
class SyslogSocket {
public:
    explicit SyslogSocket(QByteArray path = QByteArrayLiteral("/dev/log"));
    ~SyslogSocket();
    SyslogSocket(const SyslogSocket &) = delete;
    SyslogSocket &operator=(const SyslogSocket &) = delete;

    // Sends "<13>Mmm dd hh:mm:ss identity[pid]: message" (user, notice), as
    // the C library's syslog writes it. Not thread-safe: the log serialises.
    void send(const QByteArray &identity, qint64 processId, const QByteArray &message);

    // How often a connection was tried, for the tests.
    int connectAttempts() const { return connectAttempts_; }

private:
    bool connectToLog();
    void close();

    QByteArray path_;
    int socket_ = -1;
    int connectAttempts_ = 0;
    bool givenUp_ = false;
};

} // namespace platform
