#include "BoardHarness.h"
#include "memory/MemoryBuffers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

const QString kCli = QStringLiteral(KAVRITO_CLI_PATH);

struct CliRig {
    explicit CliRig(BoardOptions options = BoardFor(0)) : Board(options)
    {
        QString error;
        EXPECT_TRUE(Board.start(&error)) << error.toStdString();
        // Settings of their own, so that no stored port or target leaks in.
        Env << QStringLiteral("XDG_CONFIG_HOME=") + Dir.filePath(QStringLiteral("config"))
            << QStringLiteral("HOME=") + Dir.path();
    }
    ~CliRig() { Board.stop(); }

    ProcessResult run(const QStringList& args, int timeoutMs = 60000)
    {
        QStringList all{QStringLiteral("--target"), QString::number(Board.options().TargetRow), QStringLiteral("--port"),
                        Board.devicePath()};
        return RunProcess(kCli, all + args, timeoutMs, Env);
    }
    QString image(const QString& name, const QByteArray& data, uint32_t address)
    {
        return WriteFile(Dir, name, MakeHex(data, address));
    }

    VirtualBoard Board;
    QTemporaryDir Dir;
    QStringList Env;
};

QStringList Lines(const QByteArray& out)
{
    QStringList lines = QString::fromUtf8(out).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

QStringList Tail(const QStringList& lines, int n)
{
    return lines.mid(std::max<qsizetype>(0, lines.size() - n));
}

TEST(CliJobs, ProgramFlashPrintsTheLoadReportThenTheTranscript)
{
    CliRig rig;
    const QByteArray data = TestBytes(300);
    const QString file = rig.image(QStringLiteral("app.hex"), data, 0);
    const ProcessResult r = rig.run({QStringLiteral("program-flash"), file, QStringLiteral("--erase")});
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    const QStringList lines = Lines(r.Out);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.front(), QStringLiteral("READ FLASH HEX FILE"));
    EXPECT_EQ(Tail(lines, 7), (QStringList{"PROGRAM FLASH MEMORY", "Erase Flash Memory ... OK",
                                           "Program Flash Memory ... OK", "Verify Flash Memory ... OK",
                                           "Start Application.", "", "Programming Flash Memory was successful."}));
    EXPECT_FALSE(r.Out.contains('\x1b')); // no colours into a pipe
    EXPECT_FALSE(r.Err.contains('['));    // no progress bar into a pipe
    EXPECT_EQ(rig.Board.flash().left(300), data);
    EXPECT_EQ(rig.Board.countFrames('N'), 1);
}

TEST(CliJobs, ReadFlashAndEepromWriteWhatTheBoardHoldsAndAFailedReadLeavesNoFile)
{
    // A CORVEX-F (flash from 0x4800, 64-byte pages, two 64 KiB segments and
    // more): what a program job wrote reads back byte for byte, blank pages
    // left out unless --all.
    CliRig rig(BoardFor(5));
    const QByteArray code = TestBytes(1000);
    const QByteArray data = TestBytes(70);
    const QString flash = rig.image(QStringLiteral("app.hex"), code, 0x4800 + 0x10000);
    const QString eeprom = rig.image(QStringLiteral("app.eep"), data, 0);
    ASSERT_EQ(rig.run({QStringLiteral("program"), QStringLiteral("--flash"), flash, QStringLiteral("--eeprom"), eeprom})
                  .ExitCode,
              0);
    struct Case {
        const char* Command;
        const char* File;
        bool All;
    };
    for (const Case& c : {Case{"read-flash", "flash.hex", false}, Case{"read-flash", "all.hex", true},
                          Case{"read-eeprom", "eeprom.eep", false}}) {
        SCOPED_TRACE(c.File);
        const QString out = rig.Dir.filePath(QLatin1String(c.File));
        QStringList args{QLatin1String(c.Command), out};
        if (c.All)
            args << QStringLiteral("--all");
        const ProcessResult r = rig.run(args);
        EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
        const bool isFlash = QLatin1String(c.Command) == QLatin1String("read-flash");
        EXPECT_TRUE(Lines(r.Out).endsWith(isFlash ? QStringLiteral("Reading Flash Memory was successful.")
                                                  : QStringLiteral("Reading Eeprom Memory was successful.")))
            << r.Out.toStdString();
        // The file loads back as the image it was and checks as the same usage.
        RecordedSession back(5);
        (isFlash ? back.S.FlashFile : back.S.EepromFile) = out;
        LoadMemoryFiles(back.S, isFlash, !isFlash);
        const THexContainer& image = isFlash ? back.S.FlashBuffer : back.S.EepromBuffer;
        ASSERT_TRUE(image.Loaded);
        const QByteArray expected = isFlash ? code : data;
        const uint32_t at = isFlash ? 0x4800 + 0x10000 : 0;
        QByteArray read(expected.size(), '\0');
        ASSERT_TRUE(image.getBytesByAdress(reinterpret_cast<uint8_t*>(read.data()), read.size(), at));
        EXPECT_EQ(read, expected);
        const QByteArray text = [&] {
            QFile f(out);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        EXPECT_TRUE(text.endsWith(":00000001FF\r\n"));
        if (isFlash) {
            EXPECT_TRUE(text.contains(":020000040001F9\r\n")); // the second segment is announced
            // 1000 bytes in 64-byte pages touch 16 pages; --all keeps the whole application area.
            const int dataRecords = static_cast<int>(text.count(":10"));
            EXPECT_EQ(dataRecords, c.All ? (0x20000 - 0x4800) / 16 : 16 * 4);
        }
    }
    // The same board, and the 3rd read-back of a page goes unanswered.
    rig.Board.stop();
    BoardOptions faulty = BoardFor(5);
    faulty.Faults = {{'g', 3, true}};
    CliRig broken(faulty);
    const QString out = broken.Dir.filePath(QStringLiteral("partial.hex"));
    const ProcessResult r = broken.run({QStringLiteral("read-flash"), out});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_TRUE(r.Out.contains("Read Flash Memory failed!")) << r.Out.toStdString();
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_EQ(QDir(broken.Dir.path()).entryList({QStringLiteral("partial*")}, QDir::Files), QStringList());
}

TEST(CliJobs, EveryCommandReachesItsJob)
{
    struct Case {
        QStringList Args;
        int Exit;
        const char* Last;
    };
    CliRig rig(BoardFor(4));
    const QString flash = rig.image(QStringLiteral("app.hex"), TestBytes(40), 0);
    const QString eeprom = rig.image(QStringLiteral("data.eep"), TestBytes(40), 0);
    const Case cases[] = {
        {{"program-eeprom", eeprom, "--erase", "--no-verify"}, 0, "Programming Eeprom Memory was successful."},
        {{"verify-eeprom", eeprom}, 0, "Verifying Eeprom Memory was successful."},
        {{"erase-eeprom"}, 0, "Start Application."},
        {{"verify-eeprom", eeprom}, 1, "Application not started!"},
        {{"program-flash", flash, "--no-verify"}, 0, "Programming Flash Memory was successful."},
        {{"verify-flash", flash}, 0, "Verifying Flash Memory was successful."},
        {{"erase-flash"}, 0, "Erasing Flash Memory was successful."},
        {{"verify-flash", flash}, 1, "Application not started!"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = rig.run(c.Args);
        EXPECT_EQ(r.ExitCode, c.Exit) << c.Args.join(' ').toStdString() << "\n" << r.Out.toStdString();
        EXPECT_EQ(Lines(r.Out).value(Lines(r.Out).size() - 1), QString::fromLatin1(c.Last))
            << c.Args.join(' ').toStdString();
    }
}

TEST(CliJobs, UsageErrorsAndUnusableImages)
{
    CliRig rig;
    const QString file = rig.image(QStringLiteral("app.hex"), TestBytes(16), 0);
    const QStringList usage[] = {
        {"program-flash"},
        {"verify-eeprom"},
        {"erase-flash", file},
        {"verify-flash", file, "--erase"},
        {"program-flash", file, "--fast"},
        {"program-flash", file, file},
        {"program"},
        {"program", file},
        {"erase-flash", "--repeat"},
        {"--connect-timeout", "5", "program-flash", file, "--repeat"},
        {"program-flash", file, "--skip-unchanged", "--erase"},
        {"program", "--flash", file, "--erase", "--skip-unchanged"},
        {"verify-flash", file, "--skip-blank"},
        {"erase-eeprom", "--skip-unchanged"},
    };
    for (const QStringList& args : usage) {
        const ProcessResult r = rig.run(args);
        EXPECT_EQ(r.ExitCode, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.Err.contains("Try 'kavrito-cli --help'.")) << args.join(' ').toStdString();
    }
    // A file that does not exist, and one whose data lies above the flash.
    const QString above = rig.image(QStringLiteral("above.hex"), TestBytes(16), 0x30000);
    for (const QString& path : {rig.Dir.filePath(QStringLiteral("missing.hex")), above}) {
        const ProcessResult r = rig.run({QStringLiteral("program-flash"), path});
        EXPECT_EQ(r.ExitCode, 1) << path.toStdString();
        EXPECT_FALSE(r.Out.contains("PROGRAM FLASH MEMORY"));
    }
    EXPECT_TRUE(rig.Board.frames().empty());
}

TEST(CliJobs, ConnectTimeoutActsAsAbortAfterThePrompt)
{
    BoardOptions o = BoardFor(0);
    o.SilentAttempts = 100000;
    CliRig rig(o);
    QElapsedTimer clock;
    clock.start();
    const ProcessResult r = rig.run({QStringLiteral("--connect-timeout"), QStringLiteral("2"), QStringLiteral("erase-flash")});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_TRUE(r.Err.contains("To start Bootloader please press Reset Button.\n")) << r.Err.toStdString();
    const QStringList lines = Lines(r.Out);
    EXPECT_EQ(lines.value(0), QStringLiteral("ERASE FLASH MEMORY"));
    EXPECT_EQ(lines.value(1), QStringLiteral("ERROR: Not successful!"));
    EXPECT_EQ(lines.value(3), QStringLiteral("Can not connect to Bootloader!"));
    EXPECT_GE(rig.Board.countFrames('S'), 20);
}

TEST(CliJobs, InterruptWhileConnectingAborts)
{
    BoardOptions o = BoardFor(0);
    o.SilentAttempts = 100000;
    CliRig rig(o);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& kv : rig.Env)
        env.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
    p.setProcessEnvironment(env);
    p.start(kCli, {QStringLiteral("--port"), rig.Board.devicePath(), QStringLiteral("--target"), QStringLiteral("0"),
                   QStringLiteral("erase-eeprom")});
    ASSERT_TRUE(p.waitForStarted(10000));
    QByteArray err;
    QElapsedTimer clock;
    clock.start();
    while (!err.contains("Reset Button") && clock.elapsed() < 30000) {
        p.waitForReadyRead(200);
        err += p.readAllStandardError();
    }
    ASSERT_TRUE(err.contains("To start Bootloader please press Reset Button."));
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(30000));
    // The clean-up first, then a death by the signal, so that a calling
    // shell loop stops too.
    EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);
    const QStringList lines = Lines(p.readAllStandardOutput());
    EXPECT_EQ(lines.value(1), QStringLiteral("ERROR: Not successful!"));
    EXPECT_EQ(lines.back(), QStringLiteral("Normally you can start the bootloader simply by pressing the reset button. "));
    err += p.readAllStandardError();
    EXPECT_TRUE(err.endsWith(QStringLiteral("kavrito-cli: erase-eeprom on %1: Connect: interrupted by Ctrl+C\n")
                                 .arg(rig.Board.devicePath())
                                 .toUtf8()))
        << err.toStdString();
}

// A reader that goes away (`| head -c 1`) must not stop the job: it runs to
// its end, and its exit status says how it went.
TEST(CliJobs, ClosedReaderDoesNotStopTheJob)
{
    CliRig rig;
    const QByteArray data = TestBytes(2048);
    const QString file = rig.image(QStringLiteral("app.hex"), data, 0);
    const QString status = rig.Dir.filePath(QStringLiteral("status"));
    const QString script = QStringLiteral("{ '%1' --target 0 --port '%2' program-flash '%3'; echo $? > '%4'; } | head -c 1 >/dev/null")
                               .arg(kCli, rig.Board.devicePath(), file, status);
    const ProcessResult r = RunProcess(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, 60000, rig.Env);
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    QFile f(status);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().trimmed(), "0");
    EXPECT_EQ(rig.Board.flash().left(data.size()), data);
    EXPECT_EQ(rig.Board.countFrames('E'), 1) << "the application was not started";
}

TEST(CliJobs, WatchdogBelowTheLongestWaitIsRefused)
{
    const struct {
        const char* Value;
        int Exit;
    } cases[] = {{"300", 2}, {"1999", 2}, {"soon", 2}, {"2000", 0}};
    for (const auto& c : cases) {
        CliRig rig;
        rig.Env << QStringLiteral("KAVRITO_CLI_WATCHDOG_MS=") + QLatin1String(c.Value);
        const ProcessResult r = rig.run({QStringLiteral("erase-flash")});
        EXPECT_EQ(r.ExitCode, c.Exit) << c.Value << r.Err.toStdString();
        EXPECT_EQ(r.Err.contains("KAVRITO_CLI_WATCHDOG_MS must be at least 2000"), c.Exit == 2) << r.Err.toStdString();
    }
}

TEST(CliJobs, DebugTraceGoesToStandardError)
{
    CliRig rig;
    const ProcessResult r = rig.run({QStringLiteral("--debug"), QStringLiteral("erase-flash")});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_TRUE(r.Err.contains("Bootloader Version: 0\n"));
    EXPECT_TRUE(r.Err.contains("Bootloader: Erase Flash\n"));
    EXPECT_FALSE(r.Out.contains("Bootloader: Erase Flash"));
}

TEST(CliJobs, PortThatCannotBeOpened)
{
    CliRig rig;
    const ProcessResult r = RunProcess(kCli, {"--port", "ttyKavritoMissing0", "erase-flash"}, 60000, rig.Env);
    EXPECT_EQ(r.ExitCode, 1);
    const QStringList lines = Lines(r.Out);
    EXPECT_EQ(lines.value(0), QStringLiteral("ERASE FLASH MEMORY"));
    EXPECT_EQ(lines.value(2), QStringLiteral("Can not connect to Bootloader!"));
}

TEST(CliJobs, StoredPortIsTheDefault)
{
    CliRig rig;
    QDir().mkpath(rig.Dir.filePath(QStringLiteral("config/Kavrito2")));
    WriteFile(rig.Dir, QStringLiteral("config/Kavrito2/Kavrito.ini"),
              "[Interface]\r\nComPort=" + rig.Board.devicePath().toUtf8() + "\r\n");
    const ProcessResult r = RunProcess(kCli, {"--target", "0", "erase-flash"}, 60000, rig.Env);
    EXPECT_EQ(r.ExitCode, 0) << r.Out.toStdString() << r.Err.toStdString();
    EXPECT_EQ(rig.Board.countFrames('N'), 1);
}

TEST(CliJobs, ProgramBothMemoriesInOneConnection)
{
    struct Case {
        const char* Name;
        QStringList Args;       // {FLASH}, {EEPROM} and {MISSING} stand for files
        std::vector<FrameFault> Faults;
        int Exit;
        QStringList Tail;       // the transcript's last lines
    };
    const QStringList success{"Start Application.", "", "Programming Flash + Eeprom Memory was successful."};
    const QStringList flashDone{"Program Flash Memory ... OK", "Verify Flash Memory ... OK"};
    const QStringList eepromDone{"Program Eeprom Memory ... OK", "Verify Eeprom Memory ... OK"};
    const Case cases[] = {
        {"both", {"program", "--flash", "{FLASH}", "--eeprom", "{EEPROM}"}, {}, 0,
         QStringList{"PROGRAM FLASH + EEPROM MEMORY"} + flashDone + eepromDone + success},
        {"flash only", {"program", "--flash", "{FLASH}"}, {}, 0,
         flashDone + QStringList{"Eeprom Memory: no image, skipped."} + success},
        {"EEPROM only, erased first", {"program", "--eeprom", "{EEPROM}", "--erase", "--no-verify"}, {}, 0,
         QStringList{"Flash Memory: no image, skipped.", "Erase Eeprom Memory ... OK", "Program Eeprom Memory ... OK"} +
             success},
        // Two flash pages go first, so the third block is the EEPROM's first.
        {"EEPROM step fails", {"program", "--flash", "{FLASH}", "--eeprom", "{EEPROM}"}, {{'B', 3, false}}, 1,
         QStringList{"PROGRAM FLASH + EEPROM MEMORY"} + flashDone +
             QStringList{"Program Eeprom Memory ... ERROR: Not successful!",
                         "Page 0x00000: refused by the board (answer 0x00)."}},
    };
    for (const Case& c : cases) {
        BoardOptions o = BoardFor(0);
        o.Faults = c.Faults;
        CliRig rig(o);
        const QByteArray flashData = TestBytes(512);
        const QByteArray eepromData = TestBytes(24, 2);
        QStringList args;
        for (const QString& a : c.Args) {
            args << QString(a)
                        .replace(QStringLiteral("{FLASH}"), rig.image(QStringLiteral("app.hex"), flashData, 0))
                        .replace(QStringLiteral("{EEPROM}"), rig.image(QStringLiteral("data.eep"), eepromData, 0));
        }
        const ProcessResult r = rig.run(args);
        EXPECT_EQ(r.ExitCode, c.Exit) << c.Name << "\n" << r.Out.toStdString();
        EXPECT_EQ(Tail(Lines(r.Out), static_cast<int>(c.Tail.size())), c.Tail) << c.Name;
        EXPECT_EQ(rig.Board.countFrames('S'), 1) << c.Name; // one connection
        EXPECT_EQ(rig.Board.countFrames('E'), c.Exit == 0 ? 1 : 0) << c.Name;
    }
    // A file that is named must be there.
    CliRig rig;
    const ProcessResult r = rig.run({QStringLiteral("program"), QStringLiteral("--flash"),
                                     rig.image(QStringLiteral("app.hex"), TestBytes(16), 0), QStringLiteral("--eeprom"),
                                     rig.Dir.filePath(QStringLiteral("missing.eep"))});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_TRUE(r.Out.contains("Eeprom Hex File not found: "));
    EXPECT_FALSE(r.Out.contains("PROGRAM FLASH + EEPROM MEMORY"));
    EXPECT_TRUE(rig.Board.frames().empty());
}

// CORVEX-F, 64-byte pages in erase rows of four: an image of four rows
// programmed, programmed again, then with one byte changed.
TEST(CliJobs, SkipUnchangedWritesOnlyTheRowsThatDiffer)
{
    CliRig rig(BoardFor(5));
    QByteArray data = TestBytes(16 * 64);
    const QString program = QStringLiteral("program-flash");
    const QString option = QStringLiteral("--skip-unchanged");
    const QStringList success{"Start Application.", "", "Programming Flash Memory was successful."};
    struct Run {
        const char* Name;
        int ChangedByte; // -1: the image as before
        QString Counts;
        std::vector<uint32_t> Written;
    };
    std::vector<uint32_t> everyPage;
    for (uint32_t page = 0; page < 16; ++page)
        everyPage.push_back(0x4800 + page * 64);
    const Run runs[] = {
        {"erased board", -1, "Flash rows: 0 unchanged, 4 written.", everyPage},
        {"same image again", -1, "Flash rows: 4 unchanged, 0 written.", {}},
        {"one byte of row 1 changed", 5 * 64 + 9, "Flash rows: 3 unchanged, 1 written.",
         {0x4900, 0x4940, 0x4980, 0x49C0}},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.Name);
        if (run.ChangedByte >= 0)
            data[run.ChangedByte] = static_cast<char>(data[run.ChangedByte] ^ 0x55);
        const QString file = rig.image(QStringLiteral("app.hex"), data, 0x4800);
        rig.Board.clearFrames();
        const ProcessResult r = rig.run({program, file, option});
        EXPECT_EQ(r.ExitCode, 0) << r.Out.toStdString() << r.Err.toStdString();
        EXPECT_EQ(Tail(Lines(r.Out), 6),
                  QStringList({"PROGRAM FLASH MEMORY", "Program Flash Memory, changed rows only ... OK", run.Counts}) +
                      success);
        std::vector<uint32_t> written;
        for (const ReceivedFrame& f : rig.Board.frames()) {
            if (f.Command == 'B')
                written.push_back(f.Address);
        }
        EXPECT_EQ(written, run.Written);
        EXPECT_EQ(rig.Board.flash().mid(0x4800, data.size()), data);
    }
}

TEST(CliJobs, SkipUnchangedEndsAsAFailedVerifyOnAReadFault)
{
    BoardOptions o = BoardFor(0);
    o.Faults = {{'g', 1, true}}; // the first page read, a comparison, stays unanswered
    CliRig rig(o);
    const QString file = rig.image(QStringLiteral("app.hex"), TestBytes(1024), 0);
    const ProcessResult r = rig.run({QStringLiteral("program-flash"), file, QStringLiteral("--skip-unchanged")});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(Tail(Lines(r.Out), 5),
              (QStringList{"PROGRAM FLASH MEMORY", "Program Flash Memory, changed rows only ... Verify Flash Memory failed!",
                           "Error in processing previous commands!", "Application not started!",
                           "Page 0x00000: the page did not come within 2000 ms."}));
    EXPECT_EQ(rig.Board.countFrames('B'), 0);
    EXPECT_EQ(rig.Board.countFrames('E'), 0);
}

// A padded image: only the pages with other bytes than 0xFF go over the
// wire after the erase; without the erase the option says it does nothing.
TEST(CliJobs, SkipBlankLeavesOutBlankPagesAfterTheErase)
{
    CliRig rig(BoardFor(5));
    QByteArray data(20 * 64, '\xFF');
    data.replace(0, 2 * 64, TestBytes(2 * 64));
    data.replace(10 * 64, 10, TestBytes(10, 3));
    const QString file = rig.image(QStringLiteral("padded.hex"), data, 0x4800);

    ProcessResult r = rig.run({QStringLiteral("program-flash"), file, QStringLiteral("--erase"), QStringLiteral("--skip-blank")});
    EXPECT_EQ(r.ExitCode, 0) << r.Out.toStdString();
    EXPECT_EQ(Tail(Lines(r.Out), 8),
              (QStringList{"PROGRAM FLASH MEMORY", "Erase Flash Memory ... OK", "Program Flash Memory ... OK",
                           "Flash pages: 17 blank, not sent.", "Verify Flash Memory ... OK", "Start Application.", "",
                           "Programming Flash Memory was successful."}));
    EXPECT_EQ(rig.Board.countFrames('B'), 3);
    EXPECT_EQ(rig.Board.countFrames('g'), 20);
    EXPECT_EQ(rig.Board.flash().mid(0x4800, data.size()), data);

    rig.Board.clearFrames();
    r = rig.run({QStringLiteral("--debug"), QStringLiteral("program-flash"), file, QStringLiteral("--skip-blank")});
    EXPECT_EQ(r.ExitCode, 0) << r.Out.toStdString();
    EXPECT_TRUE(Lines(r.Out).contains(QStringLiteral(
        "Skip blank pages after erase: Flash Memory is not erased in this job, so no page is skipped.")));
    EXPECT_EQ(rig.Board.countFrames('B'), 20);
    EXPECT_FALSE(r.Err.contains("skipped as blank"));
}

TEST(CliJobs, QuietKeepsOnlyTheExitStatus)
{
    CliRig rig;
    const QString file = rig.image(QStringLiteral("app.hex"), TestBytes(300), 0);
    const ProcessResult ok = rig.run({QStringLiteral("program-flash"), file, QStringLiteral("--quiet")});
    EXPECT_EQ(ok.ExitCode, 0);
    EXPECT_TRUE(ok.Out.isEmpty()) << ok.Out.toStdString();
    const ProcessResult failed = rig.run({QStringLiteral("verify-eeprom"), rig.image(QStringLiteral("d.eep"), TestBytes(8), 0),
                                          QStringLiteral("--quiet")});
    EXPECT_EQ(failed.ExitCode, 1);
    EXPECT_TRUE(failed.Out.isEmpty()) << failed.Out.toStdString();
}

// A tray of boards on one port: each board goes away (its line hangs up) when
// the next one is asked for, as a board with its own USB interface does when
// it is unplugged, and the next one comes up under the same port name.
TEST(CliJobs, RepeatProgramsBoardAfterBoard)
{
    // The tool's line watchdog for this test, and how long no board is on the
    // bench between two: longer than the watchdog with its check interval and
    // than one probe of the vanished board (3 s), so that the tool sees the
    // port missing and a watchdog that counted the wait would fire.
    constexpr int kWatchdogMs = 2000;
    constexpr unsigned long kNoBoardMs = 3500;
    struct Case {
        const char* Name;
        bool Quiet;
        std::vector<bool> Fails; // per board: its read-back is corrupt
        int Exit;
        QStringList Results;
    };
    const Case cases[] = {
        {"three boards, the second fails", false, {false, true, false}, 1,
         {"board 1: OK", "board 2: FAILED (Verify Flash Memory failed!)", "board 3: OK",
          "total: 3 boards, 2 OK, 1 FAILED"}},
        {"two boards, quiet", true, {false, false}, 0, {"board 1: OK", "board 2: OK", "total: 2 boards, 2 OK, 0 FAILED"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QTemporaryDir dir;
        const QString port = dir.filePath(QStringLiteral("ttyCorvex"));
        const QByteArray data = TestBytes(700);
        const QString file = WriteFile(dir, QStringLiteral("app.hex"), MakeHex(data, 0));
        std::vector<std::unique_ptr<VirtualBoard>> boards;
        const auto plugIn = [&](bool fails) {
            BoardOptions o = BoardFor(0);
            o.HangupFrame = 'S';
            o.HangupN = 3; // asked for, connected by the job, gone at the next question
            if (fails)
                o.CorruptReadAddress = 5;
            boards.push_back(std::make_unique<VirtualBoard>(o));
            ASSERT_TRUE(boards.back()->start());
            const QString link = port + QStringLiteral(".new");
            ASSERT_TRUE(QFile::link(boards.back()->devicePath(), link));
            ASSERT_EQ(::rename(QFile::encodeName(link).constData(), QFile::encodeName(port).constData()), 0);
        };
        plugIn(c.Fails[0]);

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("HOME"), dir.path());
        // Below the pauses between boards: the waits must not count.
        env.insert(QStringLiteral("KAVRITO_CLI_WATCHDOG_MS"), QString::number(kWatchdogMs));
        p.setProcessEnvironment(env);
        QStringList args{"--target", "0", "--port", port, "program-flash", file, "--repeat"};
        if (c.Quiet)
            args << QStringLiteral("--quiet");
        p.start(kCli, args);
        ASSERT_TRUE(p.waitForStarted(10000));
        QByteArray out;
        for (size_t i = 0; i < c.Fails.size(); ++i) {
            QElapsedTimer clock;
            clock.start();
            while (!boards[i]->hungUp() && clock.elapsed() < 60000 && p.state() == QProcess::Running) {
                p.waitForReadyRead(100);
                out += p.readAllStandardOutput();
            }
            ASSERT_TRUE(boards[i]->hungUp()) << "board " << i + 1 << "\n" << out.toStdString()
                                             << p.readAllStandardError().toStdString();
            QFile::remove(port); // the name first, as a device's goes
            boards[i]->stop();
            if (i + 1 < c.Fails.size()) {
                QThread::msleep(kNoBoardMs);
                plugIn(c.Fails[i + 1]);
            }
        }
        // The last board gone, the loop asks for the next one; Ctrl+C then ends it.
        QByteArray err;
        const QByteArray next = QStringLiteral("Board %1: connect it").arg(c.Fails.size() + 1).toUtf8();
        QElapsedTimer clock;
        clock.start();
        while (!err.contains(next) && clock.elapsed() < 60000 && p.state() == QProcess::Running) {
            p.waitForReadyRead(100);
            out += p.readAllStandardOutput();
            err += p.readAllStandardError();
        }
        ::kill(static_cast<pid_t>(p.processId()), SIGINT);
        ASSERT_TRUE(p.waitForFinished(30000));
        out += p.readAllStandardOutput();
        err += p.readAllStandardError();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.Exit) << err.toStdString();
        EXPECT_FALSE(err.contains("no activity on the serial line")) << err.toStdString();
        EXPECT_TRUE(err.contains(next)) << err.toStdString();

        const QStringList lines = Lines(out);
        QStringList results;
        for (const QString& l : lines) {
            if (l.startsWith(QLatin1String("board ")) || l.startsWith(QLatin1String("total: ")))
                results << l;
        }
        EXPECT_EQ(results, c.Results) << out.toStdString();
        if (c.Quiet) {
            EXPECT_EQ(lines, c.Results);
        } else {
            // Each board's whole transcript, then its result line.
            EXPECT_EQ(lines.count(QStringLiteral("PROGRAM FLASH MEMORY")), static_cast<qsizetype>(c.Fails.size()));
            const qsizetype second = lines.indexOf(QStringLiteral("board 2: FAILED (Verify Flash Memory failed!)"));
            ASSERT_GT(second, 0);
            EXPECT_EQ(lines[second - 1], QStringLiteral("Application not started!"));
            EXPECT_EQ(lines[lines.indexOf(QStringLiteral("board 1: OK")) - 1],
                      QStringLiteral("Programming Flash Memory was successful."));
        }
        for (size_t i = 0; i < boards.size(); ++i) {
            EXPECT_EQ(boards[i]->flash().left(data.size()), data) << "board " << i + 1;
            EXPECT_EQ(boards[i]->countFrames('E'), c.Fails[i] ? 0 : 1) << "board " << i + 1;
        }
    }
}

}  // namespace

namespace {

// The last line of standard error.
QString LastErrLine(const ProcessResult& r)
{
    return Lines(r.Err).value(Lines(r.Err).size() - 1);
}

TEST(CliJobs, EveryFailureEndsWithOneLineOnStandardError)
{
    struct Case {
        const char* Name;
        QStringList Args;   // {FILE}: 300 bytes at 0; {MISSING}, {ABOVE}, {FAR} other files
        std::vector<FrameFault> Faults;
        int CorruptAddress;
        const char* Last;   // the start of standard error's last line after "kavrito-cli: "
    };
    const Case cases[] = {
        {"verify fails", {"verify-flash", "{FILE}"}, {}, -1,
         "verify-flash on {PORT}: Verify Flash Memory failed! Address 00000 (0x00000): buffer value: 0x"},
        {"verify fails, quiet", {"program-flash", "{FILE}", "--quiet"}, {}, 72,
         "program-flash on {PORT}: Verify Flash Memory failed! Address 00072 (0x00048): buffer value: 0x"},
        {"program fails", {"program-flash", "{FILE}"}, {{'B', 1, false}}, -1,
         "program-flash on {PORT}: Program Flash Memory failed!"},
        {"erase fails", {"erase-flash", "--quiet"}, {{'N', 1, false}}, -1,
         "erase-flash on {PORT}: Erase Flash Memory failed!"},
        {"start refused", {"erase-eeprom"}, {{'E', 1, false}}, -1, "erase-eeprom on {PORT}: Start Application failed!"},
        {"file missing", {"program-flash", "{MISSING}", "--quiet"}, {}, -1,
         "program-flash on {PORT}: Flash Hex File not found: {MISSING}"},
        {"above the flash", {"verify-flash", "{ABOVE}"}, {}, -1,
         "verify-flash on {PORT}: APPLICATION MEMORY MAPPING: Data allocated above Flash End Address (0x1FFFF)"},
        {"above every memory", {"program", "--flash", "{FAR}"}, {}, -1,
         "program on {PORT}: Fehler getItemByStartAdress: The highest address in this file is 0x0800012B: this image "
         "is not for this target's memory."},
        {"no such project", {"program", "--project", "{MISSING}.cproj"}, {}, -1,
         "program on {PORT}: AtmelStudio Project File not found!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        BoardOptions o = BoardFor(0);
        o.Faults = c.Faults;
        o.CorruptReadAddress = c.CorruptAddress;
        CliRig rig(o);
        const auto fill = [&](QString text) {
            return text.replace(QStringLiteral("{FILE}"), rig.image(QStringLiteral("app.hex"), TestBytes(300), 0))
                .replace(QStringLiteral("{MISSING}"), rig.Dir.filePath(QStringLiteral("missing.hex")))
                .replace(QStringLiteral("{ABOVE}"), rig.image(QStringLiteral("above.hex"), TestBytes(16), 0x30000))
                .replace(QStringLiteral("{FAR}"), rig.image(QStringLiteral("far.hex"), TestBytes(300), 0x08000000))
                .replace(QStringLiteral("{PORT}"), rig.Board.devicePath());
        };
        QStringList args;
        for (const QString& a : c.Args)
            args << fill(a);
        const ProcessResult r = rig.run(args);
        EXPECT_EQ(r.ExitCode, 1) << r.Out.toStdString();
        EXPECT_TRUE(LastErrLine(r).startsWith(QStringLiteral("kavrito-cli: ") + fill(QString::fromUtf8(c.Last))))
            << r.Err.toStdString();
        EXPECT_EQ(Lines(r.Err).count(LastErrLine(r)), 1);
        // Standard output keeps the transcript alone.
        EXPECT_FALSE(r.Out.contains("kavrito-cli:")) << r.Out.toStdString();
        if (args.contains(QStringLiteral("--quiet"))) {
            EXPECT_TRUE(r.Out.isEmpty()) << r.Out.toStdString();
        }
    }
}

TEST(CliJobs, OptionsStandAnywhereAndTheEnvironmentFillsIn)
{
    CliRig rig;
    const QString port = rig.Board.devicePath();
    const QString file = rig.image(QStringLiteral("app.hex"), TestBytes(16), 0);
    // A file whose name looks like an option, reached after "--".
    const QString dashed = rig.image(QStringLiteral("--app.hex"), TestBytes(16), 0);
    ASSERT_EQ(rig.run({"program-flash", file}).ExitCode, 0); // what the verifies below find
    const QString success = QStringLiteral("Verifying Flash Memory was successful.");
    const QString failure = QStringLiteral("kavrito-cli: verify-flash on ttyKavritoNone9: Can not connect to Bootloader!");
    const struct {
        const char* Name;
        QStringList Args;
        QStringList Env;
        int Exit;
        QString Says; // the last line of standard output, else of standard error
    } cases[] = {
        {"options after the command", {"verify-flash", file, "--target", "0", "--port", port, "--quiet"}, {}, 0, ""},
        {"between the command and its file", {"verify-flash", "--port", port, file, "--target=CORVEX-A"}, {}, 0, success},
        {"job options before the command", {"--quiet", "--port", port, "--target", "0", "verify-flash", file}, {}, 0, ""},
        {"-- ends the options", {"--port", port, "--target", "0", "verify-flash", "--", dashed}, {}, 0, success},
        {"the environment names port and target", {"verify-flash", file}, {"KAVRITO_PORT=" + port, "KAVRITO_TARGET=corvex-a"}, 0, success},
        {"an option wins over the environment", {"--port", port, "verify-flash", file, "--connect-timeout", "1"},
         {"KAVRITO_PORT=ttyKavritoNone9", "KAVRITO_TARGET=0"}, 0, success},
        {"the environment's port when no option names one", {"verify-flash", file, "--connect-timeout", "1"},
         {"KAVRITO_PORT=ttyKavritoNone9", "KAVRITO_TARGET=0"}, 1, failure},
        {"an unknown target in the environment", {"verify-flash", file}, {"KAVRITO_TARGET=CORVEX-Z"}, 2,
         "kavrito-cli: KAVRITO_TARGET: unknown target 'CORVEX-Z'"},
        {"no value at the end", {"verify-flash", file, "--target"}, {}, 2, "kavrito-cli: --target needs a value"},
        {"an option where the value should be", {"--port", "--target", "0", "erase-flash"}, {}, 2, "kavrito-cli: --port needs a value"},
        {"a value for a switch", {"erase-flash", "--quiet=yes"}, {}, 2, "kavrito-cli: --quiet takes no value"},
        {"an unknown short option", {"erase-flash", "-x"}, {}, 2, "kavrito-cli: unknown option '-x'"},
        {"a job option of another command", {"erase-flash", "--all"}, {}, 2, "kavrito-cli: erase-flash: unexpected argument '--all'"},
        {"no command", {"--port", port}, {}, 2, "kavrito-cli: no command given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const ProcessResult r = RunProcess(kCli, c.Args, 60000, rig.Env + c.Env);
        EXPECT_EQ(r.ExitCode, c.Exit) << r.Out.toStdString() << r.Err.toStdString();
        const QStringList said = Lines(c.Exit == 0 ? r.Out : r.Err);
        // A usage error ends with the hint to --help.
        const QString line = said.value(said.size() - (c.Exit == 2 ? 2 : 1));
        EXPECT_TRUE(c.Says.isEmpty() ? line.isEmpty() : line.startsWith(c.Says)) << r.Out.toStdString() << r.Err.toStdString();
    }
    // -h and -V anywhere, as --help and --version.
    for (const QStringList& args : {QStringList{"-h"}, QStringList{"program-flash", "-h"}}) {
        const ProcessResult r = RunProcess(kCli, args, 60000, rig.Env);
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_TRUE(r.Out.startsWith("Usage: kavrito-cli")) << r.Out.toStdString();
    }
    const ProcessResult version = RunProcess(kCli, {"ports", "-V"}, 60000, rig.Env);
    EXPECT_EQ(version.ExitCode, 0);
    EXPECT_TRUE(version.Out.startsWith("kavrito-cli ")) << version.Out.toStdString();
}

TEST(CliJobs, SaysWhyTheBoardWasNotReached)
{
    // A port that is not there: its path, the reason, and the ports there are.
    {
        CliRig rig;
        const ProcessResult r = RunProcess(kCli, {"--port", "ttyKavritoMissing0", "erase-flash"}, 60000, rig.Env);
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_TRUE(r.Err.contains("kavrito-cli: the serial ports are:\n") ||
                    r.Err.contains("kavrito-cli: this system has no serial ports now.\n"))
            << r.Err.toStdString();
        EXPECT_EQ(LastErrLine(r), QStringLiteral("kavrito-cli: erase-flash on ttyKavritoMissing0: Can not connect to "
                                                 "Bootloader! /dev/ttyKavritoMissing0: No such file or directory"));
    }
    // A bootloader of another target, or of another protocol version.
    const struct {
        const char* Name;
        int BoardRow;
        int Version;
        const char* As;
    } cases[] = {{"another target", 1, 0, "CORVEX-B"}, {"another version", 0, 3, "CORVEX-A version 3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        BoardOptions o = BoardFor(c.BoardRow);
        o.Version = c.Version;
        CliRig rig(o);
        const ProcessResult r = RunProcess(kCli, {"--target", "0", "--port", rig.Board.devicePath(), "--connect-timeout", "3", "erase-flash"},
                                           60000, rig.Env);
        EXPECT_EQ(r.ExitCode, 1);
        const QString said =
            QStringLiteral("a bootloader answers on %1 as %2, not as CORVEX-A").arg(rig.Board.devicePath(), QLatin1String(c.As));
        EXPECT_EQ(Lines(r.Err).count(QStringLiteral("kavrito-cli: ") + said), 1) << r.Err.toStdString();
        EXPECT_TRUE(LastErrLine(r).endsWith(said)) << r.Err.toStdString();
        // In the transcript after the suggestions, as busy ports are named.
        EXPECT_EQ(Lines(r.Out).value(Lines(r.Out).size() - 1), QStringLiteral("A") + said.mid(1) + QLatin1Char('.'));
    }
}

// A board stays on the bench after its result: a failed one in its
// bootloader, which must not be counted again as the next board.
TEST(CliJobs, RepeatCountsEachBoardOnce)
{
    QTemporaryDir dir;
    const QString port = dir.filePath(QStringLiteral("ttyBench"));
    const QString file = WriteFile(dir, QStringLiteral("app.hex"), MakeHex(TestBytes(300), 0));
    std::vector<std::unique_ptr<VirtualBoard>> boards;
    const auto plugIn = [&](bool fails) {
        BoardOptions o = BoardFor(0);
        if (fails)
            o.CorruptReadAddress = 5; // a lasting fault: it fails every time
        boards.push_back(std::make_unique<VirtualBoard>(o));
        ASSERT_TRUE(boards.back()->start());
        const QString link = port + QStringLiteral(".new");
        ASSERT_TRUE(QFile::link(boards.back()->devicePath(), link));
        ASSERT_EQ(::rename(QFile::encodeName(link).constData(), QFile::encodeName(port).constData()), 0);
    };
    plugIn(true);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("HOME"), dir.path());
    p.setProcessEnvironment(env);
    p.start(kCli, {"--target", "0", "--port", port, "program-flash", file, "--repeat", "--quiet"});
    ASSERT_TRUE(p.waitForStarted(10000));
    QByteArray out;
    QByteArray err;
    const auto waitFor = [&](const QByteArray& text, bool inOut) {
        QElapsedTimer clock;
        clock.start();
        while (!(inOut ? out : err).contains(text) && clock.elapsed() < 60000 && p.state() == QProcess::Running) {
            p.waitForReadyRead(100);
            out += p.readAllStandardOutput();
            err += p.readAllStandardError();
        }
        return (inOut ? out : err).contains(text);
    };
    ASSERT_TRUE(waitFor("Board 1: remove the board", false)) << out.toStdString() << err.toStdString();
    // The failed board answers on and on: still one board, asked away once.
    const int identifies = boards[0]->countFrames('S');
    QElapsedTimer clock;
    clock.start();
    while (boards[0]->countFrames('S') < identifies + 20 && clock.elapsed() < 60000)
        p.waitForReadyRead(100);
    out += p.readAllStandardOutput();
    err += p.readAllStandardError();
    EXPECT_EQ(out, "board 1: FAILED (Verify Flash Memory failed!)\n");
    EXPECT_EQ(err.count("remove the board"), 1) << err.toStdString();
    // Taken off the bench; the next board is one more.
    QFile::remove(port); // the name first, as a device's goes
    boards[0]->stop();
    ASSERT_TRUE(waitFor("Board 2: connect it", false)) << err.toStdString();
    plugIn(false);
    ASSERT_TRUE(waitFor("board 2: OK", true)) << out.toStdString() << err.toStdString();
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(30000));
    out += p.readAllStandardOutput();
    err += p.readAllStandardError();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_EQ(out, "board 1: FAILED (Verify Flash Memory failed!)\nboard 2: OK\ntotal: 2 boards, 1 OK, 1 FAILED\n");
    EXPECT_TRUE(err.endsWith(QStringLiteral("kavrito-cli: program-flash on %1: total: 2 boards, 1 OK, 1 FAILED\n").arg(port).toUtf8()))
        << err.toStdString();
}

}  // namespace
