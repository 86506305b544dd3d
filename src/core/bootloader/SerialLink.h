#pragma once

#include "bootloader/BootloaderLink.h"
#include "bootloader/SerialPorts.h"

#include <memory>
#include <vector>

class QSerialPort;

// The line to the board over a serial port: 250000 bit/s, 8 data bits, no
// parity, one stop bit, no flow control, DTR and RTS low. Qt's QSerialPort
// does the portable part; SerialLinkPlatform.h the rest.
class SerialLink : public BootloaderLink {
public:
    // `automaticPort`: the port was chosen as the only USB serial port; when
    // it goes away while connecting, the USB serial port that appears is
    // taken, whatever its name.
    SerialLink(QString portName, MessageLog& log, bool automaticPort = false);
    ~SerialLink() override;

    void PortWentAway() override;
    bool FindPortAgain() override;
    // "/dev/ttyACM0", or "/dev/serial/by-id/usb-... (/dev/ttyACM1)" for a
    // name that leads to another device.
    QString PortText() const override;
    bool SetLineSpeed(int bitsPerSecond) override;
    void MoveToThread(QThread* thread) override;

    // The port object. A close that failed (the adapter was unplugged) puts a
    // fresh one in its place.
    std::unique_ptr<QSerialPort> SerialPort;

protected:
    bool RawOpen(const QString& portName, QStringList& notes) override;
    bool RawClose() override;
    int RawWrite(const uint8_t* data, int count, int timeoutMs, bool& lineFailed) override;
    int RawRead(uint8_t* buffer, int count, bool& lineFailed) override;
    bool RawWaitForInput(int timeoutMs, bool& lineFailed) override;
    void RawDiscardInput() override;
    bool RawSetResetLines(ResetLine line, bool asserted) override;
    bool RawTouchAt1200(const QString& portName) override;
    QString RawDeviceIdentity() const override;

private:
    void NoteLineFailure();

    bool AutomaticPort;
    // The ports there were when the port went away, for an automatic port.
    std::vector<SerialPortEntry> PortsWhenAway;
    // Set when the line reported itself gone while open; the close then tells
    // the user that the port was removed.
    bool LineFailed = false;
    // The driver flags found at open, put back at close; -1: none to restore.
    int SerialFlagsAtOpen = -1;
};
