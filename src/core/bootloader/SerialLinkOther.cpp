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

bool HasLatencyTimer(const QString&, const QString&)
{
    return false;
}

QString RequestLowLatency(intptr_t, int& flagsBefore)
{
    flagsBefore = -1;
    return {};
}

void RestoreSerialFlags(intptr_t, int) {}

bool TouchAt1200(const QString&)
{
    return false;
}

QString DeviceIdentity(const QString& portName)
{
    return portName;
}

QString LatencyTimerNote(const QString&, const QString&)
{
    return {};
}

QList<PortHolder> PortHolders(const QString&, const QString&)
{
    return {};
}

QStringList ExplainOpenFailure(const QString&, bool, const QString&)
{
    return {};
}

}  // namespace SerialPlatform

QString PermissionHint(const QString&)
{
    return {};
}

#endif  // !Q_OS_LINUX
