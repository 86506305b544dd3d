// The two ways of the program jobs to send less: blank pages left out after
// an erase, and a re-flash of only the rows that differ from the image.
// Against the virtual board over a pseudo-terminal; its frame records tell
// what went over the wire.

#include "BoardHarness.h"
#include "jobs/ProgManager.h"

#include <QStringList>

#include <algorithm>
#include <vector>

namespace {

const QString kError = QStringLiteral("ERROR: Not successful!");

// What the board's fill pattern holds at `address` onwards: an image the
// pattern-filled board already holds.
QByteArray PatternBytes(uint32_t address, int count)
{
    QByteArray out(count, '\0');
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<char>(BoardPatternByte(address + static_cast<uint32_t>(i)));
    return out;
}

// The addresses of the board's frames of one command, in order.
std::vector<uint32_t> FrameAddresses(const VirtualBoard& board, char command)
{
    std::vector<uint32_t> out;
    for (const ReceivedFrame& f : board.frames()) {
        if (f.Command == command)
            out.push_back(f.Address);
    }
    return out;
}

std::vector<uint32_t> PageAddresses(uint32_t start, int pageSize, const std::vector<int>& pages)
{
    std::vector<uint32_t> out;
    for (int p : pages)
        out.push_back(start + static_cast<uint32_t>(p * pageSize));
    return out;
}

bool TraceHas(const RecordingSink& sink, const QString& text)
{
    return HasEntry(sink, text);
}

// ---------------------------------------------------------------------------
// Skip blank pages after erase

TEST(SkipBlankPages, AfterAnEraseBlankPagesAreNotSentButStillVerified)
{
    struct Case {
        const char* Name;
        int Row;
        bool Flash;
        bool Erase;
        std::vector<int> Written; // pages of the image that go over the wire
        QStringList Transcript;
    };
    // Eight pages: data, data, four of 0xFF (a padded image), data, data.
    const Case cases[] = {
        {"flash after erase", 5, true, true, {0, 1, 6, 7},
         {"PROGRAM FLASH MEMORY", "Erase Flash Memory ... OK", "Program Flash Memory ... OK",
          "Flash pages: 4 blank, not sent.", "Verify Flash Memory ... OK", "Start Application.", "", "Programming Flash Memory was successful."}},
        {"flash without erase", 5, true, false, {0, 1, 2, 3, 4, 5, 6, 7},
         {"PROGRAM FLASH MEMORY",
          "Skip blank pages after erase: Flash Memory is not erased in this job, so no page is skipped.",
          "Program Flash Memory ... OK", "Verify Flash Memory ... OK", "Start Application.", "",
          "Programming Flash Memory was successful."}},
        {"EEPROM after erase", 0, false, true, {0, 1, 6, 7},
         {"PROGRAM EEPROM MEMORY", "Erase Eeprom Memory ... OK", "Program Eeprom Memory ... OK",
          "Eeprom pages: 4 blank, not sent.", "Verify Eeprom Memory ... OK", "Start Application.", "",
          "Programming Eeprom Memory was successful."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        BoardOptions o = BoardFor(c.Row);
        o.PatternFill = true;
        BoardRig rig(o);
        Session& s = rig.S();
        const TMicroModul& m = rig.M();
        const int pageSize = c.Flash ? m.FlashPageSize : m.EepromPageSize;
        const uint32_t start = c.Flash ? static_cast<uint32_t>(m.FlashStartAdress) : 0;
        QByteArray image = TestBytes(pageSize * 8, c.Row);
        image.replace(pageSize * 2, pageSize * 4, QByteArray(pageSize * 4, '\xFF'));
        rig.load(c.Flash, image, start);
        s.Options = {c.Flash && c.Erase, true, !c.Flash && c.Erase, true};
        s.Shortcuts.SkipBlankPages = true;

        EXPECT_EQ((c.Flash ? ProgramFlashJob : ProgramEepromJob)(s, rig.Job()).Result, JobResult::Succeeded);
        EXPECT_EQ(rig.R.Main.lines(), c.Transcript);
        EXPECT_EQ(FrameAddresses(rig.Board, 'B'), PageAddresses(start, pageSize, c.Written));
        // Verify reads every image page back, the skipped ones included.
        const std::vector<uint32_t> reads = FrameAddresses(rig.Board, 'g');
        const std::vector<uint32_t> imagePages = PageAddresses(start, pageSize, {0, 1, 2, 3, 4, 5, 6, 7});
        EXPECT_TRUE(std::includes(reads.begin(), reads.end(), imagePages.begin(), imagePages.end()));
        const QByteArray memory = c.Flash ? rig.Board.flash() : rig.Board.eeprom();
        EXPECT_EQ(memory.mid(static_cast<qsizetype>(start), image.size()), image);
        const QString skipped = QStringLiteral("Page %1 Address %2 (0x%3) skipped as blank")
                                    .arg(QLatin1String(c.Flash ? "Byte" : "Word"))
                                    .arg(QString::asprintf("%.5u", start + 2u * static_cast<uint32_t>(pageSize)),
                                         QString::asprintf("%.5X", start + 2u * static_cast<uint32_t>(pageSize)));
        EXPECT_EQ(TraceHas(rig.R.Debug, skipped), c.Erase) << skipped.toStdString();
    }
}

TEST(SkipBlankPages, OffByDefaultEveryDataPageIsSent)
{
    BoardRig rig(BoardFor(5));
    Session& s = rig.S();
    QByteArray image = TestBytes(64 * 4);
    image.replace(64, 64, QByteArray(64, '\xFF'));
    rig.load(true, image, 0x4800);
    s.Options = {true, true, false, true};
    EXPECT_EQ(ProgramFlashJob(s, rig.Job()).Result, JobResult::Succeeded);
    EXPECT_EQ(rig.Board.countFrames('B'), 4);
    EXPECT_EQ(rig.R.Main.lines(),
              (QStringList{"PROGRAM FLASH MEMORY", "Erase Flash Memory ... OK", "Program Flash Memory ... OK",
                           "Verify Flash Memory ... OK", "Start Application.", "",
                           "Programming Flash Memory was successful."}));
}

// ---------------------------------------------------------------------------
// Write only changed pages

// CORVEX-F: 64-byte pages, erase rows of four pages. The image covers four
// rows from the application start; the pattern-filled board holds it already
// unless a case changes a byte.
TEST(WriteChangedPages, RowByRowComparisonWritesOnlyTheRowThatDiffers)
{
    constexpr uint32_t kStart = 0x4800;
    constexpr int kPage = 64;
    const QString ok = QStringLiteral("Program Flash Memory, changed rows only ... OK");
    const QStringList success{"Start Application.", "", "Programming Flash Memory was successful."};
    const QStringList verifyFailed{"Error in processing previous commands!", "Application not started!"};
    const int changedAt = 9 * kPage + 5; // page 9: the second page of row 2 (pages 8..11)
    const uint32_t corruptAt = kStart + 10 * kPage + 3;

    struct Case {
        const char* Name;
        bool ChangeOneByte;
        std::vector<FrameFault> Faults;
        int CorruptReadAddress;
        JobResult Result;
        QStringList Transcript;
        std::vector<int> Written; // pages, in the order written
        int Reads;                // read-block frames
        bool BoardHoldsImage;
    };
    const Case cases[] = {
        {"unchanged", false, {}, -1, JobResult::Succeeded,
         QStringList{"PROGRAM FLASH MEMORY", ok, "Flash rows: 4 unchanged, 0 written."} + success, {}, 16, true},
        // Rows 0 and 1 read whole, row 2 up to its differing page, its four
        // pages read back after writing, row 3 read whole.
        {"one row differs", true, {}, -1, JobResult::Succeeded,
         QStringList{"PROGRAM FLASH MEMORY", ok, "Flash rows: 3 unchanged, 1 written."} + success, {8, 9, 10, 11},
         8 + 2 + 4 + 4, true},
        {"read fault during the comparison", false, {{'g', 3, true}}, -1, JobResult::FlashVerifyFailed,
         QStringList{"PROGRAM FLASH MEMORY",
                     "Program Flash Memory, changed rows only ... Verify Flash Memory failed!"} + verifyFailed +
             QStringList{"Page 0x04880: the page did not come within 2000 ms."},
         {}, 3, true},
        {"write refused inside the changed row", true, {{'B', 2, false}}, -1, JobResult::FlashProgramFailed,
         {"PROGRAM FLASH MEMORY", "Program Flash Memory, changed rows only ... " + kError,
          "Page 0x04A40: refused by the board (answer 0x00)."},
         {8, 9}, 8 + 2, false},
        {"mismatch after writing", true, {}, static_cast<int>(corruptAt), JobResult::FlashVerifyFailed,
         QStringList{"PROGRAM FLASH MEMORY", "Program Flash Memory, changed rows only ... Verify Flash Memory failed!",
                     QString::asprintf("Address %.5u (0x%.5X): buffer value: 0x%.2X, read value: 0x%.2X", corruptAt,
                                       corruptAt, BoardPatternByte(corruptAt), BoardPatternByte(corruptAt) ^ 0xFFu)} +
             verifyFailed,
         {8, 9, 10, 11}, 8 + 2 + 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        BoardOptions o = BoardFor(5);
        o.PatternFill = true;
        o.Faults = c.Faults;
        o.CorruptReadAddress = c.CorruptReadAddress;
        BoardRig rig(o);
        Session& s = rig.S();
        QByteArray image = PatternBytes(kStart, 16 * kPage);
        if (c.ChangeOneByte)
            image[changedAt] = static_cast<char>(~image[changedAt]);
        rig.load(true, image, kStart);
        s.Options = {false, true, false, true};
        s.Shortcuts.OnlyChangedPages = true;

        EXPECT_EQ(ProgramFlashJob(s, rig.Job()).Result, c.Result);
        EXPECT_EQ(rig.R.Main.lines(), c.Transcript);
        EXPECT_EQ(FrameAddresses(rig.Board, 'B'), PageAddresses(kStart, kPage, c.Written));
        EXPECT_EQ(rig.Board.countFrames('g'), c.Reads);
        EXPECT_EQ(rig.Board.countFrames('N'), 0);
        if (c.BoardHoldsImage) {
            EXPECT_EQ(rig.Board.flash().mid(kStart, image.size()), image);
        }
        EXPECT_FALSE(rig.Link.Connected());
        EXPECT_EQ(rig.Progress.last(), 0);
        for (const LogEntry& e : rig.R.Main.Entries) {
            if (e.Text.contains(QLatin1String("failed")) || e.Text == kError || e.Text.startsWith("Address ")) {
                EXPECT_EQ(e.Colour, LogColor::Red) << e.Text.toStdString();
            }
        }
    }
}

TEST(WriteChangedPages, TheTraceNamesEachRowAndTheWrittenPages)
{
    BoardOptions o = BoardFor(5);
    o.PatternFill = true;
    BoardRig rig(o);
    Session& s = rig.S();
    QByteArray image = PatternBytes(0x4800, 8 * 64);
    image[4 * 64] = static_cast<char>(~image[4 * 64]);
    rig.load(true, image, 0x4800);
    s.Shortcuts.OnlyChangedPages = true;
    EXPECT_EQ(ProgramFlashJob(s, rig.Job()).Result, JobResult::Succeeded);
    const RecordingSink& trace = rig.R.Debug;
    EXPECT_TRUE(HasEntry(trace, QStringLiteral("Bootloader: Programm Flash, changed rows only")));
    EXPECT_TRUE(HasEntry(trace, QStringLiteral("Row Address 18432 (0x04800) unchanged")));
    EXPECT_TRUE(HasEntry(trace, QStringLiteral("Row Address 18688 (0x04900) differs")));
    EXPECT_TRUE(HasEntry(trace, QStringLiteral("Page Byte Address 18752 (0x04940)")));
}

// The EEPROM compares and writes page by page; pages without image data are
// neither read nor written, in the flash and in the EEPROM. The EEPROM's
// verify compares those pages too, as erased: on a board whose EEPROM holds
// other bytes there, the job fails its verify as a plain program does.
TEST(WriteChangedPages, EepromPageByPageAndGapsLeftAloneThenVerifiedAsAPlainProgramIs)
{
    BoardOptions o = BoardFor(0);
    o.PatternFill = true;
    BoardRig rig(o);
    Session& s = rig.S();
    // Pages 0..5 of 8 bytes; page 3 differs in one byte.
    QByteArray eeprom = PatternBytes(0, 6 * 8);
    eeprom[3 * 8 + 7] = static_cast<char>(~eeprom[3 * 8 + 7]);
    rig.load(false, eeprom, 0);
    s.Options = {false, true, false, true};
    s.Shortcuts.OnlyChangedPages = true;
    EXPECT_EQ(ProgramEepromJob(s, rig.Job()).Result, JobResult::EepromVerifyFailed);
    EXPECT_EQ(rig.R.Main.lines(),
              (QStringList{"PROGRAM EEPROM MEMORY", "Program Eeprom Memory, changed pages only ... OK",
                           "Eeprom pages: 5 unchanged, 1 written.",
                           "Verify Eeprom Memory ... Verify Eeprom Memory failed!",
                           QString::asprintf("Address 00048 (0x00030): buffer value: 0xFF, read value: 0x%.2X",
                                             BoardPatternByte(48)),
                           "Error in processing previous commands!", "Application not started!"}));
    EXPECT_EQ(FrameAddresses(rig.Board, 'B'), std::vector<uint32_t>{24});
    // The comparison (6), the written page's read-back (1), the verify up to
    // the first page past the image (7).
    EXPECT_EQ(rig.Board.countFrames('g'), 6 + 1 + 7);
    EXPECT_EQ(rig.Board.eeprom().left(eeprom.size()), eeprom);
}

// Whatever the way of writing, a job's verify compares what a plain program
// and verify compares, and ends as the plain job ends on the same board.
TEST(WriteShortcuts, EveryWayOfWritingVerifiesAsThePlainJobOnTheSameBoard)
{
    struct Case {
        const char* Name;
        bool Flash;
        bool Erase;
        WriteShortcuts Shortcuts;
        JobResult Result;
    };
    const WriteShortcuts plain{};
    const WriteShortcuts changed{false, true};
    const WriteShortcuts blank{true, false};
    // The board holds its pattern everywhere: past the images' data too,
    // which the EEPROM verify compares as erased and the flash verify not.
    const Case cases[] = {
        {"flash, plain", true, false, plain, JobResult::Succeeded},
        {"flash, changed rows only", true, false, changed, JobResult::Succeeded},
        {"flash, blank pages skipped without an erase", true, false, blank, JobResult::Succeeded},
        {"flash, erase", true, true, plain, JobResult::Succeeded},
        {"flash, erase and blank pages skipped", true, true, blank, JobResult::Succeeded},
        {"EEPROM, plain", false, false, plain, JobResult::EepromVerifyFailed},
        {"EEPROM, changed pages only", false, false, changed, JobResult::EepromVerifyFailed},
        {"EEPROM, blank pages skipped without an erase", false, false, blank, JobResult::EepromVerifyFailed},
        {"EEPROM, erase", false, true, plain, JobResult::Succeeded},
        {"EEPROM, erase and blank pages skipped", false, true, blank, JobResult::Succeeded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        BoardOptions o = BoardFor(0);
        o.PatternFill = true;
        BoardRig rig(o);
        Session& s = rig.S();
        // A page of new bytes, a page of 0xFF and a page the board holds.
        const int page = c.Flash ? rig.M().FlashPageSize : rig.M().EepromPageSize;
        const QByteArray image = TestBytes(page) + QByteArray(page, '\xFF') + PatternBytes(2 * page, page);
        rig.load(c.Flash, image, 0);
        s.Options = {c.Flash && c.Erase, true, !c.Flash && c.Erase, true};
        s.Shortcuts = c.Shortcuts;
        const JobOutcome out = (c.Flash ? ProgramFlashJob : ProgramEepromJob)(s, rig.Job());
        EXPECT_EQ(out.Result, c.Result) << rig.R.Main.text().toStdString();
        // A verify job right after agrees.
        s.Shortcuts = {};
        const JobResult verified = (c.Flash ? VerifyFlashJob : VerifyEepromJob)(s, rig.Job()).Result;
        EXPECT_EQ(verified == JobResult::Succeeded, c.Result == JobResult::Succeeded);
    }
}

TEST(WriteChangedPages, BothMemoriesInOneConnectionAndTheEraseOptionWins)
{
    // An erased board: the flash row of 0xFF is unchanged, and the EEPROM
    // past its one page verifies as erased.
    BoardRig rig(BoardFor(5));
    Session& s = rig.S();
    rig.load(true, QByteArray(64 * 4, '\xFF'), 0x4800 + 64 * 4);
    rig.load(false, TestBytes(64), 0);
    s.Options = {false, true, false, true};
    s.Shortcuts.OnlyChangedPages = true;
    EXPECT_EQ(ProgramFlashAndEepromJob(s, rig.Job()).Result, JobResult::Succeeded);
    EXPECT_EQ(rig.R.Main.lines(),
              (QStringList{"PROGRAM FLASH + EEPROM MEMORY", "Program Flash Memory, changed rows only ... OK",
                           "Flash rows: 1 unchanged, 0 written.", "Program Eeprom Memory, changed pages only ... OK",
                           "Eeprom pages: 0 unchanged, 1 written.", "Verify Eeprom Memory ... OK", "Start Application.", "",
                           "Programming Flash + Eeprom Memory was successful."}));
    EXPECT_EQ(FrameAddresses(rig.Board, 'B'), std::vector<uint32_t>{0});

    // An erase of the memory leaves nothing to compare with: the job
    // programs as without the option (the window and kavrito-cli never ask
    // for both).
    rig.Board.clearFrames();
    s.Options.EraseEntireFlash = true;
    EXPECT_EQ(ProgramFlashJob(s, rig.Job()).Result, JobResult::Succeeded);
    EXPECT_EQ(rig.R.Main.lines(),
              (QStringList{"PROGRAM FLASH MEMORY", "Erase Flash Memory ... OK", "Program Flash Memory ... OK",
                           "Verify Flash Memory ... OK", "Start Application.", "",
                           "Programming Flash Memory was successful."}));
    EXPECT_EQ(rig.Board.countFrames('B'), 4);
}

}  // namespace
