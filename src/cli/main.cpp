#include "Cli.h"
#include "CliFrontend.h"
#include "PortCommands.h"
#include "Session.h"
#include "TerminalSink.h"
#include "Version.h"

#include <QCoreApplication>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iterator>

namespace {

const char kHelp[] =
    "Usage: kavrito-cli [OPTIONS] COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "  targets                          list the six targets\n"
    "  ports                            list the serial ports: name, description,\n"
    "                                   manufacturer, VID:PID, serial number\n"
    "  check IMAGES                     load and check images against the target\n"
    "  program IMAGES [JOB OPTIONS]     program flash, then EEPROM, in one connection\n"
    "  program-flash [FILE] [JOB OPTIONS]\n"
    "  verify-flash [FILE] [--repeat] [--quiet]\n"
    "  erase-flash [--quiet]\n"
    "  program-eeprom [FILE] [JOB OPTIONS]\n"
    "  verify-eeprom [FILE] [--repeat] [--quiet]\n"
    "  erase-eeprom [--quiet]\n"
    "  read-flash FILE [--all] [--quiet]\n"
    "  read-eeprom FILE [--all] [--quiet]\n"
    "                                   read the application flash (from its start) or\n"
    "                                   the whole EEPROM into an Intel HEX file; pages\n"
    "                                   that read all 0xFF are left out unless --all\n"
    "\n"
    "Images (instead of FILE):\n"
    "  --flash FILE, --eeprom FILE      image files (check, program)\n"
    "  --project FILE                   the images of an Atmel Studio (.cproj,\n"
    "                                   .cppproj, .asmproj), BASCOM (.bas) or\n"
    "                                   LunaAVR (.luna) project\n"
    "  --config Debug|Release           Atmel Studio configuration (default: the stored\n"
    "                                   one, else Release)\n"
    "  --sketch DIR                     the newest build of that Arduino sketch\n"
    "                                   folder\n"
    "                                   (a build that names its path; never another\n"
    "                                   sketch's of the same name)\n"
    "\n"
    "Job options:\n"
    "  --erase                          erase the memory first\n"
    "  --no-verify                      do not verify after programming\n"
    "  --skip-blank                     with --erase: do not send pages whose bytes\n"
    "                                   are all 0xFF (the erase left them so); they\n"
    "                                   are still verified\n"
    "  --skip-unchanged                 read the board first and write only the erase\n"
    "                                   rows (EEPROM: pages) that differ from the\n"
    "                                   image, then read those back; always verifies;\n"
    "                                   not with --erase\n"
    "  --repeat                         board after board until Ctrl+C, one result\n"
    "                                   line each; each board counts once (remove\n"
    "                                   it when done)\n"
    "  --quiet                          no transcript; only the result lines (and the\n"
    "                                   last line of a failure on standard error)\n"
    "\n"
    "Options:\n"
    "  --target NAME|ROW                target module name (any case) or row 0..5\n"
    "  --port PORT|auto                 serial port name or device path; auto: the\n"
    "                                   only USB serial port\n"
    "  --reset dtr|rts|both|1200|none   pulse that line to reset the board into its\n"
    "                                   bootloader; 1200: open the port at 1200 bit/s\n"
    "                                   and close it, for boards with their own USB\n"
    "                                   port (default none)\n"
    "  --connect-timeout SECONDS        give up connecting after this time\n"
    "  --debug                          write the protocol trace to standard error\n"
    "  --version                        print the version and exit\n"
    "  --help                           print this help and exit\n"
    "\n"
    "Every failure ends with one line on standard error (also with --quiet):\n"
    "  kavrito-cli: COMMAND on PORT: REASON\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage error. Ctrl+C during a job ends the\n"
    "program by SIGINT after the clean-up (a shell reports 130); Ctrl+C between two\n"
    "boards of --repeat ends the loop, with the status of its boards.\n"
    "\n"
    "Environment: NO_COLOR (no colours), KAVRITO_CLI_WATCHDOG_MS (the line watchdog,\n"
    "at least 2000; default 7000).\n";

}  // namespace

int RunJobCommand(Session& s, const CliOptions& options, const QString& command, const QStringList& args);
bool IsJobCommand(const QString& command);
int StoredTargetRow();

namespace {

// Options that take a value, before the command.
const char* const kValueOptions[] = {"--target", "--port", "--reset", "--connect-timeout"};
// Options of the commands, which go after the command.
const char* const kCommandOptions[] = {"--flash", "--eeprom", "--project", "--config", "--sketch",
                                       "--erase", "--no-verify", "--repeat", "--quiet"};

bool OneOf(const QString& a, const auto& names)
{
    return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return a == QLatin1String(n); });
}

}  // namespace

int main(int argc, char** argv)
{
    // A reader that goes away (`| head -1`) must not stop a job half-way:
    // writes to it fail quietly, and the exit status says how the job went.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);

    CliOptions options;
    ResetLine reset = ResetLine::None;
    int i = 0;
    for (; i < args.size(); ++i) {
        const QString& a = args[i];
        if (!a.startsWith(QLatin1String("--")))
            break;
        // No value, or the next option where the value should be.
        if (OneOf(a, kValueOptions) &&
            (i + 1 >= args.size() || args[i + 1].isEmpty() || args[i + 1].startsWith(QLatin1String("--")))) {
            PrintUsageError(QStringLiteral("%1 needs a value").arg(a));
            return kExitUsage;
        }
        if (a == QLatin1String("--help")) {
            std::fputs(kHelp, stdout);
            return kExitOk;
        } else if (a == QLatin1String("--version")) {
            std::printf("kavrito-cli %s\n", kavrito::kVersionString);
            return kExitOk;
        } else if (a == QLatin1String("--debug")) {
            options.Debug = true;
        } else if (a == QLatin1String("--target")) {
            options.TargetRow = FindModulRow(args[++i]);
            if (options.TargetRow < 0) {
                PrintUsageError(QStringLiteral("unknown target '%1'").arg(args[i]));
                return kExitUsage;
            }
        } else if (a == QLatin1String("--port")) {
            options.Port = args[++i];
        } else if (a == QLatin1String("--reset")) {
            if (!ParseResetLine(args[++i], reset)) {
                PrintUsageError(QStringLiteral("--reset needs dtr, rts, both, 1200 or none"));
                return kExitUsage;
            }
        } else if (a == QLatin1String("--connect-timeout")) {
            bool ok = false;
            options.ConnectTimeout = args[++i].toInt(&ok);
            if (!ok || options.ConnectTimeout < 0) {
                PrintUsageError(QStringLiteral("--connect-timeout needs a number of seconds"));
                return kExitUsage;
            }
        } else if (OneOf(a, kCommandOptions)) {
            PrintUsageError(QStringLiteral("%1 goes after the command (kavrito-cli [OPTIONS] COMMAND %1 ...)").arg(a));
            return kExitUsage;
        } else {
            PrintUsageError(QStringLiteral("unknown option '%1'").arg(a));
            return kExitUsage;
        }
    }
    if (i >= args.size()) {
        PrintUsageError(QStringLiteral("no command given"));
        return kExitUsage;
    }
    const QString command = args[i];
    const QStringList rest = args.mid(i + 1);
    // Options of the program given after the command.
    const auto misplaced = std::find_if(rest.begin(), rest.end(), [](const QString& a) {
        return OneOf(a, kValueOptions) || a == QLatin1String("--debug");
    });
    if (misplaced != rest.end()) {
        PrintUsageError(QStringLiteral("%1 goes before the command (kavrito-cli %1 ... %2 ...)").arg(*misplaced, command));
        return kExitUsage;
    }

    if (command == QLatin1String("targets"))
        return RunTargets();
    if (command == QLatin1String("ports"))
        return RunPorts();

    Session s;
    TerminalSink mainLog(stdout);
    TerminalSink debugLog(stderr);
    s.Log.Main = &mainLog;
    s.Log.Debug = options.Debug ? &debugLog : nullptr;
    SelectModul(s.CurrentModul, options.TargetRow >= 0 ? options.TargetRow : StoredTargetRow());
    s.AutoReset = reset;

    if (command == QLatin1String("check"))
        return RunCheck(s, mainLog, rest);
    if (IsJobCommand(command)) {
        QString error;
        if (!LineWatchdog::LimitFromEnvironment(options.WatchdogMs, error)) {
            PrintUsageError(error);
            return kExitUsage;
        }
        if (options.Port == QLatin1String("auto")) {
            if (!ResolveAutoPort(options.Port))
                return kExitUsage;
            s.AutoPort = true;
        }
        return RunJobCommand(s, options, command, rest);
    }
    PrintUsageError(QStringLiteral("unknown command '%1'").arg(command));
    return kExitUsage;
}
