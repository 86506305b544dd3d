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
        BoardOptions o = BoardFor(5);
        if (c.Silent)
            o.SilentAttempts = 1000000;
        VirtualBoard board(o);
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
