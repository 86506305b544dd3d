// kavrito-cli's small conventions: --quiet for every command that prints a
// report, the usage errors of options given twice, port names as they are
// shown, --port auto-all without a port, and each command's own --help.

#include "CliHarness.h"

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
