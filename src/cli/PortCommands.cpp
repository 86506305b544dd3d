#include "PortCommands.h"
#include "Cli.h"

#include "bootloader/NetworkPortName.h"
#include "bootloader/SerialPorts.h"

#include <cstdio>

int RunPorts()
{
    for (const SerialPortEntry& p : ListSerialPorts())
        std::printf("%s\n", PortListLine(p).toLocal8Bit().constData());
    return 0;
}

QString PresentPortsText()
{
    const std::vector<SerialPortEntry> ports = ListSerialPorts();
    QStringList lines{ports.empty() ? QStringLiteral("kavrito-cli: this system has no serial ports now.")
                                    : QStringLiteral("kavrito-cli: the serial ports are:")};
    for (const SerialPortEntry& p : ports)
        lines << PortListLine(p);
    return lines.join(QLatin1Char('\n'));
}

bool ResolveAutoPort(QString& port)
{
    const std::vector<SerialPortEntry> ports = ListSerialPorts();
    const QString only = AutoPortName(ports);
    if (!only.isEmpty()) {
        port = only;
        return true;
    }
    const auto usb = std::count_if(ports.begin(), ports.end(), [](const SerialPortEntry& p) { return p.usb(); });
    std::fprintf(stderr, "kavrito-cli: --port auto: %s\n",
                 usb == 0 ? "no USB serial port found; the serial ports are:"
                          : "more than one USB serial port; name one with --port:");
    for (const SerialPortEntry& p : ports)
        std::fprintf(stderr, "%s\n", PortListLine(p).toLocal8Bit().constData());
    return false;
}

bool ParseResetLine(const QString& text, ResetLine& line)
{
    const struct {
        const char* Name;
        ResetLine Line;
    } kLines[] = {{"none", ResetLine::None},
                  {"dtr", ResetLine::Dtr},
                  {"rts", ResetLine::Rts},
                  {"both", ResetLine::DtrRts},
                  {"1200", ResetLine::Touch1200}};
    for (const auto& l : kLines) {
        if (text.compare(QLatin1String(l.Name), Qt::CaseInsensitive) == 0) {
            line = l.Line;
            return true;
        }
    }
    return false;
}

int ResolvePorts(const CliOptions& options, QStringList& ports, bool& autoPort, bool& autoAll)
{
    autoPort = false;
    autoAll = false;
    // A network port name that cannot work is a usage error before any port
    // starts: its form, or an auto-reset over a port without modem lines.
    const auto usable = [&options](const QString& what, const QString& name) {
        const QString problem = PortNameProblem(name, options.Reset);
        if (problem.isEmpty())
            return true;
        PrintUsageError(QStringLiteral("%1 %2: %3").arg(what, name, problem));
        return false;
    };
    if (options.Ports.isEmpty()) {
        ports = {StoredComPort()};
        return usable(QStringLiteral("the stored port"), ports.front()) ? kExitOk : kExitUsage;
    }
    ports.clear();
    for (const QString& name : options.Ports) {
        if (name == QLatin1String("auto")) {
            QString only;
            if (!ResolveAutoPort(only))
                return kExitUsage;
            autoPort = options.Ports.size() == 1;
            ports << only;
        } else if (name == QLatin1String("auto-all")) {
            autoAll = true;
            for (const SerialPortEntry& p : ListSerialPorts()) {
                if (p.usb())
                    ports << p.Name;
            }
        } else if (!usable(QStringLiteral("--port"), name)) {
            return kExitUsage;
        } else {
            ports << name;
        }
    }
    ports.removeDuplicates();
    if (ports.isEmpty()) {
        // As for --port auto: the command line names no board to run on.
        QStringList lines{QStringLiteral("kavrito-cli: --port auto-all: no USB serial port found; the serial ports are:")};
        for (const SerialPortEntry& p : ListSerialPorts())
            lines << PortListLine(p);
        PrintErr(lines.join(QLatin1Char('\n')));
        return kExitUsage;
    }
    return kExitOk;
}
