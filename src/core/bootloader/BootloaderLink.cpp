#include "bootloader/BootloaderLink.h"

#include "StopToken.h"
#include "bootloader/Delays.h"
#include "jobs/MessageLog.h"

#include <algorithm>
#include <utility>

namespace {

// A frame goes out within this or it counts as not sent.
constexpr int kWriteTimeout = 2000;

}  // namespace

BootloaderLink::BootloaderLink(QString portName, MessageLog& log) : Log(&log), Port(std::move(portName)) {}

// Does not close the port: the derived part is already destroyed here, so its RawClose can no
// longer be reached.
BootloaderLink::~BootloaderLink() = default;

bool BootloaderLink::OpenPort(ResetLine reset)
{
    return Open(true, reset);
}

bool BootloaderLink::FindPortAgain()
{
    // An attempt is a turn of the line: the connect loop is not stuck.
    ++LineTurns;
    return Open(false);
}

bool BootloaderLink::Open(bool reportFailure, ResetLine reset)
{
    if (PortConnected)
        return true;
    QStringList notes;
    Problem.clear();
    Lost = false;
    const QString refused = ResetProblem(reset);
    if (!refused.isEmpty())
        notes << QStringLiteral("%1: %2").arg(Port, refused);
    PortConnected = refused.isEmpty() && RawOpen(Port, notes);
    if (!PortConnected && !reportFailure)
        return false;
    if (!PortConnected) {
        Log->DebugMessage(fsBold, LogColor::Red, QStringLiteral("COM Port Component Error: Open"));
        Problem = notes.join(QLatin1Char(' '));
    }
    for (const QString& note : notes)
        Log->DebugMessage(fsNone, PortConnected ? LogColor::Grey : LogColor::Red, note);
    return PortConnected;
}

void BootloaderLink::LetLostPortGo()
{
    if (!PortConnected)
        return;
    PortConnected = false;
    RawClose();
    PortWentAway();
}

BootloaderLink::TouchEnd BootloaderLink::TouchAt1200(const StopToken& stop, int leaveMs, int pollMs)
{
    // The device behind the name now; the board's return brings another one.
    const QString touched = RawDeviceIdentity();
    ClosePort();
    if (!RawTouchAt1200(Port))
        return TouchEnd::NotOpened;
    const Clock::time_point limit = Now() + std::chrono::milliseconds(leaveMs);
    while (Now() < limit && !stop.requested()) {
        if (RawDeviceIdentity() != touched)
            return TouchEnd::Left;
        Pause(pollMs);
    }
    return TouchEnd::Stayed;
}

bool BootloaderLink::RawTouchAt1200(const QString&)
{
    return false;
}

void BootloaderLink::ClosePort()
{
    if (!PortConnected)
        return;
    PortConnected = false;
    if (RawClose())
        return;
    Log->LogLine(fsNone, LogColor::Red, QStringLiteral("COM PORT ERROR: Port removed!"));
    Log->DebugMessage(fsBold, LogColor::Red, QStringLiteral("COM Port Component Error: Close"));
}

bool BootloaderLink::SendBlock(const uint8_t* data, int count)
{
    if (!PortConnected)
        return false;
    ++LineTurns;
    bool lineFailed = false;
    const int sent = RawWrite(data, count, kWriteTimeout, lineFailed);
    Lost = Lost || lineFailed;
    if (lineFailed)
        Log->DebugMessage(fsBold, LogColor::Red, QStringLiteral("COM Port Component Error: Write"));
    return !lineFailed && sent == count;
}

bool BootloaderLink::ReceiveBlock(uint8_t* buffer, int count, int timeout)
{
    if (!PortConnected)
        return false;
    bool lineFailed = false;
    if (ReceiveUpTo(buffer, count, timeout, lineFailed) == count)
        return true;
    Log->DebugMessage(fsBold, LogColor::Red, QStringLiteral("Receive Timeout"));
    return false;
}

int BootloaderLink::ReceiveUpTo(uint8_t* buffer, int count, int timeout, bool& lineFailed)
{
    lineFailed = false;
    if (!PortConnected)
        return 0;
    // All bytes must be in within `timeout` of the start; that also ends the
    // read at any gap longer than `timeout`.
    const Clock::time_point deadline = Now() + std::chrono::milliseconds(std::max(timeout, 0));
    int received = 0;
    for (;;) {
        received += RawRead(buffer + received, count - received, lineFailed);
        if (lineFailed)
            break;
        ++LineTurns;
        if (received >= count)
            break;
        const int remaining = MillisecondsUntil(deadline);
        if (remaining <= 0)
            break;
        // A hang-up shows at once as a failure rather than as silence.
        if (!RawWaitForInput(remaining, lineFailed) && (lineFailed || Now() >= deadline))
            break;
    }
    if (lineFailed) {
        Lost = true;
        Log->DebugMessage(fsBold, LogColor::Red, QStringLiteral("COM Port Component Error: Read"));
    }
    return received;
}

void BootloaderLink::DiscardInput()
{
    if (PortConnected)
        RawDiscardInput();
}

bool BootloaderLink::PulseReset(ResetLine line, int ms)
{
    if (!PortConnected || line == ResetLine::None || line == ResetLine::Touch1200)
        return false;
    const QString name = line == ResetLine::Dtr   ? QStringLiteral("DTR")
                         : line == ResetLine::Rts ? QStringLiteral("RTS")
                                                  : QStringLiteral("DTR and RTS");
    if (!RawSetResetLines(line, true)) {
        RawSetResetLines(line, false);
        Log->DebugMessage(fsNone, LogColor::Red, QStringLiteral("Reset pulse: this port cannot set %1").arg(name));
        return false;
    }
    Log->DebugMessage(fsNone, LogColor::Blue, QStringLiteral("Reset pulse on %1").arg(name));
    Pause(ms);
    RawSetResetLines(line, false);
    return true;
}

void BootloaderLink::Pause(int ms)
{
    Delay(ms);
}

int BootloaderLink::MillisecondsUntil(Clock::time_point deadline) const
{
    const Clock::duration left = deadline - Now();
    if (left <= Clock::duration::zero())
        return 0;
    // Rounding up keeps a remainder of 0.4 ms as 1; cut to 0, it would end ReceiveUpTo before its
    // deadline.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}
