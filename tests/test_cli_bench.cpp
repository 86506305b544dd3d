// kavrito-cli on a production bench: probe, serial numbers, JSON results and
// several ports at once, against virtual boards on real pseudo-terminals.

#include "CliBench.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <csignal>
#include <memory>

namespace {

BoardOptions FailingEepromRead(int address)
{
    BoardOptions o = BoardFor(0);
    o.CorruptReadAddress = address;
    return o;
}

TEST(CliBench, ProbeNamesTheBootloaderAndItsTargetAndTouchesNothing)
{
    struct Case {
        const char* Name;
        BoardOptions Board;
        QStringList Target;
        int Exit;
        const char* Out;
        const char* LastErr;
    };
    BoardOptions other = BoardFor(0);
    other.Identifier = "OTHER-BOARD";
    BoardOptions newer = BoardFor(0);
    newer.Version = 3;
    // The jobs compare the identifier as it comes: lower case is another board.
    BoardOptions lower = BoardFor(0);
    lower.Identifier = "corvex-a";
    const Case cases[] = {
        {"our board, no target named", BoardFor(0), {}, 0,
         "bootloader: CORVEX-A, protocol version 0\ntarget: CORVEX-A (row 0, ATmega128A)\n", ""},
        {"the named target", BoardFor(4), {"--target", "CORVEX-E"}, 0,
         "bootloader: CORVEX-E, protocol version 0\ntarget: CORVEX-E (row 4, ATxmega32A4)\n", ""},
        {"another target than the named one", BoardFor(1), {"--target", "0"}, 1,
         "bootloader: CORVEX-B, protocol version 0\ntarget: CORVEX-B (row 1, ATmega2560)\n",
         "kavrito-cli: probe on {PORT}: the bootloader answers as CORVEX-B, not as CORVEX-A"},
        {"a bootloader of no target", other, {}, 0,
         "bootloader: OTHER-BOARD, protocol version 0\ntarget: none of the targets (kavrito-cli targets) has this bootloader\n", ""},
        {"another protocol version", newer, {}, 0,
         "bootloader: CORVEX-A, protocol version 3\ntarget: none of the targets (kavrito-cli targets) has this bootloader\n", ""},
        {"the identifier in lower case", lower, {}, 0,
         "bootloader: corvex-a, protocol version 0\ntarget: none of the targets (kavrito-cli targets) has this bootloader\n", ""},
        {"the identifier in lower case, the target named", lower, {"--target", "0"}, 1,
         "bootloader: corvex-a, protocol version 0\ntarget: none of the targets (kavrito-cli targets) has this bootloader\n",
         "kavrito-cli: probe on {PORT}: the bootloader answers as corvex-a, not as CORVEX-A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        VirtualBoard board(c.Board);
        ASSERT_TRUE(board.start());
        QTemporaryDir dir;
        const ProcessResult r = RunProcess(kCli, QStringList{"probe", "--port", board.devicePath()} + c.Target, 60000, OwnEnvironment(dir));
        EXPECT_EQ(r.ExitCode, c.Exit) << r.Err.toStdString();
        EXPECT_EQ(r.Out.toStdString(), c.Out);
        EXPECT_EQ(Lines(r.Err).value(Lines(r.Err).size() - 1), QString::fromUtf8(c.LastErr).replace(QStringLiteral("{PORT}"), board.devicePath()));
        // Nothing written, erased or started: the board stays in its bootloader.
        for (char frame : {'B', 'N', 'U', 'E', 'A'})
            EXPECT_EQ(board.countFrames(frame), 0) << frame;
        EXPECT_TRUE(board.inBootloader());
        board.stop();
    }
    // No board: the probe gives up after its time-out and says so.
    QTemporaryDir dir;
    const ProcessResult none = RunProcess(kCli, {"probe", "--port", "ttyKavritoNone9", "--json"}, 60000, OwnEnvironment(dir));
    EXPECT_EQ(none.ExitCode, 1);
    const QJsonObject o = JsonLine(Lines(none.Out).value(0));
    EXPECT_EQ(o.value("result").toString(), "failed");
    EXPECT_TRUE(o.value("reason").toString().startsWith("Can not connect to Bootloader!")) << none.Out.toStdString();
    // The port is not there: the reason says so, as a job's failure line does.
    EXPECT_TRUE(o.value("reason").toString().endsWith("/dev/ttyKavritoNone9: No such file or directory")) << none.Out.toStdString();
    EXPECT_TRUE(none.Err.contains("kavrito-cli: probe on ttyKavritoNone9: Can not connect to Bootloader! /dev/ttyKavritoNone9: No such file or directory"))
        << none.Err.toStdString();
}

TEST(CliBench, JsonGivesOneObjectPerJobForOkFailedAndInterrupted)
{
    QTemporaryDir dir;
    const QString flash = WriteFile(dir, QStringLiteral("app.hex"), MakeHex(TestBytes(700), 0));
    // Success and a verify failure.
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failed" : "ok");
        BoardOptions o = BoardFor(0);
        if (fails)
            o.CorruptReadAddress = 300;
        VirtualBoard board(o);
        ASSERT_TRUE(board.start());
        const ProcessResult r = RunProcess(kCli, {"--json", "--target", "0", "--port", board.devicePath(), "program-flash", flash},
                                           60000, OwnEnvironment(dir));
        board.stop();
        EXPECT_EQ(r.ExitCode, fails ? 1 : 0);
        // The object is all of standard output: no transcript.
        ASSERT_EQ(Lines(r.Out).size(), 1) << r.Out.toStdString();
        const QJsonObject j = JsonLine(Lines(r.Out)[0]);
        EXPECT_EQ(j.value("command").toString(), "program-flash");
        EXPECT_EQ(j.value("target").toString(), "CORVEX-A");
        EXPECT_EQ(j.value("port").toString(), board.devicePath());
        EXPECT_EQ(j.value("result").toString(), fails ? "failed" : "ok");
        EXPECT_TRUE(j.value("duration").isDouble());
        EXPECT_GT(j.value("duration").toDouble(), 0.0);
        const QJsonObject image = j.value("images").toObject().value("flash").toObject();
        EXPECT_EQ(image.value("sha256").toString(), Sha256Of(flash));
        EXPECT_EQ(image.value("file").toString(), flash);
        EXPECT_FALSE(j.contains("serial"));
        if (fails) {
            EXPECT_EQ(j.value("step").toString(), "Verify Flash Memory");
            EXPECT_TRUE(j.value("reason").toString().startsWith("Verify Flash Memory failed!")) << r.Out.toStdString();
            // Standard error keeps its last line.
            EXPECT_TRUE(Lines(r.Err).value(Lines(r.Err).size() - 1).startsWith("kavrito-cli: program-flash on "));
        } else {
            EXPECT_FALSE(j.contains("step"));
            EXPECT_FALSE(j.contains("reason"));
        }
    }
    // Ctrl+C while the board keeps silent.
    BoardOptions silent = BoardFor(0);
    silent.SilentAttempts = 1000000;
    VirtualBoard board(silent);
    ASSERT_TRUE(board.start());
    LiveCli cli(dir, {"--json", "--target", "0", "--port", board.devicePath(), "program-flash", flash});
    ASSERT_TRUE(cli.waitFor("press Reset Button", false)) << cli.Err.toStdString();
    ::kill(static_cast<pid_t>(cli.P.processId()), SIGINT);
    cli.finish();
    EXPECT_EQ(cli.P.exitStatus(), QProcess::CrashExit); // ended by the signal, as a shell expects
    ASSERT_EQ(Lines(cli.Out).size(), 1) << cli.Out.toStdString();
    const QJsonObject j = JsonLine(Lines(cli.Out)[0]);
    EXPECT_EQ(j.value("result").toString(), "interrupted");
    EXPECT_EQ(j.value("reason").toString(), "Connect: interrupted by Ctrl+C");
    board.stop();
}

TEST(CliBench, SerialNumbersCountOnlyVerifiedBoardsAndSurviveAKill)
{
    BenchPort bench;
    const QString eeprom = WriteFile(bench.Dir, QStringLiteral("data.eep"), MakeHex(TestBytes(64), 0));
    const QString state = bench.Dir.filePath(QStringLiteral("bench.serial"));
    const QStringList args{"--target", "0", "--port", bench.Port, "program-eeprom", eeprom, "--repeat", "--quiet",
                           "--serial", "0x10:1000", "--serial-file", state};
    {
        // The virtual board stays in its bootloader after the job: each one
        // is asked away, and the next one is asked for.
        const auto next = [&](int board, BoardOptions o, LiveCli& cli) {
            ASSERT_TRUE(cli.waitFor(QStringLiteral("Board %1: remove the board").arg(board - 1).toUtf8(), false)) << cli.Err.toStdString();
            bench.unplug();
            ASSERT_TRUE(cli.waitFor(QStringLiteral("Board %1: connect it").arg(board).toUtf8(), false)) << cli.Err.toStdString();
            bench.plugIn(o);
        };
        bench.plugIn(BoardFor(0));
        LiveCli cli(bench.Dir, args);
        ASSERT_TRUE(cli.waitFor("board 1: OK (serial 1000)\n", true)) << cli.Out.toStdString() << cli.Err.toStdString();
        next(2, FailingEepromRead(0x20), cli); // fails its verify
        ASSERT_TRUE(cli.waitFor("board 2: FAILED (Verify Eeprom Memory failed!; serial 1001 not used)\n", true))
            << cli.Out.toStdString() << cli.Err.toStdString();
        next(3, BoardFor(0), cli);
        ASSERT_TRUE(cli.waitFor("board 3: OK (serial 1001)\n", true)) << cli.Out.toStdString() << cli.Err.toStdString();
        ASSERT_TRUE(cli.waitFor("Board 3: remove the board", false)) << cli.Err.toStdString();
        // Killed between two boards: nothing may be lost or given twice.
        ::kill(static_cast<pid_t>(cli.P.processId()), SIGKILL);
        cli.finish();
    }
    EXPECT_EQ(SerialAt(*bench.Boards[0]), 1000u);
    EXPECT_EQ(SerialAt(*bench.Boards[1]), 1001u); // written, but not verified
    EXPECT_EQ(SerialAt(*bench.Boards[2]), 1001u);
    // The rest of the image is the file's.
    EXPECT_EQ(bench.Boards[2]->eeprom().left(0x10), TestBytes(64).left(0x10));
    EXPECT_EQ(bench.Boards[2]->eeprom().mid(0x14, 44), TestBytes(64).mid(0x14, 44));
    bench.unplug();

    // The restarted bench goes on at 1002, whatever FIRST says, and says so.
    bench.plugIn(BoardFor(0));
    LiveCli cli(bench.Dir, args);
    ASSERT_TRUE(cli.waitFor("board 1: OK (serial 1002)\n", true)) << cli.Out.toStdString() << cli.Err.toStdString();
    EXPECT_TRUE(cli.Err.contains(QStringLiteral("kavrito-cli: serial numbers continue at 1002 as %1 says, not at 1000").arg(state).toUtf8()))
        << cli.Err.toStdString();
    EXPECT_EQ(SerialAt(*bench.Boards.back()), 1002u);
    // A second program, through a link to the file and on a board of its
    // own, draws from the same numbers while this one runs ...
    const QString link = bench.Dir.filePath(QStringLiteral("link.serial"));
    ASSERT_TRUE(QFile::link(state, link));
    VirtualBoard other(BoardFor(0));
    ASSERT_TRUE(other.start());
    const ProcessResult second = RunProcess(kCli,
                                            {"--target", "0", "--port", other.devicePath(), "program-eeprom", eeprom, "--quiet",
                                             "--serial", "0x10:1000", "--serial-file", link},
                                            60000, OwnEnvironment(bench.Dir));
    EXPECT_EQ(second.ExitCode, 0) << second.Err.toStdString();
    EXPECT_EQ(second.Out, "serial 1003\n");
    EXPECT_EQ(SerialAt(other), 1003u);
    other.stop();
    // ... and this one's next board knows.
    ASSERT_TRUE(cli.waitFor("Board 1: remove the board", false)) << cli.Err.toStdString();
    bench.unplug();
    ASSERT_TRUE(cli.waitFor("Board 2: connect it", false)) << cli.Err.toStdString();
    bench.plugIn(BoardFor(0));
    ASSERT_TRUE(cli.waitFor("board 2: OK (serial 1004)\n", true)) << cli.Out.toStdString() << cli.Err.toStdString();
    EXPECT_EQ(SerialAt(*bench.Boards.back()), 1004u);
    ::kill(static_cast<pid_t>(cli.P.processId()), SIGINT);
    cli.finish();
    EXPECT_EQ(cli.P.exitCode(), 0) << cli.Err.toStdString();
    bench.unplug();
}

TEST(CliBench, SerialFormatsAndTheirLimits)
{
    struct Case {
        const char* Value; // of --serial
        qint64 Number;
        QByteArray Bytes;
    };
    const Case cases[] = {
        {"0:258", 258, QByteArray("\x02\x01\x00\x00", 4)},
        {"0:258:u16le", 258, QByteArray("\x02\x01", 2)},
        {"0:258:u32be", 258, QByteArray("\x00\x00\x01\x02", 4)},
        {"0x20:42:ascii:6", 42, QByteArray("000042")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Value);
        QTemporaryDir dir;
        VirtualBoard board(BoardFor(0));
        ASSERT_TRUE(board.start());
        const QString eeprom = WriteFile(dir, QStringLiteral("data.eep"), MakeHex(TestBytes(8), 0));
        const ProcessResult r = RunProcess(kCli, {"--target", "0", "--port", board.devicePath(), "program", "--eeprom", eeprom,
                                                  "--serial", c.Value, "--json"},
                                           60000, OwnEnvironment(dir));
        EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
        EXPECT_EQ(JsonLine(Lines(r.Out).value(0)).value("serial").toInteger(), c.Number);
        const uint32_t at = QString::fromLatin1(c.Value).section(':', 0, 0).toUInt(nullptr, 0);
        EXPECT_EQ(board.eeprom().mid(static_cast<int>(at), static_cast<int>(c.Bytes.size())), c.Bytes);
        // The default state file is under the user's state folder.
        EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("state/kavrito/serial-numbers"))));
        board.stop();
    }
    QTemporaryDir dir;
    const QString eeprom = WriteFile(dir, QStringLiteral("data.eep"), MakeHex(TestBytes(8), 0));
    const QString flash = WriteFile(dir, QStringLiteral("app.hex"), MakeHex(TestBytes(8), 0));
    const struct {
        QStringList Args;
        int Exit;
        const char* Says;
    } refused[] = {
        {{"program-eeprom", eeprom, "--serial", "0:70000:u16le"}, 2, "does not fit in u16le"},
        {{"program-eeprom", eeprom, "--serial", "0:1:u64"}, 2, "FORMAT is u32le, u16le, u32be or ascii:N"},
        {{"program-eeprom", eeprom, "--serial", "1000"}, 2, "--serial needs ADDR:FIRST"},
        {{"program-eeprom", eeprom, "--serial", "0:1", "--no-verify"}, 2, "leave out --no-verify"},
        {{"program-flash", flash, "--serial", "0:1"}, 2, "unexpected argument '--serial'"},
        {{"program-eeprom", eeprom, "--serial-file", "x"}, 2, "--serial-file goes with --serial"},
        {{"program", "--flash", flash, "--serial", "0:1"}, 1, "--serial writes into the EEPROM image, and there is none"},
        {{"program-eeprom", eeprom, "--serial", "4094:1"}, 1, "do not fit in the EEPROM"},
    };
    for (const auto& c : refused) {
        const ProcessResult r = RunProcess(kCli, QStringList{"--target", "0", "--port", "ttyKavritoNone9"} + c.Args, 60000, OwnEnvironment(dir));
        EXPECT_EQ(r.ExitCode, c.Exit) << c.Args.join(' ').toStdString();
        EXPECT_TRUE(r.Err.contains(c.Says)) << r.Err.toStdString();
    }
}

TEST(CliBench, SeveralPortsRunTogetherEachWithItsOwnResult)
{
    QTemporaryDir dir;
    const QByteArray data = TestBytes(900);
    const QString flash = WriteFile(dir, QStringLiteral("app.hex"), MakeHex(data, 0));
    const QString eeprom = WriteFile(dir, QStringLiteral("data.eep"), MakeHex(TestBytes(32), 0));
    const QString state = dir.filePath(QStringLiteral("numbers"));
    std::vector<std::unique_ptr<VirtualBoard>> boards;
    QStringList portArgs;
    for (int i = 0; i < 4; ++i) {
        BoardOptions o = BoardFor(0);
        if (i == 2)
            o.CorruptReadAddress = 500; // its flash verify fails
        boards.push_back(std::make_unique<VirtualBoard>(o));
        ASSERT_TRUE(boards.back()->start());
        portArgs << QStringLiteral("--port") << boards.back()->devicePath();
    }
    const QString traces = dir.filePath(QStringLiteral("traces"));
    const ProcessResult r = RunProcess(kCli,
                                       QStringList{"--target", "0"} + portArgs +
                                           QStringList{"program", "--flash", flash, "--eeprom", eeprom, "--serial", "0x10:500",
                                                       "--serial-file", state, "--debug", "--trace-dir", traces},
                                       120000, OwnEnvironment(dir));
    EXPECT_EQ(r.ExitCode, 1) << r.Err.toStdString();
    // One result line per board, named by its port; no transcript.
    const QStringList out = Lines(r.Out);
    ASSERT_EQ(out.size(), 4) << r.Out.toStdString();
    QSet<qint64> used;
    qint64 failed = -1;
    for (int i = 0; i < 4; ++i) {
        const VirtualBoard& board = *boards[static_cast<size_t>(i)];
        const QString port = board.devicePath();
        const auto line = std::find_if(out.begin(), out.end(), [&](const QString& l) { return l.startsWith(port + ": "); });
        ASSERT_NE(line, out.end()) << port.toStdString();
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^(OK|FAILED \\(Verify Flash Memory failed!;) \\(?serial (\\d+)( not used)?\\)$"))
                .match(line->mid(port.size() + 2));
        ASSERT_TRUE(m.hasMatch()) << line->toStdString();
        const qint64 serial = m.captured(2).toLongLong();
        EXPECT_GE(serial, 500);
        EXPECT_LE(serial, 503);
        if (i == 2) {
            EXPECT_TRUE(line->contains(QStringLiteral("FAILED (Verify Flash Memory failed!; serial %1 not used)").arg(serial)));
            failed = serial;
        } else {
            EXPECT_EQ(*line, QStringLiteral("%1: OK (serial %2)").arg(port).arg(serial));
            EXPECT_EQ(SerialAt(board), static_cast<uint32_t>(serial));
            EXPECT_EQ(board.flash().left(data.size()), data);
            EXPECT_FALSE(used.contains(serial));
            used.insert(serial);
        }
        // Each port's trace in its own file.
        QFile trace(QDir(traces).filePath(QString(port).mid(5).replace(QLatin1Char('/'), QLatin1Char('-')) + QStringLiteral(".trace")));
        ASSERT_TRUE(trace.open(QIODevice::ReadOnly)) << trace.fileName().toStdString();
        EXPECT_TRUE(trace.readAll().contains("SYSTEM:"));
    }
    EXPECT_FALSE(used.contains(failed));
    // The failure line names the failing port alone.
    EXPECT_EQ(r.Err.count("kavrito-cli: program on "), 1) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains(QStringLiteral("kavrito-cli: program on %1: ").arg(boards[2]->devicePath()).toUtf8()));
    // The state file: one past the highest used number, and the failed
    // board's number free when it is below.
    QFile numbers(state);
    ASSERT_TRUE(numbers.open(QIODevice::ReadOnly));
    const QByteArray saved = numbers.readAll();
    const qint64 highest = *std::max_element(used.begin(), used.end());
    EXPECT_TRUE(saved.contains("\nnext=" + QByteArray::number(highest + 1) + "\n")) << saved.toStdString();
    EXPECT_TRUE(saved.endsWith("free=" + (failed < highest ? QByteArray::number(failed) : QByteArray()) + "\n")) << saved.toStdString();

    // The same ports in JSON: one object per board.
    const ProcessResult j = RunProcess(kCli, QStringList{"--target", "0", "--json", "verify-flash", flash} + portArgs, 120000,
                                       OwnEnvironment(dir));
    EXPECT_EQ(j.ExitCode, 1);
    const QStringList objects = Lines(j.Out);
    ASSERT_EQ(objects.size(), 4) << j.Out.toStdString();
    int ok = 0;
    for (const QString& line : objects)
        ok += JsonLine(line).value("result").toString() == QLatin1String("ok") ? 1 : 0;
    EXPECT_EQ(ok, 3);
    for (auto& b : boards)
        b->stop();

    // What cannot run on several ports.
    const ProcessResult read = RunProcess(kCli, QStringList{"read-flash", dir.filePath("x.hex")} + portArgs, 60000, OwnEnvironment(dir));
    EXPECT_EQ(read.ExitCode, 2);
    EXPECT_TRUE(read.Err.contains("name one port")) << read.Err.toStdString();
    const ProcessResult debug = RunProcess(kCli, QStringList{"--debug", "erase-flash"} + portArgs, 60000, OwnEnvironment(dir));
    EXPECT_EQ(debug.ExitCode, 2);
    EXPECT_TRUE(debug.Err.contains("--debug needs --trace-dir")) << debug.Err.toStdString();
}

}  // namespace
