#pragma once

#include "bootloader/BootloaderLink.h"
#include "bootloader/NetworkPortName.h"
#include "bootloader/TelnetFraming.h"

#include <QByteArray>

#include <cstdint>

// The line to a board on another machine, through a server that shares its
// serial port over TCP (ser2net): rfc2217:// speaks Telnet with the COM port
// option, sets the line to 250000 bit/s 8N1 without flow control and switches
// DTR and RTS for the auto-reset and the 1200 bit/s touch; socket:// and
// net: are a plain TCP stream to a line the server has set up. The link
// belongs to the job's worker thread, which runs no event loop: the sockets
// are non-blocking and every wait is a poll() with a time-out
// (NetworkLinkPlatform.h).
class NetworkLink : public BootloaderLink {
public:
    NetworkLink(QString portName, MessageLog& log);
    ~NetworkLink() override;

    // "rfc2217://board-pi:4000", with the address it connected to when the
    // host is a name.
    QString PortText() const override;
    QString ResetProblem(ResetLine reset) const override;
    // RFC 2217's SET-BAUDRATE, not waited for; a plain TCP port has the
    // speed the server gave it.
    bool SetLineSpeed(int bitsPerSecond) override;

    // How long the link waits: for the TCP connection; for the server to take
    // up the COM port option; for its answers to the line settings; for its
    // answer to a change of DTR or RTS and to a purge (a server that never
    // answers those is not waited for again on the same connection).
    static constexpr int kConnectMs = 5000;
    static constexpr int kOptionMs = 1500;
    static constexpr int kSettingsMs = 1000;
    static constexpr int kControlMs = 250;
    static constexpr int kPurgeMs = 250;

protected:
    bool RawOpen(const QString& portName, QStringList& notes) override;
    bool RawClose() override;
    int RawWrite(const uint8_t* data, int count, int timeoutMs, bool& lineFailed) override;
    int RawRead(uint8_t* buffer, int count, bool& lineFailed) override;
    bool RawWaitForInput(int timeoutMs, bool& lineFailed) override;
    void RawDiscardInput() override;
    bool RawSetResetLines(ResetLine line, bool asserted) override;
    bool RawTouchAt1200(const QString& portName) override;
    // A board on the server's side cannot be watched leaving its bus: after a
    // touch the port counts as gone, and the connect loop connects again
    // until the server reaches the board's return.
    QString RawDeviceIdentity() const override;

private:
    // The answers of the server that the link waits for.
    enum Answer { BaudRate, DataSize, Parity, StopSize, FlowControl, Dtr, Rts, Purge, kAnswers };

    bool Telnet() const { return Where.How == NetworkPort::Kind::Rfc2217; }
    // Connects and, for RFC 2217, agrees the option and sets the line to
    // `bitsPerSecond`, DTR and RTS low; false with the reason in `notes`.
    bool Connect(const QString& portName, uint32_t bitsPerSecond, QStringList& notes);
    bool AgreeComPortOption(QStringList& notes);
    bool SetUpLine(uint32_t bitsPerSecond, QStringList& notes);
    void Disconnect();
    // The text a server sent before it closed the connection; empty when it
    // is still open or sent nothing.
    QString ServerText() const;
    // Sends `wire` within `timeoutMs`; how many of its bytes went out.
    qsizetype Send(const QByteArray& wire, int timeoutMs);
    // Takes what has come, without waiting.
    void Pump();
    // Waits up to `timeoutMs` for bytes, then takes them; false when none came.
    bool PumpFor(int timeoutMs);
    void Take(const uint8_t* bytes, int count);
    void TakeAnswer(const QByteArray& value, qsizetype dataAt);
    // Waits until each answer of `which` came once more than in `before`,
    // the time passed or the connection ended; true when all came.
    bool AwaitAnswers(const int (&before)[kAnswers], std::initializer_list<Answer> which, int timeoutMs);
    bool SetControl(uint8_t value, Answer which, const QString& what);
    qsizetype Available() const { return Input.size() - InputAt; }

    NetworkPort Where;
    intptr_t Socket = -1;
    // The address connected to ("127.0.0.1 port 4000").
    QString Address;
    // The server closed the connection or it failed; why.
    bool Ended = false;
    QString EndReason;
    // Data taken from the stream and not yet read; InputAt is where the
    // reading stands.
    QByteArray Input;
    qsizetype InputAt = 0;
    Telnet::Decoder Decoder;
    Telnet::ClientOptions Options;
    // How many answers of each kind came on this connection, and the last
    // one's value.
    int Answers[kAnswers] = {};
    QByteArray Values[kAnswers];
    bool ControlUnconfirmed = false;
    bool PurgeUnconfirmed = false;
    int Touches = 0;
};
