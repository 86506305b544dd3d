#include "JobReport.h"
#include "CliFrontend.h"

#include "bootloader/NetworkPortName.h"
#include "bootloader/OstrelBootloader.h"
#include "bootloader/SerialLinkPlatform.h"
#include "bootloader/SerialPorts.h"

#include <QCryptographicHash>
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
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QJsonValue::Null;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QJsonObject{{QStringLiteral("file"), QFileInfo(path).absoluteFilePath()},
                       {QStringLiteral("sha256"), QString::fromLatin1(hash.result().toHex())}};
}

}  // namespace

QString WatchdogText(int limitMs)
{
    return QStringLiteral("no activity on the serial line for %1 s").arg(limitMs / 1000.0, 0, 'f', 1);
}

QString ResultReason(const BoardResult& r, const RunContext& run)
{
    if (!r.ImageError.isEmpty())
        return QStringLiteral("image error");
    if (r.Watchdog)
        return WatchdogText(run.WatchdogMs);
    return QLatin1String(FailureText(r.Outcome.Result));
}

QString FailureReason(const Session& s, const BoardResult& r, const RunContext& run)
{
    if (!r.ImageError.isEmpty())
        return QString(r.ImageError).replace(QLatin1Char('\n'), QStringLiteral(": "));
    const QString& step = r.Outcome.Step;
    const QString inStep = step.isEmpty() ? QString() : step + QStringLiteral(": ");
    if (r.Watchdog)
        return inStep + WatchdogText(run.WatchdogMs) + QStringLiteral("; the job was stopped, the board may hold a partial image");
    QString reason = QLatin1String(FailureText(r.Outcome.Result));
    switch (r.Outcome.Result) {
    case JobResult::PortNotOpened:
    case JobResult::NotConnected:
    {
        QStringList parts{QStringLiteral("Can not connect to Bootloader!"), r.Outcome.PortProblem,
                          OtherBoardText(r.Outcome.Port, r.Outcome.OtherBoard, s.CurrentModul.ModulName)};
        parts.removeAll(QString());
        reason = parts.join(QLatin1Char(' '));
        break;
    }
    case JobResult::FlashVerifyFailed:
    case JobResult::EepromVerifyFailed:
        if (!r.Outcome.VerifyError.isEmpty())
            reason += QLatin1Char(' ') + r.Outcome.VerifyError;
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

void PrintErr(const QString& line)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

void ExplainMissingPort(Bench& b, JobOutcome& out)
{
    // A network port has no device to look for; its open said why.
    const QString device = SerialPlatform::DevicePath(out.Port);
    if (!out.PortProblem.isEmpty() || IsNetworkPortName(out.Port) || QFileInfo::exists(device))
        return;
    out.PortProblem = QStringLiteral("%1: %2").arg(device, QString::fromLocal8Bit(std::strerror(ENOENT)));
    const std::vector<SerialPortEntry> ports = ListSerialPorts();
    QStringList lines{ports.empty() ? QStringLiteral("kavrito-cli: this system has no serial ports now.")
                                    : QStringLiteral("kavrito-cli: the serial ports are:")};
    for (const SerialPortEntry& p : ports)
        lines << PortListLine(p);
    b.err(lines.join(QLatin1Char('\n')));
}

QString UsedPort(const BoardResult& r, const Session& s)
{
    return r.Outcome.Port.isEmpty() ? s.ComPortName : r.Outcome.Port;
}

bool EndedByCtrlC(const BoardResult& r)
{
    return InterruptRequested() && !r.Watchdog &&
           (r.Outcome.Result == JobResult::Interrupted || r.Outcome.Result == JobResult::NotConnected);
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
