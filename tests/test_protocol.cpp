// The bootloader protocol over a scripted in-memory line: the edge cases of
// timing and of wrong answers, quickly and exactly. Everything that needs a
// real line lives in test_bootloader and test_transport.

#include "ScriptedLink.h"
#include "TestSupport.h"
#include "bootloader/OstrelBootloader.h"
#include "jobs/ProgManager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace {

using Step = ScriptedLink::Step;

const QByteArray kAck(1, '\x0D');
const QByteArray kNak(1, '\0');

// A small target: 4 flash pages of 64 bytes, 2 EEPROM pages of 32 bytes,
// 2 pages per erase row.
TMicroModul Tiny()
{
    TMicroModul m;
    m.BootloaderIdentifier = QStringLiteral("TINY");
    m.ModulName = QStringLiteral("TINY");
    m.FlashSize = 256;
    m.FlashPageSize = 64;
    m.FlashStartAdress = 0;
    m.FlashEndAdress = 255;
    m.FlashRowPages = 2;
    m.EepromSize = 64;
    m.EepromPageSize = 32;
    return m;
}

QByteArray Reply(int version = 0, const QByteArray& identifier = "TINY")
{
    QByteArray r("DT");
    r.append(static_cast<char>(version));
    r.append(identifier.leftJustified(31, ' '));
    return r.leftJustified(256, '\x5A');
}

QByteArray SetAddress(int a)
{
    QByteArray f("IA");
    f.append(static_cast<char>(a >> 16)).append(static_cast<char>(a >> 8)).append(static_cast<char>(a));
    return f;
}

QByteArray Block(char command, int size, char memory)
{
    QByteArray f("I");
    f.append(command).append(static_cast<char>(size >> 8)).append(static_cast<char>(size)).append(memory);
    return f;
}

QByteArray Page(int size, int seed)
{
    QByteArray p(size, '\0');
    for (int i = 0; i < size; ++i)
        p[i] = static_cast<char>((i * 7 + seed) & 0x7F);
    return p;
}

// A session on a scripted line, speaking the protocol for the tiny target.
struct Rig {
    explicit Rig(std::vector<Step> script) : Line(R.S, std::move(script)), Boot(Line, ProtocolOf(R.S, {}))
    {
        R.S.CurrentModul = Tiny();
        EXPECT_TRUE(Line.OpenPort());
    }
    // An image of `data` at address 0, fitted to `size` bytes.
    THexContainer image(const QByteArray& data, int size)
    {
        THexContainer image;
        image.loadFromHexFile(WriteFile(Dir, QStringLiteral("image.hex"), MakeHex(data, 0)));
        image.fitToEndAdress(size - 1);
        return image;
    }
    std::vector<QString> debug() const
    {
        std::vector<QString> out(R.Debug.Entries.size());
        std::transform(R.Debug.Entries.begin(), R.Debug.Entries.end(), out.begin(), [](const LogEntry& e) { return e.Text; });
        return out;
    }
    int count(const QString& line) const
    {
        const std::vector<QString> d = debug();
        return static_cast<int>(std::count(d.begin(), d.end(), line));
    }

    RecordedSession R;
    ScriptedLink Line;
    tOstrelBootloader Boot;
    QTemporaryDir Dir;
};

TEST(Protocol, IdentifyJudgesOnlyAWholeReplyThatCameWithinItsRead)
{
    struct Case {
        const char* Name;
        std::vector<ScriptedLink::Chunk> Answer;
        int Result;
        const char* LastDebug;
    };
    const QByteArray reply = Reply();
    const Case cases[] = {
        {"in three pieces inside 20 ms", {{reply.left(100), 0}, {reply.mid(100, 100), 5}, {reply.mid(200), 10}}, 2,
         "Bootloader Version: 0"},
        {"one byte short", {{reply.left(255), 0}}, 0, "Receive Timeout"},
        {"tail after the read", {{reply.left(248), 0}, {reply.mid(248), 40}}, 0, "Receive Timeout"},
        {"no DT", {{QByteArray("DX") + reply.mid(2), 0}}, 0, "Device oder Protokoll nicht unterstützt"},
        {"other version", {{Reply(3), 0}}, 1, "Bootloader: Version nicht unterstützt (3)"},
        {"other board", {{Reply(0, "TINZ"), 0}}, 0, "Ident nicht gleich"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Rig rig({{"IS", c.Answer}});
        EXPECT_EQ(rig.Boot.Identify(QStringLiteral("TINY"), 0), c.Result);
        ASSERT_FALSE(rig.debug().empty());
        EXPECT_EQ(rig.debug().back(), QString::fromUtf8(c.LastDebug));
        EXPECT_TRUE(rig.Line.Mismatches.empty());
    }
}

TEST(Protocol, ConnectTakesLateRepliesAndNeverAStaleOne)
{
    struct Case {
        const char* Name;
        std::vector<Step> Script; // the identify requests, then the start request
        int Requests;              // identify requests sent until accepted
        int LateMs;                // "Reply complete N ms after the time-out" in the trace; -1: none
    };
    const QByteArray reply = Reply();
    const Case cases[] = {
        {"whole reply at once", {{"IS", {{reply, 0}}}}, 1, -1},
        // An FTDI adapter at 16 ms: four full packets at once, the last 8
        // bytes when its latency timer runs out.
        {"tail held by an adapter", {{"IS", {{reply.left(248), 2}, {reply.mid(248), 30}}}}, 1, 10},
        {"whole reply 45 ms late", {{"IS", {{reply, 45}}}}, 1, 25},
        // Leftovers of a cut reply are dropped before the next request, so
        // they cannot make up a reply with the start of the next one.
        {"cut reply, then a whole one", {{"IS", {{reply.left(200), 0}}}, {"IS", {{reply, 0}}}}, 2, -1},
        // The first reply lands in the second attempt (70 ms cycles: 10 ms
        // after its read); the second's own reply follows and must not reach
        // the start request.
        {"reply one attempt late", {{"IS", {{reply, 100}}}, {"IS", {{reply, 35}}}}, 2, 10},
        {"refused, then accepted", {{"IS", {{Reply(1), 0}}}, {"IS", {{reply, 0}}}}, 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<Step> script = c.Script;
        script.push_back({"IE", {{kAck, 0}}});
        Rig rig(script);
        ASSERT_TRUE(rig.Boot.Connect(rig.R.S.CurrentModul));
        EXPECT_EQ(rig.Line.FramesSent, c.Requests);
        // The line's clock makes the lateness exact.
        const std::vector<QString> trace = rig.debug();
        std::vector<QString> late;
        std::copy_if(trace.begin(), trace.end(), std::back_inserter(late),
                     [](const QString& l) { return l.startsWith(QLatin1String("Reply complete ")); });
        std::vector<QString> expectedLate;
        if (c.LateMs >= 0)
            expectedLate.push_back(QStringLiteral("Reply complete %1 ms after the time-out").arg(c.LateMs));
        EXPECT_EQ(late, expectedLate);
        EXPECT_EQ(rig.Line.waiting(), 0);
        rig.R.Debug.clear();
        EXPECT_TRUE(rig.Boot.StartApplication());
        EXPECT_EQ(rig.debug(), std::vector<QString>{QStringLiteral("APP: 13")});
        EXPECT_TRUE(rig.Line.scriptDone());
        EXPECT_TRUE(rig.Line.Mismatches.empty());
    }
}

TEST(Protocol, WrongOrMissingAcknowledgementsStopTheCommandWithoutALineOfTheirOwn)
{
    const QByteArray page0 = Page(64, 1);
    const auto program = [&](const std::vector<ScriptedLink::Chunk>& addressAnswer,
                             const std::vector<ScriptedLink::Chunk>& blockAnswer) {
        return std::vector<Step>{{SetAddress(0), addressAnswer}, {Block('B', 64, 'F') + page0, blockAnswer}};
    };
    struct Case {
        const char* Name;
        std::vector<Step> Script;
        bool Ok;
        const char* LastDebug;
    };
    // Pages 1 to 3 hold no data: their address exchange only.
    const std::vector<Step> skipped{{SetAddress(64), {{kAck, 0}}}, {SetAddress(128), {{kAck, 0}}},
                                    {SetAddress(192), {{kAck, 0}}}};
    std::vector<Step> whole = program({{kAck, 0}}, {{kAck, 0}});
    whole.insert(whole.end(), skipped.begin(), skipped.end());
    std::vector<Step> late = program({{kAck, 400}}, {{kAck, 300}});
    late.insert(late.end(), skipped.begin(), skipped.end());
    const Case cases[] = {
        {"all acknowledged", whole, true, "Page Byte Address 00192 (0x000C0) skipped"},
        {"acknowledgements late but in time", late, true, "Page Byte Address 00192 (0x000C0) skipped"},
        {"address refused", {{SetAddress(0), {{kNak, 0}}}}, false, "Flash App Size : 256 Bytes"},
        {"block refused", program({{kAck, 0}}, {{kNak, 0}}), false, "Page Byte Address 00000 (0x00000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Rig rig(c.Script);
        const THexContainer image = rig.image(page0, 256);
        EXPECT_EQ(rig.Boot.ProgramFlash(rig.R.S.CurrentModul, image), c.Ok);
        EXPECT_EQ(rig.debug().back(), QString::fromLatin1(c.LastDebug));
        EXPECT_TRUE(rig.Line.Mismatches.empty());
        EXPECT_TRUE(rig.Line.scriptDone());
    }
}

TEST(Protocol, ReadBackInPiecesIsWholeAndAShortOneEndsTheVerify)
{
    const QByteArray page0 = Page(32, 2);
    const QByteArray erased(32, '\xFF');
    struct Case {
        const char* Name;
        std::vector<ScriptedLink::Chunk> Page0;
        bool Ok;
        const char* LastDebug;
    };
    const Case cases[] = {
        {"three pieces", {{page0.left(10), 0}, {page0.mid(10, 10), 60}, {page0.mid(20), 120}}, true, ""},
        {"one byte short", {{page0.left(31), 0}}, false, "Read Timeout"},
        {"one byte differs", {{page0.left(5) + '\x00' + page0.mid(6), 0}}, false,
         "Verify Error Address 00005: 0x25  read:0x00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<Step> script{{SetAddress(0), {{kAck, 0}}}, {Block('g', 32, 'E'), c.Page0}};
        if (c.Ok)
            script.insert(script.end(), {{SetAddress(32), {{kAck, 0}}}, {Block('g', 32, 'E'), {{erased, 0}}}});
        Rig rig(script);
        const THexContainer image = rig.image(page0, 64);
        EXPECT_EQ(rig.Boot.VerifyEeprom(rig.R.S.CurrentModul, image), c.Ok);
        if (!c.Ok) {
            EXPECT_EQ(rig.debug().back(), QString::fromLatin1(c.LastDebug));
        }
        // Only a difference is described; a missing answer is not one.
        EXPECT_EQ(rig.Boot.VerifyErrorText.isEmpty(), !QByteArray(c.LastDebug).startsWith("Verify Error"));
        EXPECT_TRUE(rig.Line.scriptDone());
    }
}

TEST(Protocol, EraseCountsEveryAcknowledgementWhenTheyComeInPieces)
{
    // Two rows: the acknowledgements arrive one by one, the second late.
    {
        Rig rig({{"IN", {{kAck, 0}, {kAck, 300}}}});
        EXPECT_TRUE(rig.Boot.EraseFlash(rig.R.S.CurrentModul));
    }
    // A refusal in the middle of the EEPROM's 64 acknowledgements.
    {
        Rig rig({{"IU", {{QByteArray(10, '\x0D') + kNak + QByteArray(53, '\x0D'), 0}}}});
        EXPECT_FALSE(rig.Boot.EraseEeprom(rig.R.S.CurrentModul));
        EXPECT_EQ(rig.Line.waiting(), 53); // the rest is not read
    }
}

TEST(Protocol, ALostLineFailsEverySendAndReadWithItsComponentErrors)
{
    Rig rig({{"IS", {{Reply(), 0}}}});
    rig.Line.LineFailsAfter = 0;
    const uint32_t before = rig.Line.LineTurns;
    EXPECT_EQ(rig.Boot.Identify(QStringLiteral("TINY"), 0), 0);
    EXPECT_EQ(rig.debug(), (std::vector<QString>{QStringLiteral("COM Port Component Error: Write"),
                                                 QStringLiteral("Send Error")}));
    EXPECT_GT(rig.Line.LineTurns, before);

    Rig reading({{"IE", {{kAck, 0}}}});
    reading.Line.LineFailsAfter = 1;
    EXPECT_FALSE(reading.Boot.StartApplication());
    EXPECT_EQ(reading.debug(), (std::vector<QString>{QStringLiteral("COM Port Component Error: Read"),
                                                     QStringLiteral("Receive Timeout")}));
}

TEST(Protocol, OpenAndCloseReportThroughTheLinkWhateverTheLine)
{
    RecordedSession r;
    ScriptedLink line(r.S, {});
    line.OpenFails = true;
    EXPECT_FALSE(line.OpenPort());
    EXPECT_EQ(r.Debug.Entries.size(), 2u);
    EXPECT_EQ(r.Debug.Entries[0].Text, QStringLiteral("COM Port Component Error: Open"));
    EXPECT_EQ(r.Debug.Entries[1].Text, QStringLiteral("scripted open failure"));
    EXPECT_TRUE(r.Main.Entries.empty());

    r.Debug.clear();
    line.OpenFails = false;
    line.CloseLosesLine = true;
    ASSERT_TRUE(line.OpenPort());
    line.ClosePort();
    EXPECT_FALSE(line.Connected());
    ASSERT_EQ(r.Main.Entries.size(), 1u);
    EXPECT_EQ(r.Main.Entries[0].Text, QStringLiteral("COM PORT ERROR: Port removed!"));
    ASSERT_EQ(r.Debug.Entries.size(), 1u);
    EXPECT_EQ(r.Debug.Entries[0].Text, QStringLiteral("COM Port Component Error: Close"));
}

}  // namespace
