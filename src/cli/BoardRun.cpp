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
#include <QJsonObject>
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

// "board 7: " on a bench, before the board's reason.
QString BoardText(const Bench& b, int board)
{
    return b.Args.Repeat ? QStringLiteral("board %1: ").arg(board) : QString();
}

// A board's JSON line, with its number on a bench and its serial number.
void PrintBoardJson(RunContext& run, QJsonObject o, int board, qint64 serial)
{
    if (run.B.Args.Repeat)
        o.insert(QStringLiteral("board"), board);
    if (serial >= 0)
        o.insert(QStringLiteral("serial"), serial);
    PrintJson(run.B, o);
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
        QString error;
        serial = b.Numbers->take(error);
        if (serial < 0) {
            // No number, no board: the port stops here, whether --repeat or
            // not, with its record.
            totals.Broken = true;
            if (b.Options.Json)
                PrintBoardJson(run, BoardJson(run, QStringLiteral("failed"), QJsonValue::Null, error, 0.0), board, -1);
            b.fail(run.Command, s.ComPortName, BoardText(b, board) + error);
            return {};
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
    QString serialNote;
    if (serial >= 0) {
        // The board's number is its own once the state file says so: a
        // verified board whose number cannot be recorded has failed.
        if (r.Outcome.Result == JobResult::Succeeded && problem.isEmpty()) {
            const bool recorded = b.Numbers->use(serial, problem);
            totals.Broken = totals.Broken || !recorded;
            serialNote = (recorded ? QStringLiteral("serial %1") : QStringLiteral("serial %1 not recorded")).arg(serial);
        } else {
            b.Numbers->giveBack(serial);
            serialNote = QStringLiteral("serial %1 not used").arg(serial);
        }
    }
    const bool ok = r.Outcome.Result == JobResult::Succeeded && problem.isEmpty();
    ++totals.Boards;
    if (ok)
        ++totals.Succeeded;
    const bool interrupted = !ok && EndedByCtrlC(r);
    if (r.Outcome.Result == JobResult::PortNotOpened)
        ExplainMissingPort(b, r.Outcome);
    QString reason = problem;
    if (reason.isEmpty() && !ok)
        reason = FailureReason(r, FactsOf(run, r));
    if (b.Options.Json) {
        const QString result = ok ? QStringLiteral("ok") : interrupted ? QStringLiteral("interrupted") : QStringLiteral("failed");
        const QJsonValue step = ok || !problem.isEmpty() ? QJsonValue(QJsonValue::Null) : JsonStep(r);
        PrintBoardJson(run, BoardJson(run, result, step, reason, static_cast<double>(clock.elapsed()) / 1000.0), board, serial);
    } else if (resultLine) {
        QStringList notes;
        if (!ok)
            notes << (problem.isEmpty() ? ResultReason(r, run) : problem);
        if (!serialNote.isEmpty())
            notes << serialNote;
        b.print(QStringLiteral("%1%2%3%4").arg(run.prefix(), BoardText(b, board), ok ? QStringLiteral("OK") : QStringLiteral("FAILED"),
                                               notes.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(notes.join(QStringLiteral("; ")))));
    } else if (ok && serial >= 0) {
        b.print(serialNote);
    }
    // Each failed board of a bench has its line too: with --quiet the only
    // place that says why.
    if (!ok)
        b.fail(run.Command, UsedPort(r, s),
               BoardText(b, board) + (serial >= 0 ? reason + QStringLiteral(" (%1)").arg(serialNote) : reason));
    // Ctrl+C ends the program: during a job always, while connecting only
    // outside --repeat (there it ends the loop).
    totals.Interrupted = totals.Interrupted || (interrupted && (r.Outcome.Result == JobResult::Interrupted || !b.Args.Repeat));
    return r;
}
