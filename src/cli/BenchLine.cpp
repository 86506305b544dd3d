#include "BenchLine.h"

#include "ProgressLine.h"
#include "TerminalSink.h"

#include <QFileInfo>

#include <algorithm>

#include <unistd.h>

namespace {

constexpr qint64 kRedrawMs = 100;

// The line for a terminal of `columns` columns (at most columns - 1 wide);
// `shares` holds each port's percentage, or -1 when it is done.
QString Format(const QStringList& names, const std::vector<int>& shares, int columns)
{
    const qsizetype width = std::max(columns - 1, 1);
    QStringList parts;
    for (qsizetype i = 0; i < names.size() && i < static_cast<qsizetype>(shares.size()); ++i) {
        const int share = shares[static_cast<size_t>(i)];
        parts << names[i] + (share < 0 ? QStringLiteral(" done") : QStringLiteral(" %1%").arg(share));
    }
    // As many ports as fit; the others are counted, not cut.
    for (qsizetype shown = parts.size(); shown > 0; --shown) {
        QString line = parts.mid(0, shown).join(QStringLiteral("  "));
        if (shown < parts.size())
            line += QStringLiteral("  +%1").arg(parts.size() - shown);
        if (line.size() <= width)
            return line;
    }
    return QString();
}

}  // namespace

BenchLine::BenchLine(const QStringList& ports)
    : Enabled(AnsiTerminal(STDERR_FILENO)), Names([&] {
          // Short, but telling the adapters apart: ttyUSB0, pts/3, and an
          // adapter's own name under /dev/serial/.
          QStringList names;
          for (const QString& p : ports) {
              const bool underDev = p.startsWith(QLatin1String("/dev/")) && !p.startsWith(QLatin1String("/dev/serial/"));
              names << EscapeControls(underDev ? p.mid(5) : QFileInfo(p).fileName());
          }
          return names;
      }()),
      States(static_cast<size_t>(ports.size()))
{
    for (int i = 0; i < ports.size(); ++i)
        Ports.emplace_back(*this, i);
}

ProgressSink& BenchLine::port(int index)
{
    return Ports[static_cast<size_t>(index)];
}

void BenchLine::Port::setRange(int minimum, int maximum)
{
    Line.rangeChanged(Index, minimum, maximum);
}

void BenchLine::Port::setPosition(int position)
{
    Line.positionChanged(Index, position);
}

void BenchLine::rangeChanged(int index, int minimum, int maximum)
{
    if (!Enabled)
        return;
    const std::lock_guard lock(Lock);
    State& st = States[static_cast<size_t>(index)];
    st.Minimum = minimum;
    st.Maximum = maximum;
    st.Position = minimum;
    drawLocked(false);
}

void BenchLine::positionChanged(int index, int position)
{
    if (!Enabled)
        return;
    const std::lock_guard lock(Lock);
    States[static_cast<size_t>(index)].Position = position;
    drawLocked(false);
}

void BenchLine::ended(int index)
{
    if (!Enabled)
        return;
    const std::lock_guard lock(Lock);
    States[static_cast<size_t>(index)].Ended = true;
    drawLocked(true);
}

void BenchLine::write(std::FILE* stream, const QByteArray& bytes)
{
    const std::lock_guard lock(Lock);
    const bool wasShown = Shown;
    takeAwayLocked();
    WriteNow(stream, bytes);
    if (wasShown)
        drawLocked(true);
}

void BenchLine::drawLocked(bool now)
{
    if (!Enabled)
        return;
    if (!now && Shown && DrawClock.isValid() && DrawClock.elapsed() < kRedrawMs)
        return;
    std::vector<int> shares;
    bool anyRunning = false;
    for (const State& st : States) {
        const int span = st.Maximum - st.Minimum;
        const int done = std::clamp(st.Position - st.Minimum, 0, std::max(span, 0));
        shares.push_back(st.Ended ? -1 : span > 0 ? static_cast<int>(100LL * done / span) : 0);
        anyRunning = anyRunning || !st.Ended;
    }
    if (!anyRunning) {
        takeAwayLocked();
        return;
    }
    QByteArray out("\r");
    out += Format(Names, shares, TerminalColumns()).toUtf8();
    out += "\x1b[K";
    // Whatever standard output has must be on the screen first.
    WriteNow(stderr, out);
    Shown = true;
    DrawClock.start();
}

void BenchLine::takeAwayLocked()
{
    if (!Shown)
        return;
    WriteNow(stderr, "\r\x1b[K");
    Shown = false;
}
