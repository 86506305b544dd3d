// A job's plan (its steps, pages and bytes over the wire) against what the
// job then does on the virtual board, and the whole-job progress a front end
// reads from the plan and the job's reports.

#include "BoardHarness.h"
#include "jobs/JobPlan.h"
#include "jobs/JobProgress.h"
#include "jobs/JobTable.h"

#include <QStringList>

#include <algorithm>
#include <vector>

namespace {

// What a job reported: its plan, the steps it began and each step's range.
class PlanRecorder : public ProgressSink {
public:
    std::vector<JobPlan> Plans;
    QStringList Steps;
    std::vector<int> Maxima;
    void setRange(int, int maximum) override
    {
        if (!Maxima.empty())
            Maxima.back() = std::max(Maxima.back(), maximum);
    }
    void setPosition(int) override {}
    void setStep(const QString& step) override
    {
        Steps << step;
        Maxima.push_back(0);
    }
    void setPlan(const JobPlan& plan) override { Plans.push_back(plan); }
};

// The bytes the board's frames took over the wire, both ways, as the board
// counts them: the identify and the application start are not the plan's.
qint64 WireBytes(const VirtualBoard& board)
{
    const TMicroModul& m = board.modul();
    qint64 bytes = 0;
    for (const ReceivedFrame& f : board.frames()) {
        switch (f.Command) {
        case 'A':
            bytes += 5 + 1;
            break;
        case 'B':
            bytes += 5 + f.Size + 1;
            break;
        case 'g':
            bytes += 5 + f.Size;
            break;
        case 'N':
            bytes += 2 + m.EraseRows();
            break;
        case 'U':
            bytes += 2 + m.EepromSize;
            break;
        default:
            break;
        }
    }
    return bytes;
}

int FlashWrites(const VirtualBoard& board)
{
    const auto frames = board.frames();
    return static_cast<int>(
        std::count_if(frames.begin(), frames.end(), [](const ReceivedFrame& f) { return f.Command == 'B' && f.Memory == 'F'; }));
}

// An image of three and a half pages with data, the second page 0xFF only
// (what an erase leaves, so a program after an erase may skip it); the rest
// of the memory holds no data.
QByteArray ImageWithGaps(int pageSize, int seed)
{
    QByteArray image = TestBytes(pageSize * 7 / 2, seed);
    image.replace(pageSize, pageSize, QByteArray(pageSize, '\xFF'));
    return image;
}

TEST(JobPlan, EveryJobRunsTheStepsOfItsPlanAndSendsItsBytes)
{
    struct Case {
        const char* Name;
        int Row;
        const char* Job;
        JobOptions Options;
        WriteShortcuts Shortcuts;
        bool Flash;
        bool Eeprom;
        bool Primed; // the board holds the images before the job
        QStringList Steps;
    };
    const JobOptions plain{false, true, false, true};
    const JobOptions erasing{true, true, true, true};
    const JobOptions noVerify{false, false, false, false};
    const Case cases[] = {
        {"program flash, erase, skip blank", 0, "program-flash", erasing, {true, false}, true, false, false,
         {"Erase Flash Memory", "Program Flash Memory", "Verify Flash Memory"}},
        {"program flash from a later start", 5, "program-flash", plain, {}, true, false, false,
         {"Program Flash Memory", "Verify Flash Memory"}},
        {"program flash without verify", 4, "program-flash", noVerify, {}, true, false, false,
         {"Program Flash Memory"}},
        {"program EEPROM, erase", 2, "program-eeprom", erasing, {}, false, true, false,
         {"Erase Eeprom Memory", "Program Eeprom Memory", "Verify Eeprom Memory"}},
        {"program both", 1, "program", plain, {}, true, true, false,
         {"Program Flash Memory", "Verify Flash Memory", "Program Eeprom Memory", "Verify Eeprom Memory"}},
        {"program both, EEPROM image only", 3, "program", plain, {}, false, true, false,
         {"Program Eeprom Memory", "Verify Eeprom Memory"}},
        {"verify flash", 4, "verify-flash", plain, {}, true, false, true, {"Verify Flash Memory"}},
        {"verify EEPROM", 3, "verify-eeprom", plain, {}, false, true, true, {"Verify Eeprom Memory"}},
        {"erase flash", 0, "erase-flash", plain, {}, false, false, false, {"Erase Flash Memory"}},
        {"erase EEPROM", 5, "erase-eeprom", plain, {}, false, false, false, {"Erase Eeprom Memory"}},
        {"read flash", 1, "read-flash", plain, {}, false, false, false, {"Read Flash Memory"}},
        {"read EEPROM", 4, "read-eeprom", plain, {}, false, false, false, {"Read Eeprom Memory"}},
        {"flash rows that changed, none did", 5, "program-flash", plain, {false, true}, true, false, true,
         {"Program Flash Memory, changed rows only"}},
        {"EEPROM pages that changed, none did", 2, "program-eeprom", plain, {false, true}, false, true, true,
         {"Program Eeprom Memory, changed pages only", "Verify Eeprom Memory"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        BoardRig rig(BoardFor(c.Row));
        Session& s = rig.S();
        const TMicroModul& m = rig.M();
        if (c.Flash)
            rig.load(true, ImageWithGaps(m.FlashPageSize, c.Row), static_cast<uint32_t>(m.FlashStartAdress));
        if (c.Eeprom)
            rig.load(false, ImageWithGaps(m.EepromPageSize, c.Row + 1), 0);
        if (c.Primed) {
            ASSERT_TRUE(ProgramFlashAndEepromJob(s, {{}, &rig.Serial}).succeeded());
            rig.Board.clearFrames();
        }
        s.Options = c.Options;
        s.Shortcuts = c.Shortcuts;
        PlanRecorder recorder;
        const JobKind* job = FindJob(QLatin1String(c.Job));
        ASSERT_NE(job, nullptr);
        const JobOutcome out = job->Run(s, {{&recorder, nullptr, nullptr}, &rig.Serial});
        ASSERT_TRUE(out.succeeded()) << rig.R.Main.lines().join('\n').toStdString();

        // Announced once, before the first step; the steps it names are
        // the ones the job began, each counting what its plan counts.
        ASSERT_EQ(recorder.Plans.size(), 1u);
        const JobPlan& plan = recorder.Plans.front();
        QStringList planned;
        for (const PlannedStep& step : plan.Steps)
            planned << step.Name;
        EXPECT_EQ(planned, c.Steps);
        EXPECT_EQ(recorder.Steps, c.Steps);
        qint64 bytes = 0;
        qint64 pauseUs = 0;
        for (size_t i = 0; i < plan.Steps.size() && i < recorder.Maxima.size(); ++i) {
            const PlannedStep& step = plan.Steps[i];
            EXPECT_EQ(step.Positions, recorder.Maxima[i]) << step.Name.toStdString();
            // 40 us a byte at 250000 bit/s, and the host's pauses.
            EXPECT_EQ(step.Us, step.Bytes * 40 + step.PauseUs) << step.Name.toStdString();
            EXPECT_EQ(step.usAt(step.Positions), step.Us);
            EXPECT_EQ(step.usAt(0), 0);
            bytes += step.Bytes;
            pauseUs += step.PauseUs;
        }
        // Byte for byte what went over the wire, and the write time of each
        // flash page written.
        EXPECT_EQ(bytes, WireBytes(rig.Board));
        EXPECT_EQ(pauseUs, qint64{FlashWrites(rig.Board)} * 20000);
    }
}

TEST(JobPlan, PagesWithoutDataCostTheirAddressOnly)
{
    RecordedSession r(1); // CORVEX-B: 1008 pages of 256 bytes
    Session& s = r.S;
    QTemporaryDir dir;
    s.FlashFile = WriteFile(dir, QStringLiteral("a.hex"), MakeHex(TestBytes(512), 0));
    LoadMemoryFiles(s, true, false);
    const JobPlan plan = PlanProgram(s, true);
    ASSERT_EQ(plan.Steps.size(), 2u);
    const PlannedStep& program = plan.Steps[0];
    EXPECT_EQ(program.Pages, 2);
    EXPECT_EQ(program.Positions, 1008);
    // Two pages of 262 + 6 bytes and 20 ms each, then 1006 addresses.
    EXPECT_EQ(program.usAt(2), 2 * ((262 + 6) * 40 + 20000));
    EXPECT_EQ(program.Us, program.usAt(2) + 1006 * 6 * 40);
}

// ---------------------------------------------------------------------------
// The whole job's progress from its plan

// A plan of two page steps of ten positions each: 100 ms and 50 ms a page.
JobPlan TwoSteps()
{
    JobPlan plan;
    for (const auto& [name, us] : {std::pair{"Program Flash Memory", 100000}, std::pair{"Verify Flash Memory", 50000}}) {
        PlannedStep step;
        step.Name = QLatin1String(name);
        step.Positions = 10;
        step.Us = qint64{us} * 10;
        for (int i = 0; i <= 10; ++i)
            step.UsAt.push_back(qint64{us} * i);
        plan.Steps.push_back(step);
    }
    return plan;
}

// Runs a step as a transfer reports it: range, positions, back to 0 at its
// end; `msPerPosition` on the fake clock. Returns the fractions seen.
std::vector<double> RunStep(JobProgress& p, const QString& name, qint64& now, int positions, qint64 msPerPosition)
{
    std::vector<double> seen;
    p.setStep(name, now);
    seen.push_back(p.fraction());
    p.setRange(0, positions);
    p.setPosition(0);
    seen.push_back(p.fraction());
    for (int i = 1; i <= positions; ++i) {
        now += msPerPosition;
        p.setPosition(i);
        seen.push_back(p.fraction());
    }
    p.setPosition(0);
    seen.push_back(p.fraction());
    return seen;
}

TEST(JobProgress, OneShareForTheWholeJobThatNeverGoesBackBetweenSteps)
{
    JobProgress p;
    qint64 now = 0;
    p.start(now);
    p.setPlan(TwoSteps());
    EXPECT_FALSE(p.planned());
    EXPECT_EQ(p.leftMs(now), -1); // connecting: nothing to say yet
    now = 3000;                    // the user took a while to press reset
    std::vector<double> seen = RunStep(p, QStringLiteral("Program Flash Memory"), now, 10, 100);
    const std::vector<double> verify = RunStep(p, QStringLiteral("Verify Flash Memory"), now, 10, 50);
    seen.insert(seen.end(), verify.begin(), verify.end());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_DOUBLE_EQ(seen.front(), 0.0);
    EXPECT_DOUBLE_EQ(seen.back(), 1.0);
    // Program took 1000 of the plan's 1500 ms.
    EXPECT_NEAR(verify.front(), 1000.0 / 1500.0, 1e-9);
    EXPECT_EQ(p.leftMs(now), 0);
}

TEST(JobProgress, TimeLeftIsTheWiresForWhatRemainsCorrectedByThePaceSoFar)
{
    struct Case {
        const char* Name;
        qint64 ProgramMsPerPage; // the plan says 100
        qint64 LeftLow;          // bounds of the time left once program is done (the plan: 500 ms)
        qint64 LeftHigh;
    };
    const Case cases[] = {
        {"at the wire's pace", 100, 500, 500},
        {"twice as slow", 200, 600, 1000},
        {"twice as fast", 50, 250, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        JobProgress p;
        qint64 now = 0;
        p.start(now);
        p.setPlan(TwoSteps());
        p.setStep(QStringLiteral("Program Flash Memory"), now);
        EXPECT_EQ(p.leftMs(now), 1500); // the wire's estimate of the whole job
        p.setRange(0, 10);
        for (int i = 1; i <= 10; ++i) {
            now += c.ProgramMsPerPage;
            p.setPosition(i);
        }
        p.setStep(QStringLiteral("Verify Flash Memory"), now);
        const qint64 left = p.leftMs(now);
        EXPECT_GE(left, c.LeftLow);
        EXPECT_LE(left, c.LeftHigh);
    }
}

TEST(JobProgress, ASlowEraseDoesNotStretchThePagesAfterIt)
{
    JobPlan plan = TwoSteps();
    PlannedStep erase;
    erase.Name = QStringLiteral("Erase Flash Memory");
    erase.What = PlannedStep::Kind::Erase;
    erase.Positions = 496;
    erase.Us = 496 * 40; // the acknowledgements on the wire; the board erases meanwhile
    plan.Steps.insert(plan.Steps.begin(), erase);
    JobProgress p;
    qint64 now = 0;
    p.start(now);
    p.setPlan(plan);
    RunStep(p, QStringLiteral("Erase Flash Memory"), now, 496, 10); // 5 s for 20 ms of wire
    p.setStep(QStringLiteral("Program Flash Memory"), now);
    EXPECT_EQ(p.leftMs(now), 1500);
}

TEST(JobProgress, WithoutAPlanOrInAStepItDoesNotNameTheStepCountsAlone)
{
    for (const bool withPlan : {false, true}) {
        SCOPED_TRACE(withPlan ? "a step the plan does not name" : "no plan");
        JobProgress p;
        qint64 now = 0;
        p.start(now);
        if (withPlan)
            p.setPlan(TwoSteps());
        p.setStep(QStringLiteral("Read Flash Memory"), now);
        EXPECT_FALSE(p.planned());
        p.setRange(0, 8);
        EXPECT_EQ(p.leftMs(now), -1);
        now += 400;
        p.setPosition(2);
        EXPECT_DOUBLE_EQ(p.fraction(), 0.25);
        EXPECT_EQ(p.leftMs(now), 1200); // the step's pace so far, for its other six
    }
}

}  // namespace
