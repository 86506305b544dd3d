// The six jobs through a USB-serial adapter that holds short answers for its
// latency timer (an FTDI chip at its default 16 ms, and twice that), modelled
// by the virtual board on a real pseudo-terminal.

#include "BoardHarness.h"
#include "jobs/ProgManager.h"

namespace {

// Each job's own result and the line of its transcript that says so.
struct JobStep {
    const char* SuccessLine;
    JobResult (*Run)(Session&, const JobContext&);
};

const JobStep kSteps[] = {
    {"Programming Flash Memory was successful.", ProgramFlashJob},
    {"Verifying Flash Memory was successful.", VerifyFlashJob},
    // The board's EEPROM holds its pattern past the image: erase it first.
    {"Erasing Eeprom Memory was successful.", EraseEepromJob},
    {"Programming Eeprom Memory was successful.", ProgramEepromJob},
    {"Verifying Eeprom Memory was successful.", VerifyEepromJob},
    {"Erasing Flash Memory was successful.", EraseFlashJob},
};

class JobsBehindAnAdapter : public ::testing::TestWithParam<int> {};

TEST_P(JobsBehindAnAdapter, ConnectAtTheFirstAttemptAndRunEveryJob)
{
    BoardOptions o;
    o.TargetRow = 4; // CORVEX-E: 128 flash pages, 32 EEPROM pages
    o.PatternFill = true;
    o.AdapterLatencyMs = GetParam();
    // At wire speed the identify reply's last bytes reach the adapter after
    // its fourth full packet, so the timer holds them past the 20 ms read.
    o.Realtime = true;
    BoardRig rig(o);
    // Should connecting fail, the prompt's Abort ends the job instead of a hang.
    AbortingPrompt prompt(rig.S());
    rig.Link.Frontend.Prompt = &prompt;
    Session& s = rig.S();
    const TMicroModul& m = rig.M();
    const QByteArray flashData = TestBytes(m.FlashPageSize + 9, 3);
    const QByteArray eepromData = TestBytes(m.EepromPageSize + 3, 4);
    rig.load(true, flashData, 0);
    rig.load(false, eepromData, 0);
    s.Options = {true, true, false, true};

    for (const JobStep& step : kSteps) {
        SCOPED_TRACE(step.SuccessLine);
        rig.Board.clearFrames();
        EXPECT_EQ(step.Run(s, rig.Job()), JobResult::Succeeded);
        EXPECT_TRUE(rig.R.Main.lines().contains(QLatin1String(step.SuccessLine))) << rig.R.Main.lines().join('\n').toStdString();
        // The reply whose tail the adapter held is taken in its own attempt.
        EXPECT_EQ(rig.Board.countFrames('S'), 1);
        EXPECT_FALSE(rig.Link.Connected());
    }
    EXPECT_EQ(prompt.Shown, 0);

    const QByteArray flash = rig.Board.flash();
    for (int a = 0; a < m.FlashSize; ++a)
        ASSERT_EQ(static_cast<uint8_t>(flash[a]), 0xFF) << a;
    QByteArray eeprom(m.EepromSize, '\xFF');
    eeprom.replace(0, eepromData.size(), eepromData);
    EXPECT_EQ(rig.Board.eeprom(), eeprom);
}

INSTANTIATE_TEST_SUITE_P(LatencyMs, JobsBehindAnAdapter, ::testing::Values(16, 32));

}  // namespace
