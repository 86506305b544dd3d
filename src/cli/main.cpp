/*
 * Entry point of the terminal program: it parses the arguments, answers help and version itself
 * and passes the rest to the function that runs the command. The checks go from the command line
 * as a whole to the single command, and the first that fails here ends the program with the usage
 * status before a command has started. The two listings run without a session, the image check
 * gets one built here, and jobs and probe share the last path.
 */
#include "Cli.h"
#include "CliFrontend.h"
#include "CommandLine.h"
#include "PortCommands.h"
#include "Session.h"
#include "TerminalSink.h"
#include "Version.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

namespace {

// The compiler joins these literals with nothing between them, so each line needs its own \n.
// Nothing ties the text to the code: a new command, or another default such as the 7000 ms of the
// watchdog, has to be entered here by hand too.
const char kHelp[] =
    "Usage: kavrito-cli [OPTIONS] COMMAND [ARGS] [OPTIONS]\n"
    "\n"
    "Options may stand before or after the command; -- ends them.\n"
    "\n"
    "Commands:\n"
    "  targets                          list the six targets\n"
    "  ports                            list the serial ports: name, description,\n"
    "                                   manufacturer, VID:PID, serial number\n"
    "  probe                            connect, print the bootloader's identifier and\n"
    "                                   protocol version and the target it belongs to;\n"
    "                                   writes and starts nothing (gives up after 5 s\n"
    "                                   unless --connect-timeout); with a target named,\n"
    "                                   another one is a failure\n"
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
    "                                   folder (a build that names its path; never\n"
    "                                   another sketch's of the same name)\n"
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
    "  --serial ADDR:FIRST[:FORMAT]     program, program-eeprom: write each board's\n"
    "                                   number into the EEPROM image at ADDR (decimal\n"
    "                                   or 0x..); FORMAT u32le (default), u16le, u32be\n"
    "                                   or ascii:N (N digits, zero-padded); a number\n"
    "                                   counts used only after the board's verified\n"
    "                                   success\n"
    "  --serial-file FILE               where the next number is kept (default\n"
    "                                   $XDG_STATE_HOME/kavrito/serial-numbers); once\n"
    "                                   it exists it wins over FIRST\n"
    "  --quiet                          no transcript; only the result lines (and the\n"
    "                                   last line of a failure on standard error)\n"
    "\n"
    "Options:\n"
    "  --target NAME|ROW                target module name (any case) or row 0..5\n"
    "  --port PORT|auto|auto-all        serial port name or device path; auto: the\n"
    "                                   only USB serial port; auto-all: every USB\n"
    "                                   serial port. Give --port more than once to\n"
    "                                   run the job on several boards at once: one\n"
    "                                   result line per board, prefixed by its port\n"
    "  --reset dtr|rts|both|1200|none   pulse that line to reset the board into its\n"
    "                                   bootloader; 1200: open the port at 1200 bit/s\n"
    "                                   and close it, for boards with their own USB\n"
    "                                   port (default none)\n"
    "  --connect-timeout SECONDS        give up connecting after this time\n"
    "  --json                           one JSON object per job (per board) on\n"
    "                                   standard output instead of the transcript\n"
    "  --debug                          write the protocol trace to standard error\n"
    "  --trace-dir DIR                  write each port's trace to DIR/PORT.trace\n"
    "                                   (needed for --debug with several ports)\n"
    "  -V, --version                    print the version and exit\n"
    "  -h, --help                       print this help and exit\n"
    "\n"
    "Every failure ends with one line on standard error (also with --quiet):\n"
    "  kavrito-cli: COMMAND on PORT: REASON\n"
    "\n"
    "Exit status: 0 success (every board), 1 failure, 2 usage error. Ctrl+C during a\n"
    "job ends the program by SIGINT after the clean-up (a shell reports 130); Ctrl+C\n"
    "between two boards of --repeat ends the loop, with the status of its boards.\n"
    "\n"
    "Environment: KAVRITO_PORT and KAVRITO_TARGET (the port and target when no\n"
    "option names them), NO_COLOR (no colours), KAVRITO_CLI_WATCHDOG_MS (the line\n"
    "watchdog, at least 2000; default 7000).\n";

}  // namespace

// Returns the exit status: a constant for help, version and the usage errors found here, otherwise
// what the command's function returned, unchanged.
int main(int argc, char** argv)
{
    // A reader that goes away (`| head -1`) must not stop a job half-way:
    // writes to it fail quietly, and the exit status says how the job went.
    std::signal(SIGPIPE, SIG_IGN);
    // Made before the parsing, as arguments() needs an existing application object.
    QCoreApplication app(argc, argv);

    CommandLine line;
    // mid(1) drops the program's own name, which Qt puts first in the list.
    if (!ParseCommandLine(app.arguments().mid(1), CliEnvironment::FromProcess(), line))
        return kExitUsage;
    // Answered before the command is looked at, so neither help nor version needs one. When both
    // are set, help wins and the version is not printed.
    if (line.Help) {
        std::fputs(kHelp, stdout);
        return kExitOk;
    }
    if (line.Version) {
        std::printf("kavrito-cli %s\n", kavrito::kVersionString);
        return kExitOk;
    }
    const CliOptions& options = line.Options;
    const QString& command = line.Command;
    // probe counts as a job here: it may have --json and ends in RunJobCommand like the others.
    const bool jobCommand = IsJobCommand(command) || command == QLatin1String("probe");
    // The branches below rely on this test: once targets, ports and check have returned, whatever
    // is left goes to RunJobCommand without another look at its name. A new command that is not a
    // job needs an entry here and a branch of its own.
    if (!jobCommand && command != QLatin1String("check") && command != QLatin1String("targets") &&
        command != QLatin1String("ports")) {
        PrintUsageError(QStringLiteral("unknown command '%1'").arg(command));
        return kExitUsage;
    }
    // Stands after the name test, so an unknown command with --json is reported as unknown, not as
    // one without JSON output.
    if (!jobCommand && options.Json) {
        PrintUsageError(QStringLiteral("--json goes with the jobs and probe, not with %1").arg(command));
        return kExitUsage;
    }
    if (command == QLatin1String("targets") || command == QLatin1String("ports")) {
        if (!line.CommandOptions.isEmpty() || !line.Words.isEmpty()) {
            // Names one argument, a command option before a word. The choice also keeps first()
            // off an empty list, which Qt does not allow: with no command options and the words
            // "a" and "b", 'a' is named.
            PrintUsageError(QStringLiteral("%1: unexpected argument '%2'")
                                .arg(command, line.CommandOptions.isEmpty() ? line.Words.first() : line.CommandOptions.first()));
            return kExitUsage;
        }
        return command == QLatin1String("targets") ? RunTargets() : RunPorts();
    }
    if (command == QLatin1String("check")) {
        // The session and the sink must both last until RunCheck returns, as the log holds a mere
        // pointer to the sink.
        Session s;
        TerminalSink mainLog(stdout);
        s.Log.Main = &mainLog;
        // A negative row means that no target was chosen, while 0 is a valid choice, hence >= 0.
        // With row 3 stored, a chosen row 0 gives 0 and no choice gives 3.
        SelectModul(s.CurrentModul, options.TargetRow >= 0 ? options.TargetRow : StoredTargetRow());
        // Joined into one list, options first, so the order in which options and words were mixed
        // is lost; jobs get them as two lists.
        return RunCheck(s, mainLog, line.CommandOptions + line.Words);
    }
    // A copy, because the parsed options are const here and the watchdog limit has yet to be
    // filled in.
    CliOptions jobOptions = options;
    QString error;
    // Read this late so that a bad limit in the environment stops only jobs and probe; the other
    // commands have returned by now.
    if (!LineWatchdog::LimitFromEnvironment(jobOptions.WatchdogMs, error)) {
        PrintUsageError(error);
        return kExitUsage;
    }
    return RunJobCommand(jobOptions, command, line.CommandOptions, line.Words);
}
