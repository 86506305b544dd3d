#include "bootloader/SerialLink.h"

#include "bootloader/SerialLinkPlatform.h"
#include "memory/MicroModul.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSerialPort>

#include <utility>

namespace {

bool IsLineFailure(QSerialPort::SerialPortError error)
{
    return error != QSerialPort::NoError && error != QSerialPort::TimeoutError;
}

}  // namespace

SerialLink::SerialLink(QString portName, MessageLog& log, bool automaticPort)
    : BootloaderLink(std::move(portName), log), SerialPort(std::make_unique<QSerialPort>()), AutomaticPort(automaticPort)
{
    SerialPort->setPortName(PortName());
}

void SerialLink::PortWentAway()
{
    PortsWhenAway = AutomaticPort ? ListSerialPorts() : std::vector<SerialPortEntry>();
}

bool SerialLink::FindPortAgain()
{
    const QString before = PortName();
    if (AutomaticPort)
        SetPortName(ReturningPortName(before, true, PortsWhenAway, ListSerialPorts()));
    if (BootloaderLink::FindPortAgain())
        return true;
    SetPortName(before);
    return false;
}

QString SerialLink::PortText() const
{
    const QString path = SerialPlatform::DevicePath(PortName());
    const QString device = QFileInfo(path).canonicalFilePath();
    return device.isEmpty() || device == path ? path : QStringLiteral("%1 (%2)").arg(path, device);
}

bool SerialLink::SetLineSpeed(int bitsPerSecond)
{
    // Qt sets any rate the driver takes (termios2 on Linux), and says no to
    // one it does not.
    return Connected() && bitsPerSecond > 0 && SerialPort->setBaudRate(bitsPerSecond);
}

void SerialLink::MoveToThread(QThread* thread)
{
    SerialPort->moveToThread(thread);
}

QString SerialLink::RawDeviceIdentity() const
{
    return SerialPlatform::DeviceIdentity(PortName());
}

SerialLink::~SerialLink()
{
    if (SerialPort && SerialPort->isOpen())
        SerialPort->close();
}

bool SerialLink::RawOpen(const QString& portName, QStringList& notes)
{
    QSerialPort& port = *SerialPort;
    LineFailed = false;
    port.setPortName(portName);
    port.setBaudRate(kBootloaderBaudRate); // the targets' one speed
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    port.clearError();
    SerialFlagsAtOpen = -1;
    QElapsedTimer opening;
    opening.start();
    if (!port.open(QIODevice::ReadWrite)) {
        const bool denied = port.error() == QSerialPort::PermissionError;
        port.clearError();
        notes = SerialPlatform::ExplainOpenFailure(portName, denied);
        return false;
    }
    // The system raises DTR and RTS on every open; the board must see them
    // low. Pseudo-terminals refuse the modem-line calls, which changes nothing.
    if (RawSetResetLines(ResetLine::DtrRts, false))
        notes << QStringLiteral("Opening the port raised DTR and RTS (the system does that on every open); Kavrito "
                                "lowered them again within %1 ms. A board whose reset follows DTR or RTS "
                                "(auto-reset) was reset by this open.")
                     .arg(static_cast<double>(opening.nsecsElapsed()) / 1e6, 0, 'f', 1);
    port.clearError();
    // Nothing from before this job may be taken for an answer.
    port.clear(QSerialPort::AllDirections);
    port.clearError();
    // Stop-and-wait frames pay an adapter's latency timer on every answer;
    // only the FTDI driver has one to lower.
    if (SerialPlatform::HasLatencyTimer(QStringLiteral("/"), portName)) {
        for (const QString& note : {SerialPlatform::RequestLowLatency(port.handle(), SerialFlagsAtOpen),
                                    SerialPlatform::LatencyTimerNote(QStringLiteral("/"), portName)}) {
            if (!note.isEmpty())
                notes << note;
        }
    }
    return port.isOpen();
}

bool SerialLink::RawTouchAt1200(const QString& portName)
{
    return SerialPlatform::TouchAt1200(portName);
}

bool SerialLink::RawClose()
{
    QSerialPort& port = *SerialPort;
    port.clearError();
    const bool hungUp = port.isOpen() && SerialPlatform::HungUp(port.handle());
    // The adapter is left as it was found.
    if (port.isOpen() && !hungUp && !LineFailed)
        SerialPlatform::RestoreSerialFlags(port.handle(), SerialFlagsAtOpen);
    SerialFlagsAtOpen = -1;
    port.close();
    const bool lost = LineFailed || hungUp || IsLineFailure(port.error());
    LineFailed = false;
    if (lost)
        SerialPort = std::make_unique<QSerialPort>();
    return !lost;
}

void SerialLink::NoteLineFailure()
{
    LineFailed = true;
    SerialPort->clearError();
}

int SerialLink::RawWrite(const uint8_t* data, int count, int timeoutMs, bool& lineFailed)
{
    QSerialPort& port = *SerialPort;
    port.clearError();
    lineFailed = false;
    int done = 0;
    // Every frame waits for the answer to the one before, so the hand-over to
    // the line is on the critical path: with nothing queued, write straight
    // to the descriptor and leave only a remainder to the port's own queue.
    if (port.bytesToWrite() == 0 && count > 0) {
        const int64_t n = SerialPlatform::WriteNow(port.handle(), data, count);
        if (n < 0) {
            lineFailed = true;
            NoteLineFailure();
            return 0;
        }
        done = static_cast<int>(n);
        if (done == count)
            return count;
    }
    const qint64 queued = port.write(reinterpret_cast<const char*>(data) + done, count - done);
    if (queued < 0) {
        lineFailed = true;
    } else {
        const QDeadlineTimer deadline(timeoutMs, Qt::PreciseTimer);
        while (port.bytesToWrite() > 0) {
            const qint64 remaining = deadline.remainingTime();
            if (remaining <= 0)
                break;
            if (!port.waitForBytesWritten(static_cast<int>(remaining))) {
                lineFailed = IsLineFailure(port.error());
                break;
            }
        }
    }
    const bool complete = !lineFailed && queued == count - done && port.bytesToWrite() == 0;
    if (!complete)
        port.clear(QSerialPort::Output); // what did not go out in time is dropped, not sent late
    if (lineFailed)
        NoteLineFailure();
    port.clearError();
    return complete ? count : done;
}

int SerialLink::RawRead(uint8_t* buffer, int count, bool& lineFailed)
{
    QSerialPort& port = *SerialPort;
    port.clearError();
    const qint64 n = port.read(reinterpret_cast<char*>(buffer), count);
    lineFailed = n < 0;
    if (lineFailed)
        NoteLineFailure();
    port.clearError();
    return n > 0 ? static_cast<int>(n) : 0;
}

bool SerialLink::RawWaitForInput(int timeoutMs, bool& lineFailed)
{
    QSerialPort& port = *SerialPort;
    port.clearError();
    const bool ready = port.waitForReadyRead(timeoutMs);
    lineFailed = !ready && IsLineFailure(port.error());
    if (lineFailed)
        NoteLineFailure();
    port.clearError();
    return ready;
}

bool SerialLink::RawSetResetLines(ResetLine line, bool asserted)
{
    QSerialPort& port = *SerialPort;
    bool ok = true;
    if (line == ResetLine::Dtr || line == ResetLine::DtrRts)
        ok = port.setDataTerminalReady(asserted) && ok;
    if (line == ResetLine::Rts || line == ResetLine::DtrRts)
        ok = port.setRequestToSend(asserted) && ok;
    port.clearError();
    return ok;
}

void SerialLink::RawDiscardInput()
{
    QSerialPort& port = *SerialPort;
    port.clear(QSerialPort::Input);
    port.readAll();
    port.clearError();
}
