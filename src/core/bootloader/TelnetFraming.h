#pragma once

// The Telnet framing of an RFC 2217 port (NetworkLink): data goes out with
// every 0xFF doubled, and what the server sends is split into data, option
// commands and subnegotiations, whatever the reads cut it into. Flash images
// are full of 0xFF, so a byte of the framing taken for data (or the other way
// round) would corrupt a page without any error; this is kept apart from the
// socket so that it can be tested byte by byte.

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace Telnet {

constexpr uint8_t kIac = 0xFF;
constexpr uint8_t kDont = 0xFE;
constexpr uint8_t kDo = 0xFD;
constexpr uint8_t kWont = 0xFC;
constexpr uint8_t kWill = 0xFB;
constexpr uint8_t kSb = 0xFA;
constexpr uint8_t kSe = 0xF0;

constexpr uint8_t kBinary = 0;
constexpr uint8_t kSuppressGoAhead = 3;
constexpr uint8_t kComPortOption = 44;

// The commands of the COM port option; the server answers a command with the
// same number plus kServerAnswer and the value it set.
namespace ComPort {
constexpr uint8_t kSignature = 0;
constexpr uint8_t kSetBaudRate = 1;
constexpr uint8_t kSetDataSize = 2;
constexpr uint8_t kSetParity = 3;
constexpr uint8_t kSetStopSize = 4;
constexpr uint8_t kSetControl = 5;
constexpr uint8_t kPurgeData = 12;
constexpr uint8_t kServerAnswer = 100;

constexpr uint8_t kParityNone = 1;
constexpr uint8_t kOneStopBit = 1;
// SET-CONTROL values.
constexpr uint8_t kNoFlowControl = 1;
constexpr uint8_t kDtrOn = 8;
constexpr uint8_t kDtrOff = 9;
constexpr uint8_t kRtsOn = 11;
constexpr uint8_t kRtsOff = 12;
// PURGE-DATA: what the server received from the serial port and holds.
constexpr uint8_t kPurgeReceived = 1;
}  // namespace ComPort

// Appends `count` data bytes as they go on the wire: every 0xFF doubled.
void AppendData(QByteArray& wire, const uint8_t* data, int count);
// How many of the `count` data bytes the first `wireBytes` bytes of their
// framing (AppendData) carry whole.
int DataBytesIn(const uint8_t* data, int count, qsizetype wireBytes);
// IAC `verb` `option`.
QByteArray OptionCommand(uint8_t verb, uint8_t option);
// IAC SB COM-PORT-OPTION `command` `value` IAC SE, the value framed as data.
QByteArray ComPortCommand(uint8_t command, const QByteArray& value);
// The value of SET-BAUDRATE: four bytes, most significant first.
QByteArray BaudRateValue(uint32_t bitsPerSecond);

// WILL, WONT, DO or DONT of an option, from the server.
struct OptionRequest {
    uint8_t Verb = 0;
    uint8_t Option = 0;
    bool operator==(const OptionRequest&) const = default;
};

// IAC SB option value IAC SE, from the server. DataAt: how many data bytes
// of the same feed came before it, so that a purge's answer can tell the
// data from before the purge.
struct Subnegotiation {
    uint8_t Option = 0;
    QByteArray Value;
    qsizetype DataAt = 0;
    bool operator==(const Subnegotiation&) const = default;
};

// What one feed of the decoder found, in the order it came.
struct Decoded {
    QByteArray Data;
    std::vector<OptionRequest> Options;
    std::vector<Subnegotiation> Subnegotiations;
};

// Takes the server's bytes apart as they come; a command split across two
// reads is finished by the next one. Commands other than the option
// negotiation and subnegotiations (NOP, GA, a break, ...) are consumed.
class Decoder {
public:
    // Appends what `count` bytes bring to `out`.
    void feed(const uint8_t* bytes, int count, Decoded& out);

    // Longer subnegotiations are cut to this (the option's answers are a few
    // bytes; a server that sends more gets no more memory for it).
    static constexpr int kLongestValue = 64;

private:
    enum class State { Data, Command, Option, SubOption, SubValue, SubCommand };
    State At = State::Data;
    uint8_t Verb = 0;
    Subnegotiation Pending;
};

// The client's side of the option negotiation: it offers the COM port
// option, BINARY and SUPPRESS-GO-AHEAD and asks the server for BINARY and
// SUPPRESS-GO-AHEAD (8 bits each way, no line discipline); every other
// option is refused, and an answer to its own request is not answered again.
class ClientOptions {
public:
    // What the client sends first.
    QByteArray start();
    // The client's answer to `request`; empty when none is due.
    QByteArray answer(const OptionRequest& request);

    enum class ComPortState { Asked, Agreed, Refused };
    ComPortState comPort() const { return ComPort; }
    // True while the server sends in BINARY.
    bool serverBinary() const { return Remote[kBinary].On; }
    bool clientBinary() const { return Local[kBinary].On; }

private:
    struct Side {
        bool Asked = false;
        bool On = false;
    };
    Side Local[256];  // what the client does (WILL / DO from the server)
    Side Remote[256]; // what the server does (DO / WILL from the server)
    ComPortState ComPort = ComPortState::Asked;
};

}  // namespace Telnet
