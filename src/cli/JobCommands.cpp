#include "Cli.h"
#include "CliFrontend.h"
#include "ProgressLine.h"
#include "TerminalSink.h"

#include "Errors.h"
#include "Session.h"
#include "bootloader/Delays.h"
#include "bootloader/OstrelBootloader.h"
#include "jobs/ProgManager.h"

#include <cstdio>
#include <utility>

namespace {

struct JobCommand {
    const char* Name;
    JobResult (*Job)(Session&);
    bool Flash;        // the memory of a single-memory job
    bool BothMemories; // program: flash and EEPROM
    bool NeedsImage;
    bool TakesOptions; // --erase, --no-verify, --skip-blank and --skip-unchanged
    bool Repeats;      // --repeat
};

constexpr JobCommand kJobCommands[] = {
    {"program", ProgramFlashAndEepromJob, true, true, true, true, true},
    {"program-flash", ProgramFlashJob, true, false, true, true, true},
    {"verify-flash", VerifyFlashJob, true, false, true, false, true},
    {"erase-flash", EraseFlashJob, true, false, false, false, false},
    {"program-eeprom", ProgramEepromJob, false, false, true, true, true},
    {"verify-eeprom", VerifyEepromJob, false, false, true, false, true},
    {"erase-eeprom", EraseEepromJob, false, false, false, false, false},
};

// A board that does not answer within this time is asked again on a freshly
// opened port: an unplugged board comes back as a new device.
constexpr int kBoardProbeMs = 3000;
constexpr int kPortRetryMs = 500;

struct JobArguments {
    ImageSource Images;
    bool Erase = false;
    bool Verify = true;
    bool Repeat = false;
    bool Quiet = false;
    WriteShortcuts Shortcuts;
};

const JobCommand* FindJobCommand(const QString& command)
{
    for (const JobCommand& c : kJobCommands) {
        if (command == QLatin1String(c.Name))
            return &c;
    }
    return nullptr;
}

bool IsOption(const QString& a, const char* name)
{
    return a == QLatin1String(name);
}

// False after printing the usage error.
bool ParseJobArguments(const JobCommand& c, const QStringList& args, JobArguments& out)
{
    const QString command = QLatin1String(c.Name);
    const auto unexpected = [&](const QString& a) {
        PrintUsageError(QStringLiteral("%1: unexpected argument '%2'").arg(command, a));
        return false;
    };
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool namesMemory = IsOption(a, "--flash") || IsOption(a, "--eeprom");
        if (c.NeedsImage && (c.BothMemories || !namesMemory)) {
            const OptionTaken taken = TakeImageOption(command, args, i, out.Images);
            if (taken == OptionTaken::UsageError)
                return false;
            if (taken == OptionTaken::Yes)
                continue;
        }
        QString& file = c.Flash ? out.Images.FlashFile : out.Images.EepromFile;
        if (c.TakesOptions && IsOption(a, "--erase")) {
            out.Erase = true;
        } else if (c.TakesOptions && IsOption(a, "--no-verify")) {
            out.Verify = false;
        } else if (c.TakesOptions && IsOption(a, "--skip-blank")) {
            out.Shortcuts.SkipBlankPages = true;
        } else if (c.TakesOptions && IsOption(a, "--skip-unchanged")) {
            out.Shortcuts.OnlyChangedPages = true;
        } else if (c.Repeats && IsOption(a, "--repeat")) {
            out.Repeat = true;
        } else if (IsOption(a, "--quiet")) {
            out.Quiet = true;
        } else if (c.NeedsImage && !c.BothMemories && file.isEmpty() && !a.startsWith(QLatin1String("--"))) {
            file = a;
        } else {
            return unexpected(a);
        }
    }
    if (out.Shortcuts.OnlyChangedPages && out.Erase) {
        PrintUsageError(QStringLiteral("%1: --skip-unchanged compares with what the board holds; leave out --erase")
                            .arg(command));
        return false;
    }
    if (c.NeedsImage && out.Images.empty()) {
        PrintUsageError(c.BothMemories
                            ? QStringLiteral("program needs --flash FILE, --eeprom FILE, --project FILE or --sketch DIR")
                            : QStringLiteral("%1 needs FILE, --project FILE or --sketch DIR").arg(command));
        return false;
    }
    return !c.NeedsImage || CheckImageSource(command, out.Images);
}

// Whether the loaded images let the job run. A file the user named must be
// usable; a project or a sketch may lack one image of `program`, whose half
// is then skipped, but not all of them.
bool ImagesFitJob(const Session& s, const JobCommand& c, const ImageSource& images)
{
    if (!c.NeedsImage)
        return true;
    if (!c.BothMemories)
        return ImageUsable(c.Flash ? s.FlashBuffer : s.EepromBuffer);
    const auto fits = [&](const THexContainer& image, const QString& named, MemoryStatus status) {
        if (images.fromProject())
            return ImageUsable(image) || status == MemoryStatus::NotFound;
        return named.isEmpty() || ImageUsable(image);
    };
    return fits(s.FlashBuffer, images.FlashFile, s.FlashStatus) &&
           fits(s.EepromBuffer, images.EepromFile, s.EepromStatus) &&
           (ImageUsable(s.FlashBuffer) || ImageUsable(s.EepromBuffer));
}

int ExitCodeOf(JobResult result)
{
    switch (result) {
    case JobResult::Succeeded:
        return kExitOk;
    case JobResult::Interrupted:
        return kExitInterrupted;
    default:
        return kExitFailed;
    }
}

// The reason of a result line: the transcript's own words where it has them.
const char* FailureText(JobResult result)
{
    switch (result) {
    case JobResult::Succeeded:
        return "OK";
    case JobResult::ImageNotUsable:
        return "image not usable";
    case JobResult::PortNotOpened:
        return "port not opened";
    case JobResult::NotConnected:
        return "Can not connect to Bootloader!";
    case JobResult::FlashEraseFailed:
        return "Erase Flash Memory failed!";
    case JobResult::FlashProgramFailed:
        return "Program Flash Memory failed!";
    case JobResult::FlashVerifyFailed:
        return "Verify Flash Memory failed!";
    case JobResult::EepromEraseFailed:
        return "Erase Eeprom Memory failed!";
    case JobResult::EepromProgramFailed:
        return "Program Eeprom Memory failed!";
    case JobResult::EepromVerifyFailed:
        return "Verify Eeprom Memory failed!";
    case JobResult::StartFailed:
        return "Start Application failed!";
    case JobResult::Interrupted:
        return "interrupted";
    }
    return "";
}

// One job under the line watchdog. Throws the core's image errors.
JobResult RunWatched(Session& s, const JobCommand& c, const tOstrelBootloader& bootloader)
{
    const LineWatchdog watchdog(bootloader.Link().LineTurns, LineWatchdog::DefaultLimitMs());
    return c.Job(s);
}

// Waits until a bootloader answers on the port: the port may not even be
// there yet (a board with its own USB interface). Nobody's transcript and no
// watchdog: this is the user's time. False on Ctrl+C.
bool WaitForBoard(Session& s, AbortHook& hook, int board)
{
    std::fprintf(stderr, "Board %d: connect it and start its bootloader (Ctrl+C ends) ...\n", board);
    std::fflush(stderr);
    LogSink* const transcript = std::exchange(s.Log.Main, nullptr);
    TerminalPrompt prompt(nullptr, true);
    ConnectPrompt* const jobPrompt = std::exchange(s.Prompt, &prompt);
    bool found = false;
    while (!found && !InterruptRequested()) {
        hook.setDeadline(kBoardProbeMs);
        found = FindBootloader(s);
        if (!found && !InterruptRequested())
            PlainSleep(kPortRetryMs);
    }
    hook.setDeadline(0);
    s.Log.Main = transcript;
    s.Prompt = jobPrompt;
    return found;
}

void PrintOut(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Board after board until Ctrl+C; a failed board does not stop the loop, an
// image error (the same for every board) does.
int RunRepeated(Session& s, const JobCommand& c, const tOstrelBootloader& bootloader, AbortHook& hook)
{
    int boards = 0;
    int succeeded = 0;
    bool interrupted = false;
    bool broken = false;
    while (!broken && WaitForBoard(s, hook, boards + 1)) {
        JobResult result = JobResult::NotConnected;
        try {
            result = RunWatched(s, c, bootloader);
        } catch (const KavritoError& e) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", e.what());
            broken = true;
            result = JobResult::ImageNotUsable;
        }
        // Ctrl+C while connecting ends the loop between two boards.
        if (result == JobResult::NotConnected && InterruptRequested())
            break;
        ++boards;
        if (result == JobResult::Succeeded) {
            ++succeeded;
            PrintOut(QStringLiteral("board %1: OK").arg(boards));
        } else {
            PrintOut(QStringLiteral("board %1: FAILED (%2)").arg(boards).arg(QLatin1String(FailureText(result))));
        }
        if (result == JobResult::Interrupted) {
            interrupted = true;
            break;
        }
    }
    PrintOut(QStringLiteral("total: %1 boards, %2 OK, %3 FAILED").arg(boards).arg(succeeded).arg(boards - succeeded));
    if (interrupted)
        return kExitInterrupted;
    return boards > 0 && succeeded == boards ? kExitOk : kExitFailed;
}

// The front end's parts in the session for the time of a command, taken out
// again on every way out.
class SessionWiring {
public:
    SessionWiring(Session& s, LogSink* main, LogSink* debug, ProgressSink* progress, ConnectPrompt* prompt,
                  tOstrelBootloader* bootloader)
        : S(s), Main(std::exchange(s.Log.Main, main)), Debug(std::exchange(s.Log.Debug, s.Log.Debug ? debug : nullptr))
    {
        S.Progress = progress;
        S.Prompt = prompt;
        S.Bootloader = bootloader;
    }
    ~SessionWiring()
    {
        S.Log.Main = Main;
        S.Log.Debug = Debug;
        S.Progress = nullptr;
        S.Prompt = nullptr;
        S.Bootloader = nullptr;
    }
    SessionWiring(const SessionWiring&) = delete;
    SessionWiring& operator=(const SessionWiring&) = delete;

private:
    Session& S;
    LogSink* Main;
    LogSink* Debug;
};

}  // namespace

bool IsJobCommand(const QString& command)
{
    return FindJobCommand(command) != nullptr;
}

int RunJobCommand(Session& s, const CliOptions& options, const QString& command, const QStringList& args)
{
    const JobCommand* c = FindJobCommand(command);
    if (!c)
        return kExitUsage;
    JobArguments job;
    if (!ParseJobArguments(*c, args, job))
        return kExitUsage;
    if (job.Repeat && options.ConnectTimeout > 0) {
        PrintUsageError(QStringLiteral("--repeat waits for every board without a time-out; leave out --connect-timeout"));
        return kExitUsage;
    }

    s.ComPortName = options.Port.isEmpty() ? StoredComPort() : options.Port;
    if (c->BothMemories || c->Flash) {
        s.Options.EraseEntireFlash = job.Erase;
        s.Options.FlashVerify = job.Verify;
    }
    if (c->BothMemories || !c->Flash) {
        s.Options.EraseEntireEeprom = job.Erase;
        s.Options.EepromVerify = job.Verify;
    }
    s.Shortcuts = job.Shortcuts;

    ProgressLine progress;
    TerminalSink transcript(stdout, &progress, true);
    transcript.Quiet = job.Quiet;
    TerminalSink trace(stderr, &progress);
    TerminalPrompt prompt(&progress);
    tOstrelBootloader bootloader(s);
    const SessionWiring wiring(s, &transcript, &trace, &progress, &prompt, &bootloader);

    if (c->NeedsImage && (!LoadImages(s, job.Images) || !ImagesFitJob(s, *c, job.Images)))
        return kExitFailed;

    InstallInterruptHandler();
    AbortHook hook(s);
    if (job.Repeat)
        return RunRepeated(s, *c, bootloader, hook);
    hook.setDeadline(static_cast<qint64>(options.ConnectTimeout) * 1000);
    try {
        return ExitCodeOf(RunWatched(s, *c, bootloader));
    } catch (const KavritoError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", e.what());
        return kExitFailed;
    }
}
