#include "platform/foundation/SyslogSocket.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kUserNotice = (1 << 3) | 5; // LOG_USER | LOG_NOTICE

} // namespace

SyslogSocket::SyslogSocket(QByteArray path) : path_(std::move(path))
{
}

SyslogSocket::~SyslogSocket()
{
    close();
}

void SyslogSocket::close()
{
    if (socket_ >= 0)
        ::close(socket_);
    socket_ = -1;
}

bool SyslogSocket::connectToLog()
{
    ++connectAttempts_;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path_.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path_.constData(), size_t(path_.size()));
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0)
        return false;
    if (::connect(socket_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        close();
        return false;
    }
    return true;
}

void SyslogSocket::send(const QByteArray &identity, qint64 processId, const QByteArray &message)
{
    if (givenUp_)
        return;
    if (socket_ < 0 && !connectToLog()) {
        givenUp_ = true;
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%b %e %T", &local);
    const QByteArray datagram = QByteArray("<") + QByteArray::number(kUserNotice) + '>' + stamp + ' ' + identity + '['
        + QByteArray::number(processId) + "]: " + message;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::send(socket_, datagram.constData(), size_t(datagram.size()), MSG_NOSIGNAL) >= 0)
            return;
        if (errno == EINTR)
            continue;
        // The system log went away (it restarted): one new connection, then no more.
        close();
        if (attempt == 1 || !connectToLog())
            break;
    }
    close();
    givenUp_ = true;
}

} // namespace platform
