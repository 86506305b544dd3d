#pragma once

// What the serial link needs of the operating system beyond Qt's serial
// port. SerialLinkLinux.cpp answers for Linux; a port to another system
// replaces that one file (SerialLinkOther.cpp is the plain answer the other
// systems build with today).

#include <QString>
#include <QStringList>

#include <cstdint>

namespace SerialPlatform {

// The device node of a port name ("ttyUSB0" is "/dev/ttyUSB0"); a path stays.
QString DevicePath(const QString& portName);

// Writes straight to an open port's descriptor, ahead of Qt's queue: the bytes
// written, 0 when the driver takes none now, -1 when the line failed.
int64_t WriteNow(intptr_t handle, const uint8_t* data, int64_t count);

// True when the other end of an open line is gone (an unplugged adapter, a
// closed pseudo-terminal), whether or not a read or write ran into it yet.
bool HungUp(intptr_t handle);

// Debug lines that say why `portName` could not be opened and what fixes it;
// `permissionError` when the port said access was refused.
QStringList ExplainOpenFailure(const QString& portName, bool permissionError);

}  // namespace SerialPlatform

// The line that explains a refused open of `device` ("permission denied") and
// how to fix it; empty when the device is not one we can explain.
QString PermissionHint(const QString& device);
