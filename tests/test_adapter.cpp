// The six jobs through a USB-serial adapter that holds short answers for its
// latency timer (an FTDI chip at its default 16 ms, and twice that), modelled
// by the virtual board on a real pseudo-terminal.

#include "BoardHarness.h"
#include "jobs/ProgManager.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// What the scheduler says of one thread: nanoseconds run and waited for a
// processor, and whether it is runnable now (its counts then lag behind).
struct ThreadTimes {
    bool Known = false;
    int64_t RunNs = 0;
    int64_t WaitNs = 0;
    bool Runnable = false;
};

ThreadTimes TimesOf(const QString& task)
{
    ThreadTimes t;
#ifdef __linux__
    if (FILE* f = std::fopen(qPrintable(task + QStringLiteral("/schedstat")), "r")) {
        long long run = 0;
        long long wait = 0;
        t.Known = std::fscanf(f, "%lld %lld", &run, &wait) == 2;
        t.RunNs = run;
        t.WaitNs = wait;
        std::fclose(f);
    }
    QFile stat(task + QStringLiteral("/stat"));
    if (t.Known && stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        const qsizetype end = text.lastIndexOf(')');
        t.Runnable = end >= 0 && text.size() > end + 2 && text[end + 2] == 'R';
    }
#else
    Q_UNUSED(task);
#endif
    return t;
}

// The serial link on the board's time. Its clock stands still while the
// virtual board's thread works or waits for a processor, and while this
// thread waits for one: on a loaded machine a reply can then come no later
// by this clock than on an idle one, where the clock is the steady clock.
// The time-outs and pauses of the connect loop run on it.
class BoardTimeLink : public SerialLink {
public:
    using SerialLink::SerialLink;
    void follow(const VirtualBoard& board) { BoardTask = QStringLiteral("/proc/self/task/%1").arg(board.threadId()); }

    Clock::time_point Now() const override
    {
        const Clock::time_point real = Clock::now();
        const ThreadTimes board = TimesOf(BoardTask);
        const ThreadTimes own = TimesOf(QStringLiteral("/proc/thread-self"));
        const int64_t lost = board.RunNs + board.WaitNs + own.WaitNs;
        if (Time == Clock::time_point{}) {
            Time = real;
        } else if (!board.Known || BoardTask.isEmpty()) {
            Time += real - Real;
        } else if (!board.Runnable) {
            const auto counted = (real - Real) - std::chrono::nanoseconds(lost - Lost);
            Time += std::max(counted, Clock::duration::zero());
        }
        Real = real;
        Lost = lost;
        return Time;
    }
    void Pause(int ms) override
    {
        const Clock::time_point end = Now() + std::chrono::milliseconds(ms);
        while (Now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    QString BoardTask;
    mutable Clock::time_point Time{};
    mutable Clock::time_point Real{};
    mutable int64_t Lost = 0;
};

// Each job's own result and the line of its transcript that says so.
struct JobStep {
    const char* SuccessLine;
    JobOutcome (*Run)(Session&, const JobContext&);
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
    BasicBoardRig<BoardTimeLink> rig(o);
    rig.Serial.follow(rig.Board);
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
        EXPECT_EQ(step.Run(s, rig.Job()).Result, JobResult::Succeeded);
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
