#include "Cli.h"
#include "BenchLine.h"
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
#include "jobs/ThreadHandOff.h"
#include "memory/HexWriter.h"
#include "memory/MicroModul.h"
#include "PortCommands.h"
#include "SerialNumbers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace {

using JobCommand = JobKind;

// A board that does not answer within this time is asked again on a freshly
// opened port: an unplugged board comes back as a new device.
constexpr int kBoardProbeMs = 3000;
constexpr int kPortRetryMs = 500;
// A board whose bootloader keeps silent this long has gone.
constexpr int kBoardGoneSilenceMs = 1000;
// probe gives up after this long unless --connect-timeout says otherwise.
constexpr int kProbeTimeoutSeconds = 5;

struct JobArguments {
    ImageSource Images;
    bool Erase = false;
    bool Verify = true;
    bool Repeat = false;
    bool Quiet = false;
    QString OutputFile; // read jobs: where the image goes
    bool AllPages = false;
    WriteShortcuts Shortcuts;
    std::optional<SerialOption> Serial;
    QString SerialFile;
};

const JobCommand* FindJobCommand(const QString& command)
{
    return FindJob(command);
}

bool IsOption(const QString& a, const char* name)
{
    return a == QLatin1String(name);
}

// False after printing the usage error. `options` holds the command's
// options with their values, `words` the words after the command.
bool ParseJobArguments(const JobCommand& c, const QStringList& options, const QStringList& words, JobArguments& out)
{
    const QString command = QLatin1String(c.Command);
    const auto unexpected = [&](const QString& a) {
        PrintUsageError(QStringLiteral("%1: unexpected argument '%2'").arg(command, a));
        return false;
    };
    // Only the jobs that write the EEPROM image take a serial number.
    const bool writesEeprom = c.TakesOptions && (c.BothMemories || !c.Flash);
    for (int i = 0; i < options.size(); ++i) {
        const QString& a = options[i];
        const bool namesMemory = IsOption(a, "--flash") || IsOption(a, "--eeprom");
        if (c.NeedsImage && (c.BothMemories || !namesMemory)) {
            const OptionTaken taken = TakeImageOption(command, options, i, out.Images);
            if (taken == OptionTaken::UsageError)
                return false;
            if (taken == OptionTaken::Yes)
                continue;
        }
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
        } else if (writesEeprom && IsOption(a, "--serial")) {
            QString error;
            out.Serial.emplace();
            if (!out.Serial->parse(options[++i], error)) {
                PrintUsageError(error);
                return false;
            }
        } else if (writesEeprom && IsOption(a, "--serial-file")) {
            out.SerialFile = options[++i];
        } else {
            return unexpected(a);
        }
    }
    for (const QString& word : words) {
        QString& file = c.Flash ? out.Images.FlashFile : out.Images.EepromFile;
        if (c.ReadsBack && out.OutputFile.isEmpty())
            out.OutputFile = word;
        else if (c.NeedsImage && !c.BothMemories && file.isEmpty())
            file = word;
        else
            return unexpected(word);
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
    if (!out.SerialFile.isEmpty() && !out.Serial) {
        PrintUsageError(QStringLiteral("%1: --serial-file goes with --serial").arg(command));
        return false;
    }
    if (out.Serial && !out.Verify) {
        PrintUsageError(QStringLiteral("%1: a serial number counts only for a verified board; leave out --no-verify")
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

// What the ports of one command share.
struct Bench {
    QString Command;
    const JobCommand* Job = nullptr; // null: probe
    JobArguments Args;
    CliOptions Options;
    bool Several = false;            // more than one port: result lines, no transcripts
    SerialNumbers* Numbers = nullptr;
    // With several ports: their progress on the terminal, and what every
    // line of theirs is written around.
    std::optional<BenchLine> Line;
    std::mutex Out;

    // One line on standard output, whole, whichever port's thread writes it.
    void print(const QString& line) { say(stdout, line); }
    // One line on standard error, after what standard output has so far.
    void err(const QString& line) { say(stderr, line); }
    void fail(const QString& command, const QString& port, const QString& reason)
    {
        err(QStringLiteral("kavrito-cli: %1 on %2: %3").arg(command, port, reason));
    }

private:
    void say(std::FILE* stream, const QString& line)
    {
        const std::lock_guard lock(Out);
        const QByteArray bytes = line.toLocal8Bit() + '\n';
        if (Line) {
            Line->write(stream, bytes);
            return;
        }
        if (stream == stderr)
            std::fflush(stdout);
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
        std::fflush(stream);
    }
};

// The terminal's side of a port's jobs: the one serial link they all speak
// over (the watchdog watches it) and what they report to.
struct TerminalJobs {
    SerialLink& Link;
    JobFrontend Frontend;
    // Where the prompts' lines go.
    std::function<void(const QString&)> Say;
};

// One port's part of a command: its session, transcript and link.
struct RunContext {
    Bench& B;
    QString Command;
    const TerminalSink& Transcript;
    int WatchdogMs = 0;
    Session& S;
    const TerminalJobs& Jobs;
    // The loaded images' files and digests, taken once after the load.
    QJsonObject Images;
    // What starts the port's lines when several ports run.
    QString prefix() const { return B.Several ? S.ComPortName + QStringLiteral(": ") : QString(); }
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

// One line on standard error, after what standard output has so far.
void PrintErr(const QString& line)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

void PrintFailureLine(const QString& command, const QString& port, const QString& reason)
{
    PrintErr(QStringLiteral("kavrito-cli: %1 on %2: %3").arg(command, port, reason));
}

// A port that is not there: its device path, the system's reason and the
// ports that are, as `kavrito-cli ports` lists them.
void ExplainMissingPort(Bench& b, Session& s)
{
    const QString device = SerialPlatform::DevicePath(s.ComPortName);
    if (!s.PortProblem.isEmpty() || QFileInfo::exists(device))
        return;
    s.PortProblem = QStringLiteral("%1: %2").arg(device, QString::fromLocal8Bit(std::strerror(ENOENT)));
    const std::vector<SerialPortEntry> ports = ListSerialPorts();
    QStringList lines{ports.empty() ? QStringLiteral("kavrito-cli: this system has no serial ports now.")
                                    : QStringLiteral("kavrito-cli: the serial ports are:")};
    for (const SerialPortEntry& p : ports)
        lines << PortListLine(p);
    b.err(lines.join(QLatin1Char('\n')));
}

// A stop the watchdog asked of the board before is not this one's; a
// Ctrl+C stands.
void ForgetWatchdogStop(Session& s)
{
    if (!InterruptRequested())
        s.Stop.reset();
}

// One job under the line watchdog, which stops it the way Ctrl+C does.
BoardResult RunWatched(Session& s, const Job& job, const TerminalJobs& jobs, int watchdogMs,
                       std::function<void()> lastWords = {})
{
    BoardResult r;
    ForgetWatchdogStop(s);
    const LineWatchdog watchdog(jobs.Link.LineTurns, watchdogMs, &s.Stop, std::move(lastWords));
    JobRunner runner(s, jobs.Frontend);
    try {
        r.Result = runner.run(job, &jobs.Link);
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
bool WaitForBoard(const RunContext& run, int board)
{
    Session& s = run.S;
    run.B.err(QStringLiteral("%1Board %2: connect it and start its bootloader (Ctrl+C ends) ...").arg(run.prefix()).arg(board));
    TerminalPrompt prompt(run.Jobs.Say, true, run.prefix());
    const QuietWait quiet(s);
    const JobContext waiting{{run.Jobs.Frontend.Progress, &prompt, nullptr}, &run.Jobs.Link};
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
bool WaitUntilBoardGone(const RunContext& run, int board)
{
    Session& s = run.S;
    const QuietWait quiet(s);
    const JobContext waiting{{run.Jobs.Frontend.Progress, nullptr, nullptr}, &run.Jobs.Link};
    // A reset pulse would bring the board back into its bootloader.
    const ResetLine reset = std::exchange(s.AutoReset, ResetLine::None);
    const int jobTimeout = std::exchange(s.ConnectTimeoutMs, kBoardGoneSilenceMs);
    ForgetWatchdogStop(s);
    bool told = false;
    bool gone = false;
    while (!gone && !InterruptRequested()) {
        gone = !FindBootloader(s, waiting) && !InterruptRequested();
        if (!gone && !told && !InterruptRequested()) {
            run.B.err(QStringLiteral("%1Board %2: remove the board (Ctrl+C ends) ...").arg(run.prefix()).arg(board));
            told = true;
        }
    }
    s.ConnectTimeoutMs = jobTimeout;
    s.AutoReset = reset;
    return gone;
}

// Writes what a read job read as an Intel HEX file; the file appears under
// its name only once it is whole.
QString WriteReadBack(const Session& s, const JobCommand& c, const JobArguments& job)
{
    const TMicroModul& m = s.CurrentModul;
    const QByteArray text = FormatIntelHex(s.ReadBack, c.Flash ? static_cast<uint32_t>(m.FlashStartAdress) : 0u,
                                           c.Flash ? m.FlashPageSize : m.EepromPageSize, job.AllPages);
    QSaveFile file(job.OutputFile);
    if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit())
        return {};
    return QStringLiteral("cannot write %1: %2").arg(job.OutputFile, file.errorString());
}

// How a finished job is reported: "ok", "failed" or "interrupted" (Ctrl+C).
bool EndedByCtrlC(const BoardResult& r)
{
    return InterruptRequested() && !r.Watchdog &&
           (r.Result == JobResult::Interrupted || r.Result == JobResult::NotConnected);
}

QJsonValue ImageDigest(const QString& path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QJsonValue::Null;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QJsonObject{{QStringLiteral("file"), QFileInfo(path).absoluteFilePath()},
                       {QStringLiteral("sha256"), QString::fromLatin1(hash.result().toHex())}};
}

QJsonObject ImageDigests(const Session& s)
{
    QJsonObject images;
    if (s.FlashBuffer.Loaded)
        images.insert(QStringLiteral("flash"), ImageDigest(s.FlashBuffer.FileName));
    if (s.EepromBuffer.Loaded)
        images.insert(QStringLiteral("eeprom"), ImageDigest(s.EepromBuffer.FileName));
    return images;
}

// One board's JSON line: what ran where, how it ended and with what.
QJsonObject BoardJson(const RunContext& run, const QString& result, const QString& step, const QString& reason,
                      double seconds)
{
    QJsonObject o{{QStringLiteral("command"), run.Command},
                  {QStringLiteral("target"), run.S.CurrentModul.ModulName},
                  {QStringLiteral("port"), run.S.ComPortName},
                  {QStringLiteral("result"), result},
                  {QStringLiteral("duration"), std::round(seconds * 1000.0) / 1000.0}};
    if (result != QLatin1String("ok")) {
        o.insert(QStringLiteral("step"), step.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(step));
        o.insert(QStringLiteral("reason"), reason);
    }
    if (run.B.Job && run.B.Job->NeedsImage)
        o.insert(QStringLiteral("images"), run.Images);
    if (run.B.Job && run.B.Job->ReadsBack)
        o.insert(QStringLiteral("output"), QFileInfo(run.B.Args.OutputFile).absoluteFilePath());
    return o;
}

void PrintJson(Bench& b, const QJsonObject& o)
{
    b.print(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

// What one port's boards came to.
struct PortTotals {
    int Boards = 0;
    int Succeeded = 0;
    bool Interrupted = false; // Ctrl+C during a job
    bool Broken = false;      // an image error or a serial state that cannot be written
};

// One board: its serial number (when the bench gives them) written into its
// EEPROM image, the job under the watchdog, the number counted used only
// after the verified success. Reports the board as the mode asks: JSON, a
// result line, or the transcript with one failure line on standard error.
BoardResult RunBoard(RunContext& run, PortTotals& totals, bool resultLine, std::function<void()> lastWords = {})
{
    Bench& b = run.B;
    Session& s = run.S;
    const int board = totals.Boards + 1;
    qint64 serial = -1;
    if (b.Numbers) {
        serial = b.Numbers->take();
        if (serial < 0) {
            BoardResult r;
            r.ImageError = QStringLiteral("the serial numbers are used up (%1 is the largest of the format)").arg(b.Args.Serial->largest());
            return r;
        }
        s.EepromBuffer.writeBytes(static_cast<int>(b.Args.Serial->Address), b.Args.Serial->bytes(serial));
    }
    QElapsedTimer clock;
    clock.start();
    BoardResult r = RunWatched(s, b.Job->Run, run.Jobs, run.WatchdogMs, std::move(lastWords));
    // Ctrl+C while waiting for the board's bootloader is no board.
    if (b.Args.Repeat && r.Result == JobResult::NotConnected && InterruptRequested()) {
        if (serial >= 0)
            b.Numbers->giveBack(serial);
        return r;
    }
    QString problem;
    if (r.Result == JobResult::Succeeded && b.Job->ReadsBack)
        problem = WriteReadBack(s, *b.Job, b.Args);
    const bool ok = r.Result == JobResult::Succeeded && problem.isEmpty();
    QString serialNote;
    if (serial >= 0) {
        if (ok) {
            QString error;
            if (!b.Numbers->use(serial, error)) {
                totals.Broken = true;
                b.err(QStringLiteral("kavrito-cli: %1%2").arg(run.prefix(), error));
            }
            serialNote = QStringLiteral("serial %1").arg(serial);
        } else {
            b.Numbers->giveBack(serial);
            serialNote = QStringLiteral("serial %1 not used").arg(serial);
        }
    }
    ++totals.Boards;
    if (ok)
        ++totals.Succeeded;
    const bool interrupted = !ok && EndedByCtrlC(r);
    if (r.Result == JobResult::PortNotOpened)
        ExplainMissingPort(b, s);
    QString reason = problem;
    if (reason.isEmpty() && !ok)
        reason = interrupted && r.Result == JobResult::NotConnected ? QStringLiteral("Connect: interrupted by Ctrl+C")
                                                                    : FailureReason(s, r, run);
    if (b.Options.Json) {
        QJsonObject o = BoardJson(run, ok ? QStringLiteral("ok") : interrupted ? QStringLiteral("interrupted") : QStringLiteral("failed"),
                                  ok ? QString() : (problem.isEmpty() ? run.Transcript.lastStep() : QString()), reason,
                                  static_cast<double>(clock.elapsed()) / 1000.0);
        if (b.Args.Repeat)
            o.insert(QStringLiteral("board"), board);
        if (serial >= 0)
            o.insert(QStringLiteral("serial"), serial);
        PrintJson(b, o);
    } else if (resultLine) {
        const QString boardText = b.Args.Repeat ? QStringLiteral("board %1: ").arg(board) : QString();
        QStringList notes;
        if (!ok)
            notes << ResultReason(r, run);
        if (!serialNote.isEmpty())
            notes << serialNote;
        b.print(QStringLiteral("%1%2%3%4").arg(run.prefix(), boardText, ok ? QStringLiteral("OK") : QStringLiteral("FAILED"),
                                               notes.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(notes.join(QStringLiteral("; ")))));
    } else if (ok && serial >= 0) {
        b.print(serialNote);
    }
    if (!ok && !b.Args.Repeat)
        b.fail(run.Command, s.ComPortName, serial >= 0 ? reason + QStringLiteral(" (%1)").arg(serialNote) : reason);
    // Ctrl+C ends the program: during a job always, while connecting only
    // outside --repeat (there it ends the loop).
    totals.Interrupted = totals.Interrupted || (interrupted && (r.Result == JobResult::Interrupted || !b.Args.Repeat));
    return r;
}

// Board after board until Ctrl+C. Each board counts once: after its result
// the loop waits for it to go before it waits for the next. A failed board
// does not stop the loop, an image error (the same for every board) does.
// Ctrl+C between boards is the loop's end; Ctrl+C during a board ends the
// program by the signal after the totals.
void RunRepeated(RunContext& run, PortTotals& totals)
{
    Bench& b = run.B;
    const auto totalsLine = [&](int extraFailed) {
        return QStringLiteral("%1total: %2 boards, %3 OK, %4 FAILED")
            .arg(run.prefix())
            .arg(totals.Boards + extraFailed)
            .arg(totals.Succeeded)
            .arg(totals.Boards + extraFailed - totals.Succeeded);
    };
    // Said by the watchdog when the job it stopped does not come back.
    const auto lastWords = [&] {
        if (b.Options.Json) {
            QJsonObject o = BoardJson(run, QStringLiteral("failed"), QString(), WatchdogText(run.WatchdogMs), 0.0);
            o.remove(QStringLiteral("duration"));
            o.insert(QStringLiteral("board"), totals.Boards + 1);
            PrintJson(b, o);
            return;
        }
        b.print(QStringLiteral("%1board %2: FAILED (%3)").arg(run.prefix()).arg(totals.Boards + 1).arg(WatchdogText(run.WatchdogMs)));
        b.print(totalsLine(1));
    };
    while (!totals.Broken && WaitForBoard(run, totals.Boards + 1)) {
        const BoardResult r = RunBoard(run, totals, true, lastWords);
        if (!r.ImageError.isEmpty()) {
            totals.Broken = true;
            b.err(r.ImageError);
        }
        if ((r.Result == JobResult::NotConnected && InterruptRequested()) || totals.Interrupted)
            break;
        if (!totals.Broken && !WaitUntilBoardGone(run, totals.Boards))
            break;
    }
    if (!b.Options.Json)
        b.print(totalsLine(0));
    if (totals.Boards == 0 || totals.Succeeded < totals.Boards)
        b.fail(run.Command, run.S.ComPortName,
               totals.Boards == 0 ? QStringLiteral("no board was programmed") : totalsLine(0).mid(run.prefix().size()));
}

// The target row whose bootloader answers with `reply`; -1 for none.
int RowOfReply(const tOstrelBootloader::IdentifyReply& reply)
{
    for (int row = 0; row < kModulCount; ++row) {
        TMicroModul m;
        SelectModul(m, row);
        if (reply.Version == 0 && m.BootloaderIdentifier.trimmed().toUpper() == reply.Identifier.toUpper())
            return row;
    }
    return -1;
}

// `probe`: which bootloader answers on the port, and which target it is.
// With a target named (--target, KAVRITO_TARGET), another one fails.
void RunProbe(RunContext& run, PortTotals& totals)
{
    Bench& b = run.B;
    Session& s = run.S;
    tOstrelBootloader::IdentifyReply reply;
    QElapsedTimer clock;
    clock.start();
    const BoardResult r = RunWatched(
        s, [&](Session& session, const JobContext& c) { return ProbeBoard(session, c, reply); }, run.Jobs, run.WatchdogMs);
    ++totals.Boards;
    const int row = RowOfReply(reply);
    TMicroModul found;
    if (row >= 0)
        SelectModul(found, row);
    const bool answered = r.Result == JobResult::Succeeded;
    const bool wrongTarget = answered && b.Options.TargetRow >= 0 && row != b.Options.TargetRow;
    const bool ok = answered && !wrongTarget;
    totals.Succeeded += ok ? 1 : 0;
    const bool interrupted = !answered && EndedByCtrlC(r);
    totals.Interrupted = interrupted;
    const QString answeredAs = reply.Identifier + (reply.Version == 0 ? QString() : QStringLiteral(" version %1").arg(reply.Version));
    // The missing port's reason belongs in the failure line, as for a job.
    if (r.Result == JobResult::PortNotOpened)
        ExplainMissingPort(b, s);
    QString reason;
    if (wrongTarget)
        reason = QStringLiteral("the bootloader answers as %1, not as %2").arg(answeredAs, s.CurrentModul.ModulName);
    else if (interrupted)
        reason = QStringLiteral("Connect: interrupted by Ctrl+C");
    else if (!answered)
        reason = FailureReason(s, r, run);
    if (b.Options.Json) {
        QJsonObject o = BoardJson(run, ok ? QStringLiteral("ok") : interrupted ? QStringLiteral("interrupted") : QStringLiteral("failed"),
                                  ok ? QString() : QStringLiteral("Connect"), reason, static_cast<double>(clock.elapsed()) / 1000.0);
        if (b.Options.TargetRow < 0)
            o.remove(QStringLiteral("target"));
        if (answered) {
            o.insert(QStringLiteral("identifier"), reply.Identifier);
            o.insert(QStringLiteral("version"), reply.Version);
            o.insert(QStringLiteral("matches"), row >= 0 ? QJsonValue(found.ModulName) : QJsonValue(QJsonValue::Null));
            o.insert(QStringLiteral("row"), row >= 0 ? QJsonValue(row) : QJsonValue(QJsonValue::Null));
        }
        PrintJson(b, o);
    } else if (answered) {
        b.print(QStringLiteral("%1bootloader: %2, protocol version %3").arg(run.prefix(), reply.Identifier).arg(reply.Version));
        b.print(row >= 0 ? QStringLiteral("%1target: %2 (row %3, %4)").arg(run.prefix(), found.ModulName).arg(row).arg(found.MicrocontrollerName)
                         : QStringLiteral("%1target: none of the targets (kavrito-cli targets) has this bootloader").arg(run.prefix()));
    }
    if (!ok)
        b.fail(run.Command, s.ComPortName, reason);
}

// The terminal's log sinks in the session for the time of a command, taken
// out again on every way out.
class SessionWiring {
public:
    SessionWiring(Session& s, LogSink* main, LogSink* debug)
        : S(s), Main(std::exchange(s.Log.Main, main)), Debug(std::exchange(s.Log.Debug, debug))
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

// Loads the command's images into `s`; the reason in one line when they
// cannot be used, else empty.
QString LoadJobImages(Session& s, const Bench& b, const TerminalSink& report)
{
    const JobCommand& c = *b.Job;
    QString problem;
    if (c.NeedsImage) {
        if (LoadImages(s, b.Args.Images, problem)) {
            SkipEmptyProjectImages(s, b.Args.Images);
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

// The trace file of a port in --trace-dir: "ttyUSB0.trace", "pts-3.trace".
QString TraceFileName(const QString& dir, const QString& port)
{
    QString name = SerialPlatform::DevicePath(port);
    if (name.startsWith(QLatin1String("/dev/")))
        name = name.mid(5);
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    return QDir(dir).filePath(name + QStringLiteral(".trace"));
}

// Everything one port does for the command, from its own session.
PortTotals RunPort(Bench& b, int index, const QString& port, bool autoPort)
{
    PortTotals totals;
    Session s;
    SelectModul(s.CurrentModul, b.Options.TargetRow >= 0 ? b.Options.TargetRow : StoredTargetRow());
    s.AutoReset = b.Options.Reset;
    s.AutoPort = autoPort;
    s.ComPortName = port;
    if (b.Job) {
        const JobCommand& c = *b.Job;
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
    if (!b.Several)
        progress.emplace();
    ProgressLine* bar = progress ? &*progress : nullptr;
    TerminalSink transcript(stdout, bar, true);
    transcript.Quiet = b.Args.Quiet || b.Options.Json || b.Several || !b.Job;
    std::unique_ptr<FILE, int (*)(FILE*)> traceFile(nullptr, std::fclose);
    if (!b.Options.TraceDir.isEmpty()) {
        const QString path = TraceFileName(b.Options.TraceDir, port);
        traceFile.reset(std::fopen(QFile::encodeName(path).constData(), "w"));
        if (!traceFile) {
            b.fail(b.Command, port, QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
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
    SerialLink link(s);
    ProgressSink* shown = b.Line ? &b.Line->port(index) : bar;
    const TerminalJobs jobs{link, {shown, &prompt, nullptr}, say};
    {
        const SessionWiring wiring(s, &transcript, traced ? &trace : nullptr);
        RunContext run{b, b.Command, transcript, b.Options.WatchdogMs, s, jobs, {}};
        const InterruptStops ctrlC(s);
        const QString problem = b.Job ? LoadJobImages(s, b, transcript) : QString();
        if (b.Options.Json && b.Job && b.Job->NeedsImage)
            run.Images = ImageDigests(s);
        if (!problem.isEmpty()) {
            b.fail(b.Command, port, problem);
            totals.Broken = true;
        } else if (!b.Job) {
            // cppcheck-suppress unreadVariable ; read through run.S
            s.ConnectTimeoutMs = std::min(b.Options.ConnectTimeoutGiven ? b.Options.ConnectTimeout : kProbeTimeoutSeconds, 1000000) * 1000;
            RunProbe(run, totals);
        } else if (b.Args.Repeat) {
            RunRepeated(run, totals);
        } else {
            // cppcheck-suppress unreadVariable ; read through run.S
            s.ConnectTimeoutMs = std::min(b.Options.ConnectTimeout, 1000000) * 1000;
            const BoardResult r = RunBoard(run, totals, b.Several);
            if (!r.ImageError.isEmpty())
                totals.Broken = true;
        }
    }
    return totals;
}

// The ports the command runs on: the stored one, the named ones, "auto" (the
// only USB serial port) or "auto-all" (every USB serial port). Returns
// kExitOk, or the exit status after saying why not.
int ResolvePorts(const CliOptions& options, QStringList& ports, bool& autoPort, bool& autoAll)
{
    autoPort = false;
    autoAll = false;
    if (options.Ports.isEmpty()) {
        ports = {StoredComPort()};
        return kExitOk;
    }
    ports.clear();
    for (const QString& name : options.Ports) {
        if (name == QLatin1String("auto")) {
            QString only;
            if (!ResolveAutoPort(only))
                return kExitUsage;
            autoPort = options.Ports.size() == 1;
            ports << only;
        } else if (name == QLatin1String("auto-all")) {
            autoAll = true;
            for (const SerialPortEntry& p : ListSerialPorts()) {
                if (p.usb())
                    ports << p.Name;
            }
        } else {
            ports << name;
        }
    }
    ports.removeDuplicates();
    if (ports.isEmpty()) {
        PrintErr(QStringLiteral("kavrito-cli: --port auto-all: no USB serial port found"));
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

bool IsJobCommand(const QString& command)
{
    return FindJobCommand(command) != nullptr;
}

int RunJobCommand(const CliOptions& options, const QString& command, const QStringList& commandOptions,
                  const QStringList& words)
{
    Bench b;
    b.Command = command;
    b.Options = options;
    b.Job = FindJobCommand(command);
    if (b.Job) {
        if (!ParseJobArguments(*b.Job, commandOptions, words, b.Args))
            return kExitUsage;
    } else if (!commandOptions.isEmpty() || !words.isEmpty()) {
        PrintUsageError(QStringLiteral("%1: unexpected argument '%2'").arg(command, commandOptions.isEmpty() ? words.first() : commandOptions.first()));
        return kExitUsage;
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
    b.Several = ports.size() > 1 || autoAll;
    if (b.Several && b.Job && b.Job->ReadsBack) {
        PrintUsageError(QStringLiteral("%1 reads one board into one file; name one port").arg(command));
        return kExitUsage;
    }
    if (b.Several && options.Debug && options.TraceDir.isEmpty()) {
        PrintUsageError(QStringLiteral("with several ports, --debug needs --trace-dir DIR (one trace file per port)"));
        return kExitUsage;
    }
    if (!options.TraceDir.isEmpty() && !QDir().mkpath(options.TraceDir)) {
        PrintUsageError(QStringLiteral("--trace-dir: cannot make %1").arg(options.TraceDir));
        return kExitUsage;
    }

    // A look at the images before any port starts: one report of a problem,
    // not one per port.
    if (b.Several && b.Job) {
        Session check;
        SelectModul(check.CurrentModul, options.TargetRow >= 0 ? options.TargetRow : StoredTargetRow());
        TerminalSink report(stdout);
        report.Quiet = true;
        check.Log.Main = &report;
        const QString problem = LoadJobImages(check, b, report);
        if (!problem.isEmpty()) {
            PrintFailureLine(command, ports.join(QLatin1Char(',')), problem);
            return kExitFailed;
        }
    }

    SerialNumbers numbers;
    if (b.Args.Serial) {
        QString error;
        QString note;
        const QString file = b.Args.SerialFile.isEmpty() ? SerialNumbers::DefaultFile() : b.Args.SerialFile;
        if (!numbers.open(file, b.Args.Serial->First, b.Args.Serial->largest(), error, note)) {
            PrintErr(QStringLiteral("kavrito-cli: %1: %2").arg(command, error));
            return kExitFailed;
        }
        if (!note.isEmpty())
            PrintErr(QStringLiteral("kavrito-cli: %1").arg(note));
        b.Numbers = &numbers;
    }

    InstallInterruptHandler();
    if (b.Several)
        b.Line.emplace(ports);
    std::vector<PortTotals> totals(static_cast<size_t>(ports.size()));
    if (ports.size() == 1) {
        totals[0] = RunPort(b, 0, ports[0], autoPort);
        if (b.Line)
            b.Line->ended(0); // --port auto-all found one port
    } else {
        // Qt threads: the serial link wants an event dispatcher on its thread.
        std::vector<std::unique_ptr<QThread>> threads;
        for (qsizetype i = 0; i < ports.size(); ++i) {
            threads.emplace_back(QThread::create([&, i] {
                totals[static_cast<size_t>(i)] = RunPort(b, static_cast<int>(i), ports[i], false);
                b.Line->ended(static_cast<int>(i));
                // The port's totals, for the wait below.
                HandOffRelease(QThread::currentThread());
            }));
            threads.back()->start();
        }
        for (const std::unique_ptr<QThread>& t : threads) {
            t->wait();
            HandOffAcquire(t.get());
        }
    }
    const bool interrupted = std::any_of(totals.begin(), totals.end(), [](const PortTotals& t) { return t.Interrupted; });
    const bool allOk = std::all_of(totals.begin(), totals.end(), [](const PortTotals& t) {
        return !t.Broken && t.Boards > 0 && t.Succeeded == t.Boards;
    });
    if (interrupted)
        EndByInterrupt();
    return allOk ? kExitOk : kExitFailed;
}
