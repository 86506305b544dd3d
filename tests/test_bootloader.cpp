#include "BoardHarness.h"
#include "bootloader/Delays.h"

#include <QElapsedTimer>

namespace {

// The board of a row as the real firmware answers: identifier in upper case.
// ---------------------------------------------------------------------------
// Identification and the connect loop

TEST(Identify, IdentifierMatchesComparesThePrefixCaseSensitively)
{
    struct Case {
        const char* Expected;
        const char* Received;
        bool Match;
    };
    const Case cases[] = {
        {"CORVEX-A", "CORVEX-A", true},
        {"CORVEX-A", "CORVEX-A   extra", true},
        {"CORVEX-A  ", "CORVEX-A", false}, // shorter than expected
        {"CORVEX-A", "corvex-a", false},
        {"CORVEX-A", "CORVEX-B", false},
        {"", "", true},
        {"", "anything", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tOstrelBootloader::IdentifierMatches(QLatin1String(c.Expected), QLatin1String(c.Received)), c.Match)
            << c.Expected << " / " << c.Received;
}

TEST(Identify, AcceptedReplyLeavesTheIdentificationTrace)
{
    BoardRig rig(BoardFor(5));
    ASSERT_TRUE(rig.Link.OpenPort());
    const QString id = rig.M().BootloaderIdentifier.toUpper();
    EXPECT_EQ(rig.Link.Identify(id, 0), 2);
    const std::vector<LogEntry> expected{
        {fsNone, LogColor::Blue, 0, QStringLiteral("a1"), true},
        {fsNone, LogColor::Blue, 0, QStringLiteral("a2"), true},
        {fsNone, LogColor::Blue, 0, QString(), true},
        {fsBold, LogColor::Blue, 0, QStringLiteral("SYSTEM:"), true},
        {fsBold, LogColor::Blue, 0, id, true},
        {fsBold, LogColor::Blue, 0, id, true},
        {fsNone, LogColor::Blue, 0, id, true},
        {fsNone, LogColor::Blue, 0, QStringLiteral("Bootloader Version: 0"), true},
    };
    EXPECT_EQ(rig.R.Debug.Entries, expected);
    EXPECT_TRUE(rig.R.Main.Entries.empty());
}

TEST(Identify, ResultsForWrongVersionForeignBoardAndRefusedFrame)
{
    struct Case {
        const char* Name;
        BoardOptions Options;
        int Result;
        const char* LastDebug;
    };
    BoardOptions version = BoardFor(0);
    version.Version = 1;
    BoardOptions foreign = BoardFor(0);
    foreign.Identifier = "CORVEX-B";
    BoardOptions refused = BoardFor(0);
    refused.Faults = {{'S', 1, false}};
    BoardOptions underscore = BoardFor(0);
    underscore.Identifier = "CORVEX_A";
    BoardOptions shortReply = BoardFor(0);
    shortReply.ShortReply = true;
    const Case cases[] = {
        {"version", version, 1, "Bootloader: Version nicht unterstützt (1)"},
        {"foreign", foreign, 0, "Ident nicht gleich"},
        {"underscore", underscore, 0, "Ident nicht gleich"},
        {"refused", refused, 0, "Device oder Protokoll nicht unterstützt"},
        {"short", shortReply, 0, "Receive Timeout"},
    };
    for (const Case& c : cases) {
        BoardRig rig(c.Options);
        ASSERT_TRUE(rig.Link.OpenPort());
        EXPECT_EQ(rig.Link.Identify(rig.M().BootloaderIdentifier.toUpper(), 0), c.Result) << c.Name;
        ASSERT_FALSE(rig.R.Debug.Entries.empty());
        EXPECT_EQ(rig.R.Debug.Entries.back().Text, QString::fromUtf8(c.LastDebug)) << c.Name;
        EXPECT_EQ(rig.R.Debug.Entries.back().Colour, LogColor::Red);
    }
}

TEST(Connect, RetriesUntilTheBoardAnswersAndShowsThePromptAfterTwentyFailures)
{
    struct Case {
        int Silent;
        int Shown;
    };
    for (const Case c : {Case{0, 0}, Case{3, 0}, Case{21, 1}}) {
        BoardOptions o = BoardFor(0);
        o.SilentAttempts = c.Silent;
        BoardRig rig(o);
        AbortingPrompt prompt(rig.S(), false);
        rig.Link.Frontend.Prompt = &prompt;
        ASSERT_TRUE(rig.Link.OpenPort());
        EXPECT_TRUE(rig.Link.Connect(rig.M())) << c.Silent;
        EXPECT_EQ(rig.Board.countFrames('S'), c.Silent + 1);
        EXPECT_EQ(prompt.Shown, c.Shown);
        EXPECT_EQ(prompt.Closed, 1); // closed whether shown or not
        EXPECT_TRUE(rig.R.Main.Entries.empty());
    }
}

TEST(Connect, BoardsThatAreNeverAcceptedKeepTheLoopGoingUntilAbort)
{
    BoardOptions version = BoardFor(2);
    version.Version = 3;
    BoardOptions foreign = BoardFor(2);
    foreign.Identifier = "CORVEX-A";
    BoardOptions mixedCase = BoardFor(3);
    mixedCase.Identifier = "Corvex-D"; // as the table spells it; boards answer in upper case
    for (const BoardOptions& o : {version, foreign, mixedCase}) {
        BoardRig rig(o);
        AbortingPrompt prompt(rig.S());
        rig.Link.Frontend.Prompt = &prompt;
        ASSERT_TRUE(rig.Link.OpenPort());
        EXPECT_FALSE(rig.Link.Connect(rig.M()));
        EXPECT_EQ(prompt.Shown, 1);
        EXPECT_EQ(prompt.Closed, 1);
        EXPECT_EQ(rig.Board.countFrames('S'), 20);
    }
}

TEST(Connect, AStopRequestOrTheTimeOutEndsTheLoopAtItsNextAttempt)
{
    BoardOptions o = BoardFor(0);
    o.SilentAttempts = 1000000;
    {
        BoardRig rig(o);
        rig.S().Stop.request(); // Ctrl+C before the first attempt
        ASSERT_TRUE(rig.Link.OpenPort());
        EXPECT_FALSE(rig.Link.Connect(rig.M()));
        EXPECT_EQ(rig.Board.countFrames('S'), 1);
    }
    {
        BoardRig rig(o);
        rig.S().Connect.TimeoutMs = 300;
        ASSERT_TRUE(rig.Link.OpenPort());
        EXPECT_FALSE(rig.Link.Connect(rig.M()));
        EXPECT_GE(rig.Board.countFrames('S'), 2);
        EXPECT_EQ(rig.S().Now.load(), Activity::Idle);
    }
}

TEST(Connect, LateRepliesAreTakenAndNothingOfAnEarlierOneReachesTheNextCommand)
{
    struct Case {
        const char* Name;
        int Silent;
        int LateMs;
        int LateCount;    // 0: every request
        int HeldRequests; // the first reply waits for this many more requests
        int Requests;
    };
    const Case cases[] = {
        // Past the 20 ms read, inside the attempt's cycle: taken at once.
        {"every reply 35 ms late", 0, 35, 0, 0, 1},
        {"a board in reset, then late replies", 3, 35, 0, 0, 4},
        // The first reply lands in a later attempt, the replies to the
        // requests in between right behind it. The board holds it for the
        // requests, not for a time, so that this order is certain.
        {"first reply after the next request", 0, 0, 1, 1, 2},
        {"first reply two attempts late", 0, 0, 1, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        BoardOptions o = BoardFor(4);
        o.SilentAttempts = c.Silent;
        o.LateIdentifyMs = c.LateMs;
        o.LateIdentifyCount = c.LateCount;
        o.HoldIdentifyForRequests = c.HeldRequests;
        BoardRig rig(o);
        AbortingPrompt prompt(rig.S(), false);
        rig.Link.Frontend.Prompt = &prompt;
        ASSERT_TRUE(rig.Link.OpenPort());
        ASSERT_TRUE(rig.Link.Connect(rig.M()));
        EXPECT_EQ(rig.Board.countFrames('S'), c.Requests);
        // Nothing of any reply is left on the line ...
        PlainSleep(150);
        rig.R.Debug.clear();
        uint8_t stray = 0;
        EXPECT_FALSE(rig.Serial.ReceiveBlock(&stray, 1, 100)) << "stray byte " << int(stray);
        // ... so the next command reads its own acknowledgement.
        rig.R.Debug.clear();
        EXPECT_TRUE(rig.Link.StartApplication());
        EXPECT_EQ(DebugTexts(rig.R.Debug), std::vector<QString>{QStringLiteral("APP: 13")});
        EXPECT_EQ(prompt.Shown, 0);
    }
}

TEST(Connect, ATruncatedReplyIsNeverCompletedByTheNextOne)
{
    // 255 bytes per reply: a leftover plus the first byte of the next reply
    // would make a well-formed 256-byte reply.
    BoardOptions o = BoardFor(0);
    o.ShortReply = true;
    BoardRig rig(o);
    AbortingPrompt prompt(rig.S());
    rig.Link.Frontend.Prompt = &prompt;
    ASSERT_TRUE(rig.Link.OpenPort());
    EXPECT_FALSE(rig.Link.Connect(rig.M()));
    EXPECT_EQ(rig.Board.countFrames('S'), 20);
    const std::vector<QString> trace = DebugTexts(rig.R.Debug);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), QStringLiteral("Receive Timeout")), 20);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), QStringLiteral("a1")), 0);
}

TEST(Connect, AttemptsKeepTheirCycleWhetherTheReadTimesOutOrTheReplyIsRefused)
{
    struct Case {
        BoardOptions Options;
        int MinimumGap; // ms between two requests as the board saw them
    };
    BoardOptions silent = BoardFor(0);
    silent.SilentAttempts = 1000;
    BoardOptions version = BoardFor(0);
    version.Version = 1;
    BoardOptions shortReply = BoardFor(0);
    shortReply.ShortReply = true;
    // A read that times out fills its 70 ms cycle; a refused reply is judged
    // at once and leaves the 50 ms pause. A busy machine can only stretch that.
    for (const Case& c : {Case{silent, 60}, Case{shortReply, 60}, Case{version, 45}}) {
        BoardRig rig(c.Options);
        AbortingPrompt prompt(rig.S());
        rig.Link.Frontend.Prompt = &prompt;
        ASSERT_TRUE(rig.Link.OpenPort());
        EXPECT_FALSE(rig.Link.Connect(rig.M()));
        const std::vector<ReceivedFrame> frames = rig.Board.frames();
        ASSERT_EQ(frames.size(), 20u);
        EXPECT_EQ(prompt.Shown, 1);
        for (size_t i = 1; i < frames.size(); ++i)
            EXPECT_GE(frames[i].Millis - frames[i - 1].Millis, c.MinimumGap) << i;
    }
}

TEST(StartApplication, AcknowledgedOrRefused)
{
    for (const bool refuse : {false, true}) {
        BoardOptions o = BoardFor(0);
        if (refuse)
            o.Faults = {{'E', 1, false}};
        BoardRig rig(o);
        ASSERT_TRUE(rig.connect());
        EXPECT_EQ(rig.Link.StartApplication(), !refuse);
        EXPECT_EQ(rig.R.Debug.Entries,
                  (std::vector<LogEntry>{{fsNone, LogColor::Red, 0, refuse ? QStringLiteral("APP: 0") : QStringLiteral("APP: 13"), true}}));
        EXPECT_EQ(rig.Board.countFrames('E'), 1);
    }
}

// ---------------------------------------------------------------------------
// Transfer commands

// What the board memory must hold after programming `data` at `address` into
// a memory of `size` bytes whose pages from `first` to `end` are written: a
// page that touches any 16-byte line with data is written whole, 0xFF where
// the image is silent; everything else keeps the board's fill pattern.
QByteArray Expected(int size, int first, int end, int pageSize, const QByteArray& data, int address)
{
    QByteArray out(size, '\0');
    for (int a = 0; a < size; ++a)
        out[a] = static_cast<char>(BoardPatternByte(static_cast<uint32_t>(a)));
    const int lineLow = address / 16 * 16;
    const int lineHigh = (address + static_cast<int>(data.size()) + 15) / 16 * 16;
    for (int page = first; page + pageSize - 1 <= end; page += pageSize) {
        if (page + pageSize <= lineLow || page >= lineHigh)
            continue;
        for (int a = page; a < page + pageSize; ++a) {
            const int i = a - address;
            out[a] = i >= 0 && i < data.size() ? data[i] : '\xFF';
        }
    }
    return out;
}

int PagesWithData(int first, int end, int pageSize, const QByteArray& data, int address)
{
    const int lineLow = address / 16 * 16;
    const int lineHigh = (address + static_cast<int>(data.size()) + 15) / 16 * 16;
    int n = 0;
    for (int page = first; page + pageSize - 1 <= end; page += pageSize)
        n += page + pageSize > lineLow && page < lineHigh;
    return n;
}

class TransferOnEveryTarget : public ::testing::TestWithParam<int> {};

TEST_P(TransferOnEveryTarget, ProgramAndVerifyFlashWritePagesWholeAndSkipTheRest)
{
    BoardOptions o = BoardFor(GetParam());
    o.PatternFill = true;
    BoardRig rig(o);
    const TMicroModul& m = rig.M();
    // Starts mid-page and ends mid-page: two pages with data, partly 0xFF-filled.
    const int address = m.FlashStartAdress + m.FlashPageSize + 5;
    const QByteArray data = TestBytes(m.FlashPageSize + 20, GetParam());
    rig.load(true, data, static_cast<uint32_t>(address));
    ASSERT_TRUE(rig.connect());
    rig.Board.clearFrames();

    EXPECT_TRUE(rig.Link.ProgramFlash(m, rig.S().FlashBuffer));
    const int written = PagesWithData(m.FlashStartAdress, m.FlashEndAdress, m.FlashPageSize, data, address);
    EXPECT_EQ(written, 2);
    EXPECT_EQ(rig.Board.countFrames('A'), m.ApplicationPages());
    EXPECT_EQ(rig.Board.countFrames('B'), written);
    EXPECT_EQ(rig.Board.flash(),
              Expected(m.FlashSize, m.FlashStartAdress, m.FlashEndAdress, m.FlashPageSize, data, address));
    EXPECT_EQ(rig.Progress.Ranges.back(), std::make_pair(0, m.ApplicationPages()));
    EXPECT_EQ(rig.Progress.peak(), m.ApplicationPages());
    EXPECT_EQ(rig.Progress.last(), 0);

    rig.Board.clearFrames();
    EXPECT_TRUE(rig.Link.VerifyFlash(m, rig.S().FlashBuffer));
    EXPECT_EQ(rig.Board.countFrames('g'), written);
    EXPECT_EQ(rig.Board.countFrames('A'), m.ApplicationPages());
    EXPECT_TRUE(rig.Link.VerifyErrorText.isEmpty());
    EXPECT_EQ(rig.Progress.last(), 0);
    EXPECT_TRUE(rig.R.Main.Entries.empty());
}

TEST_P(TransferOnEveryTarget, ProgramAndVerifyEepromAndEraseBothMemories)
{
    BoardOptions o = BoardFor(GetParam());
    o.PatternFill = true;
    BoardRig rig(o);
    const TMicroModul& m = rig.M();
    const int address = 3;
    const QByteArray data = TestBytes(20, GetParam());
    rig.load(false, data, address);
    ASSERT_TRUE(rig.connect());
    rig.Board.clearFrames();

    EXPECT_TRUE(rig.Link.ProgramEeprom(m, rig.S().EepromBuffer)) << rig.R.Debug.text().toStdString();
    EXPECT_EQ(rig.Board.countFrames('A'), m.EepromPages());
    EXPECT_EQ(rig.Board.countFrames('B'), PagesWithData(0, m.EepromSize - 1, m.EepromPageSize, data, address));
    // The rest of the EEPROM still holds the pattern, so the verify that
    // reads every page must fail on the first byte past the image.
    const QByteArray expected = Expected(m.EepromSize, 0, m.EepromSize - 1, m.EepromPageSize, data, address);
    EXPECT_EQ(rig.Board.eeprom(), expected);
    EXPECT_FALSE(rig.Link.VerifyEeprom(m, rig.S().EepromBuffer));
    const int firstPatterned = PagesWithData(0, m.EepromSize - 1, m.EepromPageSize, data, address) * m.EepromPageSize;
    EXPECT_EQ(rig.Link.VerifyErrorText, QString::asprintf("Address %.5d (0x%.5X): buffer value: 0xFF, read value: 0x%.2X",
                                                           firstPatterned, firstPatterned, BoardPatternByte(firstPatterned)));

    rig.Board.clearFrames();
    EXPECT_TRUE(rig.Link.EraseEeprom(m));
    EXPECT_EQ(rig.Board.countFrames('U'), 1);
    EXPECT_EQ(rig.Progress.Ranges.back(), std::make_pair(0, m.EepromSize));
    EXPECT_EQ(rig.Board.eeprom(), QByteArray(m.EepromSize, '\xFF'));
    EXPECT_TRUE(rig.Link.ProgramEeprom(m, rig.S().EepromBuffer)) << rig.R.Debug.text().toStdString();
    rig.Board.clearFrames();
    EXPECT_TRUE(rig.Link.VerifyEeprom(m, rig.S().EepromBuffer));
    EXPECT_EQ(rig.Board.countFrames('g'), m.EepromPages()); // every page, data or not

    EXPECT_TRUE(rig.Link.EraseFlash(m));
    EXPECT_EQ(rig.Progress.Ranges.back(), std::make_pair(0, m.EraseRows()));
    EXPECT_EQ(rig.Progress.peak(), m.EepromSize > m.EraseRows() ? m.EepromSize : m.EraseRows());
    const QByteArray flash = rig.Board.flash();
    for (int a = 0; a < m.FlashSize; ++a) {
        const bool app = a >= m.FlashStartAdress && a <= m.FlashEndAdress;
        ASSERT_EQ(static_cast<uint8_t>(flash[a]), app ? 0xFF : BoardPatternByte(static_cast<uint32_t>(a))) << a;
    }
    EXPECT_EQ(rig.Progress.last(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, TransferOnEveryTarget, ::testing::Range(0, kModulCount));

TEST(Transfer, CorvexFFramesAndTraces)
{
    BoardRig rig(BoardFor(5));
    const TMicroModul& m = rig.M();
    rig.load(true, TestBytes(16), 0x4800);
    ASSERT_TRUE(rig.connect());
    EXPECT_TRUE(rig.Link.EraseFlash(m));
    EXPECT_EQ(rig.Progress.Ranges.back(), std::make_pair(0, 440));
    EXPECT_EQ(rig.Progress.peak(), 440);
    const std::vector<QString> erase = DebugTexts(rig.R.Debug);
    const std::vector<QString> eraseTrace{QString(),
                                          QStringLiteral("Bootloader: Erase Flash"),
                                          QStringLiteral("Flash Size     : 131072 Bytes"),
                                          QStringLiteral("Flash Page Size: 64 Bytes"),
                                          QStringLiteral("Rows          : 440"),
                                          QStringLiteral("Flash App Start: 18432 Bytes"),
                                          QStringLiteral("Flash App End  : 131071 Bytes"),
                                          QStringLiteral("Flash App Size : 112640 Bytes")};
    EXPECT_EQ(erase, eraseTrace);
    EXPECT_EQ(rig.R.Debug.Entries[1].Colour, LogColor::Black);
    EXPECT_EQ(rig.R.Debug.Entries[2].Colour, LogColor::Grey);

    rig.R.Debug.clear();
    rig.Board.clearFrames();
    EXPECT_TRUE(rig.Link.ProgramFlash(m, rig.S().FlashBuffer));
    const std::vector<ReceivedFrame> frames = rig.Board.frames();
    EXPECT_EQ(rig.Board.countFrames('A'), 1760);
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0].Command, 'A');
    EXPECT_EQ(frames[0].Address, 0x4800u);
    EXPECT_EQ(frames[1].Command, 'B');
    EXPECT_EQ(frames[1].Size, 64);
    EXPECT_EQ(frames[1].Memory, 'F');
    const std::vector<QString> trace = DebugTexts(rig.R.Debug);
    ASSERT_EQ(trace.size(), 8u + 1760u);
    EXPECT_EQ(trace[1], QStringLiteral("Bootloader: Programm Flash"));
    EXPECT_EQ(trace[4], QStringLiteral("Pages          : 1760"));
    EXPECT_EQ(trace[8], QStringLiteral("Page Byte Address 18432 (0x04800)"));
    EXPECT_EQ(trace[9], QStringLiteral("Page Byte Address 18496 (0x04840) skipped"));
    EXPECT_EQ(trace.back(), QStringLiteral("Page Byte Address 131008 (0x1FFC0) skipped"));
    EXPECT_EQ(rig.R.Debug.Entries[8].Colour, LogColor::Red);
}

TEST(Transfer, EepromTraceDumpsTheFirstPage)
{
    BoardRig rig(BoardFor(4));
    const TMicroModul& m = rig.M();
    const QByteArray data = QByteArray::fromHex("0A1B2C3D4E5F6071");
    rig.load(false, data, 0);
    ASSERT_TRUE(rig.connect());
    EXPECT_TRUE(rig.Link.ProgramEeprom(m, rig.S().EepromBuffer));
    const std::vector<QString> trace = DebugTexts(rig.R.Debug);
    const std::vector<QString> head{QString(),
                                    QStringLiteral("Bootloader: Programm Eeprom"),
                                    QStringLiteral("Eeprom Size     : 1024 Bytes"),
                                    QStringLiteral("Eeprom Page Size: 32 Bytes"),
                                    QStringLiteral("Pages           : 32 Bytes"),
                                    QStringLiteral("Page Byte Address 00000 (0x00000)"),
                                    QStringLiteral("000: 0A "),
                                    QStringLiteral("001: 1B "),
                                    QStringLiteral("002: 2C "),
                                    QStringLiteral("003: 3D "),
                                    QStringLiteral("004: 4E "),
                                    QStringLiteral("005: 5F "),
                                    QStringLiteral("006: 60 "),
                                    QStringLiteral("007: 71 "),
                                    QStringLiteral("Page Word Address 00032 (0x00020) skipped")};
    ASSERT_EQ(trace.size(), 5u + 1u + 8u + 31u);
    EXPECT_EQ(std::vector<QString>(trace.begin(), trace.begin() + static_cast<long>(head.size())), head);
    EXPECT_EQ(rig.R.Debug.Entries[6].Colour, LogColor::Green);

    rig.R.Debug.clear();
    EXPECT_TRUE(rig.Link.EraseEeprom(m));
    const std::vector<QString> eraseTrace{QString(), QStringLiteral("Bootloader: Erase Eeprom"),
                                          QStringLiteral("Eeprom Size     : 1024 Bytes"),
                                          QStringLiteral("Eeprom Page Size: 32 Bytes"),
                                          QStringLiteral("Eeprom Pages    : 32 Bytes")};
    EXPECT_EQ(DebugTexts(rig.R.Debug), eraseTrace);
}

TEST(Transfer, VerifyMismatchNamesTheFirstDifferingByte)
{
    // Flash: third byte of the page at 256.
    {
        BoardOptions o = BoardFor(0);
        o.CorruptReadAddress = 258;
        BoardRig rig(o);
        const QByteArray data = TestBytes(256);
        rig.load(true, data, 256);
        ASSERT_TRUE(rig.connect());
        ASSERT_TRUE(rig.Link.ProgramFlash(rig.M(), rig.S().FlashBuffer));
        rig.R.Debug.clear();
        EXPECT_FALSE(rig.Link.VerifyFlash(rig.M(), rig.S().FlashBuffer));
        const uint8_t good = static_cast<uint8_t>(data[2]);
        EXPECT_EQ(rig.Link.VerifyErrorText,
                  QString::asprintf("Address 00258 (0x00102): buffer value: 0x%.2X, read value: 0x%.2X", good, good ^ 0xFF));
        const std::vector<QString> trace = DebugTexts(rig.R.Debug);
        EXPECT_EQ(trace.back(), QStringLiteral("Verify Error Address 00258"));
        EXPECT_EQ(trace[trace.size() - 2], QStringLiteral("Page Byte Address 00256 (0x00100)"));
        EXPECT_EQ(rig.Progress.last(), 0);
        EXPECT_EQ(rig.Board.countFrames('g'), 1); // the rest is not read
    }
    // EEPROM: the line carries both bytes.
    {
        BoardOptions o = BoardFor(2);
        o.CorruptReadAddress = 33;
        BoardRig rig(o);
        const QByteArray data = TestBytes(64);
        rig.load(false, data, 0);
        ASSERT_TRUE(rig.connect());
        ASSERT_TRUE(rig.Link.ProgramEeprom(rig.M(), rig.S().EepromBuffer));
        rig.R.Debug.clear();
        EXPECT_FALSE(rig.Link.VerifyEeprom(rig.M(), rig.S().EepromBuffer));
        const uint8_t good = static_cast<uint8_t>(data[33]);
        EXPECT_EQ(DebugTexts(rig.R.Debug).back(),
                  QString::asprintf("Verify Error Address 00033: 0x%.2X  read:0x%.2X", good, good ^ 0xFF));
        EXPECT_EQ(rig.Link.VerifyErrorText,
                  QString::asprintf("Address 00033 (0x00021): buffer value: 0x%.2X, read value: 0x%.2X", good, good ^ 0xFF));
    }
}

TEST(Transfer, EveryFaultStopsTheCommandAndResetsTheProgress)
{
    struct Case {
        const char* Name;
        FrameFault Fault;
        bool (*Run)(tOstrelBootloader&, const Session&);
        int AddressFrames; // -1: not checked
        const char* LastDebug;
    };
    const auto program = [](tOstrelBootloader& b, const Session& s) { return b.ProgramFlash(s.CurrentModul, s.FlashBuffer); };
    const auto verify = [](tOstrelBootloader& b, const Session& s) { return b.VerifyFlash(s.CurrentModul, s.FlashBuffer); };
    const auto eraseFlash = [](tOstrelBootloader& b, const Session& s) { return b.EraseFlash(s.CurrentModul); };
    const auto eraseEeprom = [](tOstrelBootloader& b, const Session& s) { return b.EraseEeprom(s.CurrentModul); };
    const auto programEeprom = [](tOstrelBootloader& b, const Session& s) {
        return b.ProgramEeprom(s.CurrentModul, s.EepromBuffer);
    };
    const Case cases[] = {
        {"address refused", {'A', 3, false}, program, 3, "Page Byte Address 00256 (0x00100)"},
        {"block refused", {'B', 2, false}, program, 2, "Page Byte Address 00256 (0x00100)"},
        {"address refused in verify", {'A', 1, false}, verify, 1, "Flash App Size : 126976 Bytes"},
        {"read-back dropped", {'g', 1, true}, verify, 1, "Read Timeout"},
        {"flash erase refused", {'N', 1, false}, eraseFlash, 0, "Flash App Size : 126976 Bytes"},
        {"EEPROM erase refused", {'U', 1, false}, eraseEeprom, 0, "Eeprom Pages    : 512 Bytes"},
        {"EEPROM block refused", {'B', 1, false}, programEeprom, 1, "007: 5C "},
    };
    for (const Case& c : cases) {
        BoardOptions o = BoardFor(0);
        o.Faults = {c.Fault};
        BoardRig rig(o);
        rig.load(true, TestBytes(512), 0);
        rig.load(false, TestBytes(8), 0);
        ASSERT_TRUE(rig.connect());
        rig.Board.clearFrames();
        EXPECT_FALSE(c.Run(rig.Link, rig.S())) << c.Name;
        EXPECT_EQ(rig.Board.countFrames('A'), c.AddressFrames) << c.Name;
        // A wrong acknowledgement adds no line of its own.
        std::vector<QString> trace = DebugTexts(rig.R.Debug);
        ASSERT_FALSE(trace.empty());
        EXPECT_EQ(trace.back(), QString::fromLatin1(c.LastDebug)) << c.Name;
        EXPECT_EQ(rig.Progress.last(), 0) << c.Name;
    }
}

}  // namespace
