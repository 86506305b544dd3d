#include "ReadBackFile.h"

#include "Session.h"
#include "jobs/ProgManager.h"
#include "memory/HexWriter.h"
#include "memory/MemoryBuffers.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// A device or a pipe (/dev/null, /dev/stdout, a FIFO) is written as it is: a
// replacement by rename would put a plain file in its place, and a probe
// would tell a pipe's reader that the writing is over.
bool DeviceOrPipe(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isFile() && !info.isDir();
}

}  // namespace

bool ToStandardOutput(const QString& path)
{
    return path == QLatin1String("-");
}

QString ReadOutputProblem(const QString& path)
{
    if (ToStandardOutput(path))
        return {};
    if (QFileInfo(path).isDir())
        return QStringLiteral("cannot write %1: it is a directory").arg(path);
    if (DeviceOrPipe(path))
        return QFileInfo(path).isWritable() ? QString() : QStringLiteral("cannot write %1: no right to write it").arg(path);
    // A byte written finds a full file system as well as a missing folder or
    // right; the probe goes again, as it is not committed.
    QSaveFile probe(path);
    if (!OpenAndWriteAll(probe, QByteArrayLiteral("\n")))
        return QStringLiteral("cannot write %1: %2").arg(path, probe.errorString());
    return {};
}

QByteArray ReadBackText(const Session& s, const QByteArray& read, const JobKind& c, bool allPages, bool& firstPageOnly)
{
    const TMicroModul& m = s.CurrentModul;
    const uint32_t base = c.Flash ? static_cast<uint32_t>(m.FlashStartAdress) : 0u;
    const int page = c.Flash ? m.FlashPageSize : m.EepromPageSize;
    firstPageOnly = !allPages && std::all_of(read.begin(), read.end(), [](char b) { return static_cast<uint8_t>(b) == 0xFF; });
    return FormatIntelHex(firstPageOnly ? read.left(page) : read, base, page, allPages || firstPageOnly);
}

QString WriteReadBackFile(const QString& path, const QByteArray& text)
{
    if (ToStandardOutput(path)) {
        const auto size = static_cast<size_t>(text.size());
        if (std::fwrite(text.constData(), 1, size, stdout) != size || std::fflush(stdout) != 0)
            return QStringLiteral("cannot write the image to standard output: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    if (DeviceOrPipe(path)) {
        QFile device(path);
        if (!OpenAndWriteAll(device, text))
            return QStringLiteral("cannot write %1: %2").arg(path, device.errorString());
        return {};
    }
    QSaveFile file(path);
    if (!OpenAndWriteAll(file, text) || !file.commit())
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return {};
}

void SuccessHeldBack::append(const LogEntry& entry)
{
    if (Held.empty() && !IsJobSuccessLine(entry.Text)) {
        if (Transcript)
            Transcript->append(entry);
        return;
    }
    Held.push_back(entry);
}

void SuccessHeldBack::clear()
{
    Held.clear();
    if (Transcript)
        Transcript->clear();
}

void SuccessHeldBack::release()
{
    for (const LogEntry& entry : std::exchange(Held, {})) {
        if (Transcript)
            Transcript->append(entry);
    }
}
