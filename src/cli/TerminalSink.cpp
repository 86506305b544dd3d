#include "TerminalSink.h"

#include <unistd.h>

TerminalSink::TerminalSink(FILE* stream) : Stream(stream), Ansi(isatty(fileno(stream)) != 0) {}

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
    const QByteArray text = entry.Text.toUtf8();
    if (Ansi && !text.isEmpty()) {
        if (entry.Styles & fsBold)
            std::fputs("\x1b[1m", Stream);
        std::fputs(AnsiColour(entry.Colour), Stream);
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), Stream);
        std::fputs("\x1b[0m", Stream);
    } else {
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), Stream);
    }
    if (entry.LineBreak)
        std::fputc('\n', Stream);
    std::fflush(Stream);
}
