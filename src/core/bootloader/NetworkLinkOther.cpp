// The network link's sockets where no POSIX sockets are: every connect
// fails with a reason, so that a network port name gives a clear failure.

#include "bootloader/NetworkLinkPlatform.h"

#include <QtGlobal>

#ifndef Q_OS_UNIX

namespace NetworkPlatform {

intptr_t Connect(const QString&, int, int, QString& error, QString&)
{
    error = QStringLiteral("network ports are not available on this system");
    return -1;
}

void Close(intptr_t) {}

int64_t SendNow(intptr_t, const uint8_t*, int64_t, QString& error)
{
    error = QStringLiteral("not connected");
    return -1;
}

int64_t ReceiveNow(intptr_t, uint8_t*, int64_t, QString& error)
{
    error = QStringLiteral("not connected");
    return -1;
}

bool WaitReadable(intptr_t, int)
{
    return false;
}

bool WaitWritable(intptr_t, int)
{
    return false;
}

}  // namespace NetworkPlatform

#endif  // !Q_OS_UNIX
