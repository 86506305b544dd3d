#pragma once

// How a job command reports: the reasons of its result lines and of its one
// failure line on standard error, and its JSON lines.

#include "Bench.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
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
// The JSON step of a failed job: "connect" when it got no board to talk to,
// else the step it ended in; null before the first.
QJsonValue JsonStep(const BoardResult& r);
// A JSON object's "time": UTC in ISO 8601, "2027-01-02T21:13:40Z".
QString JsonTime(const QDateTime& when);
// What every JSON object starts with: what ran where, when, and with what.
QJsonObject JobJson(const Bench& b, const QString& target, const QString& port, const QJsonObject& images);
// One board's JSON line: what ran where, how it ended and with what.
QJsonObject BoardJson(const RunContext& run, const QString& result, const QJsonValue& step, const QString& reason,
                      double seconds);
// The JSON line the watchdog leaves of a job that does not come back.
QJsonObject StuckJobJson(const RunContext& run);
// The last JSON line of --repeat on a port: its boards, counted.
QJsonObject TotalsJson(const RunContext& run, int boards, int succeeded);
void PrintJson(Bench& b, const QJsonObject& o);
// A job that ends before it reaches a board (an image that cannot be used, a
// state file that cannot serve): with --json one object per port, then the
// failure line naming them all.
void ReportEarlyFailure(Bench& b, const QString& target, const QStringList& ports, const QJsonObject& images,
                        const QString& reason);
