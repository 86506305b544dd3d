// kavrito-cli's small conventions: --quiet for every command that prints a
// report, the usage errors of options given twice, port names as they are
// shown, --port auto-all without a port, and each command's own --help.

#include "CliHarness.h"
#include "bootloader/SerialPorts.h"

#include <algorithm>

namespace {

using namespace cli;

// check and probe take --quiet as the jobs do: nothing on standard output,
// and a failure still ends with its line on standard error.
TEST(CliConventions, CheckAndProbeTakeQuiet)
{
    VirtualBoard board(BoardFor(1));
    ASSERT_TRUE(board.start());
    QTemporaryDir dir;
    const QString good = WriteFile(dir, QStringLiteral("app.hex"), MakeHex(TestBytes(64), 0));
    const QString above = WriteFile(dir, QStringLiteral("above.hex"), MakeHex(TestBytes(16), 0x30000));
    const struct {
        const char* Name;
        QStringList Args;
        int Exit;
        QString LastErr;
    } cases[] = {
        {"a usable image", {"--target", "0", "check", "--flash", good, "--quiet"}, 0, QString()},
        {"an image above the flash", {"--target", "0", "check", "--quiet", "--flash", above}, 1,
         "kavrito-cli: check: APPLICATION MEMORY MAPPING: Data allocated above Flash End Address (0x1FFFF)"},
        {"a board that answers", {"--port", board.devicePath(), "probe", "--quiet"}, 0, QString()},
        {"a board of another target", {"--quiet", "--target", "0", "--port", board.devicePath(), "probe"}, 1,
         QStringLiteral("kavrito-cli: probe on %1: the bootloader answers as CORVEX-B, not as CORVEX-A").arg(board.devicePath())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const ProcessResult r = RunProcess(kCli, c.Args, 60000, OwnEnvironment(dir));
        EXPECT_EQ(r.ExitCode, c.Exit) << r.Err.toStdString();
        EXPECT_TRUE(r.Out.isEmpty()) << r.Out.toStdString();
        EXPECT_EQ(LastLine(r.Err), c.LastErr) << r.Err.toStdString();
    }
    // Without --quiet they say what they found.
    EXPECT_FALSE(RunProcess(kCli, {"--target", "0", "check", "--flash", good}, 60000, OwnEnvironment(dir)).Out.isEmpty());
    EXPECT_FALSE(RunProcess(kCli, {"--port", board.devicePath(), "probe"}, 60000, OwnEnvironment(dir)).Out.isEmpty());
    board.stop();
}

}  // namespace

namespace {

using namespace cli;

// An option's value counts once; which of two was meant would be a guess.
// --port alone names one more board each time.
TEST(CliConventions, AValueGivenTwiceIsAUsageError)
{
    QTemporaryDir dir;
    const QString flash = WriteFile(dir, QStringLiteral("app.hex"), MakeHex(TestBytes(16), 0));
    const QString eeprom = WriteFile(dir, QStringLiteral("data.eep"), MakeHex(TestBytes(16), 0));
    const struct {
        QStringList Args;
        const char* Option;
    } cases[] = {
        {{"--target", "0", "erase-flash", "--target", "0"}, "--target"},
        {{"--target=CORVEX-A", "--target", "CORVEX-B", "probe"}, "--target"},
        {{"--reset", "dtr", "--reset=rts", "erase-flash"}, "--reset"},
        {{"--connect-timeout", "1", "probe", "--connect-timeout", "2"}, "--connect-timeout"},
        {{"--trace-dir", "a", "--trace-dir", "b", "probe"}, "--trace-dir"},
        {{"program", "--flash", flash, "--flash", flash}, "--flash"},
        {{"check", "--eeprom", eeprom, "--eeprom", eeprom}, "--eeprom"},
        {{"program-eeprom", eeprom, "--serial", "0:1", "--serial", "4:1"}, "--serial"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args.join(QLatin1Char(' ')).toStdString());
        const ProcessResult r = RunProcess(kCli, QStringList{"--port", "ttyKavritoNone9"} + c.Args, 60000, OwnEnvironment(dir));
        EXPECT_EQ(r.ExitCode, 2);
        EXPECT_EQ(Lines(r.Err), (QStringList{QStringLiteral("kavrito-cli: %1 given twice").arg(QLatin1String(c.Option)),
                                             "Try 'kavrito-cli --help'."}));
    }
    // KAVRITO_TARGET only fills in for an option not given.
    const ProcessResult env = RunProcess(kCli, {"--target", "CORVEX-B", "targets"}, 60000,
                                         OwnEnvironment(dir) + QStringList{"KAVRITO_TARGET=CORVEX-A"});
    EXPECT_EQ(env.ExitCode, 0) << env.Err.toStdString();
}

// A port name with control characters cannot move the cursor or colour the
// terminal: they are shown escaped wherever the name appears.
TEST(CliConventions, ControlCharactersOfAPortNameAreShownEscaped)
{
    QTemporaryDir dir;
    const QString port = QStringLiteral("/tmp/kavrito\x1b[31mred\rX");
    const QString shown = QStringLiteral("/tmp/kavrito\\x1b[31mred\\x0dX");
    const struct {
        const char* Name;
        QStringList Args;
    } cases[] = {
        {"one port", {"--port", port, "erase-flash"}},
        {"two ports", {"--port", port, "--port", "ttyKavritoNone9", "erase-flash"}},
        {"a probe", {"--port", port, "probe"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const ProcessResult r = RunProcess(kCli, c.Args, 60000, OwnEnvironment(dir));
        EXPECT_EQ(r.ExitCode, 1);
        for (const QByteArray& stream : {r.Out, r.Err}) {
            EXPECT_FALSE(stream.contains('\x1b')) << stream.toStdString();
            EXPECT_FALSE(stream.contains('\r')) << stream.toStdString();
        }
        EXPECT_TRUE(r.Err.contains(QStringLiteral("kavrito-cli: %1 on %2").arg(c.Args.last(), shown).toUtf8()))
            << r.Err.toStdString();
    }
}

// With no USB serial port, --port auto-all names no board, as --port auto
// does not: a usage error, with the ports there are.
TEST(CliConventions, AutoAllWithoutAUsbPortIsAUsageError)
{
    const std::vector<SerialPortEntry> ports = ListSerialPorts();
    if (std::any_of(ports.begin(), ports.end(), [](const SerialPortEntry& p) { return p.usb(); }))
        GTEST_SKIP() << "this machine has a USB serial port";
    QTemporaryDir dir;
    for (const char* value : {"auto", "auto-all"}) {
        SCOPED_TRACE(value);
        const ProcessResult r = RunProcess(kCli, {"--port", value, "erase-flash"}, 60000, OwnEnvironment(dir));
        EXPECT_EQ(r.ExitCode, 2);
        EXPECT_TRUE(r.Err.startsWith(QStringLiteral("kavrito-cli: --port %1: no USB serial port found; the serial ports are:\n")
                                         .arg(QLatin1String(value))
                                         .toUtf8()))
            << r.Err.toStdString();
    }
}

// --connect-timeout 0 waits for ever, also for a probe, which otherwise
// gives up after 5 s.
TEST(CliConventions, ConnectTimeoutZeroWaitsForEver)
{
    VirtualBoard board(SilentBoard());
    ASSERT_TRUE(board.start());
    QTemporaryDir dir;
    LiveCli cli(OwnEnvironment(dir), {"--port", board.devicePath(), "--connect-timeout", "0", "probe"});
    ASSERT_TRUE(cli.waitFor("press Reset Button", false)) << cli.Err.toStdString();
    // Past the probe's own limit, with room to spare.
    EXPECT_FALSE(cli.P.waitForFinished(7000)) << cli.Err.toStdString();
    cli.signal(SIGINT);
    cli.finish();
    EXPECT_EQ(LastLine(cli.Err), QStringLiteral("kavrito-cli: probe on %1: Connect: interrupted by Ctrl+C").arg(board.devicePath()));
    board.stop();
}

}  // namespace
