#pragma once

#include "jobs/MessageLog.h"

#include <QByteArray>

#include <cstdio>

class ProgressLine;

// `text` with its control characters but line feeds and tabs written as
// \x1b, \x0d: a port name or a file name must not move the cursor or
// colour the terminal.
QString EscapeControls(const QString& text);

// Writes `bytes` to `stream` at once, after what standard output holds when
// it is another stream. A failed write to standard output is kept for the
// exit status.
void WriteNow(std::FILE* stream, const QByteArray& bytes);
// What standard output holds goes out now; a failure is kept.
void FlushStandardOutput();
// The exit status once standard output is flushed: a write error on it (a
// full disk, a closed descriptor) fails a run that would have succeeded, with
// a line on standard error. A reader that went away (EPIPE) is none: what it
// does not read is dropped, as it asked.
int OutputStatus(int status);
// Descriptors 0 to 2 that were closed at the start get a read-only /dev/null,
// so that no port opened later takes their place (the transcript would go
// down the serial line); writing to it then fails as a closed one does.
void KeepStandardDescriptors();

// Writes log entries to a stdio stream; ANSI colour and bold only when the
// stream is a terminal that takes them (TERM is not "dumb") and NO_COLOR is
// not set. With a progress line, the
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
