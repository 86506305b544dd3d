#include "RepeatLoop.h"
#include "BoardRun.h"
#include "CliFrontend.h"
#include "JobReport.h"

#include "Session.h"
#include "jobs/LogSinkSwap.h"

#include <QJsonObject>

#include <utility>

namespace {

// A board that does not answer within this time is asked again on a freshly
// opened port: an unplugged board comes back as a new device.
constexpr int kBoardProbeMs = 3000;
constexpr int kPortRetryMs = 500;
// A board whose bootloader keeps silent this long has gone.
constexpr int kBoardGoneSilenceMs = 1000;

// Waits until a bootloader answers on the port: the port may not even be
// there yet (a board with its own USB interface). No watchdog: this is the
// user's time. False on Ctrl+C.
bool WaitForBoard(const RunContext& run, int board)
{
    Session& s = run.S;
    run.B.err(QStringLiteral("%1Board %2: connect it and start its bootloader (Ctrl+C ends) ...").arg(run.prefix()).arg(board));
    TerminalPrompt prompt(run.Jobs.Say, true, run.prefix());
    const LogSinkSwap quiet(s.Log, nullptr, s.Log.Debug); // the user's time, nobody's transcript
    const JobContext waiting{{run.Jobs.Frontend.Progress, &prompt, nullptr}, &run.Jobs.Link};
    const int jobTimeout = std::exchange(s.Connect.TimeoutMs, kBoardProbeMs);
    ForgetWatchdogStop(s);
    bool found = false;
    while (!found && !InterruptRequested()) {
        found = FindBootloader(s, waiting);
        if (!found && !InterruptRequested())
            run.Jobs.Link.Pause(kPortRetryMs);
    }
    s.Connect.TimeoutMs = jobTimeout;
    return found;
}

// Waits until the board that was just done has gone: its port disappeared,
// or its bootloader kept silent for a second (an application runs, or the
// board is off the adapter). A failed board stays in its bootloader and must
// not come back as the next one. False on Ctrl+C.
bool WaitUntilBoardGone(const RunContext& run, int board)
{
    Session& s = run.S;
    const LogSinkSwap quiet(s.Log, nullptr, s.Log.Debug); // the user's time, nobody's transcript
    const JobContext waiting{{run.Jobs.Frontend.Progress, nullptr, nullptr}, &run.Jobs.Link};
    // A reset pulse would bring the board back into its bootloader.
    const ResetLine reset = std::exchange(s.Connect.AutoReset, ResetLine::None);
    const int jobTimeout = std::exchange(s.Connect.TimeoutMs, kBoardGoneSilenceMs);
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
    s.Connect.TimeoutMs = jobTimeout;
    s.Connect.AutoReset = reset;
    return gone;
}

}  // namespace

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
            QJsonObject o = StuckJobJson(run);
            o.insert(QStringLiteral("board"), totals.Boards + 1);
            PrintJson(b, o);
            PrintJson(b, TotalsJson(run, totals.Boards + 1, totals.Succeeded));
            return;
        }
        b.print(QStringLiteral("%1board %2: FAILED (%3)").arg(run.prefix()).arg(totals.Boards + 1).arg(WatchdogText(run.WatchdogMs)));
        b.print(totalsLine(1));
    };
    while (!totals.Broken && WaitForBoard(run, totals.Boards + 1)) {
        const BoardResult r = RunBoard(run, totals, true, lastWords);
        if (!r.ImageError.isEmpty())
            totals.Broken = true; // its failure line said why
        if ((r.Outcome.Result == JobResult::NotConnected && InterruptRequested()) || totals.Interrupted)
            break;
        if (!totals.Broken && !WaitUntilBoardGone(run, totals.Boards))
            break;
    }
    if (b.Options.Json)
        PrintJson(b, TotalsJson(run, totals.Boards, totals.Succeeded));
    else
        b.print(totalsLine(0));
    if (totals.Boards == 0 || totals.Succeeded < totals.Boards)
        b.fail(run.Command, run.S.ComPortName,
               totals.Boards == 0 ? QStringLiteral("no board was programmed") : totalsLine(0).mid(run.prefix().size()));
}
