#pragma once

#include "jobs/MessageLog.h"

#include <cstdio>

// Writes log entries to a stdio stream; ANSI colour and bold only when the
// stream is a terminal.
class TerminalSink : public LogSink {
public:
    explicit TerminalSink(FILE* stream);
    void append(const LogEntry& entry) override;
    void clear() override {}

private:
    FILE* Stream;
    bool Ansi;
};
