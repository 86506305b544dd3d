#include "bootloader/NetworkLink.h"

#include "bootloader/NetworkLinkPlatform.h"
#include "jobs/MessageLog.h"
#include "memory/MicroModul.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <utility>

namespace {

using namespace Telnet::ComPort;

// Telnet answers and settings are a few bytes: they go out at once.
constexpr int kCommandWriteMs = 1000;

uint32_t BaudOf(const QByteArray& value)
{
    if (value.size() < 4)
        return 0;
    const auto* b = reinterpret_cast<const uint8_t*>(value.constData());
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

uint8_t ByteOf(const QByteArray& value)
{
    return value.isEmpty() ? 0 : static_cast<uint8_t>(value[0]);
}

QString ParityText(uint8_t parity)
{
    static const char* const kNames[] = {"asked", "no parity", "odd parity", "even parity", "mark parity", "space parity"};
    return parity < std::size(kNames) ? QLatin1String(kNames[parity]) : QStringLiteral("parity %1").arg(parity);
}

QString StopText(uint8_t stop)
{
    return stop == 1 ? QStringLiteral("1 stop bit") : stop == 2 ? QStringLiteral("2 stop bits") : QStringLiteral("1.5 stop bits");
}

}  // namespace

NetworkLink::NetworkLink(QString portName, MessageLog& log) : BootloaderLink(std::move(portName), log) {}

NetworkLink::~NetworkLink()
{
    Disconnect();
}

QString NetworkLink::PortText() const
{
    const bool literal = Address.startsWith(Where.Host + QLatin1Char(' '));
    return Address.isEmpty() || literal ? PortName() : QStringLiteral("%1 (%2)").arg(PortName(), Address);
}

QString NetworkLink::ResetProblem(ResetLine reset) const
{
    NetworkPort port;
    QString problem;
    if (!ParseNetworkPort(PortName(), port, problem))
        return {}; // the open says what is wrong with the name
    return NetworkResetProblem(port, reset);
}

bool NetworkLink::SetLineSpeed(int bitsPerSecond)
{
    if (!Connected() || !Telnet() || bitsPerSecond <= 0)
        return false;
    const QByteArray wire =
        Telnet::ComPortCommand(kSetBaudRate, Telnet::BaudRateValue(static_cast<uint32_t>(bitsPerSecond)));
    return Send(wire, kCommandWriteMs) == wire.size();
}

QString NetworkLink::RawDeviceIdentity() const
{
    return QStringLiteral("touched %1 times").arg(Touches);
}

bool NetworkLink::RawOpen(const QString& portName, QStringList& notes)
{
    return Connect(portName, kBootloaderBaudRate, notes);
}

bool NetworkLink::Connect(const QString& portName, uint32_t bitsPerSecond, QStringList& notes)
{
    Disconnect();
    QString problem;
    if (!ParseNetworkPort(portName, Where, problem)) {
        notes << QStringLiteral("%1: %2").arg(portName, problem);
        return false;
    }
    QString error;
    Socket = NetworkPlatform::Connect(Where.Host, Where.Port, kConnectMs, error, Address);
    if (Socket < 0) {
        notes << QStringLiteral("%1: %2").arg(portName, error);
        return false;
    }
    if (!Telnet()) {
        notes << QStringLiteral("Network port %1: plain TCP to %2, TCP_NODELAY on; the server's side sets the line "
                                "(it must be 250000 bit/s, 8 data bits, no parity, 1 stop bit), and no modem line "
                                "reaches the board")
                     .arg(portName, Address);
        // Nothing from before this job may be taken for an answer.
        Pump();
        InputAt = Input.size();
        return true;
    }
    notes << QStringLiteral("Network port %1: Telnet with the COM port option (RFC 2217) to %2, TCP_NODELAY on")
                 .arg(portName, Address);
    if (!AgreeComPortOption(notes) || !SetUpLine(bitsPerSecond, notes)) {
        // The reason, in one line, is what the user reads; ser2net says in
        // text why it let a connection go ("Device open failure: ...").
        QString reason = notes.back();
        const QString said = ServerText();
        if (!said.isEmpty())
            reason += QStringLiteral(" (the server said \"%1\")").arg(said);
        notes = QStringList{reason};
        Disconnect();
        return false;
    }
    return true;
}

QString NetworkLink::ServerText() const
{
    if (!Ended)
        return {};
    QString text;
    for (qsizetype i = InputAt; i < Input.size() && text.size() < 120; ++i) {
        const char c = Input[i];
        text += c >= ' ' && c < 127 ? QLatin1Char(c) : QLatin1Char(' ');
    }
    return text.simplified();
}

bool NetworkLink::AgreeComPortOption(QStringList& notes)
{
    Send(Options.start(), kCommandWriteMs);
    const Clock::time_point deadline = Now() + std::chrono::milliseconds(kOptionMs);
    while (Options.comPort() == Telnet::ClientOptions::ComPortState::Asked && !Ended) {
        const int left = MillisecondsUntil(deadline);
        if (left <= 0)
            break;
        PumpFor(left);
    }
    const QString port = PortName();
    switch (Options.comPort()) {
    case Telnet::ClientOptions::ComPortState::Agreed:
        break;
    case Telnet::ClientOptions::ComPortState::Refused:
        notes << QStringLiteral("%1: the server refused the COM port option of RFC 2217 (ser2net's accepter for it is "
                                "telnet(rfc2217),tcp,PORT; for a plain TCP port use socket://HOST:PORT)")
                     .arg(port);
        return false;
    case Telnet::ClientOptions::ComPortState::Asked:
        if (Ended)
            notes << QStringLiteral("%1: %2 before it agreed to the COM port option of RFC 2217").arg(port, EndReason);
        else if (Available() > 0)
            notes << QStringLiteral("%1: the server sent %2 bytes that are not Telnet and did not agree to the COM "
                                    "port option of RFC 2217 within %3 ms (for a plain TCP port use socket://HOST:PORT)")
                         .arg(port)
                         .arg(Available())
                         .arg(kOptionMs);
        else
            notes << QStringLiteral("%1: no answer to the COM port option of RFC 2217 within %2 ms: not an RFC 2217 "
                                    "server (for a plain TCP port use socket://HOST:PORT)")
                         .arg(port)
                         .arg(kOptionMs);
        return false;
    }
    if (!Options.serverBinary() || !Options.clientBinary())
        notes << QStringLiteral("The server did not agree to BINARY both ways; carriage returns may be changed on the way");
    return true;
}

bool NetworkLink::SetUpLine(uint32_t bitsPerSecond, QStringList& notes)
{
    int before[kAnswers];
    std::copy(std::begin(Answers), std::end(Answers), std::begin(before));
    // The order RFC 2217 recommends, then the lines low as the serial link
    // leaves them, and what the server still holds from before dropped.
    const QByteArray wire = Telnet::ComPortCommand(kSetBaudRate, Telnet::BaudRateValue(bitsPerSecond)) +
                            Telnet::ComPortCommand(kSetDataSize, QByteArray(1, 8)) +
                            Telnet::ComPortCommand(kSetParity, QByteArray(1, static_cast<char>(kParityNone))) +
                            Telnet::ComPortCommand(kSetStopSize, QByteArray(1, static_cast<char>(kOneStopBit))) +
                            Telnet::ComPortCommand(kSetControl, QByteArray(1, static_cast<char>(kNoFlowControl))) +
                            Telnet::ComPortCommand(kSetControl, QByteArray(1, static_cast<char>(kDtrOff))) +
                            Telnet::ComPortCommand(kSetControl, QByteArray(1, static_cast<char>(kRtsOff))) +
                            Telnet::ComPortCommand(kPurgeData, QByteArray(1, static_cast<char>(kPurgeReceived)));
    Send(wire, kCommandWriteMs);
    AwaitAnswers(before, {BaudRate, DataSize, Parity, StopSize, FlowControl, Purge}, kSettingsMs);
    const QString port = PortName();
    if (Ended) {
        notes << QStringLiteral("%1: %2 while the line was set up").arg(port, EndReason);
        return false;
    }
    const auto answered = [&](Answer a) { return Answers[a] > before[a]; };
    QStringList set;
    QStringList unconfirmed;
    const struct {
        Answer What;
        const char* Name;
    } kSettings[] = {{BaudRate, "SET-BAUDRATE"}, {DataSize, "SET-DATASIZE"},      {Parity, "SET-PARITY"},
                     {StopSize, "SET-STOPSIZE"}, {FlowControl, "SET-CONTROL"}, {Purge, "PURGE-DATA"}};
    for (const auto& s : kSettings) {
        if (!answered(s.What))
            unconfirmed << QLatin1String(s.Name);
    }
    // A server that set the line otherwise leaves a board that cannot
    // understand a byte; 0 is an answer that tells nothing.
    const uint32_t baud = BaudOf(Values[BaudRate]);
    const uint8_t size = ByteOf(Values[DataSize]);
    const uint8_t parity = ByteOf(Values[Parity]);
    const uint8_t stop = ByteOf(Values[StopSize]);
    QString wrong;
    if (answered(BaudRate) && baud != 0 && baud != bitsPerSecond)
        wrong = QStringLiteral("%1 bit/s, not %2").arg(baud).arg(bitsPerSecond);
    else if (answered(DataSize) && size != 0 && size != 8)
        wrong = QStringLiteral("%1 data bits, not 8").arg(size);
    else if (answered(Parity) && parity != 0 && parity != kParityNone)
        wrong = QStringLiteral("%1, not no parity").arg(ParityText(parity));
    else if (answered(StopSize) && stop != 0 && stop != kOneStopBit)
        wrong = QStringLiteral("%1, not 1").arg(StopText(stop));
    if (!wrong.isEmpty()) {
        notes << QStringLiteral("%1: the server set the serial port to %2").arg(port, wrong);
        return false;
    }
    if (answered(BaudRate))
        set << QStringLiteral("%1 bit/s").arg(baud);
    if (answered(DataSize))
        set << QStringLiteral("%1 data bits").arg(size);
    if (answered(Parity))
        set << ParityText(parity);
    if (answered(StopSize))
        set << StopText(stop);
    if (answered(FlowControl))
        set << (ByteOf(Values[FlowControl]) == kNoFlowControl ? QStringLiteral("no flow control")
                                                              : QStringLiteral("flow control %1").arg(ByteOf(Values[FlowControl])));
    QString agreed = QStringLiteral("The server agreed to the COM port option");
    if (!set.isEmpty())
        agreed += QStringLiteral(" and set %1").arg(set.join(QStringLiteral(", ")));
    if (!unconfirmed.isEmpty())
        agreed += QStringLiteral("; it did not confirm %1 within %2 ms").arg(unconfirmed.join(QStringLiteral(", "))).arg(kSettingsMs);
    notes << agreed;
    PurgeUnconfirmed = !answered(Purge);
    // Whatever came before the purge's answer is gone already; without one,
    // at least nothing that is here now is taken for an answer.
    if (PurgeUnconfirmed)
        InputAt = Input.size();
    return true;
}

void NetworkLink::Disconnect()
{
    if (Socket >= 0)
        NetworkPlatform::Close(Socket);
    Socket = -1;
    Ended = false;
    EndReason.clear();
    Input.clear();
    InputAt = 0;
    Decoder = {};
    Options = {};
    std::fill(std::begin(Answers), std::end(Answers), 0);
    std::fill(std::begin(Values), std::end(Values), QByteArray());
    ControlUnconfirmed = false;
    PurgeUnconfirmed = false;
}

bool NetworkLink::RawClose()
{
    const bool lost = Ended;
    Disconnect();
    Address.clear();
    return !lost;
}

qsizetype NetworkLink::Send(const QByteArray& wire, int timeoutMs)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(wire.constData());
    const Clock::time_point deadline = Now() + std::chrono::milliseconds(timeoutMs);
    qsizetype sent = 0;
    while (sent < wire.size() && !Ended && Socket >= 0) {
        QString error;
        const int64_t n = NetworkPlatform::SendNow(Socket, bytes + sent, wire.size() - sent, error);
        if (n < 0) {
            Ended = true;
            EndReason = error;
            break;
        }
        sent += n;
        if (sent == wire.size())
            break;
        const int left = MillisecondsUntil(deadline);
        if (left <= 0 || !NetworkPlatform::WaitWritable(Socket, left))
            break;
    }
    return sent;
}

void NetworkLink::Pump()
{
    uint8_t chunk[4096];
    while (Socket >= 0 && !Ended) {
        QString error;
        const int64_t n = NetworkPlatform::ReceiveNow(Socket, chunk, sizeof chunk, error);
        if (n < 0) {
            Ended = true;
            EndReason = error;
            // The trace of a connection made again at every attempt says why
            // it ends, and what the server said before (ser2net tells of a
            // device it could not open).
            const QString said = ServerText();
            Log->DebugMessage(fsNone, LogColor::Red,
                             QStringLiteral("%1: %2").arg(PortName(), error) +
                                 (said.isEmpty() ? QString() : QStringLiteral(" (the server said \"%1\")").arg(said)));
            return;
        }
        if (n == 0)
            return;
        ++LineTurns;
        Take(chunk, static_cast<int>(n));
    }
}

bool NetworkLink::PumpFor(int timeoutMs)
{
    if (Socket < 0 || Ended || !NetworkPlatform::WaitReadable(Socket, timeoutMs))
        return false;
    Pump();
    return true;
}

void NetworkLink::Take(const uint8_t* bytes, int count)
{
    // What was read is let go once nothing of it is left to read.
    if (InputAt == Input.size()) {
        Input.clear();
        InputAt = 0;
    }
    // The protocol reads long before this much is there; a server that
    // floods the link gets no more memory for it.
    constexpr qsizetype kMostInput = qsizetype{1} << 20;
    if (Available() > kMostInput) {
        Input.remove(0, Input.size() - kMostInput);
        InputAt = 0;
    }
    if (!Telnet()) {
        Input.append(reinterpret_cast<const char*>(bytes), count);
        return;
    }
    Telnet::Decoded d;
    Decoder.feed(bytes, count, d);
    const qsizetype base = Input.size();
    Input += d.Data;
    const QByteArray replies = std::accumulate(d.Options.begin(), d.Options.end(), QByteArray(),
                                               [this](const QByteArray& all, const Telnet::OptionRequest& r) {
                                                   return all + Options.answer(r);
                                               });
    if (!replies.isEmpty())
        Send(replies, kCommandWriteMs);
    for (const Telnet::Subnegotiation& s : d.Subnegotiations) {
        if (s.Option == Telnet::kComPortOption)
            TakeAnswer(s.Value, base + s.DataAt);
    }
}

void NetworkLink::TakeAnswer(const QByteArray& value, qsizetype dataAt)
{
    if (value.isEmpty())
        return;
    const int command = static_cast<uint8_t>(value[0]) - kServerAnswer;
    const QByteArray setting = value.mid(1);
    const uint8_t control = ByteOf(setting);
    Answer which = kAnswers;
    switch (command) {
    case kSetBaudRate:
        which = BaudRate;
        break;
    case kSetDataSize:
        which = DataSize;
        break;
    case kSetParity:
        which = Parity;
        break;
    case kSetStopSize:
        which = StopSize;
        break;
    case kSetControl:
        // One command for flow control, break, DTR and RTS: the value says which.
        which = control <= 3 || control >= 13 ? FlowControl : control >= 7 && control <= 9 ? Dtr
                                                          : control >= 10 && control <= 12 ? Rts : kAnswers;
        break;
    case kPurgeData:
        which = Purge;
        // Everything before the answer came from before the purge.
        InputAt = std::max(InputAt, dataAt);
        break;
    default:
        break; // notifications of the line and modem state, a signature
    }
    if (which == kAnswers)
        return;
    ++Answers[which];
    Values[which] = setting;
}

bool NetworkLink::AwaitAnswers(const int (&before)[kAnswers], std::initializer_list<Answer> which, int timeoutMs)
{
    const auto all = [&] {
        return std::all_of(which.begin(), which.end(), [&](Answer a) { return Answers[a] > before[a]; });
    };
    const Clock::time_point deadline = Now() + std::chrono::milliseconds(timeoutMs);
    Pump();
    while (!all() && !Ended) {
        const int left = MillisecondsUntil(deadline);
        if (left <= 0)
            break;
        PumpFor(left);
    }
    return all();
}

int NetworkLink::RawWrite(const uint8_t* data, int count, int timeoutMs, bool& lineFailed)
{
    lineFailed = false;
    QByteArray wire;
    if (Telnet())
        Telnet::AppendData(wire, data, count);
    else
        wire = QByteArray::fromRawData(reinterpret_cast<const char*>(data), count);
    const qsizetype sent = Send(wire, timeoutMs);
    lineFailed = Ended;
    return Telnet() ? Telnet::DataBytesIn(data, count, sent) : static_cast<int>(sent);
}

int NetworkLink::RawRead(uint8_t* buffer, int count, bool& lineFailed)
{
    Pump();
    const int n = static_cast<int>(std::min<qsizetype>(count, Available()));
    if (n > 0)
        std::memcpy(buffer, Input.constData() + InputAt, static_cast<size_t>(n));
    InputAt += n;
    // What came before the end is still read first.
    lineFailed = n == 0 && Ended;
    return n;
}

bool NetworkLink::RawWaitForInput(int timeoutMs, bool& lineFailed)
{
    lineFailed = false;
    const Clock::time_point deadline = Now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        if (Available() > 0)
            return true;
        if (Ended || Socket < 0) {
            lineFailed = true;
            return false;
        }
        const int left = MillisecondsUntil(deadline);
        if (left <= 0)
            return false;
        PumpFor(left);
    }
}

void NetworkLink::RawDiscardInput()
{
    Pump();
    InputAt = Input.size();
    if (!Telnet() || PurgeUnconfirmed || Ended)
        return;
    int before[kAnswers];
    std::copy(std::begin(Answers), std::end(Answers), std::begin(before));
    Send(Telnet::ComPortCommand(kPurgeData, QByteArray(1, static_cast<char>(kPurgeReceived))), kCommandWriteMs);
    if (AwaitAnswers(before, {Purge}, kPurgeMs) || Ended)
        return;
    PurgeUnconfirmed = true;
    InputAt = Input.size();
    Log->DebugMessage(fsNone, LogColor::Red,
                     QStringLiteral("%1: the server did not confirm PURGE-DATA within %2 ms; the link drops what is "
                                    "there and no longer waits for it")
                         .arg(PortName())
                         .arg(kPurgeMs));
}

bool NetworkLink::SetControl(uint8_t value, Answer which, const QString& what)
{
    int before[kAnswers];
    std::copy(std::begin(Answers), std::end(Answers), std::begin(before));
    const QByteArray wire = Telnet::ComPortCommand(kSetControl, QByteArray(1, static_cast<char>(value)));
    if (Send(wire, kCommandWriteMs) != wire.size())
        return false;
    if (ControlUnconfirmed)
        return true;
    // The answer with this value; a late one to an earlier change is not it.
    const Clock::time_point deadline = Now() + std::chrono::milliseconds(kControlMs);
    for (int left = kControlMs; left > 0 && !Ended; left = MillisecondsUntil(deadline)) {
        if (AwaitAnswers(before, {which}, left) && ByteOf(Values[which]) == value)
            return true;
        before[which] = Answers[which];
    }
    if (Ended)
        return false;
    // ser2net in front of a pseudo-terminal cannot change modem lines and
    // says nothing; the board of a real port has seen the change by now.
    ControlUnconfirmed = true;
    Log->DebugMessage(fsNone, LogColor::Red,
                     QStringLiteral("%1: the server did not confirm %2 within %3 ms (a server in front of a port "
                                    "without modem lines cannot change them); going on without waiting for it")
                         .arg(PortName(), what)
                         .arg(kControlMs));
    return true;
}

bool NetworkLink::RawSetResetLines(ResetLine line, bool asserted)
{
    if (!Telnet() || Socket < 0)
        return false;
    bool ok = true;
    if (line == ResetLine::Dtr || line == ResetLine::DtrRts)
        ok = SetControl(asserted ? kDtrOn : kDtrOff, Dtr, asserted ? QStringLiteral("DTR on") : QStringLiteral("DTR off")) && ok;
    if (line == ResetLine::Rts || line == ResetLine::DtrRts)
        ok = SetControl(asserted ? kRtsOn : kRtsOff, Rts, asserted ? QStringLiteral("RTS on") : QStringLiteral("RTS off")) && ok;
    return ok;
}

bool NetworkLink::RawTouchAt1200(const QString& portName)
{
    NetworkPort port;
    QString problem;
    if (!ParseNetworkPort(portName, port, problem) || port.How != NetworkPort::Kind::Rfc2217)
        return false;
    // The touch is a connection of its own: 1200 bit/s (confirmed before it
    // closes), DTR low, closed again.
    QStringList notes;
    const bool touched = Connect(portName, 1200, notes);
    if (touched)
        ++Touches;
    else
        Log->DebugMessage(fsNone, LogColor::Red, notes.join(QLatin1Char(' ')));
    Disconnect();
    Address.clear();
    return touched;
}
