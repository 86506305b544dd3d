#pragma once

#include "jobs/MessageLog.h"

#include <cstdio>

class ProgressLine;

// Writes log entries to a stdio stream; ANSI colour and bold only when the
// stream is a terminal. With a progress line, the line is taken away before
// each entry; a transcript sink also tells it what the transcript holds.
class TerminalSink : public LogSink {
public:
    explicit TerminalSink(FILE* stream, ProgressLine* progress = nullptr, bool transcript = false);
    void append(const LogEntry& entry) override;
    void clear() override {}

    // Entries are followed but not printed (kavrito-cli --quiet).
    bool Quiet = false;

private:
    FILE* Stream;
    bool Ansi;
    ProgressLine* Progress;
    bool Transcript;
};
