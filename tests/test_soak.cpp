// Fault soak: jobs of every kind on every target against a virtual board that
// misbehaves in ways picked by a seeded generator. One Session and one link
// object serve every run, as in the program, so a run also checks that the
// link recovers from whatever the run before left behind.
//
// KAVRITO_SOAK_RUNS (default 40) and KAVRITO_SOAK_SEED (default 1) pick the
// runs; a failing run names its number so that it can be replayed alone with
// KAVRITO_SOAK_FIRST.

#include "BoardHarness.h"
#include "Errors.h"
#include "jobs/ProgManager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSerialPort>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

namespace {

int EnvInt(const char* name, int fallback)
{
    const QByteArray v = qgetenv(name);
    bool ok = false;
    const int n = v.toInt(&ok);
    return ok ? n : fallback;
}

enum Job { ProgramFlash, VerifyFlash, EraseFlash, ProgramEeprom, VerifyEeprom, EraseEeprom, JobCount };

JobOutcome (*const kJobs[JobCount])(Session&, const JobContext&) = {ProgramFlashJob,  VerifyFlashJob,  EraseFlashJob,
                                                                    ProgramEepromJob, VerifyEepromJob, EraseEepromJob};
const char* const kJobNames[JobCount] = {"program flash", "verify flash", "erase flash",
                                         "program EEPROM", "verify EEPROM", "erase EEPROM"};

bool IsFlash(Job j)
{
    return j <= EraseFlash;
}

enum class FaultKind { None, Silence, Refuse, Drop, ShortReply, Corrupt, Hangup };

// One run, all of it drawn from the run's own generator.
struct Plan {
    int Row = 0;
    Job Kind = ProgramFlash;
    FaultKind Fault = FaultKind::None;
    BoardOptions Board;
    JobOptions Options;
    QByteArray Data;   // image bytes
    uint32_t Address = 0;
    std::string Text;  // what the run did, for the failure message
};

Plan Draw(uint32_t seed)
{
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Plan p;
    p.Row = pick(0, kModulCount - 1);
    p.Kind = static_cast<Job>(pick(0, JobCount - 1));
    p.Board = BoardFor(p.Row);
    TMicroModul m;
    SelectModul(m, p.Row);
    const bool flash = IsFlash(p.Kind);
    const int pageSize = flash ? m.FlashPageSize : m.EepromPageSize;
    const int pages = flash ? m.ApplicationPages() : m.EepromPages();
    const int areaStart = flash ? m.FlashStartAdress : 0;

    // A small image: up to two pages' worth at a random place in the area.
    const int firstPage = pick(0, std::min(pages - 1, 40));
    p.Address = static_cast<uint32_t>(areaStart + firstPage * pageSize + pick(0, pageSize - 1));
    const int room = areaStart + pages * pageSize - static_cast<int>(p.Address);
    p.Data.resize(std::min(pick(1, pageSize * 2), room));
    // A verify run finds an erased board; half of them bring an image it
    // matches (all 0xFF), half one it does not.
    const bool verify = p.Kind == VerifyFlash || p.Kind == VerifyEeprom;
    const bool erasedImage = verify && pick(0, 1) == 0;
    for (char& c : p.Data)
        c = erasedImage ? '\xFF' : static_cast<char>(pick(0, 254));
    p.Board.PatternFill = !verify && pick(0, 1) == 0;
    p.Options = {pick(0, 3) == 0, pick(0, 4) != 0, pick(0, 3) == 0, pick(0, 4) != 0};

    const int roll = pick(0, 99);
    p.Fault = roll < 20   ? FaultKind::None
              : roll < 26 ? FaultKind::Silence
              : roll < 56 ? FaultKind::Refuse
              : roll < 68 ? FaultKind::Drop
              : roll < 69 ? FaultKind::ShortReply
              : roll < 84 ? FaultKind::Corrupt
                          : FaultKind::Hangup;
    static const char kFrames[] = {'S', 'E', 'N', 'U', 'A', 'B', 'g'};
    const char frame = kFrames[pick(0, 6)];
    // Frames that come once per job hit early; address frames anywhere in
    // the image's reach.
    const int n = frame == 'A' ? pick(1, firstPage + 3) : frame == 'N' || frame == 'U' || frame == 'E' ? 1 : pick(1, 3);
    std::ostringstream text;
    text << "row " << p.Row << ", " << kJobNames[p.Kind] << ", " << p.Data.size() << " bytes at 0x" << std::hex
         << p.Address << std::dec << ", options " << p.Options.EraseEntireFlash << p.Options.FlashVerify
         << p.Options.EraseEntireEeprom << p.Options.EepromVerify << ", pattern " << p.Board.PatternFill << ", ";
    switch (p.Fault) {
    case FaultKind::None:
        text << "no fault";
        break;
    case FaultKind::Silence:
        // Mostly a few unanswered tries; now and then long enough for the prompt.
        p.Board.SilentAttempts = pick(0, 9) == 0 ? 1000 : pick(1, 5);
        text << "silent for " << p.Board.SilentAttempts << " identify requests";
        break;
    case FaultKind::Refuse:
    case FaultKind::Drop:
        p.Board.Faults = {{frame, n, p.Fault == FaultKind::Drop}};
        text << (p.Fault == FaultKind::Drop ? "drops" : "refuses") << " '" << frame << "' #" << n;
        break;
    case FaultKind::ShortReply:
        p.Board.ShortReply = true;
        text << "short identify reply";
        break;
    case FaultKind::Corrupt:
        p.Board.CorruptReadAddress = static_cast<int>(p.Address) + pick(0, static_cast<int>(p.Data.size()) - 1);
        text << "corrupts read-back of 0x" << std::hex << p.Board.CorruptReadAddress << std::dec;
        break;
    case FaultKind::Hangup:
        p.Board.HangupFrame = frame;
        p.Board.HangupN = n;
        text << "hangs up at '" << frame << "' #" << n;
        break;
    }
    p.Text = text.str();
    return p;
}

// A prompt that gives up at once: the soak has no one to press reset.
class GiveUpPrompt : public ConnectPrompt {
public:
    explicit GiveUpPrompt(Session& s) : S(s) {}
    void show() override { S.Stop.request(); }
    void close() override {}
    Session& S;
};

// What went wrong in one run; empty when nothing did.
struct Checker {
    const Plan& P;
    Session& S;
    VirtualBoard& Board;
    SerialLink& Link;
    const RecordingLock& Lock;
    const RecordingProgress& Progress;
    std::vector<std::string> Violations;

    void fail(const std::string& what) { Violations.push_back(what); }

    // The board's frame `frame` #n arrived, so its fault struck.
    bool struck(char frame, int n) const { return Board.countFrames(frame) >= n; }

    // A fault that ends a transfer struck before the job could have succeeded.
    bool transferFault() const
    {
        const bool startBeforeSuccess = P.Kind != EraseFlash && P.Kind != EraseEeprom;
        for (const FrameFault& f : P.Board.Faults) {
            if (f.Frame == 'S')
                continue;  // the connect loop asks again
            if (f.Frame == 'E' && !startBeforeSuccess)
                continue;
            if (struck(f.Frame, f.N))
                return true;
        }
        if (Board.hungUp() && !(P.Board.HangupFrame == 'E' && !startBeforeSuccess))
            return true;
        if (P.Board.CorruptReadAddress >= 0) {
            const char letter = IsFlash(P.Kind) ? 'F' : 'E';
            const uint32_t at = static_cast<uint32_t>(P.Board.CorruptReadAddress);
            for (const ReceivedFrame& f : Board.frames()) {
                if (f.Command == 'g' && f.Memory == letter && at >= f.Address &&
                    at < f.Address + static_cast<uint32_t>(f.Size))
                    return true;
            }
        }
        return false;
    }

    void check()
    {
        if (Link.Connected() || (Link.SerialPort && Link.SerialPort->isOpen()))
            fail("port left open");
        if (Lock.Calls.empty() || Lock.Calls.back() != "panels on" || !S.Idle())
            fail("window left locked");
        if (Progress.last() > 0)
            fail("progress bar left at " + std::to_string(Progress.last()));

        const QStringList lines = S.Log.Main ? static_cast<RecordingSink*>(S.Log.Main)->lines() : QStringList();
        const bool success = std::any_of(lines.cbegin(), lines.cend(), IsJobSuccessLine);
        if (!success)
            return;
        if (transferFault())
            fail("success line after a failed frame");
        const bool startBeforeSuccess = P.Kind != EraseFlash && P.Kind != EraseEeprom;
        if (startBeforeSuccess && Board.countFrames('E') < 1)
            fail("success line without an application start");
        checkMemory();
    }

    void checkMemory()
    {
        const TMicroModul& m = S.CurrentModul;
        const bool flash = IsFlash(P.Kind);
        const QByteArray memory = flash ? Board.flash() : Board.eeprom();
        const int pageSize = flash ? m.FlashPageSize : m.EepromPageSize;
        const int start = flash ? m.FlashStartAdress : 0;
        const int end = flash ? m.FlashEndAdress + 1 : m.EepromSize;
        if (P.Kind == EraseFlash || P.Kind == EraseEeprom) {
            for (int a = start; a < end; ++a) {
                if (static_cast<uint8_t>(memory[a]) != 0xFF) {
                    fail("erased memory holds data at " + std::to_string(a));
                    return;
                }
            }
            return;
        }
        const bool verified = P.Kind == VerifyFlash || P.Kind == VerifyEeprom ||
                              (flash ? S.Options.FlashVerify : S.Options.EepromVerify);
        if (!verified)
            return;
        const THexContainer& image = flash ? S.FlashBuffer : S.EepromBuffer;
        std::vector<uint8_t> page(static_cast<size_t>(pageSize));
        for (int a = start; a + pageSize <= end; a += pageSize) {
            const bool everyPage = P.Kind == VerifyEeprom;
            if (!everyPage && !image.rangeHasData(a, pageSize))
                continue;
            if (a + pageSize > image.count() * 16) {
                if (!everyPage)
                    continue;
                std::fill(page.begin(), page.end(), 0xFF);
                const int inImage = std::max(0, image.count() * 16 - a);
                if (inImage > 0)
                    image.getBytesByAdress(page.data(), inImage, a);
            } else {
                image.getBytesByAdress(page.data(), pageSize, a);
            }
            if (memory.mid(a, pageSize) != QByteArray(reinterpret_cast<const char*>(page.data()), pageSize)) {
                fail("board memory differs from the image in the page at " + std::to_string(a));
                return;
            }
        }
    }
};

TEST(Soak, JobsUnderRandomFaultsKeepTheirPromises)
{
    const int runs = EnvInt("KAVRITO_SOAK_RUNS", 40);
    const int seed = EnvInt("KAVRITO_SOAK_SEED", 1);
    const int first = EnvInt("KAVRITO_SOAK_FIRST", 0);

    RecordedSession r;
    SerialLink link(r.S.ComPortName, r.S.Log);
    RecordingProgress progress;
    GiveUpPrompt prompt(r.S);
    JobContext context{{&progress, &prompt, nullptr}, &link};
    QTemporaryDir dir;

    int violations = 0;
    int struck = 0;
    int successes = 0;
    std::map<FaultKind, int> faults;
    QElapsedTimer clock;
    clock.start();
    for (int run = first; run < first + runs; ++run) {
        const Plan p = Draw(static_cast<uint32_t>(seed) * 1000003u + static_cast<uint32_t>(run));
        ++faults[p.Fault];
        VirtualBoard board(p.Board);
        QString error;
        ASSERT_TRUE(board.start(&error)) << error.toStdString();
        Session& s = r.S;
        SelectModul(s.CurrentModul, p.Row);
        const bool flash = IsFlash(p.Kind);
        const QString path = WriteFile(dir, flash ? QStringLiteral("soak.hex") : QStringLiteral("soak.eep"),
                                       MakeHex(p.Data, p.Address));
        (flash ? s.FlashFile : s.EepromFile) = path;
        LoadMemoryFiles(s, flash, !flash);
        ASSERT_EQ(flash ? s.FlashStatus : s.EepromStatus, MemoryStatus::Loaded) << p.Text;
        s.ComPortName = board.devicePath();
        link.SetPortName(s.ComPortName);
        s.Options = p.Options;
        r.Main.clear();
        r.Debug.clear();
        RecordingLock lock(s);
        context.Frontend.Lock = &lock;
        progress.Positions.clear();

        try {
            kJobs[p.Kind](s, context);
        } catch (const KavritoError& e) {
            ADD_FAILURE() << "run " << run << " (" << p.Text << "): " << e.what();
        }
        context.Frontend.Lock = nullptr;

        Checker c{p, s, board, link, lock, progress, {}};
        c.check();
        if (std::any_of(r.Main.Entries.cbegin(), r.Main.Entries.cend(),
                        [](const LogEntry& e) { return IsJobSuccessLine(e.Text); }))
            ++successes;
        if (c.transferFault() || board.hungUp())
            ++struck;
        for (const std::string& v : c.Violations) {
            ++violations;
            ADD_FAILURE() << "run " << run << " (" << p.Text << "): " << v << "\n"
                          << r.Main.text().toStdString();
        }
        board.stop();
    }
    std::ostringstream summary;
    summary << runs << " runs (seed " << seed << ", from " << first << ") in " << clock.elapsed() << " ms: "
            << successes << " successful jobs, " << struck << " runs where a transfer fault struck, " << violations
            << " violations; faults drawn: none " << faults[FaultKind::None] << ", silence "
            << faults[FaultKind::Silence] << ", refused " << faults[FaultKind::Refuse] << ", dropped "
            << faults[FaultKind::Drop] << ", short reply " << faults[FaultKind::ShortReply] << ", corrupt read-back "
            << faults[FaultKind::Corrupt] << ", hang-up " << faults[FaultKind::Hangup];
    std::printf("%s\n", summary.str().c_str());
    RecordProperty("summary", summary.str());
    EXPECT_EQ(violations, 0);
}

// ---------------------------------------------------------------------------
// The adapter is pulled mid-transfer and plugged in again under the same name.

TEST(Soak, UnpluggedAdapterEndsTheJobAndTheNextBoardUnderTheSameNameWorks)
{
    struct Case {
        Job Kind;
        char Frame;
        int N;
    };
    const Case cases[] = {
        {ProgramFlash, 'B', 1}, {VerifyFlash, 'g', 1}, {EraseFlash, 'N', 1},
        {ProgramEeprom, 'B', 1}, {VerifyEeprom, 'A', 1}, {EraseEeprom, 'U', 1},
    };
    QTemporaryDir dir;
    // The port name the user picked; it points at whichever board is plugged in.
    const QString port = dir.filePath(QStringLiteral("ttyKavrito0"));
    RecordedSession r(2);
    SerialLink link(r.S.ComPortName, r.S.Log);
    RecordingProgress progress;
    Session& s = r.S;
    JobContext context{{&progress}, &link};
    // No prompt: a loaded machine may miss the 20 ms identify window many
    // times in a row, so the connect loop goes on until the board answers,
    // and gives up only after a generous while.
    s.Connect.TimeoutMs = 60000;
    s.ComPortName = port;
    link.SetPortName(port);
    s.Options = {false, true, false, true};
    const TMicroModul& m = s.CurrentModul;
    s.FlashFile = WriteFile(dir, QStringLiteral("a.hex"), MakeHex(TestBytes(m.FlashPageSize + 5), 0));
    s.EepromFile = WriteFile(dir, QStringLiteral("a.eep"), MakeHex(TestBytes(m.EepromPageSize * 3), 0));
    LoadMemoryFiles(s, true, true);

    const auto plug = [&](VirtualBoard& board) {
        QString error;
        EXPECT_TRUE(board.start(&error)) << error.toStdString();
        QFile::remove(port);
        EXPECT_TRUE(QFile::link(board.devicePath(), port));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kJobNames[c.Kind]);
        BoardOptions o = BoardFor(2);
        o.HangupFrame = c.Frame;
        o.HangupN = c.N;
        {
            VirtualBoard pulled(o);
            plug(pulled);
            RecordingLock lock(s);
            context.Frontend.Lock = &lock;
            r.Main.clear();
            QElapsedTimer clock;
            clock.start();
            kJobs[c.Kind](s, context);
            // The longest single wait of a job is 2 s; the line going away
            // must not cost much more than that, counted from the identify
            // request that was answered (the board's clock starts with it).
            qint64 identified = 0;
            for (const ReceivedFrame& f : pulled.frames()) {
                if (f.Command == 'S')
                    identified = f.Millis;
            }
            EXPECT_LT(clock.elapsed() - identified, 8000);
            const QStringList lines = r.Main.lines();
            EXPECT_TRUE(pulled.hungUp()) << lines.join('|').toStdString() << "\n"
                                         << r.Debug.text().right(600).toStdString();
            EXPECT_FALSE(std::any_of(lines.cbegin(), lines.cend(), IsJobSuccessLine)) << lines.join('|').toStdString();
            EXPECT_TRUE(lines.contains(QStringLiteral("COM PORT ERROR: Port removed!"))) << lines.join('|').toStdString();
            EXPECT_FALSE(link.Connected());
            EXPECT_EQ(lock.Calls.back(), "panels on");
            context.Frontend.Lock = nullptr;
        }
        // Back under the same name: the same link object carries on.
        VirtualBoard back(BoardFor(2));
        plug(back);
        r.Main.clear();
        if (c.Kind == VerifyFlash || c.Kind == VerifyEeprom)
            kJobs[c.Kind - 1](s, context);  // a fresh board holds nothing to verify yet
        r.Main.clear();
        kJobs[c.Kind](s, context);
        EXPECT_TRUE(IsJobSuccessLine(r.Main.lines().isEmpty() ? QString() : r.Main.lines().back()) ||
                    r.Main.lines().contains(QStringLiteral("Erasing Eeprom Memory was successful.")))
            << r.Main.text().toStdString();
        EXPECT_FALSE(link.Connected());
        back.stop();
    }
}

}  // namespace
