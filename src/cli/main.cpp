#include "Cli.h"
#include "PortCommands.h"
#include "Session.h"
#include "TerminalSink.h"
#include "Version.h"

#include <QCoreApplication>

#include <cstdio>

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
    "\n"
    "Images (instead of FILE):\n"
    "  --flash FILE, --eeprom FILE      image files (check, program)\n"
    "  --project FILE                   the images of an Atmel Studio (.cproj, .asmproj),\n"
    "                                   BASCOM (.bas) or LunaAVR (.luna) project\n"
    "  --config Debug|Release           Atmel Studio configuration (default: the stored\n"
    "                                   one, else Release)\n"
    "  --sketch DIR                     the newest build of an Arduino sketch folder\n"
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
    "  --repeat                         board after board until Ctrl+C, one result line each\n"
    "  --quiet                          no transcript; only the result lines\n"
    "\n"
    "Options:\n"
    "  --target NAME|ROW                target module name (any case) or row 0..5\n"
    "  --port PORT|auto                 serial port name or device path; auto: the\n"
    "                                   only USB serial port\n"
    "  --reset dtr|rts|both|none        pulse that line to reset the board into its\n"
    "                                   bootloader (default none)\n"
    "  --connect-timeout SECONDS        give up connecting after this time\n"
    "  --debug                          write the protocol trace to standard error\n"
    "  --version                        print the version and exit\n"
    "  --help                           print this help and exit\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage error, 130 stopped by Ctrl+C.\n";

}  // namespace

int RunJobCommand(Session& s, const CliOptions& options, const QString& command, const QStringList& args);
bool IsJobCommand(const QString& command);
int StoredTargetRow();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);

    CliOptions options;
    ResetLine reset = ResetLine::None;
    int i = 0;
    for (; i < args.size(); ++i) {
        const QString& a = args[i];
        if (!a.startsWith(QLatin1String("--")))
            break;
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--help")) {
            std::fputs(kHelp, stdout);
            return kExitOk;
        } else if (a == QLatin1String("--version")) {
            std::printf("kavrito-cli %s\n", kavrito::kVersionString);
            return kExitOk;
        } else if (a == QLatin1String("--debug")) {
            options.Debug = true;
        } else if (a == QLatin1String("--target") && hasValue) {
            options.TargetRow = FindModulRow(args[++i]);
            if (options.TargetRow < 0) {
                PrintUsageError(QStringLiteral("unknown target '%1'").arg(args[i]));
                return kExitUsage;
            }
        } else if (a == QLatin1String("--port") && hasValue) {
            options.Port = args[++i];
        } else if (a == QLatin1String("--reset") && hasValue) {
            if (!ParseResetLine(args[++i], reset)) {
                PrintUsageError(QStringLiteral("--reset needs dtr, rts, both or none"));
                return kExitUsage;
            }
        } else if (a == QLatin1String("--connect-timeout") && hasValue) {
            bool ok = false;
            options.ConnectTimeout = args[++i].toInt(&ok);
            if (!ok || options.ConnectTimeout < 0) {
                PrintUsageError(QStringLiteral("--connect-timeout needs a number of seconds"));
                return kExitUsage;
            }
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
        return RunCheck(s, rest);
    if (IsJobCommand(command)) {
        if (options.Port == QLatin1String("auto") && !ResolveAutoPort(options.Port))
            return kExitUsage;
        const int code = RunJobCommand(s, options, command, rest);
        PrintPortProblem(s.PortProblem);
        return code;
    }
    PrintUsageError(QStringLiteral("unknown command '%1'").arg(command));
    return kExitUsage;
}
