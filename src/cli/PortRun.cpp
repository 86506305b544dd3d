#include "PortRun.h"
#include "BoardRun.h"
#include "CliFrontend.h"
#include "JobReport.h"
#include "MonitorCommand.h"
#include "ProbeCommand.h"
#include "ProgressLine.h"
#include "ReadBackFile.h"
#include "RepeatLoop.h"
#include "TerminalSink.h"

#include "Session.h"
#include "bootloader/LinkFactory.h"
#include "bootloader/NetworkPortName.h"
#include "jobs/LogSinkSwap.h"
#include "bootloader/SerialLinkPlatform.h"
#include "memory/MicroModul.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace {


// The trace file of a port in --trace-dir: "ttyUSB0.trace", "pts-3.trace",
// "rfc2217-board-pi-4000.trace".
QString TraceFileName(const QString& dir, const QString& port)
{
    NetworkPort network;
    QString problem;
    if (ParseNetworkPort(port, network, problem))
        return QDir(dir).filePath(NetworkPortFileName(network) + QStringLiteral(".trace"));
    QString name = SerialPlatform::DevicePath(port);
    if (name.startsWith(QLatin1String("/dev/")))
        name = name.mid(5);
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    return QDir(dir).filePath(name + QStringLiteral(".trace"));
}

}  // namespace

QString LoadJobImages(Session& s, const Bench& b, const TerminalSink& report)
{
    const JobKind& c = *b.Job;
    QString problem;
    if (c.NeedsImage) {
        if (LoadImages(s, b.Args.Images, problem)) {
            SkipEmptyImages(s, b.Args.Images);
            problem = ImageProblem(s, c.BothMemories, c.Flash, b.Args.Images, report);
        } else if (problem.isEmpty()) {
            problem = report.lastFailure();
        }
    }
    if (problem.isEmpty() && b.Args.Serial) {
        const SerialOption& serial = *b.Args.Serial;
        if (!s.EepromBuffer.Loaded)
            problem = QStringLiteral("--serial writes into the EEPROM image, and there is none");
        else if (static_cast<qint64>(serial.Address) + serial.size() > s.CurrentModul.EepromSize)
            problem = QStringLiteral("--serial: %1 bytes at 0x%2 do not fit in the EEPROM (%3 bytes)")
                          .arg(serial.size())
                          .arg(serial.Address, 0, 16)
                          .arg(s.CurrentModul.EepromSize);
    }
    return problem;
}

void WarnSerialOverImage(const Session& s, Bench& b)
{
    if (!b.Args.Serial || !s.EepromBuffer.Loaded)
        return;
    // Bytes the image sets to anything but the erased 0xFF: a line's
    // padding before its data reads as 0xFF, so it does not count.
    const SerialOption& serial = *b.Args.Serial;
    const HexLines& lines = s.EepromBuffer.Lines;
    int overwritten = 0;
    for (int i = 0; i < serial.size(); ++i) {
        const size_t a = serial.Address + static_cast<size_t>(i);
        const THexLine* line = a / 16 < lines.size() ? lines.made(a / 16) : nullptr;
        const int at = static_cast<int>(a % 16);
        if (line && line->HasData && at < line->Count && line->byteAt(at) != 0xFF)
            ++overwritten;
    }
    if (overwritten > 0)
        b.err(QStringLiteral("kavrito-cli: warning: --serial writes over %1 of the %2 bytes at 0x%3 that the EEPROM image sets")
                  .arg(overwritten)
                  .arg(serial.size())
                  .arg(serial.Address, 0, 16));
}

PortTotals RunPort(Bench& b, int index, const QString& port, bool autoPort)
{
    PortTotals totals;
    Session s;
    SelectModul(s.CurrentModul, b.Options.TargetRow >= 0 ? b.Options.TargetRow : StoredTargetRow());
    s.Connect.AutoReset = b.Options.Reset;
    s.Connect.AutomaticPort = autoPort;
    s.Connect.KeepLineAtBaud = b.Args.MonitorBaud;
    s.ComPortName = port;
    if (b.Job) {
        const JobKind& c = *b.Job;
        if (c.BothMemories || c.Flash) {
            s.Options.EraseEntireFlash = b.Args.Erase;
            s.Options.FlashVerify = b.Args.Verify;
        }
        if (c.BothMemories || !c.Flash) {
            s.Options.EraseEntireEeprom = b.Args.Erase;
            s.Options.EepromVerify = b.Args.Verify;
        }
        s.Shortcuts = b.Args.Shortcuts;
    }
    // One port alone shows its transcript and progress; several show result
    // lines only, and trace to their own files.
    std::optional<ProgressLine> progress;
    if (!b.Several && !b.Args.Quiet)
        progress.emplace();
    ProgressLine* bar = progress ? &*progress : nullptr;
    // A read into "-" has the image on standard output; its transcript goes to standard error.
    const bool imageOut = b.Job && b.Job->ReadsBack && ToStandardOutput(b.Args.OutputFile);
    TerminalSink transcript(imageOut ? stderr : stdout, bar, true);
    transcript.Quiet = b.Args.Quiet || b.Options.Json || b.Several || !b.Job;
    std::unique_ptr<FILE, int (*)(FILE*)> traceFile(nullptr, std::fclose);
    if (!b.Options.TraceDir.isEmpty()) {
        const QString path = TraceFileName(b.Options.TraceDir, port);
        traceFile.reset(std::fopen(QFile::encodeName(path).constData(), "w"));
        if (!traceFile) {
            ReportEarlyFailure(b, s.CurrentModul.ModulName, {port}, {},
                               QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
            totals.Broken = true;
            return totals;
        }
    }
    TerminalSink trace(traceFile ? traceFile.get() : stderr, traceFile ? nullptr : bar);
    const bool traced = b.Options.Debug || traceFile;
    // A prompt's line goes to standard error after the progress line of one
    // port is taken away; the bench line takes itself away.
    const std::function<void(const QString&)> say = [&b, bar](const QString& line) {
        if (bar)
            bar->clear();
        b.err(line);
    };
    TerminalPrompt prompt(say, false, b.Several ? port + QStringLiteral(": ") : QString());
    std::unique_ptr<BootloaderLink> link = MakeLink(port, s.Log, autoPort);
    bool lineKept = false; // by the job, for --monitor
    ProgressSink* shown = b.Line ? &b.Line->port(index) : bar;
    const TerminalJobs jobs{*link, {shown, &prompt, nullptr}, say};
    {
        // The terminal's log sinks in the session for the time of the command.
        const LogSinkSwap wiring(s.Log, &transcript, traced ? &trace : nullptr);
        RunContext run{b, b.Command, transcript, b.Options.WatchdogMs, s, jobs, {}};
        const InterruptStops ctrlC(s);
        const QString problem = b.Job ? LoadJobImages(s, b, transcript) : QString();
        if (b.Options.Json && b.Job && b.Job->NeedsImage)
            run.Images = ImageDigests(s);
        if (problem.isEmpty() && !b.Several)
            WarnSerialOverImage(s, b); // several ports: once, before they start
        if (!problem.isEmpty()) {
            ReportEarlyFailure(b, s.CurrentModul.ModulName, {port}, run.Images, problem);
            totals.Broken = true;
        } else if (!b.Job) {
            // cppcheck-suppress unreadVariable ; read through run.S
            s.Connect.TimeoutMs = std::min(b.Options.ConnectTimeoutGiven ? b.Options.ConnectTimeout : kProbeTimeoutSeconds, 1000000) * 1000;
            RunProbe(run, totals);
        } else if (b.Args.Repeat) {
            RunRepeated(run, totals);
        } else {
            // cppcheck-suppress unreadVariable ; read through run.S
            s.Connect.TimeoutMs = std::min(b.Options.ConnectTimeout, 1000000) * 1000;
            // Said by the watchdog when the job it stopped does not come back.
            const auto lastWords = [&] {
                if (b.Options.Json)
                    PrintJson(b, StuckJobJson(run));
            };
            const BoardResult r = RunBoard(run, totals, b.Several, lastWords);
            if (!r.ImageError.isEmpty())
                totals.Broken = true;
            lineKept = r.Outcome.LineKept;
        }
    }
    if (lineKept) {
        // The job started the application and left the line open at the
        // monitor's speed: the monitor takes it as it is, after the job's
        // report; a board that failed after all (a read whose file could
        // not be written) has its port closed.
        if (bar)
            bar->clear();
        if (totals.Succeeded == totals.Boards && !totals.Broken)
            totals.MonitorFailed = MonitorKeptLine(b.Command, b.Args.MonitorBaud, autoPort, std::move(link)) != kExitOk;
        else
            link->ClosePort();
    }
    return totals;
}
