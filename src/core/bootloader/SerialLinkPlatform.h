#pragma once

// What the serial link needs of the operating system beyond Qt's serial
// port. SerialLinkLinux.cpp answers for Linux; a port to another system
// replaces that one file (SerialLinkOther.cpp is the plain answer the other
// systems build with today).

#include <QList>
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

// True when the adapter behind `portName` (below `root`, "/" on a running
// system) has a latency timer that the driver's low-latency mode lowers: a
// ttyUSB port of the FTDI driver (ftdi_sio). On cdc-acm, cp210x and ch341 the
// request changes nothing, so it is neither made nor reported there.
bool HasLatencyTimer(const QString& root, const QString& portName);

// Asks the driver of an open port for its low-latency mode (an FTDI adapter
// then hands over short answers after 1 ms instead of 16 ms). A debug line
// when the driver refused; empty when it took it or had it on already.
// `flagsBefore` gets the driver's flags as they were, for RestoreSerialFlags;
// -1 when they could not be read.
QString RequestLowLatency(intptr_t handle, int& flagsBefore);

// Puts back the driver flags read by RequestLowLatency, so that the adapter
// is left as it was found (the FTDI driver keeps low latency on until the
// adapter is unplugged).
void RestoreSerialFlags(intptr_t handle, int flags);

// The 1200 bit/s touch: opens `portName`, sets 1200 bit/s, lowers DTR and
// closes it, leaving the speed set (a board's USB port sees the line coding
// and DTR change; the settings are not put back on close). False when the
// port would not open.
bool TouchAt1200(const QString& portName);

// What identifies the device behind `portName` now (its device number);
// empty when the name leads to no device. A port that went away and came
// back under the same name has a new identity.
QString DeviceIdentity(const QString& portName);

// The latency timer of the USB adapter behind `portName`, where its driver
// shows one (sysfs "latency_timer"), read below `root` ("/" on a running
// system, a fixture folder in tests): a debug line with its value and how to
// lower it when it is above 1 ms; empty otherwise.
QString LatencyTimerNote(const QString& root, const QString& portName);

// A process that has a port's device open or holds its lock file.
struct PortHolder {
    qint64 Pid = 0;
    QString Name;     // the process's command name; empty when unknown
    QString LockFile; // the lock file naming it; empty when found by its open device
};

// Who holds `portName` now: the process named by its lock file and every
// process with the device open (from `root`/proc; this process left out).
QList<PortHolder> PortHolders(const QString& root, const QString& portName);

// Why `portName` could not be opened and what fixes it, in one line (empty
// when nothing is known): what the path is when it cannot be a serial port
// at all (a regular file, a directory, a FIFO, a character device that is no
// terminal, by `root`/proc/tty/drivers), the owning group and the command for a refused
// access, the holding processes for a busy port, with the usual remedy for
// ModemManager and brltty (when the holder cannot be seen, a known holder
// that runs is named as the likely one); for a port that does not exist,
// brltty's remedy when brltty runs. `permissionError`: the port said access
// was refused, which includes a lock held by another program.
QStringList ExplainOpenFailure(const QString& portName, bool permissionError, const QString& root = QStringLiteral("/"));

}  // namespace SerialPlatform

// The line that explains a refused open of `device` ("permission denied") and
// how to fix it; empty when the device is not one we can explain.
QString PermissionHint(const QString& device);
