#include "OptionTable.h"

#include "jobs/JobTable.h"

#include <algorithm>
#include <iterator>

namespace {

using S = OptionSection;
using F = OptionFor;

// In the order of --help within each section.
constexpr OptionRow kOptionTable[] = {
    {"--flash", 0, "FILE", S::Images, F::ImageFiles, "image files (check, program)"},
    {"--eeprom", 0, "FILE", S::Images, F::ImageFiles, nullptr},
    {"--project", 0, "FILE", S::Images, F::Images,
     "the images of an Atmel Studio (.cproj,\n"
     ".cppproj, .asmproj), BASCOM (.bas) or\n"
     "LunaAVR (.luna) project"},
    {"--config", 0, "Debug|Release", S::Images, F::Images,
     "Atmel Studio configuration (default: the stored\n"
     "one, else Release)"},
    {"--sketch", 0, "DIR", S::Images, F::Images,
     "the newest build of that Arduino sketch\n"
     "folder (a build that names its path; never\n"
     "another sketch's of the same name)"},

    {"--erase", 0, nullptr, S::Job, F::Writing, "erase the memory first"},
    {"--no-verify", 0, nullptr, S::Job, F::Writing, "do not verify after programming"},
    {"--skip-blank", 0, nullptr, S::Job, F::Writing,
     "with --erase: do not send pages whose bytes\n"
     "are all 0xFF (the erase left them so); they\n"
     "are still verified"},
    {"--skip-unchanged", 0, nullptr, S::Job, F::Writing,
     "read the board first and write only the erase\n"
     "rows (EEPROM: pages) that differ from the\n"
     "image, then read those back; always verifies;\n"
     "not with --erase"},
    {"--repeat", 0, nullptr, S::Job, F::Repeating,
     "board after board until Ctrl+C, one result\n"
     "line each; each board counts once (remove\n"
     "it when done)"},
    {"--serial", 0, "ADDR:FIRST[:FORMAT]", S::Job, F::EepromWriting,
     "program, program-eeprom: write each board's\n"
     "number into the EEPROM image at ADDR (decimal\n"
     "or 0x..); FORMAT u32le (default), u16le, u32be\n"
     "or ascii:N (N digits, zero-padded); a number\n"
     "counts used only after the board's verified\n"
     "success"},
    {"--serial-file", 0, "FILE", S::Job, F::EepromWriting,
     "where the numbers are kept (default\n"
     "$XDG_STATE_HOME/kavrito/serial-numbers), a\n"
     "pool every kavrito-cli naming it shares; once\n"
     "it exists it wins over FIRST"},
    {"--quiet", 0, nullptr, S::Job, F::Reporting,
     "no load report, transcript or progress line;\n"
     "only the result lines (and each failure's\n"
     "line on standard error); check and probe\n"
     "print nothing but a failure's line"},
    {"--monitor", 0, "[=BAUD]", S::Job, F::Starting,
     "after the application's start, show what the\n"
     "board sends, on the line the job kept open\n"
     "at BAUD bit/s (default 115200), as monitor\n"
     "does; one port, one board"},

    {"--all", 0, nullptr, S::Command, F::Reading, nullptr},

    {"--baud", 0, "N", S::Monitor, F::Monitoring, "the line's speed in bit/s (default 115200)"},
    {"--eol", 0, "none|lf|cr|crlf", S::Monitor, F::Monitoring,
     "what ends each line sent from standard input\n"
     "(default lf)"},
    {"--echo", 0, nullptr, S::Monitor, F::Monitoring, "show what is sent as well"},
    {"--timestamps", 0, nullptr, S::Monitor, F::Monitoring,
     "begin each line with its arrival time\n"
     "(12:03:11.042); shown as text, also in a pipe"},
    {"--hex", 0, nullptr, S::Monitor, F::Monitoring,
     "show the bytes in hexadecimal, 16 to a line"},
    {"--log", 0, "FILE", S::Monitor, F::Monitoring,
     "write every byte the board sends to FILE,\n"
     "exactly as it came"},
    {"--wait", 0, nullptr, S::Monitor, F::Monitoring,
     "wait for a port that is not there or goes\n"
     "away, and go on when it is back (said once\n"
     "on standard error), instead of failing"},

    {"--target", 0, "NAME|ROW", S::Program, F::Target, "target module name (any case) or row 0..{last-row}"},
    {"--port", 0, "PORT|auto|auto-all", S::Program, F::Port,
     "serial port name or device path, or a port\n"
     "on another machine (ser2net):\n"
     "rfc2217://HOST:PORT, socket://HOST:PORT or\n"
     "net:HOST:PORT; auto: the only USB serial\n"
     "port; auto-all: every USB serial port. Give\n"
     "--port more than once to run the job on\n"
     "several boards at once: one\n"
     "result line per board, prefixed by its port"},
    {"--reset", 0, "dtr|rts|both|1200|none", S::Program, F::Board,
     "pulse that line to reset the board into its\n"
     "bootloader; 1200: open the port at 1200 bit/s\n"
     "and close it, for boards with their own USB\n"
     "port (default none)"},
    {"--connect-timeout", 0, "SECONDS", S::Program, F::Board,
     "give up connecting after this time; 0 waits\n"
     "for ever (the jobs' default; a probe gives up\n"
     "after 5 s)"},
    {"--json", 0, nullptr, S::Program, F::Board,
     "one JSON object per job (per board) on\n"
     "standard output instead of the transcript,\n"
     "also for a job that ends before its board;\n"
     "board after board, a last one counts them"},
    {"--debug", 0, nullptr, S::Program, F::Board, "write the protocol trace to standard error"},
    {"--trace-dir", 0, "DIR", S::Program, F::Board,
     "write each port's trace to DIR/PORT.trace\n"
     "(needed for --debug with several ports)"},
    {"--version", 'V', nullptr, S::Program, F::Every, "print the version and exit"},
    {"--help", 'h', nullptr, S::Program, F::Every, "print this help and exit"},
};

// The commands that are not jobs of the job table: before the jobs, and
// after them.
constexpr const char* kOwnCommands[] = {"targets", "ports", "probe", "check"};
constexpr const char* kLastCommands[] = {"monitor"};

}  // namespace

std::span<const OptionRow> OptionTable()
{
    return kOptionTable;
}

const OptionRow* FindOption(const QString& name)
{
    const auto found = std::find_if(std::begin(kOptionTable), std::end(kOptionTable), [&](const OptionRow& o) {
        return name == QLatin1String(o.Name) ||
               (o.Short && name.size() == 2 && name[0] == QLatin1Char('-') && name[1] == QLatin1Char(o.Short));
    });
    return found == std::end(kOptionTable) ? nullptr : found;
}

bool ValueOptional(const OptionRow& option)
{
    return option.Value && option.Value[0] == '[';
}

bool TakesNextWord(const OptionRow& option)
{
    return option.Value && !ValueOptional(option);
}

bool OptionApplies(const OptionRow& option, const QString& command)
{
    const JobKind* job = FindJob(command);
    const bool check = command == QLatin1String("check");
    const bool probe = command == QLatin1String("probe");
    const bool monitor = command == QLatin1String("monitor");
    switch (option.For) {
    case OptionFor::Every:
        return CommandNames().contains(command);
    case OptionFor::Board:
        return job || probe;
    case OptionFor::Port:
        return job || probe || monitor;
    case OptionFor::Target:
        return job || probe || check;
    case OptionFor::Images:
        return check || (job && job->NeedsImage);
    case OptionFor::ImageFiles:
        return check || (job && job->NeedsImage && job->BothMemories);
    case OptionFor::Writing:
        return job && job->TakesOptions;
    case OptionFor::EepromWriting:
        return job && job->TakesOptions && (job->BothMemories || !job->Flash);
    case OptionFor::Repeating:
        return job && job->Repeats;
    case OptionFor::Reading:
        return job && job->ReadsBack;
    case OptionFor::Reporting:
        return job || probe || check;
    case OptionFor::Starting:
        return job && job->StartsApplication;
    case OptionFor::Monitoring:
        return monitor;
    }
    return false;
}

QStringList CommandNames()
{
    QStringList names;
    for (const char* name : kOwnCommands)
        names << QLatin1String(name);
    for (const JobKind& job : Jobs())
        names << QLatin1String(job.Command);
    for (const char* name : kLastCommands)
        names << QLatin1String(name);
    return names;
}
