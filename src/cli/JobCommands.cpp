/*
 * Carries one board command from its arguments to the exit code. RunJobCommand settles the
 * arguments and ports and refuses what cannot work together, looks at the images and the serial
 * number file once, and only then starts RunPort: on the calling thread for one port, on a thread
 * of its own for each of several. The ports share one Bench, and each writes its own element of
 * the totals, which are read after every thread has ended.
 */
#include "Cli.h"
#include "Bench.h"
#include "CliFrontend.h"
#include "CommandLine.h"
#include "JobArguments.h"
#include "JobReport.h"
#include "PortCommands.h"
#include "PortRun.h"
#include "ReadBackFile.h"
#include "SerialNumbers.h"
#include "TerminalSink.h"

#include "Session.h"
#include "jobs/JobTable.h"
#include "jobs/ThreadHandOff.h"
#include "memory/MicroModul.h"

#include <QDir>
#include <QThread>

#include <algorithm>
#include <memory>
#include <vector>

bool IsJobCommand(const QString& command)
{
    return FindJob(command) != nullptr;
}

// Also runs commands that are no job; b.Job is null for them, which is why it is tested before
// each use.
int RunJobCommand(const CliOptions& options, const QString& command, const QStringList& commandOptions,
                  const QStringList& words)
{
    Bench b;
    b.Command = command;
    b.Options = options;
    b.Job = FindJob(command);
    if (b.Job) {
        if (!ParseJobArguments(*b.Job, commandOptions, words, b.Args))
            return kExitUsage;
    } else {
        // A copy, since TakeQuiet takes --quiet out of the list; whatever is left over is
        // unexpected.
        QStringList probeOptions = commandOptions;
        b.Args.Quiet = TakeQuiet(probeOptions);
        if (!probeOptions.isEmpty() || !words.isEmpty()) {
            PrintUsageError(QStringLiteral("%1: unexpected argument '%2'").arg(command, probeOptions.isEmpty() ? words.first() : probeOptions.first()));
            return kExitUsage;
        }
    }
    if (b.Args.Repeat && options.ConnectTimeout > 0) {
        PrintUsageError(QStringLiteral("--repeat waits for every board without a time-out; leave out --connect-timeout"));
        return kExitUsage;
    }
    QStringList ports;
    bool autoPort = false;
    bool autoAll = false;
    if (const int status = ResolvePorts(options, ports, autoPort, autoAll); status != kExitOk)
        return status;
    // "All ports" counts as several even when one was found, so whether a command line is accepted
    // does not depend on how many boards are plugged in.
    b.Several = ports.size() > 1 || autoAll;
    if (b.Several && b.Args.MonitorBaud > 0) {
        PrintUsageError(QStringLiteral("%1: --monitor shows one board's application; name one port").arg(command));
        return kExitUsage;
    }
    if (b.Several && b.Job && b.Job->ReadsBack) {
        PrintUsageError(QStringLiteral("%1 reads one board into one file; name one port").arg(command));
        return kExitUsage;
    }
    if (b.Job && b.Job->ReadsBack && ToStandardOutput(b.Args.OutputFile) && options.Json) {
        PrintUsageError(QStringLiteral("%1 -: standard output carries the image; leave out --json").arg(command));
        return kExitUsage;
    }
    if (b.Several && options.Debug && options.TraceDir.isEmpty()) {
        PrintUsageError(QStringLiteral("with several ports, --debug needs --trace-dir DIR (one trace file per port)"));
        return kExitUsage;
    }
    // mkpath also succeeds for a folder that exists. It comes after the checks above, so a command
    // refused there leaves no new folder behind.
    if (!options.TraceDir.isEmpty() && !QDir().mkpath(options.TraceDir)) {
        PrintUsageError(QStringLiteral("--trace-dir: cannot make %1").arg(options.TraceDir));
        return kExitUsage;
    }

    // A look at the images before any port starts: one report of a problem,
    // not one per port.
    const int targetRow = options.TargetRow >= 0 ? options.TargetRow : StoredTargetRow();
    // The session is only for this look and ends with the block.
    if (b.Several && b.Job) {
        Session check;
        SelectModul(check.CurrentModul, targetRow);
        TerminalSink report(stdout);
        report.Quiet = true;
        check.Log.Main = &report;
        const QString problem = LoadJobImages(check, b, report);
        if (!problem.isEmpty()) {
            ReportEarlyFailure(b, check.CurrentModul.ModulName, ports, ImageDigests(check), problem);
            return kExitFailed;
        }
        WarnSerialOverImage(check, b);
    }

    // Said once, before any port starts.
    if (b.Job) {
        TMicroModul target;
        SelectModul(target, targetRow);
        WarnProjectDevice(b.Args.Images, target);
    }

    // Declared outside the block because b.Numbers points to it for as long as the ports run.
    SerialNumbers numbers;
    if (b.Args.Serial) {
        QString error;
        QStringList notes;
        const QString file = b.Args.SerialFile.isEmpty() ? SerialNumbers::DefaultFile() : b.Args.SerialFile;
        if (!numbers.open(file, b.Args.Serial->First, b.Args.Serial->largest(), error, notes)) {
            TMicroModul target;
            SelectModul(target, targetRow);
            ReportEarlyFailure(b, target.ModulName, ports, {}, error);
            return kExitFailed;
        }
        for (const QString& note : notes)
            PrintErr(QStringLiteral("kavrito-cli: %1").arg(note));
        b.Numbers = &numbers;
    }

    // In place before the first port starts, so no board is handled without it.
    InstallInterruptHandler();
    if (b.Several && !b.Args.Quiet)
        b.Line.emplace(ports);
    // Sized in full beforehand: the threads write to their elements at the same time, and a
    // growing vector would move them.
    std::vector<PortTotals> totals(static_cast<size_t>(ports.size()));
    if (ports.size() == 1) {
        // Only this call passes autoPort on; with several ports each one is fixed.
        totals[0] = RunPort(b, 0, ports[0], autoPort);
        if (b.Line)
            b.Line->ended(0); // --port auto-all found one port
    } else {
        // Qt threads: the serial link wants an event dispatcher on its thread.
        std::vector<std::unique_ptr<QThread>> threads;
        for (qsizetype i = 0; i < ports.size(); ++i) {
            // i is captured by value because the loop changes it while the threads run. The rest
            // is captured by reference, which holds because this function waits for every thread
            // before it returns.
            threads.emplace_back(QThread::create([&, i] {
                totals[static_cast<size_t>(i)] = RunPort(b, static_cast<int>(i), ports[i], false);
                if (b.Line)
                    b.Line->ended(static_cast<int>(i));
                // The port's totals, for the wait below.
                HandOffRelease(QThread::currentThread());
            }));
            threads.back()->start();
        }
        for (const std::unique_ptr<QThread>& t : threads) {
            t->wait();
            // Pairs with HandOffRelease at the end of the thread, so its totals may be read here.
            HandOffAcquire(t.get());
        }
    }
    const bool interrupted = std::any_of(totals.begin(), totals.end(), [](const PortTotals& t) { return t.Interrupted; });
    const bool allOk = std::all_of(totals.begin(), totals.end(), [](const PortTotals& t) {
        // A port that saw no board is a failure too, and so are two boards with one success: every
        // board of every port must succeed.
        return !t.Broken && !t.MonitorFailed && t.Boards > 0 && t.Succeeded == t.Boards;
    });
    // Comes after the waiting, when every port has ended its work.
    if (interrupted)
        EndByInterrupt();
    return allOk ? kExitOk : kExitFailed;
}
