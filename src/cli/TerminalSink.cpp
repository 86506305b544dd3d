#include "TerminalSink.h"

#include "ProgressLine.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The first error of a write to standard output (an errno value); 0: none.
std::atomic<int> gOutputError{0};

void KeepOutputError(std::FILE* stream, bool ok, int error)
{
    if (ok || stream != stdout)
        return;
    int none = 0;
    gOutputError.compare_exchange_strong(none, error != 0 ? error : EIO);
}

}  // namespace

QString EscapeControls(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool control = (u < 0x20 && u != u'\n' && u != u'\t') || (u >= 0x7f && u <= 0x9f);
        out += control ? QStringLiteral("\\x%1").arg(static_cast<unsigned>(u), 2, 16, QLatin1Char('0')) : QString(c);
    }
    return out;
}

void WriteNow(std::FILE* stream, const QByteArray& bytes)
{
    if (stream != stdout)
        FlushStandardOutput();
    const size_t size = static_cast<size_t>(bytes.size());
    const bool written = std::fwrite(bytes.constData(), 1, size, stream) == size;
    KeepOutputError(stream, written, errno);
    const bool flushed = std::fflush(stream) == 0;
    KeepOutputError(stream, flushed, errno);
}

void FlushStandardOutput()
{
    const bool flushed = std::fflush(stdout) == 0;
    KeepOutputError(stdout, flushed, errno);
}

int OutputStatus(int status)
{
    FlushStandardOutput();
    // A write whose errno went by (on a terminal, inside a long write).
    if (std::ferror(stdout))
        KeepOutputError(stdout, false, EIO);
    const int error = gOutputError.load();
    if (error == 0 || error == EPIPE)
        return status;
    std::fprintf(stderr, "kavrito-cli: cannot write standard output: %s\n", std::strerror(error));
    return status == 0 ? 1 : status;
}

void KeepStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        // open() takes the lowest free descriptor: this one.
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF && ::open("/dev/null", O_RDONLY) != fd)
            return;
    }
}

TerminalSink::TerminalSink(FILE* stream, ProgressLine* progress, bool transcript)
    : Stream(stream), Ansi(ColourFor(stream)), Progress(progress), Transcript(transcript)
{
}

bool TerminalSink::ColourFor(FILE* stream)
{
    // NO_COLOR set to anything but the empty text turns colours off.
    return AnsiTerminal(fileno(stream)) && qEnvironmentVariableIsEmpty("NO_COLOR");
}

void TerminalSink::clear()
{
    OpenLine.clear();
    OpenRed.clear();
    InErrorBlock = false;
    LastFailure.clear();
    LastStep.clear();
}

void TerminalSink::follow(const LogEntry& entry)
{
    OpenLine += entry.Text;
    if ((entry.Colour & 0xFFFFFF) == LogColor::Red)
        OpenRed += entry.Text;
    if (!entry.LineBreak) {
        if (OpenLine.endsWith(QLatin1String(" ... ")))
            LastStep = OpenLine.trimmed().chopped(3).trimmed();
        return;
    }
    const QString line = OpenLine.trimmed();
    if (InErrorBlock) {
        // "Error:", then what and where, up to the empty line.
        if (line.isEmpty())
            InErrorBlock = false;
        else
            LastFailure += (LastFailure.isEmpty() ? QString() : QStringLiteral(": ")) + line;
    } else if (OpenRed.trimmed() == QLatin1String("Error:")) {
        InErrorBlock = true;
        LastFailure.clear();
    } else if (!OpenRed.trimmed().isEmpty()) {
        // The red part: a step's line keeps its name black.
        LastFailure = OpenRed.trimmed();
    }
    OpenLine.clear();
    OpenRed.clear();
}

namespace {

const char* AnsiColour(QRgb colour)
{
    switch (colour & 0xFFFFFF) {
    case LogColor::Red:
        return "\x1b[31m";
    case LogColor::Green:
        return "\x1b[32m";
    case LogColor::Olive:
        return "\x1b[33m";
    case LogColor::Blue:
        return "\x1b[34m";
    case LogColor::Grey:
        return "\x1b[90m";
    default:
        return "";
    }
}

}  // namespace

void TerminalSink::append(const LogEntry& entry)
{
    follow(entry);
    if (Progress)
        Progress->clear();
    const QString shown = EscapeControls(entry.Text);
    const QByteArray text = shown.toUtf8();
    QByteArray out;
    if (Ansi && !text.isEmpty()) {
        if (entry.Styles & fsBold)
            out += "\x1b[1m";
        out += AnsiColour(entry.Colour);
        out += text;
        out += "\x1b[0m";
    } else {
        out += text;
    }
    if (!Quiet)
        WriteNow(Stream, entry.LineBreak ? out + '\n' : out);
    if (Progress && Transcript)
        Progress->noteTranscript(shown, entry.LineBreak, Quiet ? QByteArray() : out);
}
