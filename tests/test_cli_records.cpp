// kavrito-cli's record of every job: one JSON object per job and board,
// whatever ended it, a reason in every failure line, and a stop by SIGTERM
// as clean as by Ctrl+C; against virtual boards on real pseudo-terminals.

#include "CliHarness.h"

#include <QRegularExpression>

namespace {

using namespace cli;

// SIGTERM (a CI's cancel, `timeout`) stops as Ctrl+C does: after the page,
// with the JSON line and the failure line, then the program dies by it.
TEST(CliRecords, SigtermStopsAsCtrlCDoesAndTheProgramDiesByIt)
{
    const struct {
        const char* Name;
        bool Silent;       // the board never answers: stopped while connecting
        const char* Reason; // the JSON reason and the failure line's
    } cases[] = {
        {"while connecting", true, "Connect: interrupted by SIGTERM"},
        {"during the transfer", false, "Program Flash Memory: Interrupted after page "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        VirtualBoard board(c.Silent ? SilentBoard(5) : BoardFor(5));
        ASSERT_TRUE(board.start());
        QTemporaryDir dir;
        // 300 pages with the flash's 20 ms write pause: seconds of work.
        const QString flash = WriteFile(dir, QStringLiteral("app.hex"), MakeHex(TestBytes(64 * 300), 0x4800));
        LiveCli cli(OwnEnvironment(dir), {"--json", "--target", "5", "--port", board.devicePath(), "program-flash", flash});
        if (c.Silent)
            ASSERT_TRUE(cli.waitFor("press Reset Button", false)) << cli.Err.toStdString();
        else
            ASSERT_TRUE(cli.waitUntil([&] { return board.countFrames('B') >= 20; })) << cli.Err.toStdString();
        cli.signal(SIGTERM);
        cli.finish();
        EXPECT_EQ(cli.deathSignal(), SIGTERM) << cli.Err.toStdString();
        ASSERT_EQ(Lines(cli.Out).size(), 1) << cli.Out.toStdString();
        const QJsonObject j = JsonLine(Lines(cli.Out)[0]);
        EXPECT_EQ(j.value("result").toString(), "interrupted");
        EXPECT_TRUE(j.value("reason").toString().startsWith(QLatin1String(c.Reason))) << cli.Out.toStdString();
        EXPECT_EQ(LastLine(cli.Err), QStringLiteral("kavrito-cli: program-flash on %1: %2").arg(board.devicePath(), j.value("reason").toString()));
        EXPECT_EQ(board.countFrames('E'), 0);
        if (!c.Silent) {
            // Every page up to the one it stopped after, and nothing after it.
            const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("after page (\\d+) of")).match(j.value("reason").toString());
            ASSERT_TRUE(m.hasMatch());
            EXPECT_EQ(board.countFrames('B'), m.captured(1).toInt());
        }
        board.stop();
    }
}

}  // namespace

namespace {

using namespace cli;

// "2027-01-02T21:13:40Z", between `from` and `to`.
void ExpectTimeBetween(const QJsonObject& o, const QDateTime& from, const QDateTime& to)
{
    const QString text = o.value("time").toString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")).match(text).hasMatch())
        << text.toStdString();
    const QDateTime at = QDateTime::fromString(text, Qt::ISODate);
    EXPECT_GE(at, from.addSecs(-1));
    EXPECT_LE(at, to.addSecs(1));
}

// Failures before any board is reached: `--json >> bench.log` must keep them
// too, one object per job (per port), with the failure line's reason.
TEST(CliRecords, FailuresBeforeAConnectionLeaveTheirObject)
{
    QTemporaryDir dir;
    QFile binary(dir.filePath(QStringLiteral("binary.hex")));
    ASSERT_TRUE(binary.open(QIODevice::WriteOnly));
    binary.write(QByteArray("\x7f" "ELF\x02\x01\x01\x00\x00\xff\xfe", 11).repeated(30));
    binary.close();
    WriteFile(dir, QStringLiteral("empty.hex"), QByteArray());
    WriteFile(dir, QStringLiteral("app.hex"), MakeHex(TestBytes(64), 0));
    WriteFile(dir, QStringLiteral("above.hex"), MakeHex(TestBytes(16), 0x30000));
    WriteFile(dir, QStringLiteral("data.eep"), MakeHex(TestBytes(16), 0));
    WriteFile(dir, QStringLiteral("not-a-folder"), "x");
    const struct {
        const char* Name;
        QStringList Args; // after --json --target 0 and the ports; files in the test's folder
        int Ports;
        const char* Reason;
    } cases[] = {
        {"a missing image", {"program-flash", "{DIR}/missing.hex"}, 1, "Flash Hex File not found: {DIR}/missing.hex"},
        {"an empty image", {"program-flash", "{DIR}/empty.hex"}, 1, "no data records in {DIR}/empty.hex"},
        {"a binary file", {"verify-flash", "{DIR}/binary.hex"}, 1,
         "{DIR}/binary.hex is an ELF file; Kavrito reads Intel HEX: `avr-objcopy -O ihex` makes one"},
        {"an image above the flash", {"program-flash", "{DIR}/above.hex"}, 1,
         "APPLICATION MEMORY MAPPING: Data allocated above Flash End Address (0x1FFFF)"},
        {"--serial outside the EEPROM", {"program-eeprom", "{DIR}/data.eep", "--serial", "4094:1"}, 1,
         "--serial: 4 bytes at 0xffe do not fit in the EEPROM (4096 bytes)"},
        {"--serial without an EEPROM image", {"program", "--flash", "{DIR}/app.hex", "--serial", "0:1"}, 1,
         "--serial writes into the EEPROM image, and there is none"},
        {"a state file that cannot serve", {"program-eeprom", "{DIR}/data.eep", "--serial", "0:1", "--serial-file", "{DIR}/not-a-folder/state"},
         1, "cannot make the folder {DIR}/not-a-folder"},
        {"a missing image on two ports", {"program-flash", "{DIR}/missing.hex"}, 2, "Flash Hex File not found: {DIR}/missing.hex"},
        {"a state file that cannot serve two ports",
         {"program-eeprom", "{DIR}/data.eep", "--serial", "0:1", "--serial-file", "{DIR}/not-a-folder/state"}, 2,
         "cannot make the folder {DIR}/not-a-folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QStringList ports;
        QStringList args{"--json", "--target", "0"};
        for (int i = 0; i < c.Ports; ++i) {
            ports << QStringLiteral("ttyKavritoNone%1").arg(i);
            args << QStringLiteral("--port") << ports.back();
        }
        const QDateTime from = QDateTime::currentDateTimeUtc();
        const auto inDir = [&](QString text) { return text.replace(QStringLiteral("{DIR}"), dir.path()); };
        for (const QString& a : c.Args)
            args << inDir(a);
        const QString reason = inDir(QLatin1String(c.Reason));
        const ProcessResult r = RunProcess(kCli, args, 60000, OwnEnvironment(dir));
        const QDateTime to = QDateTime::currentDateTimeUtc();
        EXPECT_EQ(r.ExitCode, 1) << r.Err.toStdString();
        const QStringList objects = Lines(r.Out);
        ASSERT_EQ(objects.size(), c.Ports) << r.Out.toStdString();
        for (int i = 0; i < c.Ports; ++i) {
            const QJsonObject j = JsonLine(objects[i]);
            EXPECT_EQ(j.value("command").toString(), c.Args[0]);
            EXPECT_EQ(j.value("target").toString(), "CORVEX-A");
            EXPECT_EQ(j.value("port").toString(), ports[i]);
            EXPECT_EQ(j.value("result").toString(), "failed");
            EXPECT_TRUE(j.contains("step") && j.value("step").isNull());
            EXPECT_EQ(j.value("reason").toString(), reason);
            ExpectTimeBetween(j, from, to);
        }
        // Standard error ends with the same reason.
        EXPECT_EQ(LastLine(r.Err), QStringLiteral("kavrito-cli: %1 on %2: %3").arg(c.Args[0], ports.join(QLatin1Char(',')), reason));
    }
}

// A job that reached no board ends in the step "connect", as a probe does.
TEST(CliRecords, TheConnectStepIsCalledConnectInJobsAndProbe)
{
    VirtualBoard board(SilentBoard());
    ASSERT_TRUE(board.start());
    QTemporaryDir dir;
    const struct {
        const char* Name;
        QStringList Args;
    } cases[] = {
        {"a job, no port", {"--port", "ttyKavritoNone9", "erase-flash"}},
        {"a job, no answer", {"--port", board.devicePath(), "--connect-timeout", "1", "erase-eeprom"}},
        {"a probe, no port", {"--port", "ttyKavritoNone9", "probe"}},
        {"a probe, no answer", {"--port", board.devicePath(), "--connect-timeout", "1", "probe"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const ProcessResult r = RunProcess(kCli, QStringList{"--json", "--target", "0"} + c.Args, 60000, OwnEnvironment(dir));
        EXPECT_EQ(r.ExitCode, 1);
        ASSERT_EQ(Lines(r.Out).size(), 1) << r.Out.toStdString();
        const QJsonObject j = JsonLine(Lines(r.Out)[0]);
        EXPECT_EQ(j.value("step").toString(), "connect") << r.Out.toStdString();
        EXPECT_TRUE(j.value("reason").toString().startsWith("Can not connect to Bootloader!")) << r.Out.toStdString();
        ExpectTimeBetween(j, QDateTime::currentDateTimeUtc().addSecs(-60), QDateTime::currentDateTimeUtc());
    }
    board.stop();
}

// Board after board: each failed board's reason on standard error, also
// when standard output keeps only the result lines; with --json the loop's
// last object counts the boards.
TEST(CliRecords, RepeatGivesEachFailedBoardsReasonAndEndsWithItsTotals)
{
    for (const char* mode : {"--json", "--quiet"}) {
        SCOPED_TRACE(mode);
        const bool json = QLatin1String(mode) == QLatin1String("--json");
        BenchPort bench;
        const QString flash = WriteFile(bench.Dir, QStringLiteral("app.hex"), MakeHex(TestBytes(300), 0));
        BoardOptions failing = BoardFor(0);
        failing.CorruptReadAddress = 5;
        bench.plugIn(failing);
        LiveCli cli(OwnEnvironment(bench.Dir), {"--target", "0", "--port", bench.Port, "program-flash", flash, "--repeat", mode});
        ASSERT_TRUE(cli.waitFor("Board 1: remove the board", false)) << cli.Err.toStdString();
        bench.unplug();
        ASSERT_TRUE(cli.waitFor("Board 2: connect it", false)) << cli.Err.toStdString();
        bench.plugIn(BoardFor(0));
        ASSERT_TRUE(cli.waitFor(json ? "\"result\":\"ok\"" : "board 2: OK", true)) << cli.Out.toStdString() << cli.Err.toStdString();
        cli.signal(SIGINT);
        cli.finish();
        EXPECT_EQ(cli.deathSignal(), 0);
        EXPECT_EQ(cli.P.exitCode(), 1);
        const QString failure = QStringLiteral("kavrito-cli: program-flash on %1: board 1: Verify Flash Memory failed! Address 00005 (0x00005): ").arg(bench.Port);
        const QStringList err = Lines(cli.Err);
        EXPECT_EQ(std::count_if(err.begin(), err.end(), [&](const QString& l) { return l.startsWith(failure); }), 1) << cli.Err.toStdString();
        EXPECT_EQ(LastLine(cli.Err), QStringLiteral("kavrito-cli: program-flash on %1: total: 2 boards, 1 OK, 1 FAILED").arg(bench.Port));
        const QStringList out = Lines(cli.Out);
        if (!json) {
            EXPECT_EQ(out, (QStringList{"board 1: FAILED (Verify Flash Memory failed!)", "board 2: OK", "total: 2 boards, 1 OK, 1 FAILED"}));
            continue;
        }
        ASSERT_EQ(out.size(), 3) << cli.Out.toStdString();
        const QJsonObject first = JsonLine(out[0]);
        EXPECT_EQ(first.value("board").toInt(), 1);
        EXPECT_EQ(first.value("result").toString(), "failed");
        EXPECT_EQ(QStringLiteral("kavrito-cli: program-flash on %1: board 1: ").arg(bench.Port) + first.value("reason").toString(),
                  *std::find_if(err.begin(), err.end(), [&](const QString& l) { return l.startsWith(failure); }));
        EXPECT_EQ(JsonLine(out[1]).value("result").toString(), "ok");
        const QJsonObject totals = JsonLine(out[2]);
        EXPECT_EQ(totals.value("totals").toObject(), (QJsonObject{{"boards", 2}, {"ok", 1}, {"failed", 1}}));
        EXPECT_EQ(totals.value("command").toString(), "program-flash");
        EXPECT_EQ(totals.value("port").toString(), bench.Port);
        ExpectTimeBetween(totals, QDateTime::currentDateTimeUtc().addSecs(-60), QDateTime::currentDateTimeUtc());
    }
}

}  // namespace

namespace {

using namespace cli;

// A standard output that takes nothing (a full disk, a closed descriptor)
// loses the record: the job still runs to its end, then the exit status and
// a line on standard error say so. (A reader that goes away is the user's
// choice and keeps the job's status: CliJobs.ClosedReaderDoesNotStopTheJob.)
TEST(CliRecords, AWriteErrorOnStandardOutputFailsTheRun)
{
    VirtualBoard board(BoardFor(0));
    ASSERT_TRUE(board.start());
    QTemporaryDir dir;
    const QByteArray data = TestBytes(600);
    const QString flash = WriteFile(dir, QStringLiteral("app.hex"), MakeHex(data, 0));
    const QString job = QStringLiteral("--target 0 --port '%1' program-flash '%2'").arg(board.devicePath(), flash);
    const struct {
        const char* Name;
        QString Command; // after the program, for the shell
        const char* Says;
        bool Job;
    } cases[] = {
        {"a job into a full disk", job + QStringLiteral(" > /dev/full"), "No space left on device", true},
        {"its JSON into a full disk", job + QStringLiteral(" --json > /dev/full"), "No space left on device", true},
        {"a job with standard output closed", job + QStringLiteral(" >&-"), "Bad file descriptor", true},
        {"the targets into a full disk", QStringLiteral("targets > /dev/full"), "No space left on device", false},
        {"the help into a full disk", QStringLiteral("--help > /dev/full"), "No space left on device", false},
        {"the help with standard output closed", QStringLiteral("--help >&-"), "Bad file descriptor", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        board.clearFrames();
        const ProcessResult r = RunProcess(QStringLiteral("/bin/sh"), {"-c", QStringLiteral("'%1' ").arg(kCli) + c.Command}, 60000,
                                           OwnEnvironment(dir));
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_EQ(LastLine(r.Err), QStringLiteral("kavrito-cli: cannot write standard output: ") + QLatin1String(c.Says))
            << r.Err.toStdString();
        if (c.Job) {
            // The whole job, its application started, and nothing of the
            // transcript down the serial line.
            EXPECT_EQ(board.flash().left(data.size()), data);
            EXPECT_EQ(board.countFrames('E'), 1);
        }
    }
    board.stop();
}

}  // namespace
