// The Linux part of the serial link: descriptors, poll and the explanation of
// a port that would not open.

#include "bootloader/SerialLinkPlatform.h"

#ifdef Q_OS_LINUX

#include <QFile>

#include <cerrno>

#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SerialPlatform {

QString DevicePath(const QString& portName)
{
    if (!portName.startsWith(QLatin1Char('/')))
        return QStringLiteral("/dev/") + portName;
    return portName;
}

int64_t WriteNow(intptr_t handle, const uint8_t* data, int64_t count)
{
    ssize_t n = 0;
    do {
        n = ::write(static_cast<int>(handle), data, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return errno == EAGAIN ? 0 : -1;
    return n;
}

bool HungUp(intptr_t handle)
{
    pollfd pfd{static_cast<int>(handle), POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

QStringList ExplainOpenFailure(const QString& portName, bool permissionError)
{
    QStringList lines;
    if (permissionError) {
        const QString hint = PermissionHint(DevicePath(portName));
        if (!hint.isEmpty())
            lines << hint;
    }
    return lines;
}

}  // namespace SerialPlatform

QString PermissionHint(const QString& device)
{
    const QByteArray path = QFile::encodeName(device);
    if (::access(path.constData(), R_OK | W_OK) == 0 || errno != EACCES)
        return {};
    struct stat info {};
    QString group;
    if (::stat(path.constData(), &info) == 0) {
        if (const struct group* g = ::getgrgid(info.st_gid))
            group = QString::fromLocal8Bit(g->gr_name);
    }
    if (group.isEmpty() || info.st_gid == 0)
        return QStringLiteral("Permission denied for %1: the device needs read and write access for your user")
            .arg(device);
    return QStringLiteral("Permission denied for %1: add your user to the group '%2' (the group that owns the "
                          "device) and log in again")
        .arg(device, group);
}

#endif  // Q_OS_LINUX
