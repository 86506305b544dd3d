#pragma once

#include "bootloader/ResetLine.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>

struct Session;

// The line to the board as the bootloader protocol sees it: open and close,
// blocks of bytes with time-outs, and dropping what came unasked. The trace
// lines of the transport are written here, for every kind of line; a link for
// a real port (SerialLink) or a test's scripted one supplies the raw parts.
class BootloaderLink {
public:
    explicit BootloaderLink(Session& session);
    virtual ~BootloaderLink();
    BootloaderLink(const BootloaderLink&) = delete;
    BootloaderLink& operator=(const BootloaderLink&) = delete;

    // Opens the port named by the session's ComPortName. When it does not
    // open and the reason is known, the session's PortProblem says it.
    bool OpenPort();
    void ClosePort();
    bool Connected() const { return PortConnected; }
    // True once a send or receive found the line gone since the port opened
    // (an adapter pulled out, a board that left the USB bus at its reset).
    bool LineLost() const { return Lost; }
    // Closes the port of a lost line without the "Port removed!" report: the
    // connect loop says it its own way and waits for the port to come back.
    void DropLostPort();
    // Opens the port as OpenPort does; a failure writes nothing, since the
    // connect loop asks at every attempt while a port is away.
    bool ReopenPort();
    // The 1200 bit/s touch on the session's port, which must be closed: open
    // at 1200 bit/s, DTR low, close. A board whose application runs its own
    // USB port starts its bootloader on it. False when the port would not open.
    bool TouchAt1200();
    // True only when all `count` bytes went out.
    bool SendBlock(const uint8_t* data, int count);
    // True only when exactly `count` bytes came within `timeout` ms; bytes
    // that came before a time-out stay in the buffer.
    bool ReceiveBlock(uint8_t* buffer, int count, int timeout);
    // Reads as ReceiveBlock does and returns how many bytes came, without
    // the "Receive Timeout" line; `lineFailed` tells a lost line from silence.
    int ReceiveUpTo(uint8_t* buffer, int count, int timeout, bool& lineFailed);
    // Drops whatever the line holds now.
    void DiscardInput();
    // Asserts `line` for `ms` milliseconds and releases it again: the reset
    // pulse of an auto-reset board. False when the port has no such lines.
    bool PulseReset(ResetLine line, int ms);

    // The clock of the time-outs and of the pauses between connect attempts:
    // the steady clock and a real sleep, unless a line brings its own (a test
    // line whose time moves only while the protocol waits, for exact timing).
    using Clock = std::chrono::steady_clock;
    virtual Clock::time_point Now() const { return Clock::now(); }
    virtual void Pause(int ms);
    // Whole milliseconds until `deadline` by Now(), rounded up; 0 once it passed.
    int MillisecondsUntil(Clock::time_point deadline) const;

    // Counts every send and receive that ends, every arrival of bytes and
    // every attempt to open a port that went away, so
    // that a watchdog on another thread can tell a stuck job from a slow one.
    std::atomic<uint32_t> LineTurns{0};

protected:
    // Opens `portName`. On failure `notes` explains it (debug lines); on
    // success it may carry remarks about the port.
    virtual bool RawOpen(const QString& portName, QStringList& notes) = 0;
    // Closes the port; false when the line was gone (an unplugged adapter).
    virtual bool RawClose() = 0;
    // Writes up to `count` bytes within `timeoutMs`; returns how many went out.
    virtual int RawWrite(const uint8_t* data, int count, int timeoutMs, bool& lineFailed) = 0;
    // Takes up to `count` bytes that are there now, without waiting.
    virtual int RawRead(uint8_t* buffer, int count, bool& lineFailed) = 0;
    // Waits up to `timeoutMs` for more bytes; false when none came.
    virtual bool RawWaitForInput(int timeoutMs, bool& lineFailed) = 0;
    virtual void RawDiscardInput() = 0;
    // Sets the reset line(s) to `asserted`; false when the port cannot.
    virtual bool RawSetResetLines(ResetLine line, bool asserted) = 0;
    // Opens `portName` at 1200 bit/s, lowers DTR and closes it again.
    virtual bool RawTouchAt1200(const QString& portName);

    Session& S;

private:
    bool Open(bool reportFailure);

    bool PortConnected = false;
    bool Lost = false;
};
