#pragma once

#include "bootloader/ResetLine.h"

#include <QString>
#include <QStringList>

class QThread;

#include <atomic>
#include <chrono>
#include <cstdint>

class MessageLog;
class StopToken;

// The line to the board as the bootloader protocol sees it: open and close,
// blocks of bytes with time-outs, dropping what came unasked, and a port that
// goes away and comes back. The trace lines of the transport are written
// here, for every kind of line; a link for a real port (SerialLink) or a
// test's scripted one supplies the raw parts. MakeLink (LinkFactory.h) turns
// a port name into a link.
class BootloaderLink {
public:
    // Speaks to `portName`; its trace lines go to `log`, which outlives it.
    BootloaderLink(QString portName, MessageLog& log);
    virtual ~BootloaderLink();
    BootloaderLink(const BootloaderLink&) = delete;
    BootloaderLink& operator=(const BootloaderLink&) = delete;

    // The port the link opens; one that came back under another name (see
    // FindPortAgain) is the name it came back as.
    const QString& PortName() const { return Port; }
    // Only while the port is closed.
    void SetPortName(const QString& name) { Port = name; }
    // Why the last open failed (busy, permission) and what fixes it, in one
    // line; empty when it opened or nothing is known.
    const QString& OpenProblem() const { return Problem; }

    // Opens the port for a job whose auto-reset is `reset`; a port that
    // cannot do that reset (ResetProblem) is not opened.
    bool OpenPort(ResetLine reset = ResetLine::None);
    void ClosePort();
    bool Connected() const { return PortConnected; }
    // True once a send or receive found the line gone since the port opened
    // (an adapter pulled out, a board that left the USB bus at its reset).
    bool LineLost() const { return Lost; }

    // A port that goes away while connecting: a board with its own USB port
    // leaves the bus at its reset, a user pulls the adapter and plugs it in
    // again. Closes the port of a lost line without the "Port removed!"
    // report (the connect loop says it its own way) and remembers what the
    // system had then.
    void LetLostPortGo();
    // Notes that the port is away without a lost line (it left after the
    // 1200 bit/s touch, or never opened again).
    virtual void PortWentAway() {}
    // Opens the port again after it went away, as OpenPort does; a failure
    // writes nothing, since the connect loop asks at every attempt while the
    // port is away. A link may take the port back under another name.
    virtual bool FindPortAgain();
    // How the trace names the port ("/dev/ttyACM0", or the device a name
    // leads to as well).
    virtual QString PortText() const { return Port; }
    // Why this kind of port cannot do the auto-reset `reset` (a plain TCP
    // port has no modem lines), in words for the user; empty when it can.
    virtual QString ResetProblem(ResetLine) const { return {}; }

    // The 1200 bit/s touch on the closed port: open at 1200 bit/s, DTR low,
    // close, then up to `leaveMs` (polled every `pollMs`, ended by `stop`)
    // for the board to leave the bus. A board whose application runs its own
    // USB port starts its bootloader on it.
    enum class TouchEnd { NotOpened, Left, Stayed };
    TouchEnd TouchAt1200(const StopToken& stop, int leaveMs, int pollMs);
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

    // The open line after the bootloader: a serial monitor keeps it at the
    // application's speed. False (the speed unchanged) when the port refuses
    // `bitsPerSecond` or cannot set a speed at all (a plain TCP port).
    virtual bool SetLineSpeed(int bitsPerSecond)
    {
        static_cast<void>(bitsPerSecond);
        return false;
    }
    // Hands the link to `thread`; called on the thread that has it now, which
    // uses it no more.
    virtual void MoveToThread(QThread* thread) { static_cast<void>(thread); }
    // Its trace lines go to `log` from now on (a link that changes owner).
    void SetLog(MessageLog& log) { Log = &log; }

    // The clock of every wait of the protocol (time-outs, pauses, the
    // connect loop's limit): the steady clock and a pause that ends on time,
    // unless a line brings its own (a test line whose time moves only while
    // the protocol waits, for exact timing).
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
    // What identifies the device behind the port now; a board that left the
    // bus and came back has another. Empty: no such notion (it never leaves).
    virtual QString RawDeviceIdentity() const { return {}; }

    bool Open(bool reportFailure, ResetLine reset = ResetLine::None);

    MessageLog* Log;

private:
    QString Port;
    QString Problem;
    bool PortConnected = false;
    bool Lost = false;
};
