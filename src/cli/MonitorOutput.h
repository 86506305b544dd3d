#pragma once

#include "monitor/MonitorSettings.h"
#include "monitor/MonitorText.h"
#include "monitor/SerialMonitor.h"

#include <QByteArray>
#include <QString>

#include <cstddef>

// What a monitor's batches become on the terminal's streams: the board's
// bytes on standard output, as they came or in the text form (MonitorText),
// and the monitor's notes (a port that went away, a log file that cannot be
// written) as lines on standard error, in their places between the bytes.
// Standard output is written with plain write(2) calls, a batch at a time:
// no per-byte work in the raw form.
class MonitorOutput {
public:
    // `text`: the text form; otherwise the bytes as they came (what was sent
    // too, with Echo).
    MonitorOutput(const MonitorSettings& settings, bool text);

    enum class End {
        None,       // writing goes on
        ReaderGone, // standard output's reader went away (EPIPE): no failure
        Failed,     // standard output cannot be written; said on standard error
    };

    // False once standard output cannot take more (end() says why).
    bool write(const MonitorBatch& batch);
    End end() const { return Ended; }

    // The text form where standard output is a terminal, or where the
    // settings want timestamps or hex; the bytes as they came elsewhere.
    static bool TextFor(const MonitorSettings& settings);

private:
    void add(const MonitorChunk& chunk);
    void note(const MonitorNote& note);
    bool flush();

    MonitorSettings S;
    bool Text;
    MonitorText Form;
    QByteArray Pending; // what goes to standard output next, in one write
    End Ended = End::None;
};

// Writes all of `size` bytes to `fd`, waiting while it is full; false with
// errno set when it cannot. Ctrl+C during a wait drops the rest (true).
bool WriteAll(int fd, const char* data, size_t size);
