// The serial link's system part where nothing beyond Qt's serial port is used
// yet: every write goes through Qt's queue and nothing is explained.

#include "bootloader/SerialLinkPlatform.h"

#ifndef Q_OS_LINUX

namespace SerialPlatform {

QString DevicePath(const QString& portName)
{
    return portName;
}

int64_t WriteNow(intptr_t, const uint8_t*, int64_t)
{
    return 0;
}

bool HungUp(intptr_t)
{
    return false;
}

QStringList ExplainOpenFailure(const QString&, bool)
{
    return {};
}

}  // namespace SerialPlatform

QString PermissionHint(const QString&)
{
    return {};
}

#endif  // !Q_OS_LINUX
