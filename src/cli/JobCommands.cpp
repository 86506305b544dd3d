#include "Cli.h"
#include "CliFrontend.h"
#include "ProgressLine.h"
#include "TerminalSink.h"

#include "Errors.h"
#include "Session.h"
#include "bootloader/Delays.h"
#include "bootloader/OstrelBootloader.h"
#include "bootloader/SerialLink.h"
#include "bootloader/SerialLinkPlatform.h"
#include "bootloader/SerialPorts.h"
#include "jobs/JobRunner.h"
#include "jobs/JobTable.h"
#include "jobs/ProgManager.h"
#include "memory/HexWriter.h"

#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>

namespace {

using JobCommand = JobKind;

// A board that does not answer within this time is asked again on a freshly
// opened port: an unplugged board comes back as a new device.
constexpr int kBoardProbeMs = 3000;
constexpr int kPortRetryMs = 500;
// A board whose bootloader keeps silent this long has gone.
constexpr int kBoardGoneSilenceMs = 1000;

struct JobArguments {
    ImageSource Images;
    bool Erase = false;
    bool Verify = true;
    bool Repeat = false;
    bool Quiet = false;
    QString OutputFile; // read jobs: where the image goes
    bool AllPages = false;
    WriteShortcuts Shortcuts;
};

const JobCommand* FindJobCommand(const QString& command)
{
    return FindJob(command);
}

bool IsOption(const QString& a, const char* name)
{
    return a == QLatin1String(name);
}

// False after printing the usage error.
bool ParseJobArguments(const JobCommand& c, const QStringList& args, JobArguments& out)
{
    const QString command = QLatin1String(c.Command);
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
        } else if (c.ReadsBack && IsOption(a, "--all")) {
            out.AllPages = true;
        } else if (c.ReadsBack && out.OutputFile.isEmpty() && !a.startsWith(QLatin1String("--"))) {
            out.OutputFile = a;
        } else if (c.NeedsImage && !c.BothMemories && file.isEmpty() && !a.startsWith(QLatin1String("--"))) {
            file = a;
        } else {
            return unexpected(a);
        }
    }
    if (c.ReadsBack && out.OutputFile.isEmpty()) {
        PrintUsageError(QStringLiteral("%1 needs FILE, the Intel HEX file to write").arg(command));
        return false;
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
    case JobResult::FlashReadFailed:
        return "Read Flash Memory failed!";
    case JobResult::EepromReadFailed:
        return "Read Eeprom Memory failed!";
    case JobResult::StartFailed:
        return "Start Application failed!";
    case JobResult::Interrupted:
        return "interrupted";
    }
    return "";
}

// What the command line says about a command's run, for the result lines
// and the last line on standard error.
struct RunContext {
    QString Command;
    const TerminalSink& Transcript;
    int WatchdogMs = 0;
};

// How one board's job ended.
struct BoardResult {
    JobResult Result = JobResult::NotConnected;
    bool Watchdog = false;    // the line watchdog stopped it
    QString ImageError;       // an image error of the core stopped it
};

QString WatchdogText(int limitMs)
{
    return QStringLiteral("no activity on the serial line for %1 s").arg(limitMs / 1000.0, 0, 'f', 1);
}

// The reason of a result line.
QString ResultReason(const BoardResult& r, const RunContext& run)
{
    if (!r.ImageError.isEmpty())
        return QStringLiteral("image error");
    if (r.Watchdog)
        return WatchdogText(run.WatchdogMs);
    return QLatin1String(FailureText(r.Result));
}

// The one line that ends a failed run on standard error: what failed, in
// which step, and why, in the transcript's own words where it has them.
QString FailureReason(const Session& s, const BoardResult& r, const RunContext& run)
{
    if (!r.ImageError.isEmpty())
        return QString(r.ImageError).replace(QLatin1Char('\n'), QStringLiteral(": "));
    const QString step = run.Transcript.lastStep();
    const QString inStep = step.isEmpty() ? QString() : step + QStringLiteral(": ");
    if (r.Watchdog)
        return inStep + WatchdogText(run.WatchdogMs) + QStringLiteral("; the job was stopped, the board may hold a partial image");
    QString reason = QLatin1String(FailureText(r.Result));
    switch (r.Result) {
    case JobResult::PortNotOpened:
    case JobResult::NotConnected:
    {
        QStringList parts{QStringLiteral("Can not connect to Bootloader!"), s.PortProblem, ForeignBootloaderText(s)};
        parts.removeAll(QString());
        reason = parts.join(QLatin1Char(' '));
        break;
    }
    case JobResult::FlashVerifyFailed:
    case JobResult::EepromVerifyFailed:
        if (!s.VerifyError.isEmpty())
            reason += QLatin1Char(' ') + s.VerifyError;
        break;
    case JobResult::Interrupted:
        reason = inStep + (run.Transcript.lastFailure().isEmpty() ? QStringLiteral("interrupted by Ctrl+C")
                                                                   : run.Transcript.lastFailure());
        break;
    default:
        break;
    }
    return reason;
}

void PrintFailureLine(const QString& command, const QString& port, const QString& reason)
{
    std::fflush(stdout);
    std::fprintf(stderr, "kavrito-cli: %s on %s: %s\n", qPrintable(command), qPrintable(port), qPrintable(reason));
    std::fflush(stderr);
}

// A port that is not there: its device path, the system's reason and the
// ports that are, as `kavrito-cli ports` lists them.
void ExplainMissingPort(Session& s)
{
    const QString device = SerialPlatform::DevicePath(s.ComPortName);
    if (!s.PortProblem.isEmpty() || QFileInfo::exists(device))
        return;
    s.PortProblem = QStringLiteral("%1: %2").arg(device, QString::fromLocal8Bit(std::strerror(ENOENT)));
    const std::vector<SerialPortEntry> ports = ListSerialPorts();
    std::fflush(stdout);
    std::fputs(ports.empty() ? "kavrito-cli: this system has no serial ports now.\n"
                             : "kavrito-cli: the serial ports are:\n",
               stderr);
    for (const SerialPortEntry& p : ports)
        std::fprintf(stderr, "%s\n", PortListLine(p).toLocal8Bit().constData());
}

// A stop the watchdog asked of the board before is not this one's; a
// Ctrl+C stands.
void ForgetWatchdogStop(Session& s)
{
    if (!InterruptRequested())
        s.Stop.reset();
}

// The terminal's side of a command's jobs: the one serial link they all
// speak over (the watchdog watches it) and what they report to.
struct TerminalJobs {
    SerialLink& Link;
    JobFrontend Frontend;
};

// One job under the line watchdog, which stops it the way Ctrl+C does.
BoardResult RunWatched(Session& s, const JobCommand& c, const TerminalJobs& jobs, int watchdogMs,
                       std::function<void()> lastWords = {})
{
    BoardResult r;
    ForgetWatchdogStop(s);
    const LineWatchdog watchdog(jobs.Link.LineTurns, watchdogMs, &s.Stop, std::move(lastWords));
    JobRunner runner(s, jobs.Frontend);
    try {
        r.Result = runner.run(c.Run, &jobs.Link);
    } catch (const KavritoError& e) {
        r.ImageError = e.message();
        r.Result = JobResult::ImageNotUsable;
    }
    r.Watchdog = watchdog.fired() && r.Result != JobResult::Succeeded;
    return r;
}

// The transcript taken out of the session while the loop waits for a
// board: this is the user's time, nobody's transcript.
class QuietWait {
public:
    explicit QuietWait(Session& s) : S(s), Transcript(std::exchange(s.Log.Main, nullptr)) {}
    ~QuietWait() { S.Log.Main = Transcript; }
    QuietWait(const QuietWait&) = delete;
    QuietWait& operator=(const QuietWait&) = delete;

private:
    Session& S;
    LogSink* Transcript;
};

// Waits until a bootloader answers on the port: the port may not even be
// there yet (a board with its own USB interface). No watchdog: this is the
// user's time. False on Ctrl+C.
bool WaitForBoard(Session& s, const TerminalJobs& jobs, int board)
{
    std::fprintf(stderr, "Board %d: connect it and start its bootloader (Ctrl+C ends) ...\n", board);
    std::fflush(stderr);
    TerminalPrompt prompt(nullptr, true);
    const QuietWait quiet(s);
    const JobContext waiting{{jobs.Frontend.Progress, &prompt, nullptr}, &jobs.Link};
    const int jobTimeout = std::exchange(s.ConnectTimeoutMs, kBoardProbeMs);
    ForgetWatchdogStop(s);
    bool found = false;
    while (!found && !InterruptRequested()) {
        found = FindBootloader(s, waiting);
        if (!found && !InterruptRequested())
            PlainSleep(kPortRetryMs);
    }
    s.ConnectTimeoutMs = jobTimeout;
    return found;
}

// Waits until the board that was just done has gone: its port disappeared,
// or its bootloader kept silent for a second (an application runs, or the
// board is off the adapter). A failed board stays in its bootloader and must
// not come back as the next one. False on Ctrl+C.
bool WaitUntilBoardGone(Session& s, const TerminalJobs& jobs, int board)
{
    const QuietWait quiet(s);
    const JobContext waiting{{jobs.Frontend.Progress, nullptr, nullptr}, &jobs.Link};
    // A reset pulse would bring the board back into its bootloader.
    const ResetLine reset = std::exchange(s.AutoReset, ResetLine::None);
    const int jobTimeout = std::exchange(s.ConnectTimeoutMs, kBoardGoneSilenceMs);
    ForgetWatchdogStop(s);
    bool told = false;
    bool gone = false;
    while (!gone && !InterruptRequested()) {
        gone = !FindBootloader(s, waiting) && !InterruptRequested();
        if (!gone && !told && !InterruptRequested()) {
            std::fflush(stdout);
            std::fprintf(stderr, "Board %d: remove the board (Ctrl+C ends) ...\n", board);
            std::fflush(stderr);
            told = true;
        }
    }
    s.ConnectTimeoutMs = jobTimeout;
    s.AutoReset = reset;
    return gone;
}

// Writes what a read job read as an Intel HEX file; the file appears under
// its name only once it is whole.
bool WriteReadBack(const Session& s, const JobCommand& c, const JobArguments& job)
{
    const TMicroModul& m = s.CurrentModul;
    const QByteArray text = FormatIntelHex(s.ReadBack, c.Flash ? static_cast<uint32_t>(m.FlashStartAdress) : 0u,
                                           c.Flash ? m.FlashPageSize : m.EepromPageSize, job.AllPages);
    QSaveFile file(job.OutputFile);
    if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit())
        return true;
    PrintFailureLine(QLatin1String(c.Command), s.ComPortName,
                     QStringLiteral("cannot write %1: %2").arg(job.OutputFile, file.errorString()));
    return false;
}

void PrintOut(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Board after board until Ctrl+C. Each board counts once: after its result
// the loop waits for it to go before it waits for the next. A failed board
// does not stop the loop, an image error (the same for every board) does.
// Ctrl+C between boards is the loop's end; Ctrl+C during a board ends the
// program by the signal after the totals.
int RunRepeated(Session& s, const JobCommand& c, const TerminalJobs& jobs, const RunContext& run)
{
    int boards = 0;
    int succeeded = 0;
    bool interrupted = false;
    bool broken = false;
    const auto totals = [&](int extraFailed) {
        return QStringLiteral("total: %1 boards, %2 OK, %3 FAILED")
            .arg(boards + extraFailed)
            .arg(succeeded)
            .arg(boards + extraFailed - succeeded);
    };
    // Said by the watchdog when the job it stopped does not come back.
    const auto lastWords = [&] {
        std::printf("%s\n%s\n", qPrintable(QStringLiteral("board %1: FAILED (%2)").arg(boards + 1).arg(WatchdogText(run.WatchdogMs))),
                    qPrintable(totals(1)));
        std::fflush(stdout);
    };
    while (!broken && WaitForBoard(s, jobs, boards + 1)) {
        const BoardResult r = RunWatched(s, c, jobs, run.WatchdogMs, lastWords);
        broken = !r.ImageError.isEmpty();
        if (broken) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", qPrintable(r.ImageError));
        }
        // Ctrl+C while connecting ends the loop between two boards.
        if (r.Result == JobResult::NotConnected && InterruptRequested())
            break;
        ++boards;
        if (r.Result == JobResult::Succeeded) {
            ++succeeded;
            PrintOut(QStringLiteral("board %1: OK").arg(boards));
        } else {
            PrintOut(QStringLiteral("board %1: FAILED (%2)").arg(boards).arg(ResultReason(r, run)));
        }
        if (r.Result == JobResult::Interrupted && !r.Watchdog) {
            interrupted = true;
            break;
        }
        if (!broken && !WaitUntilBoardGone(s, jobs, boards))
            break;
    }
    PrintOut(totals(0));
    if (interrupted)
        EndByInterrupt();
    if (boards > 0 && succeeded == boards)
        return kExitOk;
    std::fflush(stdout);
    std::fprintf(stderr, "kavrito-cli: %s on %s: %s\n", qPrintable(run.Command), qPrintable(s.ComPortName),
                 boards == 0 ? "no board was programmed" : qPrintable(totals(0)));
    return kExitFailed;
}
// The terminal's log sinks in the session for the time of a command, taken
// out again on every way out.
class SessionWiring {
public:
    SessionWiring(Session& s, LogSink* main, LogSink* debug)
        : S(s), Main(std::exchange(s.Log.Main, main)), Debug(std::exchange(s.Log.Debug, s.Log.Debug ? debug : nullptr))
    {
    }
    ~SessionWiring()
    {
        S.Log.Main = Main;
        S.Log.Debug = Debug;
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
    SerialLink link(s);
    const TerminalJobs jobs{link, {&progress, &prompt, nullptr}};
    const SessionWiring wiring(s, &transcript, &trace);
    const RunContext run{command, transcript, options.WatchdogMs};

    if (c->NeedsImage) {
        QString problem;
        if (LoadImages(s, job.Images, problem)) {
            SkipEmptyProjectImages(s, job.Images);
            problem = ImageProblem(s, c->BothMemories, c->Flash, job.Images, transcript);
        } else if (problem.isEmpty()) {
            problem = transcript.lastFailure();
        }
        if (!problem.isEmpty()) {
            PrintFailureLine(command, s.ComPortName, problem);
            return kExitFailed;
        }
    }

    InstallInterruptHandler();
    const InterruptStops ctrlC(s);
    if (job.Repeat)
        return RunRepeated(s, *c, jobs, run);
    s.ConnectTimeoutMs = std::min(options.ConnectTimeout, 1000000) * 1000;
    const BoardResult r = RunWatched(s, *c, jobs, options.WatchdogMs);
    if (r.Result == JobResult::Succeeded)
        return c->ReadsBack && !WriteReadBack(s, *c, job) ? kExitFailed : kExitOk;
    const bool interrupted = InterruptRequested() && !r.Watchdog &&
                             (r.Result == JobResult::Interrupted || r.Result == JobResult::NotConnected);
    if (r.Result == JobResult::PortNotOpened)
        ExplainMissingPort(s);
    PrintFailureLine(command, s.ComPortName, interrupted && r.Result == JobResult::NotConnected
                                                 ? QStringLiteral("Connect: interrupted by Ctrl+C")
                                                 : FailureReason(s, r, run));
    if (interrupted)
        EndByInterrupt();
    return kExitFailed;
}
