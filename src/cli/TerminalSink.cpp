#include "TerminalSink.h"

#include "ProgressLine.h"

#include <unistd.h>

TerminalSink::TerminalSink(FILE* stream, ProgressLine* progress, bool transcript)
    : Stream(stream), Ansi(ColourFor(stream)), Progress(progress), Transcript(transcript)
{
}

bool TerminalSink::ColourFor(FILE* stream)
{
    // NO_COLOR set to anything but the empty text turns colours off.
    return isatty(fileno(stream)) != 0 && qEnvironmentVariableIsEmpty("NO_COLOR");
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
    const QByteArray text = entry.Text.toUtf8();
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
    if (!Quiet) {
        std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), Stream);
        if (entry.LineBreak)
            std::fputc('\n', Stream);
        std::fflush(Stream);
    }
    if (Progress && Transcript)
        Progress->noteTranscript(entry.Text, entry.LineBreak, Quiet ? QByteArray() : out);
}
