// The Telnet framing of the RFC 2217 link and the network port names, byte
// by byte: what goes out, what comes in however the reads cut it, the option
// negotiation, and the names users type.

#include "bootloader/NetworkPortName.h"
#include "bootloader/TelnetFraming.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace Telnet;

QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values)
        out.append(static_cast<char>(v));
    return out;
}

const uint8_t* U(const QByteArray& a)
{
    return reinterpret_cast<const uint8_t*>(a.constData());
}

TEST(TelnetFraming, DataGoesOutWithEveryIacDoubledAndCountsBackFromAnyCut)
{
    struct Case {
        QByteArray Data;
        QByteArray Wire;
    };
    const Case cases[] = {
        {{}, {}},
        {Bytes({0x49, 0x53}), Bytes({0x49, 0x53})},
        {Bytes({0xFF}), Bytes({0xFF, 0xFF})},
        {Bytes({0xFF, 0xFF}), Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
        // What a flash page full of Telnet's own command bytes looks like.
        {Bytes({0xFF, 0xFA, 0xFF, 0xFB, 0xFF, 0xF0, 0xFF}),
         Bytes({0xFF, 0xFF, 0xFA, 0xFF, 0xFF, 0xFB, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF})},
        {Bytes({0x0D, 0x00, 0x0D, 0x0A, 0xFE}), Bytes({0x0D, 0x00, 0x0D, 0x0A, 0xFE})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Data.toHex().toStdString());
        QByteArray wire;
        AppendData(wire, U(c.Data), static_cast<int>(c.Data.size()));
        EXPECT_EQ(wire.toHex(), c.Wire.toHex());
        // A write cut anywhere carries the data bytes whose framing is whole.
        int whole = 0;
        qsizetype used = 0;
        for (qsizetype cut = 0; cut <= wire.size(); ++cut) {
            while (whole < c.Data.size() && used + (static_cast<uint8_t>(c.Data[whole]) == kIac ? 2 : 1) <= cut)
                used += static_cast<uint8_t>(c.Data[whole++]) == kIac ? 2 : 1;
            EXPECT_EQ(DataBytesIn(U(c.Data), static_cast<int>(c.Data.size()), cut), whole) << "cut " << cut;
        }
    }
}

TEST(TelnetFraming, ComPortCommandsCarryTheirValueFramed)
{
    EXPECT_EQ(ComPortCommand(ComPort::kSetBaudRate, BaudRateValue(250000)).toHex(),
              Bytes({0xFF, 0xFA, 44, 1, 0x00, 0x03, 0xD0, 0x90, 0xFF, 0xF0}).toHex());
    // A speed with a 0xFF byte in it keeps the subnegotiation's end apart.
    EXPECT_EQ(ComPortCommand(ComPort::kSetBaudRate, BaudRateValue(0x0000FF00)).toHex(),
              Bytes({0xFF, 0xFA, 44, 1, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0xF0}).toHex());
    EXPECT_EQ(ComPortCommand(ComPort::kSetControl, Bytes({ComPort::kDtrOn})).toHex(),
              Bytes({0xFF, 0xFA, 44, 5, 8, 0xFF, 0xF0}).toHex());
    EXPECT_EQ(OptionCommand(kWill, kComPortOption).toHex(), Bytes({0xFF, 0xFB, 44}).toHex());
}

// What the server's stream holds, and what the decoder must find in it.
struct DecodeCase {
    const char* Name;
    QByteArray Stream;
    QByteArray Data;
    std::vector<OptionRequest> Options;
    // Subnegotiations with DataAt counted over the whole stream.
    std::vector<Subnegotiation> Subs;
};

std::vector<DecodeCase> DecodeCases()
{
    const QByteArray longValue(100, 'x');
    return {
        {"plain data", Bytes({'D', 'T', 0, 'C'}), Bytes({'D', 'T', 0, 'C'}), {}, {}},
        {"doubled IAC is one data byte", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFA, 0xFF, 0xFF, 0xFB}),
         Bytes({0xFF, 0xFF, 0xFA, 0xFF, 0xFB}), {}, {}},
        {"option commands between data", Bytes({'A', 0xFF, 0xFD, 44, 'B', 0xFF, 0xFB, 0, 0xFF, 0xFE, 1, 'C'}),
         QByteArray("ABC"), {{kDo, 44}, {kWill, 0}, {kDont, 1}}, {}},
        {"NOP, GA, DM and a stray SE are consumed", Bytes({'A', 0xFF, 0xF1, 0xFF, 0xF9, 'B', 0xFF, 0xF2, 0xFF, 0xF0, 'C'}),
         QByteArray("ABC"), {}, {}},
        {"a subnegotiation in the middle of a reply",
         Bytes({'D', 'T', 0xFF, 0xFA, 44, 101, 0x00, 0x03, 0xD0, 0x90, 0xFF, 0xF0, 0xFF, 0xFF, 'Z'}),
         Bytes({'D', 'T', 0xFF, 'Z'}), {}, {{44, Bytes({101, 0x00, 0x03, 0xD0, 0x90}), 2}}},
        {"a doubled IAC inside a subnegotiation",
         Bytes({0xFF, 0xFA, 44, 101, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0xF0}), {}, {},
         {{44, Bytes({101, 0x00, 0x00, 0xFF, 0x00}), 0}}},
        {"two answers back to back, then data",
         Bytes({0xFF, 0xFA, 44, 102, 8, 0xFF, 0xF0, 0xFF, 0xFA, 44, 112, 1, 0xFF, 0xF0, 'x'}), QByteArray("x"), {},
         {{44, Bytes({102, 8}), 0}, {44, Bytes({112, 1}), 0}}},
        {"a subnegotiation ended by another command",
         Bytes({0xFF, 0xFA, 44, 107, 0x30, 0xFF, 0xFB, 3, 'y'}), QByteArray("y"), {{kWill, 3}},
         {{44, Bytes({107, 0x30}), 0}}},
        {"a long subnegotiation is cut, and what follows is data",
         Bytes({0xFF, 0xFA, 44}) + longValue + Bytes({0xFF, 0xF0, 'k'}), QByteArray("k"), {},
         {{44, longValue.left(Decoder::kLongestValue), 0}}},
    };
}

// Feeds `stream` in the pieces `cuts` makes of it; DataAt made absolute.
Decoded FeedInPieces(const QByteArray& stream, const std::vector<qsizetype>& cuts)
{
    Decoder decoder;
    Decoded all;
    qsizetype from = 0;
    std::vector<qsizetype> ends = cuts;
    ends.push_back(stream.size());
    for (const qsizetype end : ends) {
        Decoded piece;
        decoder.feed(U(stream) + from, static_cast<int>(end - from), piece);
        for (Subnegotiation s : piece.Subnegotiations) {
            s.DataAt += all.Data.size();
            all.Subnegotiations.push_back(s);
        }
        all.Data += piece.Data;
        all.Options.insert(all.Options.end(), piece.Options.begin(), piece.Options.end());
        from = end;
    }
    return all;
}

TEST(TelnetFraming, TheServersStreamSplitsIntoDataAndCommandsWhereverTheReadsAreCut)
{
    for (const DecodeCase& c : DecodeCases()) {
        SCOPED_TRACE(c.Name);
        std::vector<std::vector<qsizetype>> splits{{}};
        for (qsizetype cut = 1; cut < c.Stream.size(); ++cut)
            splits.push_back({cut});
        std::vector<qsizetype> everyByte;
        for (qsizetype cut = 1; cut < c.Stream.size(); ++cut)
            everyByte.push_back(cut);
        splits.push_back(everyByte);
        for (const std::vector<qsizetype>& cuts : splits) {
            const Decoded d = FeedInPieces(c.Stream, cuts);
            const QString where = cuts.size() == 1 ? QStringLiteral("cut at %1").arg(cuts[0])
                                                   : QStringLiteral("%1 pieces").arg(cuts.size() + 1);
            EXPECT_EQ(d.Data.toHex(), c.Data.toHex()) << where.toStdString();
            EXPECT_EQ(d.Options, c.Options) << where.toStdString();
            ASSERT_EQ(d.Subnegotiations.size(), c.Subs.size()) << where.toStdString();
            for (size_t i = 0; i < c.Subs.size(); ++i) {
                EXPECT_EQ(d.Subnegotiations[i].Value.toHex(), c.Subs[i].Value.toHex()) << where.toStdString();
                EXPECT_EQ(d.Subnegotiations[i].DataAt, c.Subs[i].DataAt) << where.toStdString();
                EXPECT_EQ(d.Subnegotiations[i].Option, c.Subs[i].Option);
            }
        }
    }
}

TEST(TelnetFraming, EveryByteValueSurvivesTheRoundTripInAnyPieces)
{
    // Pages of 0xFF, of 0xFF with the command bytes after it, and every byte value.
    QByteArray data(512, static_cast<char>(0xFF));
    for (int i = 0; i < 256; ++i)
        data += Bytes({0xFF, i, i, 0xFF, 0xFA, 0xFF, 0xFB, 0xFF, 0xF0, 0x0D, 0x00});
    QByteArray wire;
    AppendData(wire, U(data), static_cast<int>(data.size()));
    for (const qsizetype piece : {qsizetype{1}, qsizetype{2}, qsizetype{3}, qsizetype{7}, qsizetype{64}, qsizetype{1000}}) {
        std::vector<qsizetype> cuts;
        for (qsizetype at = piece; at < wire.size(); at += piece)
            cuts.push_back(at);
        const Decoded d = FeedInPieces(wire, cuts);
        EXPECT_EQ(d.Data, data) << "pieces of " << piece;
        EXPECT_TRUE(d.Options.empty());
        EXPECT_TRUE(d.Subnegotiations.empty());
    }
}

TEST(TelnetFraming, TheClientAgreesToWhatItWantsRefusesTheRestAndNeverAnswersAnAnswer)
{
    struct Step {
        OptionRequest Request;
        QByteArray Reply;
        ClientOptions::ComPortState After;
    };
    using State = ClientOptions::ComPortState;
    struct Case {
        const char* Name;
        std::vector<Step> Steps;
    };
    const Case cases[] = {
        // ser2net's telnet(rfc2217) accepter opens with these.
        {"ser2net's opening",
         {{{kWill, kSuppressGoAhead}, {}, State::Asked},
          {{kDo, kSuppressGoAhead}, {}, State::Asked},
          {{kWill, 1}, OptionCommand(kDont, 1), State::Asked},
          {{kDont, 1}, {}, State::Asked},
          {{kDo, kBinary}, {}, State::Asked},
          {{kWill, kBinary}, {}, State::Asked},
          {{kDo, kComPortOption}, {}, State::Agreed},
          {{kDo, kComPortOption}, {}, State::Agreed}}},
        // ser2net's plain telnet accepter.
        {"the option refused", {{{kDont, kComPortOption}, {}, State::Refused}}},
        {"options the client does not do",
         {{{kDo, 24}, OptionCommand(kWont, 24), State::Asked}, {{kWill, 5}, OptionCommand(kDont, 5), State::Asked}}},
        {"binary taken back once on",
         {{{kWill, kBinary}, {}, State::Asked},
          {{kWont, kBinary}, OptionCommand(kDont, kBinary), State::Asked},
          {{kWont, kBinary}, {}, State::Asked},
          {{kDo, kComPortOption}, {}, State::Agreed},
          {{kDont, kComPortOption}, OptionCommand(kWont, kComPortOption), State::Refused}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ClientOptions options;
        EXPECT_EQ(options.start().toHex(), (OptionCommand(kWill, kComPortOption) + OptionCommand(kWill, kBinary) +
                                            OptionCommand(kWill, kSuppressGoAhead) + OptionCommand(kDo, kBinary) +
                                            OptionCommand(kDo, kSuppressGoAhead))
                                               .toHex());
        for (const Step& s : c.Steps) {
            EXPECT_EQ(options.answer(s.Request).toHex(), s.Reply.toHex())
                << int(s.Request.Verb) << " " << int(s.Request.Option);
            EXPECT_EQ(options.comPort(), s.After) << int(s.Request.Verb) << " " << int(s.Request.Option);
        }
    }
}

TEST(NetworkPortNames, TheFormsUsersKnowAreTakenApart)
{
    struct Case {
        const char* Name;
        const char* Host;
        NetworkPort::Kind How;
        int Port;
    };
    const Case cases[] = {
        {"rfc2217://board-pi:4000", "board-pi", NetworkPort::Kind::Rfc2217, 4000},
        {"RFC2217://192.168.7.2:2217", "192.168.7.2", NetworkPort::Kind::Rfc2217, 2217},
        {"rfc2217://[::1]:65535", "::1", NetworkPort::Kind::Rfc2217, 65535},
        {"rfc2217://[fe80::1%eth0]:1", "fe80::1%eth0", NetworkPort::Kind::Rfc2217, 1},
        {"socket://lab.example.org:3001", "lab.example.org", NetworkPort::Kind::RawTcp, 3001},
        {"net:localhost:3001", "localhost", NetworkPort::Kind::RawTcp, 3001},
        {"net:[2001:db8::7]:23", "2001:db8::7", NetworkPort::Kind::RawTcp, 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        NetworkPort port;
        QString problem;
        EXPECT_TRUE(IsNetworkPortName(QLatin1String(c.Name)));
        ASSERT_TRUE(ParseNetworkPort(QLatin1String(c.Name), port, problem)) << problem.toStdString();
        EXPECT_EQ(port.How, c.How);
        EXPECT_EQ(port.Host, QLatin1String(c.Host));
        EXPECT_EQ(port.Port, c.Port);
        EXPECT_TRUE(PortNameProblem(QLatin1String(c.Name), ResetLine::None).isEmpty());
    }
    for (const char* local : {"ttyUSB0", "/dev/ttyACM0", "/dev/serial/by-id/usb-FTDI_x-if00-port0", "COM3", "network"}) {
        EXPECT_FALSE(IsNetworkPortName(QLatin1String(local))) << local;
        EXPECT_TRUE(PortNameProblem(QLatin1String(local), ResetLine::Dtr).isEmpty()) << local;
    }
}

TEST(NetworkPortNames, AMalformedNameSaysWhatIsWrong)
{
    struct Case {
        const char* Name;
        const char* Problem;
    };
    const Case cases[] = {
        {"rfc2217://board-pi", "no port number after the host (rfc2217://HOST:PORT)"},
        {"rfc2217://board-pi:", "no port number after the host (rfc2217://HOST:PORT)"},
        {"net:board-pi", "no port number after the host (net:HOST:PORT)"},
        {"socket://[::1]", "no port number after the host (socket://HOST:PORT)"},
        {"rfc2217://:4000", "no host before the port (rfc2217://HOST:PORT)"},
        {"rfc2217://", "no host before the port (rfc2217://HOST:PORT)"},
        {"rfc2217://board-pi:0", "port 0 is out of range (1 to 65535)"},
        {"rfc2217://board-pi:65536", "port 65536 is out of range (1 to 65535)"},
        {"rfc2217://board-pi:99999999999", "port 99999999999 is out of range (1 to 65535)"},
        {"rfc2217://board-pi:http", "'http' is not a port number (1 to 65535)"},
        {"rfc2217://board-pi:-1", "'-1' is not a port number (1 to 65535)"},
        {"rfc2217://board-pi:4000/ttyUSB0", "'/ttyUSB0' after the port: the name ends with the port number"},
        {"rfc2217://board-pi:4000?ign_set_control", "'?ign_set_control' after the port: the name ends with the port number"},
        {"rfc2217://board-pi/x", "'/x' after the host: the name ends with :PORT (rfc2217://HOST:PORT)"},
        {"rfc2217://::1:4000", "an IPv6 address goes in brackets: rfc2217://[::1]:4000"},
        {"rfc2217://[::1:4000", "no ']' after the IPv6 address (rfc2217://[ADDRESS]:PORT)"},
        {"rfc2217://[board-pi]:4000", "'board-pi' is not an IPv6 address"},
        {"rfc2217://board pi:4000", "'board pi' is not a host name or address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        NetworkPort port;
        QString problem;
        EXPECT_TRUE(IsNetworkPortName(QLatin1String(c.Name)));
        EXPECT_FALSE(ParseNetworkPort(QLatin1String(c.Name), port, problem));
        EXPECT_EQ(problem, QLatin1String(c.Problem));
        EXPECT_EQ(PortNameProblem(QLatin1String(c.Name), ResetLine::None), QLatin1String(c.Problem));
    }
}

TEST(NetworkPortNames, APlainTcpPortRefusesEveryAutoResetAndNamesItsFile)
{
    for (const ResetLine reset : {ResetLine::Dtr, ResetLine::Rts, ResetLine::DtrRts, ResetLine::Touch1200}) {
        EXPECT_TRUE(PortNameProblem(QStringLiteral("rfc2217://h:1"), reset).isEmpty());
        const QString problem = PortNameProblem(QStringLiteral("socket://h:1"), reset);
        EXPECT_TRUE(problem.contains(QLatin1String("a plain TCP port (socket:// or net:) has none"))) << problem.toStdString();
        EXPECT_TRUE(problem.contains(QLatin1String("rfc2217://HOST:PORT")));
        EXPECT_EQ(PortNameProblem(QStringLiteral("net:h:1"), reset), problem);
    }
    EXPECT_TRUE(PortNameProblem(QStringLiteral("socket://h:1"), ResetLine::None).isEmpty());
    EXPECT_TRUE(PortNameProblem(QStringLiteral("socket://h:1"), ResetLine::Touch1200).startsWith(QLatin1String("the 1200 bit/s touch")));

    NetworkPort port;
    QString problem;
    ASSERT_TRUE(ParseNetworkPort(QStringLiteral("rfc2217://[fe80::1%eth0]:4000"), port, problem));
    EXPECT_EQ(NetworkPortFileName(port), QStringLiteral("rfc2217-fe80--1-eth0-4000"));
    ASSERT_TRUE(ParseNetworkPort(QStringLiteral("net:board-pi:23"), port, problem));
    EXPECT_EQ(NetworkPortFileName(port), QStringLiteral("socket-board-pi-23"));
}

}  // namespace
