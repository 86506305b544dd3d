#pragma once

#include <QString>

#include <vector>

// A serial port as the system knows it. Name is what is used and stored
// (settings stay as they were); the rest is for people to recognise it.
struct SerialPortEntry {
    QString Name;         // "ttyUSB0", "COM3"
    QString Description;  // "FT232R USB UART"
    QString Manufacturer; // "FTDI"
    QString VidPid;       // "0403:6001"; empty for a port that is not on USB
    QString SerialNumber; // "A50285BI"

    bool usb() const { return !VidPid.isEmpty(); }
};

// The machine's serial ports, by name.
std::vector<SerialPortEntry> ListSerialPorts();

// The text of a port in a list: "ttyUSB0 — FT232R USB UART", or the bare name
// when the system knows no description.
QString PortDisplayText(const SerialPortEntry& port);

// What a tool tip adds: "FTDI, USB 0403:6001, serial number A50285BI"; only
// the parts that are known, empty when none is.
QString PortToolTip(const SerialPortEntry& port);

// One line of `kavrito-cli ports`: name, description, manufacturer, VID:PID
// and serial number, separated by tabs, "-" for an empty field.
QString PortListLine(const SerialPortEntry& port);

// The port "auto" stands for: the only USB serial port. Empty when there is
// none or more than one.
QString AutoPortName(const std::vector<SerialPortEntry>& ports);

// The port to open again after `name` went away while connecting. A name
// stays a name: the same tty number comes back once the old one is closed,
// and a /dev/serial/by-id/ name follows its device. With `automatic` (the
// port was the only USB serial port) it is the one USB serial port that is
// in `now` but was not in `before`, else the only USB serial port of `now`,
// else `name`.
QString ReturningPortName(const QString& name, bool automatic, const std::vector<SerialPortEntry>& before,
                          const std::vector<SerialPortEntry>& now);
