/*
 * Runs the programming, verifying and erasing jobs against a virtual board and compares the log
 * text, the result, the frames the board received and the memory it ends with. A test sets up a
 * rig, loads images and options into its session, calls the job and then reads the rig's
 * recorders; a job that uses an image needs it loaded before the call. Failures are produced by
 * board options that refuse, drop or corrupt a chosen frame or byte, or by a port name that does
 * not exist. The first tests call the job functions on the test's own thread, while the runner
 * tests put them on a worker and serve the caller's event loop until the job reports its end. The
 * log and the counted frames are shared by all jobs run on one rig, so tests that run several have
 * to separate them.
 */
#include "BoardHarness.h"
#include "Errors.h"
#include "jobs/JobRunner.h"
#include "jobs/JobTable.h"
#include "jobs/ProgManager.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <functional>

namespace {

// The connect advice as complete lines, 14 of them. The log holds it as 17 entries, because three
// entries carry no line break and run into the one after them: 17 - 3 = 14. Comparisons with
// lines() need this joined form.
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

// Builds the expected transcript of a job that never got its connection: the job's own lines
// first, then the advice block, whose first line is blank and so separates the two.
QStringList WithSuggestions(QStringList lines)
{
    return lines + kSuggestionLines;
}

// Depending on the job this text is a line of its own or closes a step's open line, as in "Program
// Flash Memory ... ERROR: Not successful!", so the cases below use it both as an element and as a
// suffix.
const QString kError = QStringLiteral("ERROR: Not successful!");

// ---------------------------------------------------------------------------
// Every job on every target: transcript and board memory.

class JobsOnEveryTarget : public ::testing::TestWithParam<int> {};

// Six jobs run one after the other on one board, each starting from the memory the previous one
// left, so their order is part of the test.
TEST_P(JobsOnEveryTarget, ProgramVerifyAndEraseBothMemories)
{
    // The parameter is the row of the module table, so page sizes, memory sizes and the start
    // address below all come from the selected target and not from constants.
    BoardOptions o = BoardFor(GetParam());
    // Memory starts with a byte pattern derived from the address in place of 0xFF. Otherwise an
    // area the job never touched would look the same as an erased one.
    o.PatternFill = true;
    BoardRig rig(o);
    Session& s = rig.S();
    const TMicroModul& m = rig.M();
    // Flash gets two whole pages, while the EEPROM image below ends three bytes into its second
    // page, which covers the filling of a partly used page.
    const QByteArray flashData = TestBytes(m.FlashPageSize * 2, GetParam());
    const QByteArray eepromData = TestBytes(m.EepromPageSize + 3, GetParam() + 1);
    rig.load(true, flashData, static_cast<uint32_t>(m.FlashStartAdress));
    rig.load(false, eepromData, 0);
    // In order: erase flash first, verify flash, erase EEPROM first, verify EEPROM. With both
    // erases off, the transcripts of the program jobs have no erase line.
    s.Options = {false, true, false, true};

    struct Step {
        JobOutcome (*Job)(Session&, const JobContext&);
        QStringList Transcript;
    };
    // Each program job is followed by the verify job for the same memory, which needs the data
    // still in place. The flash erase comes last, so the final check of flash expects an empty
    // application area.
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
        // The frame list would otherwise grow over all jobs, and adding up the 'E' frames after
        // each job would count the earlier starts again.
        rig.Board.clearFrames();
        EXPECT_EQ(step.Job(s, rig.Job()).Result, JobResult::Succeeded) << step.Transcript.front().toStdString();
        // The log is not cleared in this loop, so comparing it with one job's lines also shows
        // that the log begins anew with each job.
        EXPECT_EQ(rig.R.Main.lines(), step.Transcript) << step.Transcript.front().toStdString();
        EXPECT_FALSE(rig.Link.Connected());
        // Progress has to fall back to 0 after the job, which leaves a front end's bar empty and
        // not full.
        EXPECT_EQ(rig.Progress.last(), 0);
        starts += rig.Board.countFrames('E');
    }
    EXPECT_EQ(starts, 5); // every job but the flash erase starts the application

    // Flash: the application area is erased, the bootloader area untouched.
    const QByteArray flash = rig.Board.flash();
    // The end address belongs to the application, hence the <=. The cast to uint8_t is needed
    // because a plain char may be signed, and 0xFF would then compare as -1.
    for (int a = 0; a < m.FlashSize; ++a) {
        const bool app = a >= m.FlashStartAdress && a <= m.FlashEndAdress;
        ASSERT_EQ(static_cast<uint8_t>(flash[a]), app ? 0xFF : BoardPatternByte(static_cast<uint32_t>(a))) << a;
    }
    // EEPROM: the image, whole pages, 0xFF everywhere else.
    QByteArray eeprom(m.EepromSize, '\xFF');
    // The three bytes in the second page are followed by 0xFF up to the page's end, so a write
    // that filled the page with anything else would show here.
    eeprom.replace(0, eepromData.size(), eepromData);
    EXPECT_EQ(rig.Board.eeprom(), eeprom);
}

// The range excludes its upper end and so yields rows 0 to kModulCount - 1. A row added to the
// table is tested without a change here, as long as the count follows it.
INSTANTIATE_TEST_SUITE_P(Rows, JobsOnEveryTarget, ::testing::Range(0, kModulCount));

// Covers what the test on all targets leaves out: the erase ahead of programming, an application
// that starts above address 0, and the style and colour of single log entries.
TEST(Jobs, ProgramFlashWithBothOptionsErasesProgramsVerifiesAndStarts)
{
    BoardOptions o = BoardFor(5);
    o.PatternFill = true;
    BoardRig rig(o);
    Session& s = rig.S();
    const QByteArray data = TestBytes(100);
    // The image starts three pages of 64 bytes into the application, at 0x4800 + 192 = 0x48C0. Its
    // 100 bytes take one full page and 36 bytes of the next, with empty pages on both sides.
    rig.load(true, data, 0x4800 + 64 * 3);
    s.Options.EraseEntireFlash = true;
    s.Options.FlashVerify = true;
    EXPECT_EQ(ProgramFlashJob(s, rig.Job()).Result, JobResult::Succeeded);
    EXPECT_EQ(rig.R.Main.lines(),
              (QStringList{"PROGRAM FLASH MEMORY", "Erase Flash Memory ... OK", "Program Flash Memory ... OK",
                           "Verify Flash Memory ... OK", "Start Application.", "",
                           "Programming Flash Memory was successful."}));
    // A step writes its name without a line break and its "OK" as a second entry. The seven lines
    // above are therefore ten entries: three steps take two each, and the heading, the start, the
    // blank line and the result take one each.
    const std::vector<LogEntry>& e = rig.R.Main.Entries;
    EXPECT_EQ(e[0], (LogEntry{fsBold, LogColor::Black, 7, "PROGRAM FLASH MEMORY", true}));
    EXPECT_EQ(e[1], (LogEntry{fsNone, LogColor::Black, 0, "Erase Flash Memory ... ", false}));
    EXPECT_EQ(e[2], (LogEntry{fsNone, LogColor::Green, 0, "OK", true}));
    EXPECT_EQ(e[7], (LogEntry{fsNone, LogColor::Olive, 0, "Start Application.", true}));
    EXPECT_EQ(e[8], (LogEntry{fsNone, LogColor::Olive, 0, QString(), true}));
    EXPECT_EQ(e[9], (LogEntry{fsNone, LogColor::Green, 0, "Programming Flash Memory was successful.", true}));
    // The application area has (0x20000 - 0x4800) / 64 = 1760 pages. Programming and verifying
    // each send an address for every one of them, with or without data, and the erase sends none.
    EXPECT_EQ(rig.Board.countFrames('A'), 1760 * 2);
    QByteArray flash = rig.Board.flash();
    // The area below the application start must still hold the pattern: "entire flash" in the
    // option's name does not include the bootloader.
    for (int a = 0; a < 0x4800; ++a)
        ASSERT_EQ(static_cast<uint8_t>(flash[a]), BoardPatternByte(static_cast<uint32_t>(a))) << a;
    // The expected application area counts from 0x4800, so the image sits at offset 192 here, and
    // all the rest must be 0xFF from the erase.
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
        // The braces end this rig before the second case builds its own session, so the two share
        // no board, port or lock.
        BoardRig rig(BoardFor(0));
        RecordingLock lock(rig.S());
        // The lock has to be set before rig.Job() is called, since that call makes the context the
        // job works with.
        rig.Lock = &lock;
        EraseFlashJob(rig.S(), rig.Job());
        // The order is the contract: panels go off before the connection is tried, the busy cursor
        // comes once connected, and both are undone in reverse.
        EXPECT_EQ(lock.Calls, (std::vector<std::string>{"panels off", "busy", "idle", "panels on"}));
        EXPECT_TRUE(lock.LockedWhileBusy);
        EXPECT_TRUE(rig.S().Idle());
    }
    // No port: no busy cursor, unlocked all the same.
    {
        // This session has no board behind it, and the context names a lock but no link. The job
        // fails at opening the port, so "busy" is missing while "idle" still comes.
        RecordedSession r;
        r.S.ComPortName = QStringLiteral("ttyKavritoMissing0");
        RecordingLock lock(r.S);
        EraseEepromJob(r.S, {{nullptr, nullptr, &lock}});
        EXPECT_EQ(lock.Calls, (std::vector<std::string>{"panels off", "idle", "panels on"}));
        EXPECT_TRUE(r.S.Idle());
    }
}

// The error leaves the job as an exception and not as a result, so closing the port, unlocking and
// resetting the progress must also happen while the stack unwinds.
TEST(Jobs, AnImageErrorMidTransferStillClosesThePortAndUnlocks)
{
    BoardRig rig(BoardFor(0));
    RecordingLock lock(rig.S());
    rig.Lock = &lock;
    rig.load(true, TestBytes(32), 0x400);
    // A damaged line text: its conversion fails while the page is fetched.
    rig.S().FlashBuffer.Lines[0x40].Pairs[0] = 'Z';
    // The exception must reach the caller unchanged. A job that turned it into an ordinary failure
    // result would fail here.
    EXPECT_THROW(ProgramFlashJob(rig.S(), rig.Job()), HexConvertError);
    EXPECT_FALSE(rig.Link.Connected());
    EXPECT_EQ(lock.Calls, (std::vector<std::string>{"panels off", "busy", "idle", "panels on"}));
    EXPECT_TRUE(rig.S().Idle());
    EXPECT_EQ(rig.Progress.last(), 0);
    // The board is free for the next job.
    rig.S().FlashBuffer.Lines[0x40].Pairs[0] = '0';
    rig.R.Main.clear();
    // The erase uses the same rig and needs no image, so its success shows that the failed job
    // left neither an open port nor a locked session behind.
    EraseFlashJob(rig.S(), rig.Job());
    EXPECT_EQ(rig.R.Main.lines().back(), QStringLiteral("Erasing Flash Memory was successful."));
}

// ---------------------------------------------------------------------------
// Failure rows

TEST(Jobs, SuggestionBlockHasItsSeventeenEntries)
{
    // Checks the entries themselves, with their style, colour and line breaks, which the joined
    // lines used by the other tests partly hide.
    RecordedSession r;
    // The empty outcome names no port, which selects the text for a local one and adds no port
    // problem at the end.
    ShowConnectSuggestions(r.S.Log, {}, r.S.CurrentModul.ModulName);
    const std::vector<LogEntry>& e = r.Main.Entries;
    ASSERT_EQ(e.size(), 17u);
    EXPECT_EQ(e[1], (LogEntry{fsNone, LogColor::Red, 0, "Can not connect to Bootloader!", true}));
    EXPECT_EQ(e[4], (LogEntry{fsBold, LogColor::Black, 0, "Suggestion:", true}));
    // These entries open the three numbered points in bold and leave the line open for the next
    // entry in normal style. They are the three joins that turn 17 entries into 14 lines.
    for (const int i : {6, 10, 14}) {
        EXPECT_EQ(e[static_cast<size_t>(i)].Styles, fsBold);
        EXPECT_FALSE(e[static_cast<size_t>(i)].LineBreak);
    }
    // Together with the red entry 1, the bold entry 4 and the three openings above, these twelve
    // indexes cover all 17 entries.
    for (const int i : {0, 2, 3, 5, 7, 8, 9, 11, 12, 13, 15, 16}) {
        EXPECT_EQ(e[static_cast<size_t>(i)].Styles, fsNone) << i;
        EXPECT_EQ(e[static_cast<size_t>(i)].Colour, LogColor::Black) << i;
        EXPECT_TRUE(e[static_cast<size_t>(i)].LineBreak) << i;
    }
    EXPECT_EQ(r.Main.lines(), kSuggestionLines);
}

// A network port gets advice about its server in the same frame: the same
// numbered entries, nothing about USB, and the reset its kind allows. A
// name that only looks like one (malformed) keeps the local text.
TEST(Jobs, TheSuggestionsForANetworkPortSpeakOfItsServerNotOfUsb)
{
    struct Case {
        const char* Port;
        const char* Host;
        const char* Reset; // what the third entry says of the reset
    };
    // One port for each way to write a network address: RFC 2217, a raw socket, and the NET: form
    // with an IPv6 host. The first can pass on a reset, so its advice names the ways to do it; for
    // the others the text says the board cannot be reset.
    const Case cases[] = {
        {"rfc2217://bench-pi:4000", "bench-pi", "the DTR/RTS pulse or the 1200 bit/s touch"},
        {"socket://10.0.0.7:3001", "10.0.0.7", "cannot reset the board"},
        {"NET:[fd00::7]:3002", "[fd00::7]", "cannot reset the board"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Port);
        RecordedSession r;
        JobOutcome out;
        out.Port = QLatin1String(c.Port);
        // The reason the port did not open is appended as a last line, which is why the line count
        // below is one above the local text: 14 + 1 = 15.
        out.PortProblem = QStringLiteral("connection refused");
        ShowConnectSuggestions(r.S.Log, out, r.S.CurrentModul.ModulName);
        const QStringList lines = r.Main.lines();
        ASSERT_EQ(lines.size(), kSuggestionLines.size() + 1) << lines.join('\n').toStdString();
        // The frame a reader (and JobResultLine) knows.
        EXPECT_EQ(lines.mid(0, 6), kSuggestionLines.mid(0, 6));
        // With the heading put in front, index 1 is the blank line and index 2 "Can not connect to
        // Bootloader!". The result line is found by this text, so the network advice must keep its
        // first lines identical.
        EXPECT_EQ(JobResultLine(QStringList{QStringLiteral("PROGRAM FLASH MEMORY")} + lines), 2);
        const QString text = lines.join('\n');
        EXPECT_FALSE(text.contains(QStringLiteral("USB"))) << text.toStdString();
        EXPECT_TRUE(lines[6].startsWith(QStringLiteral("(1) Check the server on %1").arg(QLatin1String(c.Host))));
        EXPECT_TRUE(lines[7].contains(QStringLiteral("ser2net")));
        // Taking the part after the last colon also works for the IPv6 case, where
        // "NET:[fd00::7]:3002" has colons inside the host and still gives "3002".
        EXPECT_TRUE(lines[7].contains(QStringLiteral("on port %1").arg(out.Port.section(QLatin1Char(':'), -1))));
        EXPECT_TRUE(lines[9].startsWith(QStringLiteral("(2) ")));
        for (const char* word : {"accepter", "250000n81", "kickolduser"})
            EXPECT_TRUE(lines[10].contains(QLatin1String(word))) << word;
        EXPECT_EQ(lines[12], QStringLiteral("(3) Start bootloader!"));
        EXPECT_TRUE(lines[13].contains(QLatin1String(c.Reset))) << lines[13].toStdString();
        // The reason comes last, below the numbered advice, and is passed through word for word.
        EXPECT_EQ(lines.last(), QStringLiteral("connection refused"));
    }
    // Without a port number the name does not count as a network port. No port problem is set
    // either, so the text is exactly the local one with no line added.
    RecordedSession malformed;
    JobOutcome out;
    out.Port = QStringLiteral("rfc2217://bench-pi");
    ShowConnectSuggestions(malformed.S.Log, out, malformed.S.CurrentModul.ModulName);
    EXPECT_EQ(malformed.Main.lines(), kSuggestionLines);
}

// The line a front end keeps in view after a job: what the job's own lines
// end with, not the suggestions after them.
TEST(Jobs, TheResultLineIsTheLastOfTheJobsOwnLines)
{
    struct Case {
        const char* Name;
        QStringList Lines;
        // Index into Lines, or -1 if there is no line to show.
        int Result;
    };
    // A trailing blank line is passed over, as in the first case, where 4 is chosen and not 5. If
    // the advice follows, the error line before it is taken; if there is none, it is the "Can not
    // connect" line, at index 2 behind the heading and a blank line. Other failures give their
    // last line.
    const Case cases[] = {
        {"success", {"PROGRAM FLASH MEMORY", "Program Flash Memory ... OK", "Start Application.", "",
                     "Programming Flash Memory was successful.", ""}, 4},
        {"aborted", WithSuggestions({"VERIFY FLASH MEMORY", kError}), 1},
        {"port away, then aborted", WithSuggestions({"ERASE EEPROM MEMORY", "port removed, waiting for it to come back", kError}), 2},
        {"port not opened, no error line", WithSuggestions({"ERASE FLASH MEMORY"}), 2},
        {"failed step with its cause", {"PROGRAM FLASH MEMORY", "Program Flash Memory ... " + kError,
                                        "Page 0x00100: port removed.", "COM PORT ERROR: Port removed!"}, 3},
        {"heading only", {"PROGRAM FLASH MEMORY"}, 0},
        {"nothing", {}, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JobResultLine(c.Lines), c.Result) << c.Name;
}

// Both checks come before the first frame. An unusable image ends the job before the port is
// touched, and a port that does not open ends it before the board is asked anything.
TEST(Jobs, UnusableImagesAndPortsThatCannotBeOpened)
{
    struct Case {
        JobOutcome (*Job)(Session&, const JobContext&);
        QStringList NoImage;  // empty: the job needs none
        QStringList NoPort;
    };
    // The jobs differ in their wording and the table fixes that: without an image the program jobs
    // leave just their heading while the verify jobs add the error line, and without a port the
    // erase jobs are the ones without it.
    const Case cases[] = {
        {ProgramFlashJob, {"PROGRAM FLASH MEMORY"}, WithSuggestions({"PROGRAM FLASH MEMORY", kError})},
        {VerifyFlashJob, {"VERIFY FLASH MEMORY", kError}, WithSuggestions({"VERIFY FLASH MEMORY", kError})},
        {EraseFlashJob, {}, WithSuggestions({"ERASE FLASH MEMORY"})},
        {ProgramEepromJob, {"PROGRAM EEPROM MEMORY"}, WithSuggestions({"PROGRAM EEPROM MEMORY", kError})},
        {VerifyEepromJob, {"VERIFY EEPROM MEMORY", kError}, WithSuggestions({"VERIFY EEPROM MEMORY", kError})},
        {EraseEepromJob, {}, WithSuggestions({"ERASE EEPROM MEMORY"})},
    };
    for (const Case& c : cases) {
        // The erase jobs read no image and so have no such case; they go straight to the missing
        // port.
        if (!c.NoImage.isEmpty()) {
            BoardRig rig(BoardFor(0));
            EXPECT_EQ(c.Job(rig.S(), rig.Job()).Result, JobResult::ImageNotUsable);
            EXPECT_EQ(rig.R.Main.lines(), c.NoImage);
            EXPECT_TRUE(rig.Board.frames().empty()); // the port was never opened
        }
        // A second rig with both images loaded, so that the missing port is the one reason left
        // for the job to fail.
        BoardRig rig(BoardFor(0));
        rig.load(true, TestBytes(16), 0);
        rig.load(false, TestBytes(16), 0);
        rig.usePort(QStringLiteral("ttyKavritoMissing0"));
        EXPECT_EQ(c.Job(rig.S(), rig.Job()).Result, JobResult::PortNotOpened);
        EXPECT_EQ(rig.R.Main.lines(), c.NoPort);
        // The cause of the failed opening goes to the debug log as its first entry, while the main
        // log shows the advice.
        EXPECT_EQ(rig.R.Debug.Entries.front().Text, QStringLiteral("COM Port Component Error: Open"));
    }
}

TEST(Jobs, AbortWhileConnectingClosesThePortAndSuggests)
{
    BoardOptions o = BoardFor(1);
    // The board stays silent for more attempts than the job makes, so the connection can end only
    // through the prompt.
    o.SilentAttempts = 1000;
    BoardRig rig(o);
    // The prompt stands in for a user who aborts when asked to start the bootloader. It must be
    // set on the link's front end before the job connects.
    AbortingPrompt prompt(rig.S());
    rig.Link.Frontend.Prompt = &prompt;
    rig.load(true, TestBytes(16), 0);
    EXPECT_EQ(VerifyFlashJob(rig.S(), rig.Job()).Result, JobResult::NotConnected);
    EXPECT_EQ(rig.R.Main.lines(), WithSuggestions({"VERIFY FLASH MEMORY", kError}));
    EXPECT_EQ(prompt.Shown, 1);
    EXPECT_FALSE(rig.Link.Connected());
    // The abort has to stop the attempts: the board has seen 20 connect frames in all, far below
    // the 1000 it would have ignored.
    EXPECT_EQ(rig.Board.countFrames('S'), 20);
}

TEST(Jobs, FailingStepsLeaveTheirTranscripts)
{
    // One row is a board with a planned failure, the job run on it, and the exact transcript and
    // result that must follow.
    struct Case {
        const char* Name;
        BoardOptions Board;
        JobOptions Options;
        JobOutcome (*Job)(Session&, const JobContext&);
        QStringList Transcript;
        int BlockFrames; // -1: not checked
        JobResult Result;
        bool ErasedImages = false; // images of 0xFF, which an erased board verifies
    };
    // Makes row 0's board misbehave at the n-th frame of one kind. Without `drop` the board
    // answers with a refusal, and with it the answer does not come at all.
    const auto fault = [](char frame, int n, bool drop = false) {
        BoardOptions o = BoardFor(0);
        o.Faults = {{frame, n, drop}};
        return o;
    };
    // The board returns this byte inverted when read. Address 258 is 0x102, the third byte of the
    // second 256-byte page, so the first page still verifies.
    BoardOptions corrupt = BoardFor(0);
    corrupt.CorruptReadAddress = 258;
    BoardOptions corruptEeprom = BoardFor(0);
    corruptEeprom.CorruptReadAddress = 2;
    const JobOptions both{true, true, true, true};
    const JobOptions plain{false, true, false, true};
    const QByteArray flashData = TestBytes(512);
    // The expected text is built from the image: the read value is the byte XOR 0xFF. The casts
    // matter because a negative char passed to a variadic function would print as FFFFFF.. and not
    // as two digits.
    const QString mismatch = QString::asprintf("Address 00258 (0x00102): buffer value: 0x%.2X, read value: 0x%.2X",
                                               static_cast<uint8_t>(flashData[258]),
                                               static_cast<uint8_t>(flashData[258]) ^ 0xFF);
    // The verify job names the first differing byte too: the board holds
    // none of the image.
    const QString unprogrammed = QString::asprintf("Address 00000 (0x00000): buffer value: 0x%.2X, read value: 0xFF",
                                                   static_cast<uint8_t>(flashData[0]));
    // The corrupted EEPROM byte is at address 2, but the board was never programmed and differs
    // from the image at address 0 already, so that address is the one reported.
    const QString unprogrammedEeprom = QString::asprintf("Address 00000 (0x00000): buffer value: 0x%.2X, read value: 0xFF",
                                                         static_cast<uint8_t>(TestBytes(8)[0]));
    // What ended a step that failed on the line, below the step's lines.
    const QString refusedStart = QStringLiteral("The start was refused by the board (answer 0x00).");
    // The refusal hits the first step, and only the total varies: 496 steps for this board's flash
    // and 4096 for its EEPROM.
    const auto refusedErase = [](int steps) {
        return QStringLiteral("Erase, step 1 of %1: refused by the board (answer 0x00).").arg(steps);
    };
    // Block counts include the refused block: with fault('B', 2) the first page is accepted and
    // the second, at 0x00100, is refused, which gives 2 and shows that nothing was sent after it.
    // The jobs also differ in where the error text stands and in whether "Start Application."
    // comes before a refused start, so each has its own rows.
    const Case cases[] = {
        {"flash erase fails", fault('N', 1), both, ProgramFlashJob,
         {"PROGRAM FLASH MEMORY", "Erase Flash Memory ... Erase Flash Memory failed!", kError, refusedErase(496)}, 0,
         JobResult::FlashEraseFailed},
        {"EEPROM erase fails", fault('U', 1), both, ProgramEepromJob,
         {"PROGRAM EEPROM MEMORY", "Erase Eeprom Memory ... Erase Eeprom Memory failed!", kError, refusedErase(4096)}, 0,
         JobResult::EepromEraseFailed},
        {"flash block refused", fault('B', 2), plain, ProgramFlashJob,
         {"PROGRAM FLASH MEMORY", "Program Flash Memory ... " + kError, "Page 0x00100: refused by the board (answer 0x00)."},
         2, JobResult::FlashProgramFailed},
        {"EEPROM block refused", fault('B', 1), plain, ProgramEepromJob,
         {"PROGRAM EEPROM MEMORY", "Program Eeprom Memory ... " + kError, "Page 0x00000: refused by the board (answer 0x00)."},
         1, JobResult::EepromProgramFailed},
        {"verify after programming", corrupt, plain, ProgramFlashJob,
         {"PROGRAM FLASH MEMORY", "Program Flash Memory ... OK", "Verify Flash Memory ... Verify Flash Memory failed!",
          mismatch, "Error in processing previous commands!", "Application not started!"},
         2, JobResult::FlashVerifyFailed},
        {"verify job", corrupt, plain, VerifyFlashJob,
         {"VERIFY FLASH MEMORY", "Verify Flash Memory ... Verify Flash Memory failed!", unprogrammed,
          "Error in processing previous commands!", "Application not started!"},
         0, JobResult::FlashVerifyFailed},
        {"EEPROM verify job", corruptEeprom, plain, VerifyEepromJob,
         {"VERIFY EEPROM MEMORY", "Verify Eeprom Memory ... ERROR", "Verify Eeprom Memory failed!", unprogrammedEeprom,
          "Error in processing previous commands!", "Application not started!"},
         0, JobResult::EepromVerifyFailed},
        {"flash start refused", fault('E', 1), plain, ProgramFlashJob,
         {"PROGRAM FLASH MEMORY", "Program Flash Memory ... OK", "Verify Flash Memory ... OK", "Start Application.",
          refusedStart},
         -1, JobResult::StartFailed},
        {"EEPROM start refused", fault('E', 1), {false, false, false, false}, ProgramEepromJob,
         {"PROGRAM EEPROM MEMORY", "Program Eeprom Memory ... OK", refusedStart}, -1, JobResult::StartFailed},
        {"flash program start refused", fault('E', 1), {false, false, false, false}, ProgramFlashJob,
         {"PROGRAM FLASH MEMORY", "Program Flash Memory ... OK", "Start Application.", refusedStart}, -1,
         JobResult::StartFailed},
        {"EEPROM verify start refused", fault('E', 1), plain, VerifyEepromJob,
         {"VERIFY EEPROM MEMORY", "Verify Eeprom Memory ... OK", refusedStart}, -1, JobResult::StartFailed, true},
        {"flash verify start refused", fault('E', 1), plain, VerifyFlashJob,
         {"VERIFY FLASH MEMORY", "Verify Flash Memory ... OK", "Start Application.", refusedStart}, -1,
         JobResult::StartFailed, true},
        {"EEPROM erase job start refused", fault('E', 1), plain, EraseEepromJob,
         {"ERASE EEPROM MEMORY", "Erase Eeprom Memory ... OK", "", "Erasing Eeprom Memory was successful.", refusedStart},
         -1, JobResult::StartFailed},
        {"flash erase job fails", fault('N', 1), plain, EraseFlashJob,
         {"ERASE FLASH MEMORY", "Erase Flash Memory ... " + kError, "Erase Flash Memory failed!", refusedErase(496)}, -1,
         JobResult::FlashEraseFailed},
    };
    for (const Case& c : cases) {
        BoardRig rig(c.Board);
        // A board without the pattern starts at 0xFF, so an image of 0xFF passes a verify without
        // being programmed first. This is how the verify jobs reach the start that is then
        // refused.
        rig.load(true, c.ErasedImages ? QByteArray(512, '\xFF') : flashData, 0);
        rig.load(false, c.ErasedImages ? QByteArray(8, '\xFF') : TestBytes(8), 0);
        rig.S().Options = c.Options;
        EXPECT_EQ(c.Job(rig.S(), rig.Job()).Result, c.Result) << c.Name;
        EXPECT_EQ(rig.R.Main.lines(), c.Transcript) << c.Name;
        if (c.BlockFrames >= 0) {
            EXPECT_EQ(rig.Board.countFrames('B'), c.BlockFrames) << c.Name;
        }
        EXPECT_FALSE(rig.Link.Connected()) << c.Name;
        EXPECT_EQ(rig.Progress.last(), 0) << c.Name;
        // The transcript comparison ignores colours, so this loop checks that lines telling of a
        // failure are red.
        for (const LogEntry& e : rig.R.Main.Entries) {
            if (e.Text.contains(QLatin1String("failed")) || e.Text == kError || e.Text.startsWith("Address ") ||
                e.Text.contains(QLatin1String("refused"))) {
                EXPECT_EQ(e.Colour, LogColor::Red) << c.Name << ": " << e.Text.toStdString();
            }
        }
    }
}

// A board that disappears gives no answers, so the job must end through its time-outs and may not
// repeat them for each page still to come.
TEST(Jobs, HangUpMidTransferEndsWithinTheTimeOutsAndReportsTheRemovedPort)
{
    BoardOptions o = BoardFor(0);
    // The line drops at the second block. The first page is through by then, which is why the log
    // names page 0x00100.
    o.HangupFrame = 'B';
    o.HangupN = 2;
    BoardRig rig(o);
    rig.load(true, TestBytes(1024), 0);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(ProgramFlashJob(rig.S(), rig.Job()).Result, JobResult::FlashProgramFailed);
    // The limit is deliberately wide: it tells an ending within a few time-outs from one that
    // waits for each of the remaining pages, without depending on the speed of the machine.
    EXPECT_LT(clock.elapsed(), 10000);
    // The page the line ended at, below the step's line.
    EXPECT_EQ(rig.R.Main.lines(), (QStringList{"PROGRAM FLASH MEMORY", "Program Flash Memory ... " + kError,
                                               "Page 0x00100: port removed.", "COM PORT ERROR: Port removed!"}))
        << rig.R.Debug.text().right(600).toStdString();
    // The trace must show the error at closing too, since the port is already gone when the job
    // puts it away.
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
        // Faults count frames over the whole connection, so a block number runs on from flash into
        // EEPROM.
        std::vector<FrameFault> Faults;
        QStringList Transcript;
        JobResult Result;
        // Start frames the board received, counting a refused one: "start refused" expects 1
        // although the job fails.
        int Starts;
    };
    const JobOptions plain{false, true, false, true};
    const QStringList flashDone{"Program Flash Memory ... OK", "Verify Flash Memory ... OK"};
    const QStringList eepromDone{"Program Eeprom Memory ... OK", "Verify Eeprom Memory ... OK"};
    const QStringList success{"Start Application.", "", "Programming Flash + Eeprom Memory was successful."};
    const QString heading = QStringLiteral("PROGRAM FLASH + EEPROM MEMORY");
    // A memory without an image is skipped with a line in the log, but with neither loaded the job
    // ends at its heading. A failed step ends the job there: after a flash failure no EEPROM line
    // follows, and the application is not started.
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
         QStringList{heading} + flashDone +
             QStringList{"Program Eeprom Memory ... " + kError, "Page 0x00000: refused by the board (answer 0x00)."},
         JobResult::EepromProgramFailed, 0},
        {"flash step fails", true, true, plain, {{'B', 1, false}},
         {heading, "Program Flash Memory ... " + kError, "Page 0x00000: refused by the board (answer 0x00)."},
         JobResult::FlashProgramFailed, 0},
        {"start refused", true, true, plain, {{'E', 1, false}},
         QStringList{heading} + flashDone + eepromDone +
             QStringList{"Start Application.", "The start was refused by the board (answer 0x00)."},
         JobResult::StartFailed, 1},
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
        EXPECT_EQ(ProgramFlashAndEepromJob(rig.S(), rig.Job()).Result, c.Result) << c.Name;
        EXPECT_EQ(rig.R.Main.lines(), c.Transcript) << c.Name;
        EXPECT_EQ(rig.Board.countFrames('E'), c.Starts) << c.Name;
        // One connect frame for both memories proves that the port is not closed and opened again
        // between them. Without an image the board is not contacted.
        EXPECT_EQ(rig.Board.countFrames('S'), c.Result == JobResult::ImageNotUsable ? 0 : 1) << c.Name;
        EXPECT_FALSE(rig.Link.Connected()) << c.Name;
        // Memory is compared after a success only, since a failed job leaves it partly written. A
        // memory without an image must still read 0xFF.
        if (c.Result == JobResult::Succeeded) {
            EXPECT_EQ(rig.Board.flash().left(512), c.Flash ? flashData : QByteArray(512, '\xFF')) << c.Name;
            EXPECT_EQ(rig.Board.eeprom().left(20), c.Eeprom ? eepromData : QByteArray(20, '\xFF')) << c.Name;
        }
    }
}

// An image that failed its checks is not treated like a missing one: it is not skipped but refuses
// the whole job, so the usable flash image is not written either.
TEST(Jobs, ProgramFlashAndEepromRefusesAnImageThatFailedItsChecks)
{
    BoardRig rig(BoardFor(0));
    rig.load(true, TestBytes(64), 0);
    rig.load(false, TestBytes(8), 0x2000); // above the 4096 bytes of EEPROM
    // Guards the setup: the EEPROM image has to be loaded and marked invalid, or the test would
    // exercise the "no image, skipped" path instead.
    ASSERT_TRUE(rig.S().EepromBuffer.Loaded && rig.S().EepromBuffer.Invalid);
    EXPECT_EQ(ProgramFlashAndEepromJob(rig.S(), rig.Job()).Result, JobResult::ImageNotUsable);
    EXPECT_EQ(rig.R.Main.lines(), QStringList{"PROGRAM FLASH + EEPROM MEMORY"});
    EXPECT_TRUE(rig.Board.frames().empty());
}

// ---------------------------------------------------------------------------
// Stop requests between pages and steps

TEST(Jobs, StopRequestEndsTheJobAfterThePageOrBeforeTheStep)
{
    // The table below needs the page count before any rig exists, so row 0 is selected into a
    // module of its own. It must be the same row as the boards in the loop.
    const TMicroModul m = [] {
        TMicroModul t;
        SelectModul(t, 0);
        return t;
    }();
    const int pages = m.ApplicationPages();
    using StopWhen = std::function<bool(const RecordingProgress&)>;
    struct Case {
        const char* Name;
        JobOutcome (*Job)(Session&, const JobContext&);
        JobOptions Options;
        // Evaluated at each change of progress; the first true requests the stop.
        StopWhen Stop;
        QStringList Transcript;
        int Addresses; // 'A' frames, -1: not checked
        int Blocks;    // 'B' frames
        int Reads;     // 'g' frames, -1: not checked
        char LastFrame; // the board's last frame: nothing went out after the stop
        bool ErasedImage = false; // an image of 0xFF, which the erased board verifies
    };
    const QString partial = QStringLiteral("; the board holds a partial image.");
    // The image has eight pages. A stop during verify gives `pages` addresses from programming
    // plus 2 from verify, 8 blocks and 2 reads. Its condition asks for two ranges because position
    // 2 is reached in the program step already. An erase is not cut short: its step ends with "OK"
    // and the stop takes effect before the next step. The last frame after a full pass is 'A',
    // because the pages beyond the image get an address and nothing else.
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
        // The callback runs inside the job, between its own progress reports, so the stop falls at
        // a known page and the frame counts can be exact.
        rig.Progress.Changed = [&rig, &c, &s] {
            if (c.Stop(rig.Progress))
                s.Stop.request();
        };
        EXPECT_EQ(c.Job(s, rig.Job()).Result, JobResult::Interrupted) << c.Name;
        EXPECT_EQ(rig.R.Main.lines(), c.Transcript) << c.Name;
        // An interrupted job must not start the application, whose image may be partial or
        // unverified.
        EXPECT_EQ(rig.Board.countFrames('E'), 0) << c.Name;
        if (c.Addresses >= 0) {
            EXPECT_EQ(rig.Board.countFrames('A'), c.Addresses) << c.Name;
        }
        EXPECT_EQ(rig.Board.countFrames('B'), c.Blocks) << c.Name;
        if (c.Reads >= 0) {
            EXPECT_EQ(rig.Board.countFrames('g'), c.Reads) << c.Name;
        }
        // Copied once, so that back() is taken from the same list that was checked for being
        // empty.
        const std::vector<ReceivedFrame> frames = rig.Board.frames();
        ASSERT_FALSE(frames.empty()) << c.Name;
        EXPECT_EQ(frames.back().Command, c.LastFrame) << c.Name;
        EXPECT_FALSE(rig.Link.Connected()) << c.Name;
        EXPECT_EQ(rig.Progress.last(), 0) << c.Name;
    }
}

// The search reports through its return value alone. It leaves the main log empty, whether it
// succeeds, is aborted or finds no port, so that the log belongs to the job that follows.
TEST(Jobs, FindBootloaderConnectsAndClosesWithoutATranscript)
{
    {
        BoardRig rig(BoardFor(2));
        EXPECT_TRUE(FindBootloader(rig.S(), rig.Job()));
        EXPECT_FALSE(rig.Link.Connected());
        EXPECT_TRUE(rig.R.Main.Entries.empty());
        EXPECT_EQ(rig.Board.countFrames('S'), 1);
        // The board is still in its bootloader for the job that follows.
        rig.load(true, TestBytes(16), 0);
        // The board is connected to a second time without a reset, which works only if the search
        // did not start the application when it closed the port.
        EXPECT_EQ(ProgramFlashJob(rig.S(), rig.Job()).Result, JobResult::Succeeded);
    }
    {
        BoardOptions o = BoardFor(2);
        o.SilentAttempts = 1000;
        BoardRig rig(o);
        AbortingPrompt prompt(rig.S());
        rig.Link.Frontend.Prompt = &prompt;
        EXPECT_FALSE(FindBootloader(rig.S(), rig.Job()));
        EXPECT_FALSE(rig.Link.Connected());
        EXPECT_TRUE(rig.R.Main.Entries.empty());
        // The prompt is shown once, so an abort ends the search and is not followed by another
        // question.
        EXPECT_EQ(prompt.Shown, 1);
    }
    {
        // Here the context is empty, without progress, prompt, lock or link; the search has to
        // cope with that and return false for the missing port.
        RecordedSession r;
        r.S.ComPortName = QStringLiteral("ttyKavritoMissing0");
        EXPECT_FALSE(FindBootloader(r.S, {}));
        EXPECT_TRUE(r.Main.Entries.empty());
    }
}

// ---------------------------------------------------------------------------
// The job runner: a job beside the caller's thread.

// Keeps what the log writers hand it, and on which thread.
class ThreadNotingSink : public RecordingSink {
public:
    // One element per entry, in the same order as Entries, so the two can be compared in length.
    std::vector<QThread*> Threads;
    // The thread is taken at the moment of delivery. A relay that called the sink straight from
    // the worker would leave the worker's thread here.
    void append(const LogEntry& entry) override
    {
        Threads.push_back(QThread::currentThread());
        RecordingSink::append(entry);
    }
};

// Finished separates a job that ended from one that was refused or timed out. Result is a plain
// default until then and means nothing while Finished is false.
struct RunnerOutcome {
    bool Finished = false;
    JobResult Result = JobResult::NotConnected;
    QString Error;
};

// Starts `job` on the runner and serves the caller's events until it ended.
RunnerOutcome RunBeside(JobRunner& runner, const Job& job, int timeoutMs = 120000)
{
    RunnerOutcome out;
    QEventLoop loop;
    // The loop is the receiver, so the handler runs on this thread and the connection ends with
    // the loop. The references to `out` and `loop` therefore cannot be used after this function
    // returns.
    QObject::connect(&runner, &JobRunner::finished, &loop, [&](const JobOutcome& outcome) {
        out = {true, outcome.Result, outcome.Error};
        loop.quit();
    });
    // A job that hangs ends the wait after the time-out with Finished still false, so the caller's
    // assertion fails and the test run does not stand still.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // If the runner refuses the job, no finished signal will come for it, and entering the loop
    // would just wait for the time-out.
    if (runner.start(job))
        loop.exec();
    return out;
}

// Checks the cause in the outcome, which callers can use without reading the log. It has the same
// wording as the log line, but with a small first letter and no full stop.
TEST(Jobs, AStepThatFailsOnTheLineSaysWhereAndWhyInItsOutcome)
{
    struct Case {
        const char* Name;
        BoardOptions Board;
        JobOutcome (*Job)(Session&, const JobContext&);
        const char* Cause; // the outcome's cause starts so; "" for none
    };
    const auto fault = [](char frame, int n, bool drop) {
        BoardOptions o = BoardFor(0);
        o.Faults = {{frame, n, drop}};
        return o;
    };
    BoardOptions hangup = BoardFor(0);
    hangup.HangupFrame = 'B';
    hangup.HangupN = 2;
    BoardOptions corrupt = BoardFor(0);
    corrupt.CorruptReadAddress = 258;
    // Page size is 256, so the second block and the second address both belong to page 0x00100. A
    // refusal quotes the board's answer and a lost answer the time waited. A differing byte is no
    // failure of the line, so its cause stays empty and the log alone names the address.
    const Case cases[] = {
        {"a block refused", fault('B', 2, false), ProgramFlashJob, "page 0x00100: refused by the board (answer 0x00)"},
        {"a block's answer lost", fault('B', 2, true), ProgramFlashJob, "page 0x00100: no answer within 2000 ms"},
        {"an address refused", fault('A', 2, false), ProgramFlashJob, "page 0x00100, its address: refused by the board"},
        {"a read-back lost", fault('g', 1, true), VerifyFlashJob, "page 0x00000: the page did not come within 2000 ms"},
        {"the board hangs up", hangup, ProgramFlashJob, "page 0x00100: port removed"},
        {"the erase refused", fault('N', 1, false), EraseFlashJob, "erase, step 1 of "},
        {"the start refused", fault('E', 1, false), ProgramFlashJob, "the start was refused by the board (answer 0x00)"},
        {"a byte that differs", corrupt, VerifyFlashJob, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        BoardRig rig(c.Board);
        rig.load(true, TestBytes(512), 0);
        rig.S().Options = {false, true, false, true};
        const JobOutcome out = c.Job(rig.S(), rig.Job());
        EXPECT_FALSE(out.succeeded());
        if (QByteArray(c.Cause).isEmpty()) {
            EXPECT_TRUE(out.Cause.isEmpty()) << out.Cause.toStdString();
        } else {
            EXPECT_TRUE(out.Cause.startsWith(QLatin1String(c.Cause))) << out.Cause.toStdString();
        }
    }
}

// A debug window can close while a job runs. From then on its sink must get no entry, and the
// runner must not restore the pointer when it gives the session its sinks back.
TEST(JobRunner, ASinkWithdrawnDuringAJobGetsNothingMoreAndIsNotPutBack)
{
    RecordedSession r;
    RecordingSink trace;
    r.S.Log.Debug = &trace;
    JobRunner runner(r.S);
    // Written by the caller's thread and polled by the worker, hence atomic.
    std::atomic<bool> withdrawn{false};
    // The job traces a line, waits until its front end has withdrawn the
    // trace's sink, and traces another.
    const Job job = [&](Session& s, const JobContext&) {
        s.Log.DebugMessage(fsNone, LogColor::Blue, QStringLiteral("before"));
        while (!withdrawn.load())
            QThread::msleep(1);
        s.Log.DebugMessage(fsNone, LogColor::Blue, QStringLiteral("after"));
        JobOutcome done;
        done.Result = JobResult::Succeeded;
        return done;
    };
    // Both timers fire on the caller's thread once its event loop runs. The 20 ms between them
    // leave time for "before" to be traced and delivered while the sink is still in place.
    QTimer::singleShot(0, [&] {
        // As the debug window's end does, on the runner's thread.
        QTimer::singleShot(20, [&] {
            // Withdraw first, then raise the flag. The other way round the job could trace "after"
            // while the sink is still registered.
            runner.withdrawSink(&trace);
            withdrawn = true;
        });
    });
    const RunnerOutcome out = RunBeside(runner, job);
    ASSERT_TRUE(out.Finished);
    // "before" proves that the relay worked at all; without it an empty trace would pass for a
    // successful withdrawal.
    EXPECT_EQ(DebugTexts(trace), std::vector<QString>{QStringLiteral("before")});
    // The session had this sink when the job began. Putting it back would leave a pointer to a
    // window that may no longer exist.
    EXPECT_EQ(r.S.Log.Debug, nullptr);
    EXPECT_EQ(r.S.Log.Main, &r.Main); // the one not withdrawn is back
}

// The job runs twice on equal boards, once directly and once through the runner, and the direct
// transcript is the expected value for the other.
TEST(JobRunner, AJobBesideTheCallerWritesTheSameTranscriptInOrderOnTheCallersThread)
{
    const auto load = [](BoardRig& rig) {
        // Three pages and 7 bytes, so a fourth page is partly filled.
        rig.load(true, TestBytes(rig.M().FlashPageSize * 3 + 7), 0);
        rig.S().Options = {true, true, false, true};
    };
    BoardRig direct(BoardFor(0));
    load(direct);
    ASSERT_EQ(ProgramFlashJob(direct.S(), direct.Job()).Result, JobResult::Succeeded);

    BoardRig rig(BoardFor(0));
    load(rig);
    ThreadNotingSink main;
    ThreadNotingSink trace;
    // The sinks are set before the job starts, because the runner replaces them for the job's
    // duration and restores what it found.
    rig.S().Log.Main = &main;
    rig.S().Log.Debug = &trace;
    RecordingLock lock(rig.S());
    // No link handed in: the worker opens one of its own.
    JobRunner runner(rig.S(), {&rig.Progress, nullptr, &lock});
    bool busyWhileRunning = false;
    bool secondStartRefused = false;
    // A timer of 0 ms does not fire here but in the event loop that RunBeside enters after
    // starting the job, so the state it reads is that of a running job.
    QTimer::singleShot(0, [&] {
        busyWhileRunning = rig.S().Busy() && runner.running();
        // A second start must return false and leave the running job alone; the erase would
        // otherwise show in the transcript and in the board's memory.
        secondStartRefused = !runner.start(EraseFlashJob);
    });
    const RunnerOutcome out = RunBeside(runner, ProgramFlashJob);
    ASSERT_TRUE(out.Finished);
    EXPECT_EQ(out.Result, JobResult::Succeeded);
    EXPECT_TRUE(out.Error.isEmpty());
    EXPECT_EQ(main.lines(), direct.R.Main.lines());
    EXPECT_EQ(main.Entries.size(), direct.R.Main.Entries.size());
    // An empty trace would make the thread comparison below true without having tested anything.
    EXPECT_FALSE(trace.Entries.empty());
    // The count of entries delivered on this thread must equal the count of all entries. The cast
    // matches the signed type std::count returns.
    EXPECT_EQ(std::count(main.Threads.begin(), main.Threads.end(), QThread::currentThread()),
              static_cast<long>(main.Threads.size()));
    EXPECT_EQ(std::count(trace.Threads.begin(), trace.Threads.end(), QThread::currentThread()),
              static_cast<long>(trace.Threads.size()));
    EXPECT_TRUE(busyWhileRunning);
    EXPECT_TRUE(secondStartRefused);
    EXPECT_EQ(lock.Calls.front(), "panels off");
    EXPECT_EQ(lock.Calls.back(), "panels on");
    EXPECT_FALSE(runner.running());
    EXPECT_FALSE(rig.S().Busy());
    EXPECT_TRUE(rig.S().Idle());
    // The front end's own log sinks are back in the session; its progress
    // display had the transfer relayed to it.
    EXPECT_EQ(rig.S().Log.Main, &main);
    EXPECT_EQ(rig.S().Log.Debug, &trace);
    EXPECT_GT(rig.Progress.peak(), 0);
    EXPECT_EQ(rig.Progress.last(), 0);
    // The log alone could look right with wrong data, so the bytes on the board are compared as
    // well, including the 7 in the last page.
    EXPECT_EQ(rig.Board.flash().left(rig.M().FlashPageSize * 3 + 7), TestBytes(rig.M().FlashPageSize * 3 + 7));
}

TEST(JobRunner, AStopRequestEndsATransferAfterItsCurrentPageAndAnImageErrorReachesTheCaller)
{
    BoardOptions o = BoardFor(0);
    o.Realtime = true; // pages take their wire time, so the stop lands mid-transfer
    BoardRig rig(o);
    const int pages = rig.M().ApplicationPages();
    // Forty pages of data leave plenty to send after the stop is requested at page 2, so the job
    // cannot finish before it notices.
    rig.load(true, TestBytes(rig.M().FlashPageSize * 40), 0);
    rig.S().Options = {false, true, false, true};
    JobRunner runner(rig.S(), {&rig.Progress});
    // Progress reaches this callback through the runner's relay, so the request comes from the
    // caller while the worker goes on sending. The page it stops at is not fixed, and the checks
    // below leave its number open.
    rig.Progress.Changed = [&] {
        if (rig.Progress.last() >= 2)
            runner.requestStop();
    };
    const RunnerOutcome stopped = RunBeside(runner, ProgramFlashJob);
    ASSERT_TRUE(stopped.Finished);
    EXPECT_EQ(stopped.Result, JobResult::Interrupted);
    const QStringList lines = rig.R.Main.lines();
    // Heading and interrupted step, nothing more: neither the verify step nor a start may follow.
    ASSERT_EQ(lines.size(), 2) << lines.join('|').toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Program Flash Memory ... Interrupted after page ")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" of %1; the board holds a partial image.").arg(pages)));
    EXPECT_EQ(rig.Board.countFrames('E'), 0); // the application was not started

    // The next job starts with the stop forgotten; an image error ends it.
    rig.Progress.Changed = nullptr;
    // The lambda only throws, so its return type has to be written out; it would otherwise be
    // deduced as void and not fit the job's signature.
    const RunnerOutcome failed = RunBeside(runner, [](Session&, const JobContext&) -> JobOutcome {
        throw HexConvertError(QStringLiteral("No Hex-Number"));
    });
    ASSERT_TRUE(failed.Finished);
    // An exception cannot cross from the worker by itself. The runner catches it and hands its
    // text over in the outcome, which still arrives through the finished signal.
    EXPECT_EQ(failed.Error, QStringLiteral("No Hex-Number"));
    // The first job was stopped, so a request that outlived it would interrupt the next job before
    // it did anything.
    EXPECT_FALSE(rig.S().Stop.requested());
    EXPECT_FALSE(rig.S().Busy());
}

TEST(JobTable, EveryJobHasOneRowWithItsCommandAndTheButtonsAreTheWindowsSix)
{
    int buttons = 0;
    for (const JobKind& job : Jobs()) {
        // Comparing addresses and not contents also finds a duplicate: if two rows had the same
        // command, the search would return one of them for both and the other row would fail.
        EXPECT_EQ(FindJob(QString::fromLatin1(job.Command)), &job);
        buttons += job.Button ? 1 : 0;
    }
    // Three jobs beyond the six with a button are reached by their command alone: 9 - 6 = 3. A new
    // job has to change these counts.
    EXPECT_EQ(Jobs().size(), 9u);
    EXPECT_EQ(buttons, 6);
    // An unknown command gives a null pointer, which callers must check before they use the row.
    EXPECT_EQ(FindJob(QStringLiteral("program-all")), nullptr);
}

}  // namespace
