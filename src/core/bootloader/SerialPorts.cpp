/*
 * Takes a snapshot of the serial ports through Qt, turns entries into text for display, and picks
 * a port when the choice is automatic. A port counts as USB when its VidPid is filled, so the
 * listing step decides what the automatic choice can see. Nothing is kept between calls: the
 * caller supplies the lists from before and after a reconnect.
 */
#include "bootloader/SerialPorts.h"

#include <QSerialPortInfo>
#include <QStringList>

#include <algorithm>
#include <iterator>

std::vector<SerialPortEntry> ListSerialPorts()
{
    std::vector<SerialPortEntry> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        SerialPortEntry e;
        e.Name = info.portName();
        e.Description = info.description().trimmed();
        e.Manufacturer = info.manufacturer().trimmed();
        // Both identifiers are required; a port that reports just one keeps an empty VidPid and
        // usb() stays false.
        if (info.hasVendorIdentifier() && info.hasProductIdentifier())
            e.VidPid = QString::asprintf("%04x:%04x", info.vendorIdentifier(), info.productIdentifier());
        e.SerialNumber = info.serialNumber().trimmed();
        ports.push_back(e);
    }
    // Plain string order: ttyUSB10 sorts before ttyUSB2.
    std::sort(ports.begin(), ports.end(),
              [](const SerialPortEntry& a, const SerialPortEntry& b) { return a.Name < b.Name; });
    return ports;
}

QString PortDisplayText(const SerialPortEntry& port)
{
    if (port.Description.isEmpty())
        return port.Name;
    return QStringLiteral("%1 — %2").arg(port.Name, port.Description);
}

QString PortToolTip(const SerialPortEntry& port)
{
    QStringList parts;
    if (!port.Manufacturer.isEmpty())
        parts << port.Manufacturer;
    if (!port.VidPid.isEmpty())
        parts << QStringLiteral("USB %1").arg(port.VidPid);
    if (!port.SerialNumber.isEmpty())
        parts << QStringLiteral("serial number %1").arg(port.SerialNumber);
    return parts.join(QStringLiteral(", "));
}

QString PortListLine(const SerialPortEntry& port)
{
    QStringList fields;
    for (const QString& f : {port.Name, port.Description, port.Manufacturer, port.VidPid, port.SerialNumber}) {
        // A tab inside a field would shift the columns of every line after it.
        QString field = f;
        field.replace(QLatin1Char('\t'), QLatin1Char(' '));
        fields << (field.isEmpty() ? QStringLiteral("-") : field);
    }
    return fields.join(QLatin1Char('\t'));
}

QString AutoPortName(const std::vector<SerialPortEntry>& ports)
{
    const auto usb = std::count_if(ports.begin(), ports.end(), [](const SerialPortEntry& p) { return p.usb(); });
    // Past this check exactly one entry matches, so the find_if below cannot return end() and may
    // be dereferenced.
    if (usb != 1)
        return {};
    return std::find_if(ports.begin(), ports.end(), [](const SerialPortEntry& p) { return p.usb(); })->Name;
}

QString ReturningPortName(const QString& name, bool automatic, const std::vector<SerialPortEntry>& before,
                          const std::vector<SerialPortEntry>& now)
{
    if (!automatic)
        return name;
    std::vector<SerialPortEntry> appeared;
    // Compared by name alone: before {ttyUSB0}, now {ttyUSB0, ttyACM0} yields ttyACM0.
    std::copy_if(now.begin(), now.end(), std::back_inserter(appeared), [&](const SerialPortEntry& p) {
        return p.usb() && std::none_of(before.begin(), before.end(), [&](const SerialPortEntry& b) { return b.Name == p.Name; });
    });
    if (appeared.size() == 1)
        return appeared.front().Name;
    // Reached with no new USB name, as when the port came back under its old one, or with several.
    const QString only = AutoPortName(now);
    return only.isEmpty() ? name : only;
}
