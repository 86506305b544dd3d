/*
 * Puts the outcome of a job into words and JSON. ResultReason gives the short reason and
 * FailureReason the long one, both from the same table of texts; FactsOf gathers what the long one
 * needs from a running port. The JSON grows in layers: JobJson writes the common fields, and the
 * functions for a board, a stuck job, the totals and an early failure add or remove what their
 * case needs.
 */
#include "JobReport.h"
#include "CliFrontend.h"
#include "PortCommands.h"

#include "bootloader/NetworkPortName.h"
#include "bootloader/OstrelBootloader.h"
#include "bootloader/SerialLinkPlatform.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStringList>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The reason of a result line: the transcript's own words where it has them.
const char* FailureText(JobResult result)
{
    // There is no default branch, so a compiler can warn when a new result has no text. The empty
    // string after the switch covers values outside the enumeration.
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

QJsonValue ImageDigest(const QString& path)
{
    // An empty path or a file that cannot be opened gives a JSON null, so the report still comes
    // out.
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QJsonValue::Null;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The digest is of the file as it is on disk now, not of the loaded buffer.
    hash.addData(&file);
    return QJsonObject{{QStringLiteral("file"), QFileInfo(path).absoluteFilePath()},
                       {QStringLiteral("sha256"), QString::fromLatin1(hash.result().toHex())}};
}

}  // namespace

QString WatchdogText(int limitMs)
{
    // Dividing by 1000.0 keeps the fraction: 1500 ms reads "1.5 s".
    return QStringLiteral("no activity on the serial line for %1 s").arg(limitMs / 1000.0, 0, 'f', 1);
}

QString ResultReason(const BoardResult& r, const RunContext& run)
{
    // The order matters: an image error hides a watchdog stop, and both hide the plain result.
    if (!r.ImageError.isEmpty())
        return QStringLiteral("image error");
    if (r.Watchdog)
        return WatchdogText(run.WatchdogMs);
    return QLatin1String(FailureText(r.Outcome.Result));
}

QString FailureReason(const BoardResult& r, const ReasonFacts& facts)
{
    // Works on a copy, as replace changes the string in place; several lines become one.
    if (!r.ImageError.isEmpty())
        return QString(r.ImageError).replace(QLatin1Char('\n'), QStringLiteral(": "));
    const JobOutcome& out = r.Outcome;
    const QString inStep = out.Step.isEmpty() ? QString() : out.Step + QStringLiteral(": ");
    // Starts with the general text; the cases below either replace it or add to it.
    QStringList parts{QLatin1String(FailureText(out.Result))};
    if (r.Watchdog) {
        parts = {inStep + WatchdogText(facts.WatchdogMs) + QStringLiteral("; the job was stopped, the board may hold a partial image")};
    } else if (facts.Interrupted && out.Result == JobResult::NotConnected) {
        // A Ctrl+C while waiting for a board ends as NotConnected, and the interrupt is the truer
        // reason.
        parts = {QStringLiteral("Connect: ") + InterruptText()};
    } else {
        switch (out.Result) {
        case JobResult::PortNotOpened:
        case JobResult::NotConnected:
            // Each of the last two may be empty and is then dropped before the joining.
            parts = {QStringLiteral("Can not connect to Bootloader!"), out.PortProblem,
                     OtherBoardText(out.Port, out.OtherBoard, facts.Target)};
            break;
        case JobResult::FlashVerifyFailed:
        case JobResult::EepromVerifyFailed:
            parts << out.VerifyError;
            break;
        case JobResult::Interrupted:
            // The last line of the transcript is preferred when there is one.
            parts = {inStep + (facts.LastFailure.isEmpty() ? InterruptText() : facts.LastFailure)};
            break;
        default:
            break;
        }
    }
    // Where on the line and why the step failed, when the core knows; a
    // stop's own transcript line says where already.
    if (r.Watchdog || out.Result != JobResult::Interrupted)
        parts << out.Cause;
    // Empty parts go first, so no separator is left without text.
    parts.removeAll(QString());
    QString reason = parts.value(0);
    // A part that ends in "!" is followed by a space, others by "; ". "Verify Flash Memory
    // failed!", "A" and "B" give "Verify Flash Memory failed! A; B".
    for (qsizetype i = 1; i < parts.size(); ++i)
        reason += (reason.endsWith(QLatin1Char('!')) ? QStringLiteral(" ") : QStringLiteral("; ")) + parts[i];
    return reason;
}

ReasonFacts FactsOf(const RunContext& run, const BoardResult& r)
{
    // The values go in by position, so their order must match the fields of ReasonFacts.
    return {run.S.CurrentModul.ModulName, run.WatchdogMs, run.Transcript.lastFailure(), EndedByCtrlC(r)};
}

void PrintErr(const QString& line)
{
    // The line end is added after the escaping, which would otherwise treat it as a control
    // character.
    WriteNow(stderr, EscapeControls(line).toLocal8Bit() + '\n');
}

void ExplainMissingPort(Bench& b, JobOutcome& out)
{
    // A network port has no device to look for; its open said why.
    const QString device = SerialPlatform::DevicePath(out.Port);
    // A problem that is already known is kept, and a device that exists is not called missing.
    if (!out.PortProblem.isEmpty() || IsNetworkPortName(out.Port) || QFileInfo::exists(device))
        return;
    // Uses ENOENT itself and not errno, which later calls may have changed.
    out.PortProblem = QStringLiteral("%1: %2").arg(device, QString::fromLocal8Bit(std::strerror(ENOENT)));
    b.err(PresentPortsText());
}

QString UsedPort(const BoardResult& r, const Session& s)
{
    // The outcome names a port only once the job has settled on one; until then the session's
    // setting stands in.
    return r.Outcome.Port.isEmpty() ? s.ComPortName : r.Outcome.Port;
}

bool EndedByCtrlC(const BoardResult& r)
{
    // The watchdog stops a job as well, so its flag is tested to keep such a stop from passing as
    // Ctrl+C. The result is tested too: a job that finished in spite of a request was not ended by
    // it.
    return InterruptRequested() && !r.Watchdog &&
           (r.Outcome.Result == JobResult::Interrupted || r.Outcome.Result == JobResult::NotConnected);
}

// A memory that was not loaded has no key at all, while a loaded one whose file can no longer be
// read has null.
QJsonObject ImageDigests(const Session& s)
{
    QJsonObject images;
    if (s.FlashBuffer.Loaded)
        images.insert(QStringLiteral("flash"), ImageDigest(s.FlashBuffer.FileName));
    if (s.EepromBuffer.Loaded)
        images.insert(QStringLiteral("eeprom"), ImageDigest(s.EepromBuffer.FileName));
    return images;
}

QJsonValue JsonStep(const BoardResult& r)
{
    // A failure before the connection stands is reported as "connect", whatever the outcome holds
    // as its step.
    if (r.Outcome.Result == JobResult::PortNotOpened || r.Outcome.Result == JobResult::NotConnected)
        return QStringLiteral("connect");
    return r.Outcome.Step.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(r.Outcome.Step);
}

QString JsonTime(const QDateTime& when)
{
    // In UTC the text ends in "Z"; 14:30 at two hours ahead becomes 12:30:00Z.
    return when.toUTC().toString(Qt::ISODate);
}

QJsonObject JobJson(const Bench& b, const QString& target, const QString& port, const QJsonObject& images)
{
    QJsonObject o{{QStringLiteral("command"), b.Command},
                  {QStringLiteral("target"), target},
                  {QStringLiteral("port"), port},
                  {QStringLiteral("time"), JsonTime(QDateTime::currentDateTimeUtc())}};
    // b.Job is null for a command that is no job, which then gets neither images nor output.
    if (b.Job && b.Job->NeedsImage)
        o.insert(QStringLiteral("images"), images);
    if (b.Job && b.Job->ReadsBack)
        o.insert(QStringLiteral("output"), QFileInfo(b.Args.OutputFile).absoluteFilePath());
    return o;
}

QJsonObject BoardJson(const RunContext& run, const QString& result, const QJsonValue& step, const QString& reason,
                      double seconds)
{
    QJsonObject o = JobJson(run.B, run.S.CurrentModul.ModulName, run.S.ComPortName, run.Images);
    o.insert(QStringLiteral("result"), result);
    // Rounds to whole milliseconds: 1.23456 becomes 1234.56, then 1235, then 1.235.
    o.insert(QStringLiteral("duration"), std::round(seconds * 1000.0) / 1000.0);
    // Only the exact word "ok" leaves out step and reason; any other result carries both.
    if (result != QLatin1String("ok")) {
        o.insert(QStringLiteral("step"), step);
        o.insert(QStringLiteral("reason"), reason);
    }
    return o;
}

QJsonObject StuckJobJson(const RunContext& run)
{
    QJsonObject o = BoardJson(run, QStringLiteral("failed"), QJsonValue::Null, WatchdogText(run.WatchdogMs), 0.0);
    // The 0.0 passed above only fills the parameter; a stuck job has no duration to report.
    o.remove(QStringLiteral("duration"));
    return o;
}

QJsonObject TotalsJson(const RunContext& run, int boards, int succeeded)
{
    QJsonObject o = JobJson(run.B, run.S.CurrentModul.ModulName, run.S.ComPortName, run.Images);
    // The totals speak of all boards of the port, so the images are left to the objects of the
    // single boards.
    o.remove(QStringLiteral("images"));
    // The failed boards are the difference: 5 boards with 3 ok give 2. `succeeded` must therefore
    // not exceed `boards`.
    o.insert(QStringLiteral("totals"), QJsonObject{{QStringLiteral("boards"), boards},
                                                   {QStringLiteral("ok"), succeeded},
                                                   {QStringLiteral("failed"), boards - succeeded}});
    return o;
}

void PrintJson(Bench& b, const QJsonObject& o)
{
    // The compact form has no line breaks, so each object takes one line.
    b.print(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

void ReportEarlyFailure(Bench& b, const QString& target, const QStringList& ports, const QJsonObject& images,
                        const QString& reason)
{
    if (b.Options.Json) {
        // Every port gets an object of its own, although none was started, so a reader of the JSON
        // finds a result for each.
        for (const QString& port : ports) {
            QJsonObject o = JobJson(b, target, port, images);
            o.insert(QStringLiteral("result"), QStringLiteral("failed"));
            o.insert(QStringLiteral("duration"), 0.0);
            o.insert(QStringLiteral("step"), QJsonValue::Null);
            o.insert(QStringLiteral("reason"), reason);
            PrintJson(b, o);
        }
    }
    // Said once for all ports, with their names joined by commas, whether or not JSON was printed.
    b.fail(b.Command, ports.join(QLatin1Char(',')), reason);
}
