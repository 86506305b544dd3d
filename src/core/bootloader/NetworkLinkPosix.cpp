// The network link's sockets on a POSIX system: getaddrinfo, a non-blocking
// connect with a time-out, and poll() for every wait.

#include "bootloader/NetworkLinkPlatform.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString SystemText(int error)
{
    QString text = QString::fromLocal8Bit(std::strerror(error));
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

QString AddressText(const sockaddr* address, socklen_t length)
{
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    if (getnameinfo(address, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return {};
    return QStringLiteral("%1 port %2").arg(QString::fromLatin1(host), QString::fromLatin1(service));
}

void SetOption(int fd, int level, int name, int value)
{
    (void)::setsockopt(fd, level, name, &value, sizeof value);
}

// Polls `fd` for `events` up to `timeoutMs`, going on after a signal.
bool PollFor(int fd, short events, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd p{fd, events, 0};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
        if (r > 0)
            return true;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

// One address: a socket connected within `timeoutMs`, or -1 with `error`.
int ConnectTo(const addrinfo& a, int timeoutMs, int& error)
{
    const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) {
            error = errno;
            ::close(fd);
            return -1;
        }
        if (!PollFor(fd, POLLOUT, timeoutMs)) {
            error = ETIMEDOUT;
            ::close(fd);
            return -1;
        }
        int soError = 0;
        socklen_t length = sizeof soError;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0 || soError != 0) {
            error = soError != 0 ? soError : errno;
            ::close(fd);
            return -1;
        }
    }
    // Each frame waits for the answer to the one before: nothing may wait
    // for more bytes to fill a segment.
    SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
#ifdef TCP_KEEPIDLE
    // A server that went silent for good is found within about half a minute.
    SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, 10);
    SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, 5);
    SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, 3);
#endif
#ifdef TCP_QUICKACK
    SetOption(fd, IPPROTO_TCP, TCP_QUICKACK, 1);
#endif
    return fd;
}

}  // namespace

namespace NetworkPlatform {

intptr_t Connect(const QString& host, int port, int timeoutMs, QString& error, QString& address)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const QByteArray name = host.toUtf8();
    const QByteArray service = QByteArray::number(port);
    const int resolved = ::getaddrinfo(name.constData(), service.constData(), &hints, &found);
    if (resolved != 0) {
        error = QStringLiteral("name not resolved (%1)")
                    .arg(resolved == EAI_SYSTEM ? SystemText(errno) : QString::fromLocal8Bit(gai_strerror(resolved)));
        return -1;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int lastError = 0;
    int fd = -1;
    for (const addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            lastError = ETIMEDOUT;
            break;
        }
        fd = ConnectTo(*a, static_cast<int>(left), lastError);
        if (fd >= 0)
            address = AddressText(a->ai_addr, a->ai_addrlen);
    }
    ::freeaddrinfo(found);
    if (fd < 0)
        error = lastError == ETIMEDOUT ? QStringLiteral("no connection within %1 ms").arg(timeoutMs) : SystemText(lastError);
    return fd;
}

void Close(intptr_t socket)
{
    if (socket >= 0)
        ::close(static_cast<int>(socket));
}

int64_t SendNow(intptr_t socket, const uint8_t* data, int64_t count, QString& error)
{
    for (;;) {
        const ssize_t n = ::send(static_cast<int>(socket), data, static_cast<size_t>(count), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        error = SystemText(errno);
        return -1;
    }
}

int64_t ReceiveNow(intptr_t socket, uint8_t* buffer, int64_t count, QString& error)
{
    const int fd = static_cast<int>(socket);
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, static_cast<size_t>(count), MSG_DONTWAIT);
        if (n > 0) {
#ifdef TCP_QUICKACK
            SetOption(fd, IPPROTO_TCP, TCP_QUICKACK, 1);
#endif
            return n;
        }
        if (n == 0) {
            error = QStringLiteral("the server closed the connection");
            return -1;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        error = SystemText(errno);
        return -1;
    }
}

bool WaitReadable(intptr_t socket, int timeoutMs)
{
    return PollFor(static_cast<int>(socket), POLLIN, timeoutMs);
}

bool WaitWritable(intptr_t socket, int timeoutMs)
{
    return PollFor(static_cast<int>(socket), POLLOUT, timeoutMs);
}

}  // namespace NetworkPlatform

#endif  // Q_OS_UNIX
