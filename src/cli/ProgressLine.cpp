#include "ProgressLine.h"
#include "TerminalSink.h"

#include <algorithm>
#include <iterator>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kRedrawMs = 100; // ten times a second is plenty for the eye
constexpr int kMaxBar = 30;
constexpr int kMinBar = 5;
constexpr int kDefaultColumns = 80;
// Below a pipe's text, the first draw of a step waits this long, so that
// the step's name has reached the screen through the reader first.
constexpr qint64 kPipeGraceMs = 300;

bool SameTerminal(int a, int b)
{
    struct stat sa {};
    struct stat sb {};
    return isatty(a) && isatty(b) && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

bool IsPipe(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// The step's name from its transcript text: "Program Flash Memory ... ".
QString StepName(const QString& open)
{
    QString name = open.trimmed();
    if (name.endsWith(QLatin1String("...")))
        name.chop(3);
    return name.trimmed();
}

}  // namespace

int TerminalColumns()
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return kDefaultColumns;
}

bool AnsiTerminal(int fd)
{
    return isatty(fd) != 0 && qEnvironmentVariable("TERM") != QLatin1String("dumb");
}

ProgressLine::ProgressLine()
    : Enabled(AnsiTerminal(STDERR_FILENO)), SharesScreen(SameTerminal(STDOUT_FILENO, STDERR_FILENO)),
      OwnLine(!SharesScreen && IsPipe(STDOUT_FILENO))
{
}

void ProgressLine::setRange(int minimum, int maximum)
{
    Minimum = minimum;
    Maximum = maximum;
    StepClock.start();
}

void ProgressLine::setPosition(int position)
{
    if (position <= Minimum)
        clear(); // the step is over (or not begun): its line goes
    else
        draw(position);
}

QString ProgressLine::Format(const QString& step, int done, int total, double elapsedSeconds, int columns)
{
    const qsizetype width = std::max(columns - 1, 1);
    const int percent = total > 0 ? static_cast<int>(100LL * done / total) : 0;
    const double left = done > 0 ? elapsedSeconds * (total - done) / done : 0.0;
    const QString share = QString::asprintf("%3d%%", percent);
    const QString times = QString::asprintf("%.1f s, %.1f s left", elapsedSeconds, left);
    const QString figures = share + QStringLiteral("  ") + times;
    const QString name = step.isEmpty() ? QString() : step + QStringLiteral("  ");
    // The fullest line that fits; on a narrow terminal the bar goes first,
    // then the step's name, then the time spent.
    const qsizetype room = width - name.size() - figures.size() - 4; // "[", "]" and two blanks
    if (room >= kMinBar) {
        const int bar = static_cast<int>(std::min<qsizetype>(room, kMaxBar));
        const int filled = total > 0 ? static_cast<int>(static_cast<qint64>(bar) * done / total) : 0;
        return name + QLatin1Char('[') + QString(filled, QLatin1Char('#')) + QString(bar - filled, QLatin1Char('-')) +
               QStringLiteral("]  ") + figures;
    }
    const QString shorter[] = {name + figures, figures, share + QString::asprintf("  %.1f s left", left)};
    const auto fits = std::find_if(std::begin(shorter), std::end(shorter),
                                   [width](const QString& line) { return line.size() <= width; });
    return fits != std::end(shorter) ? *fits : share.trimmed().left(width);
}

void ProgressLine::draw(int position)
{
    if (!Enabled || Maximum <= Minimum)
        return;
    if (Shown && DrawClock.isValid() && DrawClock.elapsed() < kRedrawMs)
        return;
    if (!Shown && OwnLine && StepClock.elapsed() < kPipeGraceMs)
        return;
    const int columns = TerminalColumns();
    QByteArray out;
    if (!Shown && SharesScreen && OpenColumns > 0) {
        // Wipe the transcript's unfinished line, every row it wrapped onto;
        // the cursor stands on its last row.
        const int rows = (OpenColumns - 1) / columns + 1;
        out += "\r\x1b[K";
        for (int i = 1; i < rows; ++i)
            out += "\x1b[A\x1b[K";
        OpenHidden = true;
    } else if (!Shown && OwnLine) {
        out += '\n';
    } else {
        out += '\r';
    }
    const double elapsed = static_cast<double>(StepClock.elapsed()) / 1000.0;
    out += Format(StepName(OpenText), position - Minimum, Maximum - Minimum, elapsed, columns).toUtf8();
    out += "\x1b[K";
    put(out);
    Shown = true;
    DrawClock.start();
}

void ProgressLine::clear()
{
    if (!Shown)
        return;
    QByteArray out("\r\x1b[K");
    if (OpenHidden)
        out += OpenBytes;
    put(out);
    Shown = false;
    OpenHidden = false;
}

void ProgressLine::noteTranscript(const QString& text, bool lineBreak, const QByteArray& written)
{
    if (lineBreak) {
        OpenText.clear();
        OpenBytes.clear();
        OpenColumns = 0;
        return;
    }
    OpenText += text;
    if (!written.isEmpty()) {
        OpenBytes += written;
        OpenColumns += static_cast<int>(text.size());
    }
}

void ProgressLine::put(const QByteArray& bytes)
{
    // Whatever the transcript has written must be on the screen first.
    WriteNow(stderr, bytes);
}
