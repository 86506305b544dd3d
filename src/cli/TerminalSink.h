#pragma once

#include "jobs/MessageLog.h"

#include <cstdio>

class ProgressLine;

// Writes log entries to a stdio stream; ANSI colour and bold only when the
// stream is a terminal and NO_COLOR is not set. With a progress line, the
// line is taken away before each entry; a transcript sink also tells it what
// the transcript holds.
//
// It also follows what it is given, so that a failure can be named in one
// line at the end: the last red line (or the lines of the last "Error:"
// block) since the log was last cleared.
class TerminalSink : public LogSink {
public:
    explicit TerminalSink(FILE* stream, ProgressLine* progress = nullptr, bool transcript = false);
    void append(const LogEntry& entry) override;
    void clear() override;

    // Entries are followed but not printed (kavrito-cli --quiet).
    bool Quiet = false;

    // The last failure the log stated; empty when none.
    const QString& lastFailure() const { return LastFailure; }
    // The name of the last step the log began ("Program Flash Memory" from
    // "Program Flash Memory ... "); empty when none.
    const QString& lastStep() const { return LastStep; }

    // Whether colour codes may go to `stream`.
    static bool ColourFor(FILE* stream);

private:
    void follow(const LogEntry& entry);

    FILE* Stream;
    bool Ansi;
    ProgressLine* Progress;
    bool Transcript;
    QString OpenLine;
    QString OpenRed; // the red parts of the open line
    bool InErrorBlock = false;
    QString LastFailure;
    QString LastStep;
};
