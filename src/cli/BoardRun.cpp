#include "BoardRun.h"
#include "CliFrontend.h"
#include "JobReport.h"
#include "ReadBackFile.h"
#include "SerialNumbers.h"

#include "Errors.h"
#include "Session.h"
#include "jobs/JobRunner.h"
#include "jobs/LogSinkSwap.h"

#include <QElapsedTimer>
#include <QStringList>

#include <utility>

namespace {

// A read job: its file checked before the board is connected, the job, then
// the file. `problem` says why the file could not be had.
BoardResult RunRead(RunContext& run, std::function<void()> lastWords, QString& problem)
{
    Session& s = run.S;
    const JobArguments& args = run.B.Args;
    BoardResult r;
    r.Outcome.Result = JobResult::ImageNotUsable; // nothing was sent
    problem = ReadOutputProblem(args.OutputFile);
    if (!problem.isEmpty())
        return r;
    SuccessHeldBack held(s.Log.Main);
    {
        const LogSinkSwap holding(s.Log, &held, s.Log.Debug);
        r = RunWatched(s, run.B.Job->Run, run.Jobs, run.WatchdogMs, std::move(lastWords));
    }
    if (r.Outcome.Result != JobResult::Succeeded)
        return r;
    bool firstPageOnly = false;
    problem = WriteReadBackFile(args.OutputFile, ReadBackText(s, r.Outcome.ReadBack, *run.B.Job, args.AllPages, firstPageOnly));
    if (!problem.isEmpty())
        return r;
    if (firstPageOnly)
        s.Log.LogLine(fsNone, LogColor::Black,
                      QStringLiteral("%1 Memory reads blank (all 0xFF): the file holds its first page, so that it "
                                     "loads back; --all writes every page.")
                          .arg(run.B.Job->Flash ? QStringLiteral("Flash") : QStringLiteral("Eeprom")));
    held.release();
    return r;
}

}  // namespace

void ForgetWatchdogStop(Session& s)
{
    if (!InterruptRequested())
        s.Stop.reset();
}

BoardResult RunWatched(Session& s, const Job& job, const TerminalJobs& jobs, int watchdogMs,
                       std::function<void()> lastWords)
{
    BoardResult r;
    ForgetWatchdogStop(s);
    const LineWatchdog watchdog(jobs.Link.LineTurns, watchdogMs, &s.Stop, std::move(lastWords));
    JobRunner runner(s, jobs.Frontend);
    try {
        r.Outcome = runner.run(job, &jobs.Link);
    } catch (const KavritoError& e) {
        r.ImageError = e.message();
        r.Outcome.Result = JobResult::ImageNotUsable;
    }
    r.Watchdog = watchdog.fired() && r.Outcome.Result != JobResult::Succeeded;
    return r;
}


BoardResult RunBoard(RunContext& run, PortTotals& totals, bool resultLine, std::function<void()> lastWords)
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
    QString problem;
    BoardResult r;
    if (b.Job->ReadsBack)
        r = RunRead(run, std::move(lastWords), problem);
    else
        r = RunWatched(s, b.Job->Run, run.Jobs, run.WatchdogMs, std::move(lastWords));
    // Ctrl+C while waiting for the board's bootloader is no board.
    if (b.Args.Repeat && r.Outcome.Result == JobResult::NotConnected && InterruptRequested()) {
        if (serial >= 0)
            b.Numbers->giveBack(serial);
        return r;
    }
    const bool ok = r.Outcome.Result == JobResult::Succeeded && problem.isEmpty();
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
    if (r.Outcome.Result == JobResult::PortNotOpened)
        ExplainMissingPort(b, r.Outcome);
    QString reason = problem;
    if (reason.isEmpty() && !ok)
        reason = interrupted && r.Outcome.Result == JobResult::NotConnected ? QStringLiteral("Connect: interrupted by Ctrl+C")
                                                                    : FailureReason(s, r, run);
    if (b.Options.Json) {
        QJsonObject o = BoardJson(run, ok ? QStringLiteral("ok") : interrupted ? QStringLiteral("interrupted") : QStringLiteral("failed"),
                                  ok ? QString() : (problem.isEmpty() ? r.Outcome.Step : QString()), reason,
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
        b.fail(run.Command, UsedPort(r, s), serial >= 0 ? reason + QStringLiteral(" (%1)").arg(serialNote) : reason);
    // Ctrl+C ends the program: during a job always, while connecting only
    // outside --repeat (there it ends the loop).
    totals.Interrupted = totals.Interrupted || (interrupted && (r.Outcome.Result == JobResult::Interrupted || !b.Args.Repeat));
    return r;
}
