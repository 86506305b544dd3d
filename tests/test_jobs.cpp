#include "BoardHarness.h"
#include "Errors.h"
#include "jobs/ProgManager.h"

#include <QElapsedTimer>
#include <QStringList>

#include <functional>

namespace {

const QStringList kSuggestionLines{
    QString(),
    QStringLiteral("Can not connect to Bootloader!"),
    QString(),
    QString(),
    QStringLiteral("Suggestion:"),
    QString(),
    QStringLiteral("(1) Connect target microcontroller board to USB"),
    QStringLiteral("If the bootloader of your board uses not the onboard USB connector interface, please connect an "
                   "external USB-Serial-Converter (USB-UART-Bridge) to the interface pins the bootloader is using."),
    QString(),
    QStringLiteral("(2) Select correct COM port!"),
    QStringLiteral("You have to connect your microcontroller board to USB, after that the COM port is available."),
    QString(),
    QStringLiteral("(3) Start bootloader!"),
    QStringLiteral("Normally you can start the bootloader simply by pressing the reset button. "),
};

QStringList WithSuggestions(QStringList lines)
{
    return lines + kSuggestionLines;
}

const QString kError = QStringLiteral("ERROR: Not successful!");

// ---------------------------------------------------------------------------
// Every job on every target: transcript and board memory.

class JobsOnEveryTarget : public ::testing::TestWithParam<int> {};

TEST_P(JobsOnEveryTarget, ProgramVerifyAndEraseBothMemories)
{
    BoardOptions o = BoardFor(GetParam());
    o.PatternFill = true;
    BoardRig rig(o);
    Session& s = rig.S();
    const TMicroModul& m = rig.M();
    const QByteArray flashData = TestBytes(m.FlashPageSize * 2, GetParam());
    const QByteArray eepromData = TestBytes(m.EepromPageSize + 3, GetParam() + 1);
    rig.load(true, flashData, static_cast<uint32_t>(m.FlashStartAdress));
    rig.load(false, eepromData, 0);
    s.Options = {false, true, false, true};

    struct Step {
        JobResult (*Job)(Session&);
        QStringList Transcript;
    };
    const Step steps[] = {
        {ProgramFlashJob,
         {"PROGRAM FLASH MEMORY", "Program Flash Memory ... OK", "Verify Flash Memory ... OK", "Start Application.", "",
          "Programming Flash Memory was successful."}},
        {VerifyFlashJob,
         {"VERIFY FLASH MEMORY", "Verify Flash Memory ... OK", "Start Application.", "",
          "Verifying Flash Memory was successful."}},
        // The board's EEPROM still holds its pattern past the image, so the
        // program job's verify would fail; erase first.
        {EraseEepromJob,
         {"ERASE EEPROM MEMORY", "Erase Eeprom Memory ... OK", "", "Erasing Eeprom Memory was successful.", "",
          "Start Application."}},
        {ProgramEepromJob,
         {"PROGRAM EEPROM MEMORY", "Program Eeprom Memory ... OK", "Verify Eeprom Memory ... OK", "Start Application.",
          "", "Programming Eeprom Memory was successful."}},
        {VerifyEepromJob,
         {"VERIFY EEPROM MEMORY", "Verify Eeprom Memory ... OK", "Start Application.", "",
          "Verifying Eeprom Memory was successful."}},
        {EraseFlashJob,
         {"ERASE FLASH MEMORY", "Erase Flash Memory ... OK", "", "Erasing Flash Memory was successful."}},
    };
    int starts = 0;
    for (const Step& step : steps) {
        rig.Board.clearFrames();
        EXPECT_EQ(step.Job(s), JobResult::Succeeded) << step.Transcript.front().toStdString();
        EXPECT_EQ(rig.R.Main.lines(), step.Transcript) << step.Transcript.front().toStdString();
        EXPECT_FALSE(rig.Link.Connected());
        EXPECT_EQ(rig.Progress.last(), 0);
        starts += rig.Board.countFrames('E');
    }
    EXPECT_EQ(starts, 5); // every job but the flash erase starts the application

    // Flash: the application area is erased, the bootloader area untouched.
    const QByteArray flash = rig.Board.flash();
    for (int a = 0; a < m.FlashSize; ++a) {
        const bool app = a >= m.FlashStartAdress && a <= m.FlashEndAdress;
        ASSERT_EQ(static_cast<uint8_t>(flash[a]), app ? 0xFF : BoardPatternByte(static_cast<uint32_t>(a))) << a;
    }
    // EEPROM: the image, whole pages, 0xFF everywhere else.
    QByteArray eeprom(m.EepromSize, '\xFF');
    eeprom.replace(0, eepromData.size(), eepromData);
    EXPECT_EQ(rig.Board.eeprom(), eeprom);
}

INSTANTIATE_TEST_SUITE_P(Rows, JobsOnEveryTarget, ::testing::Range(0, kModulCount));

TEST(Jobs, ProgramFlashWithBothOptionsErasesProgramsVerifiesAndStarts)
{
    BoardOptions o = BoardFor(5);
    o.PatternFill = true;
    BoardRig rig(o);
    Session& s = rig.S();
    const QByteArray data = TestBytes(100);
    rig.load(true, data, 0x4800 + 64 * 3);
    s.Options.EraseEntireFlash = true;
    s.Options.FlashVerify = true;
    EXPECT_EQ(ProgramFlashJob(s), JobResult::Succeeded);
    EXPECT_EQ(rig.R.Main.lines(),
              (QStringList{"PROGRAM FLASH MEMORY", "Erase Flash Memory ... OK", "Program Flash Memory ... OK",
                           "Verify Flash Memory ... OK", "Start Application.", "",
                           "Programming Flash Memory was successful."}));
    const std::vector<LogEntry>& e = rig.R.Main.Entries;
    EXPECT_EQ(e[0], (LogEntry{fsBold, LogColor::Black, 7, "PROGRAM FLASH MEMORY", true}));
    EXPECT_EQ(e[1], (LogEntry{fsNone, LogColor::Black, 0, "Erase Flash Memory ... ", false}));
    EXPECT_EQ(e[2], (LogEntry{fsNone, LogColor::Green, 0, "OK", true}));
    EXPECT_EQ(e[7], (LogEntry{fsNone, LogColor::Olive, 0, "Start Application.", true}));
    EXPECT_EQ(e[8], (LogEntry{fsNone, LogColor::Olive, 0, QString(), true}));
    EXPECT_EQ(e[9], (LogEntry{fsNone, LogColor::Green, 0, "Programming Flash Memory was successful.", true}));
    EXPECT_EQ(rig.Board.countFrames('A'), 1760 * 2);
    QByteArray flash = rig.Board.flash();
    for (int a = 0; a < 0x4800; ++a)
        ASSERT_EQ(static_cast<uint8_t>(flash[a]), BoardPatternByte(static_cast<uint32_t>(a))) << a;
    QByteArray app(0x20000 - 0x4800, '\xFF');
    app.replace(64 * 3, data.size(), data);
    EXPECT_EQ(flash.mid(0x4800), app);
}

// ---------------------------------------------------------------------------
// Window lock

TEST(Jobs, WindowIsLockedForTheWholeJobAndUnlockedOnEveryPath)
{
    // Connected: the busy cursor shows while the memory steps run.
    {
        BoardRig rig(BoardFor(0));
        RecordingLock lock(rig.S());
        rig.S().Lock = &lock;
        EraseFlashJob(rig.S());
        EXPECT_EQ(lock.Calls, (std::vector<std::string>{"panels off", "busy", "idle", "panels on"}));
        EXPECT_TRUE(lock.LockedWhileBusy);
        EXPECT_TRUE(rig.S().CloseAllowed);
        EXPECT_TRUE(rig.S().AboutAllowed);
    }
    // No port: no busy cursor, unlocked all the same.
    {
        RecordedSession r;
        r.S.ComPortName = QStringLiteral("ttyKavritoMissing0");
        RecordingLock lock(r.S);
        r.S.Lock = &lock;
        EraseEepromJob(r.S);
        EXPECT_EQ(lock.Calls, (std::vector<std::string>{"panels off", "idle", "panels on"}));
        EXPECT_TRUE(r.S.CloseAllowed);
        EXPECT_TRUE(r.S.AboutAllowed);
    }
}

TEST(Jobs, AnImageErrorMidTransferStillClosesThePortAndUnlocks)
{
    BoardRig rig(BoardFor(0));
    RecordingLock lock(rig.S());
    rig.S().Lock = &lock;
    rig.load(true, TestBytes(32), 0x400);
    // A damaged line text: its conversion fails while the page is fetched.
    rig.S().FlashBuffer.Lines[0x40].Pairs[0] = 'Z';
    EXPECT_THROW(ProgramFlashJob(rig.S()), HexConvertError);
    EXPECT_FALSE(rig.Link.Connected());
    EXPECT_EQ(lock.Calls, (std::vector<std::string>{"panels off", "busy", "idle", "panels on"}));
    EXPECT_TRUE(rig.S().CloseAllowed);
    EXPECT_EQ(rig.Progress.last(), 0);
    // The board is free for the next job.
    rig.S().FlashBuffer.Lines[0x40].Pairs[0] = '0';
    rig.R.Main.clear();
    EraseFlashJob(rig.S());
    EXPECT_EQ(rig.R.Main.lines().back(), QStringLiteral("Erasing Flash Memory was successful."));
}

// ---------------------------------------------------------------------------
// Failure rows

TEST(Jobs, SuggestionBlockHasItsSeventeenEntries)
{
    RecordedSession r;
    ShowConnectSuggestions(r.S);
    const std::vector<LogEntry>& e = r.Main.Entries;
    ASSERT_EQ(e.size(), 17u);
    EXPECT_EQ(e[1], (LogEntry{fsNone, LogColor::Red, 0, "Can not connect to Bootloader!", true}));
    EXPECT_EQ(e[4], (LogEntry{fsBold, LogColor::Black, 0, "Suggestion:", true}));
    for (const int i : {6, 10, 14}) {
        EXPECT_EQ(e[static_cast<size_t>(i)].Styles, fsBold);
        EXPECT_FALSE(e[static_cast<size_t>(i)].LineBreak);
    }
    for (const int i : {0, 2, 3, 5, 7, 8, 9, 11, 12, 13, 15, 16}) {
        EXPECT_EQ(e[static_cast<size_t>(i)].Styles, fsNone) << i;
        EXPECT_EQ(e[static_cast<size_t>(i)].Colour, LogColor::Black) << i;
        EXPECT_TRUE(e[static_cast<size_t>(i)].LineBreak) << i;
    }
    EXPECT_EQ(r.Main.lines(), kSuggestionLines);
}

TEST(Jobs, UnusableImagesAndPortsThatCannotBeOpened)
{
    struct Case {
        JobResult (*Job)(Session&);
        QStringList NoImage;  // empty: the job needs none
        QStringList NoPort;
    };
    const Case cases[] = {
        {ProgramFlashJob, {"PROGRAM FLASH MEMORY"}, WithSuggestions({"PROGRAM FLASH MEMORY", kError})},
        {VerifyFlashJob, {"VERIFY FLASH MEMORY", kError}, WithSuggestions({"VERIFY FLASH MEMORY", kError})},
        {EraseFlashJob, {}, WithSuggestions({"ERASE FLASH MEMORY"})},
        {ProgramEepromJob, {"PROGRAM EEPROM MEMORY"}, WithSuggestions({"PROGRAM EEPROM MEMORY", kError})},
        {VerifyEepromJob, {"VERIFY EEPROM MEMORY", kError}, WithSuggestions({"VERIFY EEPROM MEMORY", kError})},
        {EraseEepromJob, {}, WithSuggestions({"ERASE EEPROM MEMORY"})},
    };
    for (const Case& c : cases) {
        if (!c.NoImage.isEmpty()) {
            BoardRig rig(BoardFor(0));
            EXPECT_EQ(c.Job(rig.S()), JobResult::ImageNotUsable);
            EXPECT_EQ(rig.R.Main.lines(), c.NoImage);
            EXPECT_TRUE(rig.Board.frames().empty()); // the port was never opened
        }
        BoardRig rig(BoardFor(0));
        rig.load(true, TestBytes(16), 0);
        rig.load(false, TestBytes(16), 0);
        rig.S().ComPortName = QStringLiteral("ttyKavritoMissing0");
        EXPECT_EQ(c.Job(rig.S()), JobResult::PortNotOpened);
        EXPECT_EQ(rig.R.Main.lines(), c.NoPort);
        EXPECT_EQ(rig.R.Debug.Entries.front().Text, QStringLiteral("COM Port Component Error: Open"));
    }
}

TEST(Jobs, AbortWhileConnectingClosesThePortAndSuggests)
{
    BoardOptions o = BoardFor(1);
    o.SilentAttempts = 1000;
    BoardRig rig(o);
    AbortingPrompt prompt(rig.S());
    rig.S().Prompt = &prompt;
    rig.load(true, TestBytes(16), 0);
    EXPECT_EQ(VerifyFlashJob(rig.S()), JobResult::NotConnected);
    EXPECT_EQ(rig.R.Main.lines(), WithSuggestions({"VERIFY FLASH MEMORY", kError}));
    EXPECT_EQ(prompt.Shown, 1);
    EXPECT_FALSE(rig.Link.Connected());
    EXPECT_EQ(rig.Board.countFrames('S'), 20);
}

TEST(Jobs, FailingStepsLeaveTheirTranscripts)
{
    struct Case {
        const char* Name;
        BoardOptions Board;
        JobOptions Options;
        JobResult (*Job)(Session&);
        QStringList Transcript;
        int BlockFrames; // -1: not checked
        JobResult Result;
        bool ErasedImages = false; // images of 0xFF, which an erased board verifies
    };
    const auto fault = [](char frame, int n, bool drop = false) {
        BoardOptions o = BoardFor(0);
        o.Faults = {{frame, n, drop}};
        return o;
    };
    BoardOptions corrupt = BoardFor(0);
    corrupt.CorruptReadAddress = 258;
    BoardOptions corruptEeprom = BoardFor(0);
    corruptEeprom.CorruptReadAddress = 2;
    const JobOptions both{true, true, true, true};
    const JobOptions plain{false, true, false, true};
    const QByteArray flashData = TestBytes(512);
    const QString mismatch = QString::asprintf("Address 00258: buffer value: 0x%.2X, read value: 0x%.2X",
                                               static_cast<uint8_t>(flashData[258]),
                                               static_cast<uint8_t>(flashData[258]) ^ 0xFF);
    const Case cases[] = {
        {"flash erase fails", fault('N', 1), both, ProgramFlashJob,
         {"PROGRAM FLASH MEMORY", "Erase Flash Memory ... Erase Flash Memory failed!", kError}, 0, JobResult::FlashEraseFailed},
        {"EEPROM erase fails", fault('U', 1), both, ProgramEepromJob,
         {"PROGRAM EEPROM MEMORY", "Erase Eeprom Memory ... Erase Eeprom Memory failed!", kError}, 0, JobResult::EepromEraseFailed},
        {"flash block refused", fault('B', 2), plain, ProgramFlashJob,
         {"PROGRAM FLASH MEMORY", "Program Flash Memory ... " + kError}, 2, JobResult::FlashProgramFailed},
        {"EEPROM block refused", fault('B', 1), plain, ProgramEepromJob,
         {"PROGRAM EEPROM MEMORY", "Program Eeprom Memory ... " + kError}, 1, JobResult::EepromProgramFailed},
        {"verify after programming", corrupt, plain, ProgramFlashJob,
         {"PROGRAM FLASH MEMORY", "Program Flash Memory ... OK", "Verify Flash Memory ... Verify Flash Memory failed!",
          mismatch, "Error in processing previous commands!", "Application not started!"},
         2, JobResult::FlashVerifyFailed},
        {"verify job", corrupt, plain, VerifyFlashJob,
         {"VERIFY FLASH MEMORY", "Verify Flash Memory ... Verify Flash Memory failed!",
          "Error in processing previous commands!", "Application not started!"},
         0, JobResult::FlashVerifyFailed},
        {"EEPROM verify job", corruptEeprom, plain, VerifyEepromJob,
         {"VERIFY EEPROM MEMORY", "Verify Eeprom Memory ... ERROR", "Verify Eeprom Memory failed!",
          "Error in processing previous commands!", "Application not started!"},
         0, JobResult::EepromVerifyFailed},
        {"flash start refused", fault('E', 1), plain, ProgramFlashJob,
         {"PROGRAM FLASH MEMORY", "Program Flash Memory ... OK", "Verify Flash Memory ... OK", "Start Application."},
         -1, JobResult::StartFailed},
        {"EEPROM start refused", fault('E', 1), {false, false, false, false}, ProgramEepromJob,
         {"PROGRAM EEPROM MEMORY", "Program Eeprom Memory ... OK"}, -1, JobResult::StartFailed},
        {"flash program start refused", fault('E', 1), {false, false, false, false}, ProgramFlashJob,
         {"PROGRAM FLASH MEMORY", "Program Flash Memory ... OK", "Start Application."}, -1, JobResult::StartFailed},
        {"EEPROM verify start refused", fault('E', 1), plain, VerifyEepromJob,
         {"VERIFY EEPROM MEMORY", "Verify Eeprom Memory ... OK"}, -1, JobResult::StartFailed, true},
        {"flash verify start refused", fault('E', 1), plain, VerifyFlashJob,
         {"VERIFY FLASH MEMORY", "Verify Flash Memory ... OK", "Start Application."}, -1, JobResult::StartFailed, true},
        {"EEPROM erase job start refused", fault('E', 1), plain, EraseEepromJob,
         {"ERASE EEPROM MEMORY", "Erase Eeprom Memory ... OK", "", "Erasing Eeprom Memory was successful."}, -1, JobResult::StartFailed},
        {"flash erase job fails", fault('N', 1), plain, EraseFlashJob,
         {"ERASE FLASH MEMORY", "Erase Flash Memory ... " + kError, "Erase Flash Memory failed!"}, -1, JobResult::FlashEraseFailed},
    };
    for (const Case& c : cases) {
        BoardRig rig(c.Board);
        rig.load(true, c.ErasedImages ? QByteArray(512, '\xFF') : flashData, 0);
        rig.load(false, c.ErasedImages ? QByteArray(8, '\xFF') : TestBytes(8), 0);
        rig.S().Options = c.Options;
        EXPECT_EQ(c.Job(rig.S()), c.Result) << c.Name;
        EXPECT_EQ(rig.R.Main.lines(), c.Transcript) << c.Name;
        if (c.BlockFrames >= 0) {
            EXPECT_EQ(rig.Board.countFrames('B'), c.BlockFrames) << c.Name;
        }
        EXPECT_FALSE(rig.Link.Connected()) << c.Name;
        EXPECT_EQ(rig.Progress.last(), 0) << c.Name;
        for (const LogEntry& e : rig.R.Main.Entries) {
            if (e.Text.contains(QLatin1String("failed")) || e.Text == kError || e.Text.startsWith("Address ")) {
                EXPECT_EQ(e.Colour, LogColor::Red) << c.Name << ": " << e.Text.toStdString();
            }
        }
    }
}

TEST(Jobs, HangUpMidTransferEndsWithinTheTimeOutsAndReportsTheRemovedPort)
{
    BoardOptions o = BoardFor(0);
    o.HangupFrame = 'B';
    o.HangupN = 2;
    BoardRig rig(o);
    rig.load(true, TestBytes(1024), 0);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(ProgramFlashJob(rig.S()), JobResult::FlashProgramFailed);
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(rig.R.Main.lines(), (QStringList{"PROGRAM FLASH MEMORY", "Program Flash Memory ... " + kError,
                                               "COM PORT ERROR: Port removed!"}))
        << rig.R.Debug.text().right(600).toStdString();
    EXPECT_TRUE(HasEntry(rig.R.Debug, QStringLiteral("COM Port Component Error: Close")));
}

// ---------------------------------------------------------------------------
// Both memories in one connection

TEST(Jobs, ProgramFlashAndEepromInOneConnection)
{
    struct Case {
        const char* Name;
        bool Flash;        // a flash image is loaded
        bool Eeprom;       // an EEPROM image is loaded
        JobOptions Options;
        std::vector<FrameFault> Faults;
        QStringList Transcript;
        JobResult Result;
        int Starts;
    };
    const JobOptions plain{false, true, false, true};
    const QStringList flashDone{"Program Flash Memory ... OK", "Verify Flash Memory ... OK"};
    const QStringList eepromDone{"Program Eeprom Memory ... OK", "Verify Eeprom Memory ... OK"};
    const QStringList success{"Start Application.", "", "Programming Flash + Eeprom Memory was successful."};
    const QString heading = QStringLiteral("PROGRAM FLASH + EEPROM MEMORY");
    const Case cases[] = {
        {"both", true, true, plain, {}, QStringList{heading} + flashDone + eepromDone + success, JobResult::Succeeded, 1},
        {"both, erased first, no verify", true, true, {true, false, true, false}, {},
         QStringList{heading, "Erase Flash Memory ... OK", "Program Flash Memory ... OK", "Erase Eeprom Memory ... OK",
                     "Program Eeprom Memory ... OK"} +
             success,
         JobResult::Succeeded, 1},
        {"flash only", true, false, plain, {},
         QStringList{heading} + flashDone + QStringList{"Eeprom Memory: no image, skipped."} + success,
         JobResult::Succeeded, 1},
        {"EEPROM only", false, true, plain, {},
         QStringList{heading, "Flash Memory: no image, skipped."} + eepromDone + success, JobResult::Succeeded, 1},
        {"no image", false, false, plain, {}, {heading}, JobResult::ImageNotUsable, 0},
        // The flash image covers two pages, so the third block is the EEPROM's first.
        {"EEPROM step fails", true, true, plain, {{'B', 3, false}},
         QStringList{heading} + flashDone + QStringList{"Program Eeprom Memory ... " + kError},
         JobResult::EepromProgramFailed, 0},
        {"flash step fails", true, true, plain, {{'B', 1, false}},
         {heading, "Program Flash Memory ... " + kError}, JobResult::FlashProgramFailed, 0},
        {"start refused", true, true, plain, {{'E', 1, false}},
         QStringList{heading} + flashDone + eepromDone + QStringList{"Start Application."}, JobResult::StartFailed, 1},
    };
    const QByteArray flashData = TestBytes(512);
    const QByteArray eepromData = TestBytes(20, 3);
    for (const Case& c : cases) {
        BoardOptions o = BoardFor(0);
        o.Faults = c.Faults;
        BoardRig rig(o);
        if (c.Flash)
            rig.load(true, flashData, 0);
        if (c.Eeprom)
            rig.load(false, eepromData, 0);
        rig.S().Options = c.Options;
        EXPECT_EQ(ProgramFlashAndEepromJob(rig.S()), c.Result) << c.Name;
        EXPECT_EQ(rig.R.Main.lines(), c.Transcript) << c.Name;
        EXPECT_EQ(rig.Board.countFrames('E'), c.Starts) << c.Name;
        EXPECT_EQ(rig.Board.countFrames('S'), c.Result == JobResult::ImageNotUsable ? 0 : 1) << c.Name;
        EXPECT_FALSE(rig.Link.Connected()) << c.Name;
        if (c.Result == JobResult::Succeeded) {
            EXPECT_EQ(rig.Board.flash().left(512), c.Flash ? flashData : QByteArray(512, '\xFF')) << c.Name;
            EXPECT_EQ(rig.Board.eeprom().left(20), c.Eeprom ? eepromData : QByteArray(20, '\xFF')) << c.Name;
        }
    }
}

TEST(Jobs, ProgramFlashAndEepromRefusesAnImageThatFailedItsChecks)
{
    BoardRig rig(BoardFor(0));
    rig.load(true, TestBytes(64), 0);
    rig.load(false, TestBytes(8), 0x2000); // above the 4096 bytes of EEPROM
    ASSERT_TRUE(rig.S().EepromBuffer.Loaded && rig.S().EepromBuffer.Invalid);
    EXPECT_EQ(ProgramFlashAndEepromJob(rig.S()), JobResult::ImageNotUsable);
    EXPECT_EQ(rig.R.Main.lines(), QStringList{"PROGRAM FLASH + EEPROM MEMORY"});
    EXPECT_TRUE(rig.Board.frames().empty());
}

// ---------------------------------------------------------------------------
// Stop requests between pages and steps

TEST(Jobs, StopRequestEndsTheJobAfterThePageOrBeforeTheStep)
{
    const TMicroModul m = [] {
        TMicroModul t;
        SelectModul(t, 0);
        return t;
    }();
    const int pages = m.ApplicationPages();
    using StopWhen = std::function<bool(const RecordingProgress&)>;
    struct Case {
        const char* Name;
        JobResult (*Job)(Session&);
        JobOptions Options;
        StopWhen Stop;
        QStringList Transcript;
        int Addresses; // 'A' frames, -1: not checked
        int Blocks;    // 'B' frames
        int Reads;     // 'g' frames, -1: not checked
        char LastFrame; // the board's last frame: nothing went out after the stop
        bool ErasedImage = false; // an image of 0xFF, which the erased board verifies
    };
    const QString partial = QStringLiteral("; the board holds a partial image.");
    const Case cases[] = {
        {"program, after page 3", ProgramFlashJob, {false, true, false, true},
         [](const RecordingProgress& p) { return p.last() >= 3; },
         {"PROGRAM FLASH MEMORY", QStringLiteral("Program Flash Memory ... Interrupted after page 3 of %1").arg(pages) + partial},
         3, 3, 0, 'B'},
        {"verify, after page 2", ProgramFlashJob, {false, true, false, true},
         [](const RecordingProgress& p) { return p.Ranges.size() >= 2 && p.last() >= 2; },
         {"PROGRAM FLASH MEMORY", "Program Flash Memory ... OK",
          QStringLiteral("Verify Flash Memory ... Interrupted after page 2 of %1; the rest is not verified.").arg(pages)},
         pages + 2, 8, 2, 'g'},
        {"while erasing", ProgramFlashJob, {true, true, false, true},
         [](const RecordingProgress& p) { return p.peak() > 0; },
         {"PROGRAM FLASH MEMORY", "Erase Flash Memory ... OK", "Interrupted before Program Flash Memory."}, 0, 0, 0, 'N'},
        {"on the last page", ProgramFlashJob, {false, true, false, true},
         [pages](const RecordingProgress& p) { return p.peak() >= pages; },
         {"PROGRAM FLASH MEMORY", "Program Flash Memory ... OK", "Interrupted before Verify Flash Memory."}, pages, 8, 0, 'A'},
        {"after the verify job's pages", VerifyFlashJob, {false, true, false, true},
         [pages](const RecordingProgress& p) { return p.peak() >= pages; },
         {"VERIFY FLASH MEMORY", "Verify Flash Memory ... OK", "Interrupted before Start Application."}, pages, 0, 8,
         'A', true},
        {"EEPROM erase job before its start", EraseEepromJob, {false, true, false, true},
         [](const RecordingProgress& p) { return p.peak() > 0; },
         {"ERASE EEPROM MEMORY", "Erase Eeprom Memory ... OK", "", "Erasing Eeprom Memory was successful.",
          "Interrupted before Start Application."},
         0, 0, 0, 'U'},
    };
    for (const Case& c : cases) {
        BoardRig rig(BoardFor(0));
        rig.load(true, c.ErasedImage ? QByteArray(m.FlashPageSize * 8, '\xFF') : TestBytes(m.FlashPageSize * 8), 0);
        Session& s = rig.S();
        s.Options = c.Options;
        s.StopRequested = [&rig, &c] { return c.Stop(rig.Progress); };
        EXPECT_EQ(c.Job(s), JobResult::Interrupted) << c.Name;
        EXPECT_EQ(rig.R.Main.lines(), c.Transcript) << c.Name;
        EXPECT_EQ(rig.Board.countFrames('E'), 0) << c.Name;
        if (c.Addresses >= 0) {
            EXPECT_EQ(rig.Board.countFrames('A'), c.Addresses) << c.Name;
        }
        EXPECT_EQ(rig.Board.countFrames('B'), c.Blocks) << c.Name;
        if (c.Reads >= 0) {
            EXPECT_EQ(rig.Board.countFrames('g'), c.Reads) << c.Name;
        }
        const std::vector<ReceivedFrame> frames = rig.Board.frames();
        ASSERT_FALSE(frames.empty()) << c.Name;
        EXPECT_EQ(frames.back().Command, c.LastFrame) << c.Name;
        EXPECT_FALSE(rig.Link.Connected()) << c.Name;
        EXPECT_EQ(rig.Progress.last(), 0) << c.Name;
        EXPECT_EQ(s.Progress, &rig.Progress) << c.Name;
    }
}

TEST(Jobs, FindBootloaderConnectsAndClosesWithoutATranscript)
{
    {
        BoardRig rig(BoardFor(2));
        EXPECT_TRUE(FindBootloader(rig.S()));
        EXPECT_FALSE(rig.Link.Connected());
        EXPECT_TRUE(rig.R.Main.Entries.empty());
        EXPECT_EQ(rig.Board.countFrames('S'), 1);
        // The board is still in its bootloader for the job that follows.
        rig.load(true, TestBytes(16), 0);
        EXPECT_EQ(ProgramFlashJob(rig.S()), JobResult::Succeeded);
    }
    {
        BoardOptions o = BoardFor(2);
        o.SilentAttempts = 1000;
        BoardRig rig(o);
        AbortingPrompt prompt(rig.S());
        rig.S().Prompt = &prompt;
        EXPECT_FALSE(FindBootloader(rig.S()));
        EXPECT_FALSE(rig.Link.Connected());
        EXPECT_TRUE(rig.R.Main.Entries.empty());
        EXPECT_EQ(prompt.Shown, 1);
    }
    {
        RecordedSession r;
        r.S.ComPortName = QStringLiteral("ttyKavritoMissing0");
        EXPECT_FALSE(FindBootloader(r.S));
        EXPECT_TRUE(r.Main.Entries.empty());
    }
}

}  // namespace
