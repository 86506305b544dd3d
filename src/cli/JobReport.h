#pragma once

// How a job command reports: the reasons of its result lines and of its one
// failure line on standard error, and its JSON lines.

#include "Bench.h"

#include <QJsonObject>
#include <QString>

QString WatchdogText(int limitMs);
// The reason of a result line.
QString ResultReason(const BoardResult& r, const RunContext& run);
// What a failure line is told besides the board's result.
struct ReasonFacts {
    QString Target;           // the target's module name
    int WatchdogMs = 0;       // the line watchdog's limit
    QString LastFailure;      // the transcript's last failure
    bool Interrupted = false; // Ctrl+C or SIGTERM ended it
};
// The one line that ends a failed run on standard error: what failed, in
// which step, where and why, in the transcript's own words where it has them.
QString FailureReason(const BoardResult& r, const ReasonFacts& facts);
// The facts of a port's run.
ReasonFacts FactsOf(const RunContext& run, const BoardResult& r);
// A port that is not there: its device path and the system's reason in the
// outcome's port problem, and the ports that are, as `kavrito-cli ports`
// lists them, on standard error.
void ExplainMissingPort(Bench& b, JobOutcome& out);
// The port a board's job spoke to last: an automatic port may have come back
// under another name.
QString UsedPort(const BoardResult& r, const Session& s);
// How a finished job is reported: "ok", "failed" or "interrupted" (Ctrl+C).
bool EndedByCtrlC(const BoardResult& r);
// The loaded images' files and digests.
QJsonObject ImageDigests(const Session& s);
// One board's JSON line: what ran where, how it ended and with what.
QJsonObject BoardJson(const RunContext& run, const QString& result, const QString& step, const QString& reason,
                      double seconds);
void PrintJson(Bench& b, const QJsonObject& o);
