#include "MonitorCommand.h"

#include "CliFrontend.h"
#include "MonitorArguments.h"
#include "MonitorOutput.h"
#include "PortCommands.h"
#include "StdinLines.h"
#include "TerminalSink.h"

#include "bootloader/BootloaderLink.h"
#include "bootloader/NetworkPortName.h"
#include "bootloader/SerialLinkPlatform.h"
#include "monitor/SerialMonitor.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <utility>

#include <unistd.h>

namespace {

// After the end of standard input the monitor goes on this long (and for as
// long as the last lines take on the wire), for the board's answer to them.
constexpr int kLingerMs = 1000;
// How often the loop looks for Ctrl+C, which the signal handler only notes.
constexpr int kSignalPollMs = 50;

// A plain TCP port runs at the speed its server gave it, and cannot be told
// another.
bool SpeedIsTheServers(const QString& port)
{
    NetworkPort network;
    QString problem;
    return ParseNetworkPort(port, network, problem) && network.How == NetworkPort::Kind::RawTcp;
}

// A serial port whose device is not there.
bool DeviceAbsent(const QString& port)
{
    return !IsNetworkPortName(port) && !QFileInfo::exists(SerialPlatform::DevicePath(port));
}

// Runs `monitor` (started by `begin`) until Ctrl+C, the end of standard
// input, the end of standard output's reader, or the monitor's own end. A
// speed the port does not take ends it: what came at another speed would be
// garbage.
int RunMonitor(SerialMonitor& monitor, const QString& command, const MonitorSettings& settings,
               const std::function<void()>& begin)
{
    FlushStandardOutput(); // what a job reported comes first
    const QString port = monitor.portName();
    MonitorOutput output(settings, MonitorOutput::TextFor(settings));
    QEventLoop loop;
    QString failure; // the failure line's reason; said last
    bool done = false; // also before the loop runs
    const auto finish = [&] {
        done = true;
        loop.quit();
    };
    QObject::connect(&monitor, &SerialMonitor::batch, &loop, [&](const MonitorBatch& batch) {
        if (!output.write(batch))
            finish();
    });
    const QMetaObject::Connection ended =
        QObject::connect(&monitor, &SerialMonitor::ended, &loop, [&](const QString& why) {
            failure = why;
            finish();
        });
    const bool checkSpeed = !SpeedIsTheServers(port);
    QObject::connect(&monitor, &SerialMonitor::statusChanged, &loop, [&](const MonitorStatus& s) {
        if (!checkSpeed || s.State != MonitorState::Connected || s.Baud == settings.Baud || done)
            return;
        failure = QStringLiteral("the port does not take %1 bit/s").arg(settings.Baud);
        finish();
    });
    QTimer signalPoll;
    QObject::connect(&signalPoll, &QTimer::timeout, &loop, [&] {
        if (InterruptRequested())
            finish();
    });
    signalPoll.start(kSignalPollMs);

    // What goes on the wire, for the time it takes there.
    qint64 sentBytes = 0;
    const qint64 endingBytes = LineEndingBytes(settings.Ending).size();
    QTimer linger;
    linger.setSingleShot(true);
    QObject::connect(&linger, &QTimer::timeout, &loop, finish);
    StdinLines input({[&](const QByteArray& line) {
                          monitor.send(line);
                          sentBytes += line.size() + endingBytes;
                      },
                      [&](const QByteArray& piece) {
                          monitor.sendRaw(piece);
                          sentBytes += piece.size();
                      },
                      [&] {
                          const qint64 wireMs = sentBytes * 10 * 1000 / settings.Baud;
                          linger.start(static_cast<int>(std::min<qint64>(kLingerMs + wireMs, 600000)));
                      }});
    if (::isatty(STDERR_FILENO) == 1)
        PrintErr(QStringLiteral("kavrito-cli: monitoring %1 at %2 bit/s (Ctrl+C ends)").arg(port).arg(settings.Baud));
    begin();
    if (!done && !InterruptRequested())
        loop.exec();

    // The monitor's own end is no longer news; what it read before it
    // stopped still goes out.
    QObject::disconnect(ended);
    monitor.stop();
    QCoreApplication::sendPostedEvents();
    // The shell's prompt after a Ctrl+C (echoed as ^C) starts on a line of its own.
    if (InterruptRequested() && ::isatty(STDERR_FILENO) == 1)
        WriteNow(stderr, "\n");
    if (!failure.isEmpty()) {
        if (DeviceAbsent(port))
            PrintErr(PresentPortsText());
        PrintErr(QStringLiteral("kavrito-cli: %1 on %2: %3").arg(command, port, failure));
        return kExitFailed;
    }
    return output.end() == MonitorOutput::End::Failed ? kExitFailed : kExitOk;
}

}  // namespace

int RunMonitorCommand(const CliOptions& options, const QStringList& commandOptions, const QStringList& words)
{
    MonitorSettings settings;
    if (!ParseMonitorArguments(commandOptions, words, settings))
        return kExitUsage;
    // The monitor resets nothing: --reset has no say over the port's name.
    CliOptions portOptions = options;
    portOptions.Reset = ResetLine::None;
    QStringList ports;
    bool autoPort = false;
    bool autoAll = false;
    if (const int status = ResolvePorts(portOptions, ports, autoPort, autoAll); status != kExitOk)
        return status;
    if (ports.size() != 1 || autoAll) {
        PrintUsageError(QStringLiteral("monitor shows one port; name it with --port"));
        return kExitUsage;
    }
    settings.AutomaticPort = autoPort;
    InstallInterruptHandler();
    SerialMonitor monitor(ports.front(), settings);
    return RunMonitor(monitor, QStringLiteral("monitor"), settings, [&] { monitor.start(); });
}

int MonitorKeptLine(const QString& command, int baud, bool automaticPort, std::unique_ptr<BootloaderLink> link)
{
    MonitorSettings settings;
    settings.Baud = baud;
    settings.AutomaticPort = automaticPort;
    // The job went well: a port that goes away (a board with its own USB
    // port, whose application comes up anew) is waited for, not a failure.
    settings.WaitForPort = true;
    SerialMonitor monitor(link->PortName(), settings);
    return RunMonitor(monitor, command, settings, [&] { monitor.takeOver(std::move(link), QString()); });
}
