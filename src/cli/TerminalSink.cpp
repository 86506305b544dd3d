#include "TerminalSink.h"

#include "ProgressLine.h"

#include <unistd.h>

TerminalSink::TerminalSink(FILE* stream, ProgressLine* progress, bool transcript)
    : Stream(stream), Ansi(isatty(fileno(stream)) != 0), Progress(progress), Transcript(transcript)
{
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
