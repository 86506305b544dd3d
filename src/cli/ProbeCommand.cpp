#include "ProbeCommand.h"
#include "BoardRun.h"
#include "CliFrontend.h"
#include "JobReport.h"

#include "Session.h"
#include "bootloader/OstrelBootloader.h"
#include "jobs/ProgManager.h"
#include "memory/MicroModul.h"

#include <QElapsedTimer>
#include <QJsonObject>

namespace {

// The target row whose bootloader answers with `reply`; -1 for none.
int RowOfReply(const tOstrelBootloader::IdentifyReply& reply)
{
    for (int row = 0; row < kModulCount; ++row) {
        TMicroModul m;
        SelectModul(m, row);
        if (tOstrelBootloader::Accepts(m, reply))
            return row;
    }
    return -1;
}

}  // namespace

void RunProbe(RunContext& run, PortTotals& totals)
{
    Bench& b = run.B;
    Session& s = run.S;
    tOstrelBootloader::IdentifyReply reply;
    QElapsedTimer clock;
    clock.start();
    BoardResult r = RunWatched(
        s, [&](Session& session, const JobContext& c) { return ProbeBoard(session, c, reply); }, run.Jobs, run.WatchdogMs);
    ++totals.Boards;
    const int row = RowOfReply(reply);
    TMicroModul found;
    if (row >= 0)
        SelectModul(found, row);
    const bool answered = r.Outcome.Result == JobResult::Succeeded;
    const bool wrongTarget = answered && b.Options.TargetRow >= 0 && row != b.Options.TargetRow;
    const bool ok = answered && !wrongTarget;
    totals.Succeeded += ok ? 1 : 0;
    const bool interrupted = !answered && EndedByCtrlC(r);
    totals.Interrupted = interrupted;
    const QString answeredAs = reply.Identifier + (reply.Version == 0 ? QString() : QStringLiteral(" version %1").arg(reply.Version));
    // The missing port's reason belongs in the failure line, as for a job.
    if (r.Outcome.Result == JobResult::PortNotOpened)
        ExplainMissingPort(b, r.Outcome);
    QString reason;
    if (wrongTarget)
        reason = QStringLiteral("the bootloader answers as %1, not as %2").arg(answeredAs, s.CurrentModul.ModulName);
    else if (interrupted)
        reason = QStringLiteral("Connect: ") + InterruptText();
    else if (!answered)
        reason = FailureReason(r, FactsOf(run, r));
    if (b.Options.Json) {
        QJsonObject o = BoardJson(run, ok ? QStringLiteral("ok") : interrupted ? QStringLiteral("interrupted") : QStringLiteral("failed"),
                                  ok ? QJsonValue(QJsonValue::Null) : QJsonValue(QStringLiteral("connect")), reason, static_cast<double>(clock.elapsed()) / 1000.0);
        if (b.Options.TargetRow < 0)
            o.remove(QStringLiteral("target"));
        if (answered) {
            o.insert(QStringLiteral("identifier"), reply.Identifier);
            o.insert(QStringLiteral("version"), reply.Version);
            o.insert(QStringLiteral("matches"), row >= 0 ? QJsonValue(found.ModulName) : QJsonValue(QJsonValue::Null));
            o.insert(QStringLiteral("row"), row >= 0 ? QJsonValue(row) : QJsonValue(QJsonValue::Null));
        }
        PrintJson(b, o);
    } else if (answered && !b.Args.Quiet) {
        b.print(QStringLiteral("%1bootloader: %2, protocol version %3").arg(run.prefix(), reply.Identifier).arg(reply.Version));
        b.print(row >= 0 ? QStringLiteral("%1target: %2 (row %3, %4)").arg(run.prefix(), found.ModulName).arg(row).arg(found.MicrocontrollerName)
                         : QStringLiteral("%1target: none of the targets (kavrito-cli targets) has this bootloader").arg(run.prefix()));
    }
    if (!ok)
        b.fail(run.Command, UsedPort(r, s), reason);
}
