#include "bootloader/TelnetFraming.h"

namespace Telnet {

namespace {

bool WantedLocally(uint8_t option)
{
    return option == kComPortOption || option == kBinary || option == kSuppressGoAhead;
}

bool WantedRemotely(uint8_t option)
{
    return option == kBinary || option == kSuppressGoAhead;
}

}  // namespace

void AppendData(QByteArray& wire, const uint8_t* data, int count)
{
    for (int i = 0; i < count; ++i) {
        wire.append(static_cast<char>(data[i]));
        if (data[i] == kIac)
            wire.append(static_cast<char>(kIac));
    }
}

int DataBytesIn(const uint8_t* data, int count, qsizetype wireBytes)
{
    qsizetype used = 0;
    for (int i = 0; i < count; ++i) {
        used += data[i] == kIac ? 2 : 1;
        if (used > wireBytes)
            return i;
    }
    return count;
}

QByteArray OptionCommand(uint8_t verb, uint8_t option)
{
    const char bytes[3] = {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
    return QByteArray(bytes, 3);
}

QByteArray ComPortCommand(uint8_t command, const QByteArray& value)
{
    QByteArray out;
    out.append(static_cast<char>(kIac)).append(static_cast<char>(kSb)).append(static_cast<char>(kComPortOption));
    out.append(static_cast<char>(command));
    AppendData(out, reinterpret_cast<const uint8_t*>(value.constData()), static_cast<int>(value.size()));
    out.append(static_cast<char>(kIac)).append(static_cast<char>(kSe));
    return out;
}

QByteArray BaudRateValue(uint32_t bitsPerSecond)
{
    const char bytes[4] = {static_cast<char>(bitsPerSecond >> 24), static_cast<char>(bitsPerSecond >> 16),
                           static_cast<char>(bitsPerSecond >> 8), static_cast<char>(bitsPerSecond)};
    return QByteArray(bytes, 4);
}

void Decoder::feed(const uint8_t* bytes, int count, Decoded& out)
{
    for (int i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        switch (At) {
        case State::Data:
            if (b == kIac)
                At = State::Command;
            else
                out.Data.append(static_cast<char>(b));
            break;
        case State::Command:
            if (b == kIac) {
                out.Data.append(static_cast<char>(kIac));
                At = State::Data;
            } else if (b >= kWill) {
                Verb = b;
                At = State::Option;
            } else if (b == kSb) {
                At = State::SubOption;
            } else {
                // NOP, GA, DM, BRK, ... or a stray SE: nothing for the data.
                At = State::Data;
            }
            break;
        case State::Option:
            out.Options.push_back({Verb, b});
            At = State::Data;
            break;
        case State::SubOption:
            Pending = {b, {}, 0};
            At = State::SubValue;
            break;
        case State::SubValue:
            if (b == kIac)
                At = State::SubCommand;
            else if (Pending.Value.size() < kLongestValue)
                Pending.Value.append(static_cast<char>(b));
            break;
        case State::SubCommand:
            if (b == kIac) {
                if (Pending.Value.size() < kLongestValue)
                    Pending.Value.append(static_cast<char>(kIac));
                At = State::SubValue;
                break;
            }
            Pending.DataAt = out.Data.size();
            out.Subnegotiations.push_back(Pending);
            Pending = {};
            At = State::Data;
            // A subnegotiation ended by another command than SE: that
            // command still counts.
            if (b != kSe) {
                At = State::Command;
                --i;
            }
            break;
        }
    }
}

QByteArray ClientOptions::start()
{
    QByteArray out;
    for (const uint8_t option : {kComPortOption, kBinary, kSuppressGoAhead}) {
        Local[option].Asked = true;
        out += OptionCommand(kWill, option);
    }
    for (const uint8_t option : {kBinary, kSuppressGoAhead}) {
        Remote[option].Asked = true;
        out += OptionCommand(kDo, option);
    }
    return out;
}

QByteArray ClientOptions::answer(const OptionRequest& request)
{
    const uint8_t option = request.Option;
    Side& local = Local[option];
    Side& remote = Remote[option];
    QByteArray reply;
    switch (request.Verb) {
    case kDo:
        if (!WantedLocally(option)) {
            reply = OptionCommand(kWont, option);
        } else if (!local.On) {
            local.On = true;
            if (!local.Asked)
                reply = OptionCommand(kWill, option);
            local.Asked = true;
        }
        if (option == kComPortOption && local.On)
            ComPort = ComPortState::Agreed;
        break;
    case kDont:
        // Off as asked; only a change from on is acknowledged.
        if (local.On)
            reply = OptionCommand(kWont, option);
        local = {};
        if (option == kComPortOption)
            ComPort = ComPortState::Refused;
        break;
    case kWill:
        if (!WantedRemotely(option)) {
            reply = OptionCommand(kDont, option);
        } else if (!remote.On) {
            remote.On = true;
            if (!remote.Asked)
                reply = OptionCommand(kDo, option);
            remote.Asked = true;
        }
        break;
    case kWont:
        if (remote.On)
            reply = OptionCommand(kDont, option);
        remote = {};
        break;
    default:
        break;
    }
    return reply;
}

}  // namespace Telnet
