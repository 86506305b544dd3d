#include "PtyClient.h"
#include "TestSupport.h"
#include "VirtualBoard.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>
#include <functional>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

QByteArray Ack()
{
    return QByteArray(1, '\x0D');
}

QByteArray SetAddress(uint32_t a)
{
    QByteArray f("IA");
    f.append(static_cast<char>((a >> 16) & 0xFF));
    f.append(static_cast<char>((a >> 8) & 0xFF));
    f.append(static_cast<char>(a & 0xFF));
    return f;
}

QByteArray BlockHeader(char cmd, int size, char memory)
{
    QByteArray f("I");
    f.append(cmd);
    f.append(static_cast<char>((size >> 8) & 0xFF));
    f.append(static_cast<char>(size & 0xFF));
    f.append(memory);
    return f;
}

QByteArray WriteBlock(int size, char memory, const QByteArray& data)
{
    return BlockHeader('B', size, memory) + data;
}

QByteArray ReadBlock(int size, char memory)
{
    return BlockHeader('g', size, memory);
}

QByteArray Ramp(int size, int start = 0)
{
    QByteArray d;
    for (int i = 0; i < size; ++i)
        d.append(static_cast<char>((start + i * 13) & 0xFF));
    return d;
}

QByteArray PatternBytes(uint32_t address, int size)
{
    QByteArray d;
    for (int i = 0; i < size; ++i)
        d.append(static_cast<char>(BoardPatternByte(address + static_cast<uint32_t>(i))));
    return d;
}

// Waits until the board has dropped `count` incomplete frames in all: a
// second after the last byte, with room for a busy machine.
bool WaitForStaleFrames(const VirtualBoard& board, int count)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (board.staleFrames() < count && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return board.staleFrames() == count;
}

BoardOptions Target(int row)
{
    BoardOptions o;
    o.TargetRow = row;
    return o;
}

QByteArray IdentifyReply(const QByteArray& identifier, int version)
{
    QByteArray r("DT");
    r.append(static_cast<char>(version));
    r.append(identifier);
    r.append(QByteArray(256 - r.size(), '\0'));
    return r;
}

TEST(VirtualBoard, IdentifyReplyOfTwoTargets)
{
    struct Case {
        int Row;
        QByteArray Identifier;
    };
    const Case cases[] = {
        {0, QByteArray("CORVEX-A") + QByteArray(23, ' ')},
        {5, QByteArray("<CORVEX-F") + QByteArray(21, ' ') + ">"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Row);
        StartedBoard b(Target(c.Row));
        ASSERT_TRUE(b.Started);
        EXPECT_TRUE(b.Board.devicePath().startsWith(QLatin1String("/dev/pts/")));
        PtyClient client(b.Board.devicePath());
        ASSERT_TRUE(client.isOpen());
        EXPECT_EQ(client.exchange("IS", 256), IdentifyReply(c.Identifier, 0));
        EXPECT_TRUE(client.silentFor(50));
        EXPECT_EQ(client.exchange("IE", 1), Ack());
        EXPECT_EQ(b.Board.countFrames('S'), 1);
        EXPECT_EQ(b.Board.countFrames('E'), 1);
    }
}

TEST(VirtualBoard, WriteAndReadBackFlashAndEeprom)
{
    StartedBoard b(Target(5));
    ASSERT_TRUE(b.Started);
    PtyClient client(b.Board.devicePath());
    const QByteArray page = Ramp(64, 1);
    EXPECT_EQ(client.exchange(SetAddress(0x4840), 1), Ack());
    EXPECT_EQ(client.exchange(WriteBlock(64, 'F', page), 1), Ack());
    EXPECT_EQ(client.exchange(ReadBlock(64, 'F'), 64), page);
    const QByteArray epage = Ramp(64, 7);
    EXPECT_EQ(client.exchange(SetAddress(0x80), 1), Ack());
    EXPECT_EQ(client.exchange(WriteBlock(64, 'E', epage), 1), Ack());
    EXPECT_EQ(client.exchange(ReadBlock(64, 'E'), 64), epage);

    const QByteArray flash = b.Board.flash();
    ASSERT_EQ(flash.size(), 0x20000);
    EXPECT_EQ(flash.mid(0x4840, 64), page);
    EXPECT_EQ(flash.mid(0x4800, 64), QByteArray(64, '\xFF'));
    const QByteArray eeprom = b.Board.eeprom();
    ASSERT_EQ(eeprom.size(), 0x20000);
    EXPECT_EQ(eeprom.mid(0x80, 64), epage);
    EXPECT_EQ(eeprom.mid(0, 0x80), QByteArray(0x80, '\xFF'));

    const std::vector<ReceivedFrame> frames = b.Board.frames();
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(frames[0].Command, 'A');
    EXPECT_EQ(frames[0].Address, 0x4840u);
    EXPECT_EQ(frames[1].Command, 'B');
    EXPECT_EQ(frames[1].Address, 0x4840u);
    EXPECT_EQ(frames[1].Size, 64);
    EXPECT_EQ(frames[1].Memory, 'F');
    EXPECT_EQ(frames[5].Command, 'g');
    EXPECT_EQ(frames[5].Memory, 'E');
    EXPECT_EQ(FormatFrameTrace(frames[1]).mid(6), QByteArray(" B 0x004840 64 F"));
}

TEST(VirtualBoard, SilentAttemptsWrongIdentifierAndVersion)
{
    BoardOptions o = Target(0);
    o.SilentAttempts = 2;
    o.Identifier = "CORVEX-Z";
    o.Version = 3;
    StartedBoard b(o);
    ASSERT_TRUE(b.Started);
    PtyClient client(b.Board.devicePath());
    EXPECT_TRUE(client.exchange("IS", 256, 150).isEmpty());
    EXPECT_TRUE(client.exchange("IS", 256, 150).isEmpty());
    EXPECT_EQ(client.exchange("IS", 256), IdentifyReply(QByteArray("CORVEX-Z") + QByteArray(23, ' '), 3));
    EXPECT_EQ(b.Board.countFrames('S'), 3);
}

TEST(VirtualBoard, ShortReplyLacksTheLastByte)
{
    BoardOptions o = Target(2);
    o.ShortReply = true;
    StartedBoard b(o);
    ASSERT_TRUE(b.Started);
    PtyClient client(b.Board.devicePath());
    EXPECT_EQ(client.exchange("IS", 256, 200), IdentifyReply(QByteArray("CORVEX-C") + QByteArray(23, ' '), 0).left(255));
}

TEST(VirtualBoard, EraseAcknowledgesEveryRowAndEveryEepromByte)
{
    struct Case {
        int Row;
        int FlashAcks;
        int EepromAcks;
    };
    for (const Case& c : {Case{5, 440, 0x20000}, Case{0, 496, 4096}, Case{4, 128, 1024}}) {
        SCOPED_TRACE(c.Row);
        BoardOptions o = Target(c.Row);
        o.PatternFill = true;
        StartedBoard b(o);
        ASSERT_TRUE(b.Started);
        const TMicroModul& m = b.Board.modul();
        PtyClient client(b.Board.devicePath());
        EXPECT_EQ(client.exchange("IN", c.FlashAcks + 1, 200), QByteArray(c.FlashAcks, '\x0D'));
        EXPECT_EQ(client.exchange("IU", c.EepromAcks + 1, 200), QByteArray(c.EepromAcks, '\x0D'));
        const QByteArray flash = b.Board.flash();
        EXPECT_EQ(flash.mid(m.FlashStartAdress, m.ApplicationSize()), QByteArray(m.ApplicationSize(), '\xFF'));
        // The bootloader's own area keeps its content.
        for (int a : {0, m.FlashStartAdress - 1, m.FlashEndAdress + 1, m.FlashSize - 1}) {
            if (a >= 0 && a < m.FlashSize && (a < m.FlashStartAdress || a > m.FlashEndAdress)) {
                EXPECT_EQ(static_cast<uint8_t>(flash.at(a)), BoardPatternByte(static_cast<uint32_t>(a))) << a;
            }
        }
        EXPECT_EQ(b.Board.eeprom(), QByteArray(m.EepromSize, '\xFF'));
    }
}

TEST(VirtualBoard, PatternFillIsNeverErasedValue)
{
    BoardOptions o = Target(4);
    o.PatternFill = true;
    StartedBoard b(o);
    ASSERT_TRUE(b.Started);
    const QByteArray flash = b.Board.flash();
    ASSERT_EQ(flash.size(), 0x8000);
    EXPECT_FALSE(flash.contains('\xFF'));
    EXPECT_FALSE(b.Board.eeprom().contains('\xFF'));
    PtyClient client(b.Board.devicePath());
    client.exchange(SetAddress(0x100), 1);
    const QByteArray read = client.exchange(ReadBlock(256, 'F'), 256);
    EXPECT_EQ(read, flash.mid(0x100, 256));
}

TEST(VirtualBoard, RefusesWritesOutsideItsMemoriesAndWrongSizes)
{
    struct Case {
        const char* Name;
        int Row;
        uint32_t Address;
        int Size;
        char Memory;
    };
    const Case cases[] = {
        {"below the application area (bootloader at the bottom)", 5, 0x47C0, 64, 'F'},
        {"straddling the application start", 5, 0x47E0, 64, 'F'},
        {"into the bootloader at the top", 0, 0x1F000, 256, 'F'},
        {"straddling the application end", 0, 0x1EF80, 256, 'F'},
        {"beyond the EEPROM", 4, 0x400, 32, 'E'},
        {"flash block not of page size", 5, 0x4800, 32, 'F'},
        {"EEPROM block not of page size", 0, 0, 16, 'E'},
        {"unknown memory letter", 0, 0, 256, 'X'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        StartedBoard b(Target(c.Row));
        ASSERT_TRUE(b.Started);
        PtyClient client(b.Board.devicePath());
        const QByteArray before = b.Board.flash() + b.Board.eeprom();
        EXPECT_EQ(client.exchange(SetAddress(c.Address), 1), Ack());
        EXPECT_EQ(client.exchange(WriteBlock(c.Size, c.Memory, QByteArray(c.Size, '\x5A')), 2, 200), QByteArray(1, '\0'));
        EXPECT_EQ(b.Board.flash() + b.Board.eeprom(), before);
        // The line stays in step: the next frame is answered normally.
        EXPECT_EQ(client.exchange("IE", 1), Ack());
    }
}

TEST(VirtualBoard, ReadBeyondTheMemoryGivesErasedBytes)
{
    BoardOptions o = Target(4);
    o.PatternFill = true;
    StartedBoard b(o);
    ASSERT_TRUE(b.Started);
    PtyClient client(b.Board.devicePath());
    EXPECT_EQ(client.exchange(SetAddress(0x3F0), 1), Ack());
    const QByteArray read = client.exchange(ReadBlock(32, 'E'), 32);
    EXPECT_EQ(read.left(16), b.Board.eeprom().mid(0x3F0, 16));
    EXPECT_EQ(read.mid(16), QByteArray(16, '\xFF'));
    // A read of the wrong size gets no answer at all.
    EXPECT_TRUE(client.exchange(ReadBlock(64, 'E'), 64, 200).isEmpty());
}

// Each fault applies to the N-th frame of its kind only; the frame after it is
// answered normally again.
TEST(VirtualBoard, FailAtRefusesOrDropsTheNthFrame)
{
    const QByteArray page = Ramp(64, 3);
    const QByteArray ident = IdentifyReply(QByteArray("<CORVEX-F") + QByteArray(21, ' ') + ">", 0);
    QByteArray refusedIdent = ident;
    refusedIdent[0] = 'E';
    refusedIdent[1] = 'R';
    struct Case {
        FrameFault Fault;
        QByteArray Setup;  // sent first, with its answers discarded
        QByteArray Frame;
        qsizetype AnswerSize;
        QByteArray Expected;
        std::function<void(const VirtualBoard&)> Check;
    };
    const QByteArray erasedApp(0x4000, '\xFF');
    const Case cases[] = {
        {{'S', 1, false}, {}, "IS", 256, refusedIdent, nullptr},
        {{'S', 1, true}, {}, "IS", 256, {}, nullptr},
        {{'E', 1, false}, {}, "IE", 1, QByteArray(1, '\0'), nullptr},
        {{'E', 1, true}, {}, "IE", 1, {}, nullptr},
        {{'A', 2, false}, SetAddress(0x4800), SetAddress(0x4840), 1, QByteArray(1, '\0'), nullptr},
        {{'A', 1, true}, {}, SetAddress(0x4840), 1, {}, nullptr},
        {{'B', 1, false}, SetAddress(0x4800), WriteBlock(64, 'F', page), 1, QByteArray(1, '\0'),
         [](const VirtualBoard& b) { EXPECT_EQ(b.flash().mid(0x4800, 64), PatternBytes(0x4800, 64)); }},
        {{'B', 1, true}, SetAddress(0x4800), WriteBlock(64, 'F', page), 1, {},
         [page](const VirtualBoard& b) { EXPECT_EQ(b.flash().mid(0x4800, 64), page); }},
        {{'g', 1, true}, SetAddress(0x4800), ReadBlock(64, 'F'), 64, {}, nullptr},
        {{'N', 1, false}, {}, "IN", 440, QByteArray(1, '\0'),
         [](const VirtualBoard& b) { EXPECT_NE(b.flash().mid(0x4800, 0x4000), QByteArray(0x4000, '\xFF')); }},
        {{'N', 1, true}, {}, "IN", 440, {},
         [erasedApp](const VirtualBoard& b) { EXPECT_EQ(b.flash().mid(0x4800, 0x4000), erasedApp); }},
        {{'U', 1, false}, {}, "IU", 16, QByteArray(1, '\0'),
         [](const VirtualBoard& b) { EXPECT_EQ(b.eeprom().at(0), static_cast<char>(BoardPatternByte(0))); }},
        {{'U', 1, true}, {}, "IU", 16, {}, [](const VirtualBoard& b) { EXPECT_EQ(b.eeprom().at(0), '\xFF'); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.Fault.Frame) + ":" + std::to_string(c.Fault.N) + (c.Fault.Drop ? ":drop" : ""));
        BoardOptions o = Target(5);
        o.PatternFill = true;
        o.Faults = {c.Fault};
        StartedBoard b(o);
        ASSERT_TRUE(b.Started);
        PtyClient client(b.Board.devicePath());
        if (!c.Setup.isEmpty()) {
            client.send(c.Setup);
            client.receive(1);
        }
        EXPECT_EQ(client.exchange(c.Frame, c.AnswerSize, 200), c.Expected);
        if (c.Check)
            c.Check(b.Board);
        // The same kind of frame is answered normally the next time.
        if (c.Fault.Frame == 'S') {
            EXPECT_EQ(client.exchange("IS", 256), ident);
        } else if (c.Fault.Frame != 'N' && c.Fault.Frame != 'U' && c.Fault.Frame != 'g') {
            EXPECT_EQ(client.exchange(c.Frame, 1), Ack());
        }
    }
}

TEST(VirtualBoard, RefusedAndCorruptReadsFlipBytes)
{
    BoardOptions o = Target(0);
    o.PatternFill = true;
    o.CorruptReadAddress = 0x102;
    o.Faults = {{'g', 2, false}};
    StartedBoard b(o);
    ASSERT_TRUE(b.Started);
    PtyClient client(b.Board.devicePath());
    const QByteArray flash = b.Board.flash();
    EXPECT_EQ(client.exchange(SetAddress(0x100), 1), Ack());
    QByteArray expected = flash.mid(0x100, 256);
    expected[2] = static_cast<char>(~expected.at(2));
    EXPECT_EQ(client.exchange(ReadBlock(256, 'F'), 256), expected);  // corrupt byte only
    QByteArray refused = expected;
    refused[0] = static_cast<char>(~refused.at(0));
    EXPECT_EQ(client.exchange(ReadBlock(256, 'F'), 256), refused);  // the 2nd read is refused too
    EXPECT_EQ(client.exchange(ReadBlock(256, 'F'), 256), expected);
    // A page that does not cover the address reads clean.
    EXPECT_EQ(client.exchange(SetAddress(0x200), 1), Ack());
    EXPECT_EQ(client.exchange(ReadBlock(256, 'F'), 256), flash.mid(0x200, 256));
    // EEPROM reads covering the same address are corrupted alike.
    EXPECT_EQ(client.exchange(SetAddress(0x100), 1), Ack());
    QByteArray eep = b.Board.eeprom().mid(0x100, 8);
    eep[2] = static_cast<char>(~eep.at(2));
    EXPECT_EQ(client.exchange(ReadBlock(8, 'E'), 8), eep);
}

TEST(VirtualBoard, HangupClosesTheLineBeforeAnswering)
{
    BoardOptions o = Target(5);
    o.HangupFrame = 'A';
    o.HangupN = 2;
    StartedBoard b(o);
    ASSERT_TRUE(b.Started);
    PtyClient client(b.Board.devicePath());
    EXPECT_EQ(client.exchange(SetAddress(0x4800), 1), Ack());
    EXPECT_TRUE(client.exchange(SetAddress(0x4840), 1, 2000).isEmpty());
    EXPECT_TRUE(client.LineGone);
    EXPECT_TRUE(b.Board.hungUp());
    EXPECT_EQ(b.Board.countFrames('A'), 2);
    // Gone as a device goes: the name disappears, and while the board lives
    // no other pseudo-terminal gets its number, so that a client still
    // opening the old name never reaches another program's line.
    const QString gone = b.Board.devicePath();
    client.close();
    EXPECT_FALSE(QFileInfo::exists(gone));
    StartedBoard next(Target(0));
    ASSERT_TRUE(next.Started);
    EXPECT_NE(next.Board.devicePath(), gone);
    b.Board.stop();
}

// Waits up to `ms` for `done`.
bool Eventually(const std::function<bool()>& done, int ms = 20000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Leaving the bus: a replug, the reset of a board with its own USB port, and
// the 1200 bit/s touch. The client's line hangs up, the link goes, and the
// board comes back on a new pseudo-terminal behind the same link.
TEST(VirtualBoard, LeavesTheBusAndComesBackOnANewPseudoTerminalBehindItsLink)
{
    enum How { Replug, NativeReset, Touch };
    struct Case {
        const char* Name;
        How Way;
    };
    const Case cases[] = {
        {"replug", Replug},
        {"reset of a native USB board", NativeReset},
        {"1200 bit/s touch", Touch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QTemporaryDir dir;
        BoardOptions o = Target(0);
        o.LinkPath = dir.filePath(QStringLiteral("ttyBoard"));
        o.AwayMs = 300;
        o.NativeUsb = c.Way == NativeReset;
        o.Touch1200 = c.Way == Touch;
        o.WaitForReset = c.Way != Replug;
        StartedBoard b(o);
        ASSERT_TRUE(b.Started);
        const QString first = b.Board.devicePath();
        EXPECT_EQ(b.Board.portName(), o.LinkPath);
        EXPECT_EQ(QFileInfo(o.LinkPath).symLinkTarget(), first);
        PtyClient client(o.LinkPath);
        ASSERT_TRUE(client.isOpen());
        EXPECT_EQ(b.Board.inBootloader(), c.Way == Replug);
        if (c.Way == Replug) {
            b.Board.replug();
        } else if (c.Way == NativeReset) {
            b.Board.pulseReset();
        } else {
            termios tio{};
            ASSERT_EQ(tcgetattr(client.Fd, &tio), 0);
            cfsetspeed(&tio, B1200);
            ASSERT_EQ(tcsetattr(client.Fd, TCSANOW, &tio), 0);
        }
        // The client's line hangs up at once.
        EXPECT_TRUE(client.receive(1, 5000).isEmpty());
        EXPECT_TRUE(client.LineGone);
        // While the old line is held, the board comes back on another number.
        ASSERT_TRUE(Eventually([&] { return b.Board.busReturns() == 1; }));
        client.close();
        const QString second = b.Board.devicePath();
        EXPECT_NE(second, first);
        EXPECT_EQ(QFileInfo(o.LinkPath).symLinkTarget(), second);
        // Back in the bootloader: the replugged board starts there, the
        // others left their application for it.
        EXPECT_TRUE(b.Board.inBootloader());
        PtyClient again(o.LinkPath);
        ASSERT_TRUE(again.isOpen());
        EXPECT_EQ(again.exchange("IS", 256), IdentifyReply(QByteArray("CORVEX-A") + QByteArray(23, ' '), 0));
        b.Board.stop();
        EXPECT_FALSE(QFileInfo::exists(o.LinkPath) || QFileInfo(o.LinkPath).isSymLink());
    }
}

TEST(VirtualBoard, ServesClientSessionsOneAfterAnother)
{
    BoardOptions o = Target(5);
    o.Faults = {{'A', 2, false}};  // counted over the board's life
    StartedBoard b(o);
    ASSERT_TRUE(b.Started);
    const QByteArray page = Ramp(64, 9);
    {
        PtyClient first(b.Board.devicePath());
        EXPECT_EQ(first.exchange("IS", 256).left(2), QByteArray("DT"));
        EXPECT_EQ(first.exchange(SetAddress(0x5000), 1), Ack());
        EXPECT_EQ(first.exchange(WriteBlock(64, 'F', page), 1), Ack());
        // Leaves with a half-sent frame, as a client that gives up might.
        first.send("IA\x00");
    }
    PtyClient second(b.Board.devicePath());
    ASSERT_TRUE(second.isOpen());
    ASSERT_TRUE(WaitForStaleFrames(b.Board, 1)); // the half frame goes stale
    EXPECT_EQ(second.exchange("IS", 256).left(2), QByteArray("DT"));
    EXPECT_EQ(second.exchange(SetAddress(0x5000), 1), QByteArray(1, '\0'));
    EXPECT_EQ(second.exchange(SetAddress(0x5000), 1), Ack());
    EXPECT_EQ(second.exchange(ReadBlock(64, 'F'), 64), page);
    EXPECT_EQ(b.Board.countFrames('S'), 2);
}

TEST(VirtualBoard, SkipsJunkAndUnknownCommands)
{
    StartedBoard b(Target(1));
    ASSERT_TRUE(b.Started);
    PtyClient client(b.Board.devicePath());
    EXPECT_TRUE(client.exchange(QByteArray("\x00\xFFxyzIZIqI\x01", 11), 1, 200).isEmpty());
    // A lone "I" resynchronises on the next one.
    EXPECT_EQ(client.exchange("IIS", 256).left(11), QByteArray("DT\0CORVEX-B", 11));
    EXPECT_EQ(b.Board.countFrames('S'), 1);
    EXPECT_EQ(b.Board.frames().size(), 1u);
}

TEST(VirtualBoard, SurvivesRandomBytes)
{
    StartedBoard b(Target(4));
    ASSERT_TRUE(b.Started);
    PtyClient client(b.Board.devicePath());
    uint32_t seed = 12345;
    QByteArray junk;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int r = static_cast<int>((seed >> 16) & 0xFF);
        // Plenty of command starts among the noise.
        junk.append(r < 40 ? 'I' : r < 80 ? "SENUABg"[r % 7] : static_cast<char>(r));
    }
    client.send(junk);
    while (!client.receive(1 << 20, 300).isEmpty()) {
    }
    // The frame the noise left half-done goes stale; then the board is in
    // step again.
    ASSERT_TRUE(WaitForStaleFrames(b.Board, 1));
    EXPECT_EQ(client.exchange("IS", 256).left(11), QByteArray("DT\0CORVEX-E", 11));
    const std::vector<ReceivedFrame> frames = b.Board.frames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames.back().Command, 'S');
}

TEST(VirtualBoard, RealtimeAnswersCorrectly)
{
    BoardOptions o = Target(4);
    o.Realtime = true;
    StartedBoard b(o);
    ASSERT_TRUE(b.Started);
    PtyClient client(b.Board.devicePath());
    EXPECT_EQ(client.exchange("IS", 256), IdentifyReply(QByteArray("CORVEX-E") + QByteArray(23, ' '), 0));
    const QByteArray page = Ramp(256, 5);
    EXPECT_EQ(client.exchange(SetAddress(0x7F00), 1), Ack());
    EXPECT_EQ(client.exchange(WriteBlock(256, 'F', page), 1), Ack());
    EXPECT_EQ(client.exchange(ReadBlock(256, 'F'), 256), page);
    EXPECT_EQ(client.exchange("IN", 129, 500), QByteArray(128, '\x0D'));
    EXPECT_EQ(b.Board.flash(), QByteArray(0x8000, '\xFF'));
}

TEST(VirtualBoard, LateIdentifyHoldsOnlyTheCountedRequests)
{
    BoardOptions o = Target(4);
    o.LateIdentifyMs = 300;
    o.LateIdentifyCount = 1;
    StartedBoard b(o);
    ASSERT_TRUE(b.Started);
    PtyClient client(b.Board.devicePath());
    ASSERT_TRUE(client.send("IS"));
    EXPECT_TRUE(client.silentFor(150)); // a late board is never early
    const QByteArray reply = IdentifyReply(QByteArray("CORVEX-E") + QByteArray(23, ' '), 0);
    EXPECT_EQ(client.receive(256), reply);
    // The second request is answered as usual, and so is everything else.
    EXPECT_EQ(client.exchange("IS", 256), reply);
    EXPECT_EQ(client.exchange(SetAddress(0x100), 1), Ack());
}

TEST(VirtualBoard, HeldIdentifyWaitsForTheNextRequestsThenAnswersThemAll)
{
    BoardOptions o = Target(4);
    o.LateIdentifyCount = 1;
    o.HoldIdentifyForRequests = 2;
    StartedBoard b(o);
    ASSERT_TRUE(b.Started);
    PtyClient client(b.Board.devicePath());
    const QByteArray reply = IdentifyReply(QByteArray("CORVEX-E") + QByteArray(23, ' '), 0);
    ASSERT_TRUE(client.send("IS"));
    EXPECT_TRUE(client.silentFor(300));
    ASSERT_TRUE(client.send("IS"));
    EXPECT_TRUE(client.silentFor(300));
    // The third request lets the first reply go, its own two right behind.
    EXPECT_EQ(client.exchange("IS", 3 * 256), reply + reply + reply);
    EXPECT_EQ(b.Board.countFrames('S'), 3);
    EXPECT_EQ(client.exchange("IS", 256), reply);
}

TEST(VirtualBoard, AdapterLatencyPassesFullPacketsAndHoldsTheRestForTheTimer)
{
    for (const bool realtime : {false, true}) {
        SCOPED_TRACE(realtime ? "realtime" : "at once");
        BoardOptions o = Target(4);
        o.AdapterLatencyMs = 200;
        o.Realtime = realtime;
        StartedBoard b(o);
        ASSERT_TRUE(b.Started);
        PtyClient client(b.Board.devicePath());
        const QByteArray reply = IdentifyReply(QByteArray("CORVEX-E") + QByteArray(23, ' '), 0);
        // Four full packets of 62 bytes go at once, the last 8 bytes wait for
        // the timer, which counts from the last packet.
        QByteArray got = client.exchange("IS", 248, 150);
        EXPECT_EQ(got, reply.left(248));
        EXPECT_TRUE(client.silentFor(120));
        got += client.receive(8, 1000);
        EXPECT_EQ(got, reply);
        // A lone acknowledgement waits for the next tick of the same timer.
        ASSERT_TRUE(client.send(SetAddress(0x100)));
        EXPECT_TRUE(client.silentFor(120));
        EXPECT_EQ(client.receive(1, 1000), Ack());
    }
}

TEST(BoardOptions, ParsesTheCommandLine)
{
    BoardOptions o;
    QString error;
    ASSERT_TRUE(ParseBoardOptions({"--target", "corvex-d", "--pattern", "--silent-attempts", "3", "--identifier", "X",
                                   "--version", "2", "--fail-at", "B:4", "--fail-at", "g:1:drop", "--short-reply",
                                   "--corrupt-read", "0x4810", "--hangup-at", "N:1", "--realtime"},
                                  o, &error))
        << error.toStdString();
    EXPECT_EQ(o.TargetRow, 3);
    EXPECT_TRUE(o.PatternFill);
    EXPECT_EQ(o.SilentAttempts, 3);
    EXPECT_EQ(o.Identifier, QByteArray("X"));
    EXPECT_EQ(o.Version, 2);
    ASSERT_EQ(o.Faults.size(), 2u);
    EXPECT_EQ(o.Faults[0].Frame, 'B');
    EXPECT_EQ(o.Faults[0].N, 4);
    EXPECT_FALSE(o.Faults[0].Drop);
    EXPECT_EQ(o.Faults[1].Frame, 'g');
    EXPECT_TRUE(o.Faults[1].Drop);
    EXPECT_TRUE(o.ShortReply);
    EXPECT_EQ(o.CorruptReadAddress, 0x4810);
    EXPECT_EQ(o.HangupFrame, 'N');
    EXPECT_EQ(o.HangupN, 1);
    EXPECT_TRUE(o.Realtime);

    ASSERT_TRUE(ParseBoardOptions({"--target", "5", "--corrupt-read", "300"}, o, &error));
    EXPECT_EQ(o.TargetRow, 5);
    EXPECT_EQ(o.CorruptReadAddress, 300);
    EXPECT_EQ(o.LateIdentifyMs, 0);

    EXPECT_EQ(o.AdapterLatencyMs, 0);
    ASSERT_TRUE(ParseBoardOptions({"--target", "0", "--adapter-latency", "16"}, o, &error));
    EXPECT_EQ(o.AdapterLatencyMs, 16);

    ASSERT_TRUE(ParseBoardOptions({"--target", "0", "--late-identify", "40"}, o, &error));
    EXPECT_EQ(o.LateIdentifyMs, 40);
    EXPECT_EQ(o.LateIdentifyCount, 0);
    ASSERT_TRUE(ParseBoardOptions({"--target", "0", "--late-identify", "90:3"}, o, &error));
    EXPECT_EQ(o.LateIdentifyMs, 90);
    EXPECT_EQ(o.LateIdentifyCount, 3);

    EXPECT_TRUE(o.LinkPath.isEmpty());
    EXPECT_FALSE(o.NativeUsb);
    EXPECT_FALSE(o.Touch1200);
    EXPECT_EQ(o.AwayMs, 500);
    ASSERT_TRUE(ParseBoardOptions({"--target", "0", "--link", "/tmp/board", "--native-usb", "--away", "80"}, o, &error));
    EXPECT_EQ(o.LinkPath, QStringLiteral("/tmp/board"));
    EXPECT_TRUE(o.NativeUsb);
    EXPECT_EQ(o.AwayMs, 80);
    EXPECT_FALSE(o.WaitForReset);
    // An application that waits for the touch runs until it comes.
    ASSERT_TRUE(ParseBoardOptions({"--target", "0", "--touch-1200"}, o, &error));
    EXPECT_TRUE(o.Touch1200);
    EXPECT_TRUE(o.WaitForReset);
}

TEST(BoardOptions, RejectsBadOptions)
{
    const QStringList bad[] = {
        {},
        {"--pattern"},
        {"--target"},
        {"--target", "corvex-x"},
        {"--target", QString::number(kModulCount)},
        {"--target", "0", "--fail-at", "Q:1"},
        {"--target", "0", "--fail-at", "B:0"},
        {"--target", "0", "--fail-at", "B"},
        {"--target", "0", "--fail-at", "B:1:lose"},
        {"--target", "0", "--hangup-at", "A:1:drop"},
        {"--target", "0", "--silent-attempts", "-1"},
        {"--target", "0", "--corrupt-read", "0xZZ"},
        {"--target", "0", "--version", "256"},
        {"--target", "0", "--frobnicate"},
        {"--target", "0", "--late-identify", "0"},
        {"--target", "0", "--late-identify", "40:0"},
        {"--target", "0", "--late-identify", "40:2:3"},
        {"--target", "0", "--late-identify"},
        {"--target", "0", "--adapter-latency", "0"},
        {"--target", "0", "--adapter-latency", "256"},
        {"--target", "0", "--adapter-latency"},
        {"--target", "0", "--link"},
        {"--target", "0", "--link", ""},
        {"--target", "0", "--away", "-5"},
        {"--target", "0", "--away"},
    };
    for (const QStringList& args : bad) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        BoardOptions o;
        QString error;
        EXPECT_FALSE(ParseBoardOptions(args, o, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

#ifdef KAVRITO_BOARD_PATH
TEST(KavritoBoard, PrintsThePathServesAndDumpsOnSigterm)
{
    QTemporaryDir dir;
    const QString flashDump = dir.filePath("flash.bin");
    const QString eepromDump = dir.filePath("eeprom.bin");
    const QString trace = dir.filePath("trace.txt");
    QProcess p;
    p.start(QStringLiteral(KAVRITO_BOARD_PATH), {"--target", "CORVEX-F", "--dump-flash", flashDump, "--dump-eeprom",
                                                 eepromDump, "--trace", trace});
    ASSERT_TRUE(p.waitForStarted(10000));
    QByteArray line;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!line.contains('\n') && Clock::now() < deadline) {
        p.waitForReadyRead(200);
        line += p.readAllStandardOutput();
    }
    const QString path = QString::fromLocal8Bit(line.left(line.indexOf('\n')));
    ASSERT_TRUE(path.startsWith(QLatin1String("/dev/pts/"))) << line.toStdString();
    {
        PtyClient client(path);
        ASSERT_TRUE(client.isOpen());
        EXPECT_EQ(client.exchange("IS", 256).left(3), QByteArray("DT\0", 3));
        EXPECT_EQ(client.exchange(SetAddress(0x4800), 1), Ack());
        EXPECT_EQ(client.exchange(WriteBlock(64, 'F', Ramp(64)), 1), Ack());
    }
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(p.readAllStandardError().contains("SAMD21J17A"));
    QFile f(flashDump);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray flash = f.readAll();
    ASSERT_EQ(flash.size(), 0x20000);
    EXPECT_EQ(flash.mid(0x4800, 64), Ramp(64));
    EXPECT_EQ(QFileInfo(eepromDump).size(), 0x20000);
    QFile t(trace);
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = t.readAll().split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(" S"));
    EXPECT_TRUE(lines[1].endsWith(" A 0x004800"));
    EXPECT_TRUE(lines[2].endsWith(" B 0x004800 64 F"));
    // The last line counts the frames by kind.
    ASSERT_EQ(lines.size(), 5); // three frames, the counts, the empty rest after the last line end
    EXPECT_EQ(lines[3], QByteArray("# frames: S 1, N 0, U 0, A 1, B 1, g 0, E 0"));
}

TEST(KavritoBoard, VersionHelpAndUsageErrors)
{
    const ProcessResult version = RunProcess(QStringLiteral(KAVRITO_BOARD_PATH), {"--version"});
    EXPECT_EQ(version.ExitCode, 0);
    EXPECT_TRUE(version.Out.startsWith("kavrito-board 2.")) << version.Out.toStdString();
    const ProcessResult help = RunProcess(QStringLiteral(KAVRITO_BOARD_PATH), {"--help"});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_TRUE(help.Out.contains("--fail-at"));
    for (const QStringList& args : {QStringList{}, QStringList{"--target", "nine"}, QStringList{"--target", "0", "--bogus"}}) {
        const ProcessResult r = RunProcess(QStringLiteral(KAVRITO_BOARD_PATH), args);
        EXPECT_EQ(r.ExitCode, 2) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(r.Out.isEmpty());
    }
}

// The help names the rows of the target table, and --target takes each row by
// number and by name, in the library and in the program, and nothing beyond.
TEST(KavritoBoard, TargetTakesEveryRowOfTheTableAndNoOther)
{
    const ProcessResult help = RunProcess(QStringLiteral(KAVRITO_BOARD_PATH), {"--help"});
    ASSERT_EQ(help.ExitCode, 0);
    static const QRegularExpression range(QStringLiteral("\\n  --target NAME\\|ROW [^\\n]* row (\\d+)\\.\\.(\\d+)\\n"));
    const QRegularExpressionMatch rows = range.match(QString::fromUtf8(help.Out));
    ASSERT_TRUE(rows.hasMatch()) << help.Out.toStdString();
    EXPECT_EQ(rows.captured(1).toInt(), 0);
    EXPECT_EQ(rows.captured(2).toInt(), kModulCount - 1);

    struct Case {
        QString Target;
        int Row; // -1: refused
    };
    std::vector<Case> cases = {{"-1", -1}, {QString::number(kModulCount), -1}, {"99", -1}, {"corvex", -1}, {"", -1}};
    for (int row = 0; row < kModulCount; ++row) {
        const QString name = QLatin1String(kModulTable[static_cast<size_t>(row)].ModulName);
        cases.push_back({QString::number(row), row});
        cases.push_back({name, row});
        cases.push_back({name.toLower(), row});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Target.toStdString());
        BoardOptions o;
        QString error;
        EXPECT_EQ(ParseBoardOptions({"--target", c.Target}, o, &error), c.Row >= 0) << error.toStdString();
        if (c.Row >= 0) {
            EXPECT_EQ(o.TargetRow, c.Row);
        }
        // The program checks its options before it shows the help.
        const ProcessResult r = RunProcess(QStringLiteral(KAVRITO_BOARD_PATH), {"--target", c.Target, "--help"});
        EXPECT_EQ(r.ExitCode, c.Row >= 0 ? 0 : 2) << r.Err.toStdString();
    }
}
#endif

}  // namespace
