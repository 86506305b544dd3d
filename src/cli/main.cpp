#include "Cli.h"
#include "CliFrontend.h"
#include "CommandLine.h"
#include "MonitorCommand.h"
#include "OptionTable.h"
#include "PortCommands.h"
#include "Session.h"
#include "TerminalSink.h"
#include "Version.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

#include <unistd.h>

namespace {

int Run(const QStringList& args)
{
    CommandLine line;
    if (!ParseCommandLine(args, CliEnvironment::FromProcess(), line))
        return kExitUsage;
    if (line.Help) {
        if (!line.Command.isEmpty() && !CommandNames().contains(line.Command)) {
            PrintUsageError(QStringLiteral("unknown command '%1'").arg(line.Command));
            return kExitUsage;
        }
        const QString text = line.Command.isEmpty() ? HelpText() : CommandHelpText(line.Command);
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return kExitOk;
    }
    if (line.Version) {
        std::printf("kavrito-cli %s\n", kavrito::kVersionString);
        return kExitOk;
    }
    const CliOptions& options = line.Options;
    const QString& command = line.Command;
    const bool jobCommand = IsJobCommand(command) || command == QLatin1String("probe");
    if (!CommandNames().contains(command)) {
        PrintUsageError(QStringLiteral("unknown command '%1'").arg(command));
        return kExitUsage;
    }
    if (!jobCommand && options.Json) {
        PrintUsageError(QStringLiteral("--json goes with the jobs and probe, not with %1").arg(command));
        return kExitUsage;
    }
    if (command == QLatin1String("targets") || command == QLatin1String("ports")) {
        if (!line.CommandOptions.isEmpty() || !line.Words.isEmpty()) {
            PrintUsageError(QStringLiteral("%1: unexpected argument '%2'")
                                .arg(command, line.CommandOptions.isEmpty() ? line.Words.first() : line.CommandOptions.first()));
            return kExitUsage;
        }
        return command == QLatin1String("targets") ? RunTargets() : RunPorts();
    }
    if (command == QLatin1String("monitor"))
        return RunMonitorCommand(options, line.CommandOptions, line.Words);
    if (command == QLatin1String("check")) {
        Session s;
        TerminalSink mainLog(stdout);
        s.Log.Main = &mainLog;
        SelectModul(s.CurrentModul, options.TargetRow >= 0 ? options.TargetRow : StoredTargetRow());
        QStringList checkOptions = line.CommandOptions;
        mainLog.Quiet = TakeQuiet(checkOptions);
        return RunCheck(s, mainLog, checkOptions + line.Words);
    }
    CliOptions jobOptions = options;
    QString error;
    if (!LineWatchdog::LimitFromEnvironment(jobOptions.WatchdogMs, error)) {
        PrintUsageError(error);
        return kExitUsage;
    }
    return RunJobCommand(jobOptions, command, line.CommandOptions, line.Words);
}

}  // namespace

int main(int argc, char** argv)
{
    KeepStandardDescriptors();
    // A reader that goes away (`| head -1`) must not stop a job half-way:
    // writes to it fail quietly, and the exit status says how the job went.
    std::signal(SIGPIPE, SIG_IGN);
    // A short output (--help, targets, ports) stays whole in the buffer until
    // the end, where a write error shows with its reason.
    static char outputBuffer[1 << 16];
    if (isatty(STDOUT_FILENO) == 0)
        std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    QCoreApplication app(argc, argv);
    return OutputStatus(Run(app.arguments().mid(1)));
}
