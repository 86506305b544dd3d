// What real boards on Linux need beyond the protocol: the adapter's latency
// timer, ports that are busy or refused with their causes said plainly,
// auto-reset, the port list and the udev rules. Real parts throughout: sysfs-
// shaped folders, pseudo-terminals, lock files held by a real kavrito-cli,
// processes that hold a device open.

#include "BoardHarness.h"
#include "ResetRig.h"
#include "bootloader/Delays.h"
#include "bootloader/SerialLinkPlatform.h"
#include "bootloader/SerialPorts.h"
#include "jobs/ProgManager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool WaitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        PlainSleep(20);
    }
    return true;
}

// ---------------------------------------------------------------------------
// The adapter's latency timer, read from a sysfs-shaped tree

TEST(LatencyTimer, NamesATimerAbove1msAndHowToLowerIt)
{
    QTemporaryDir root;
    const auto put = [&](const QString& path, const QByteArray& content) {
        QDir().mkpath(QFileInfo(root.filePath(path)).path());
        QFile f(root.filePath(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    };
    put(QStringLiteral("sys/class/tty/ttyUSB0/device/latency_timer"), "16\n");
    put(QStringLiteral("sys/class/tty/ttyUSB1/device/latency_timer"), "1\n");
    put(QStringLiteral("sys/class/tty/ttyUSB2/device/latency_timer"), "sixteen\n");
    put(QStringLiteral("sys/class/tty/ttyACM0/device/uevent"), "DRIVER=cdc_acm\n");
    put(QStringLiteral("dev/ttyUSB3"), "");
    put(QStringLiteral("sys/class/tty/ttyUSB3/device/latency_timer"), "32\n");
    QDir().mkpath(root.filePath(QStringLiteral("dev/serial/by-id")));
    ASSERT_TRUE(QFile::link(QStringLiteral("../../ttyUSB3"), root.filePath(QStringLiteral("dev/serial/by-id/usb-FTDI_FT232R-if00-port0"))));

    struct Case {
        const char* Port;
        const char* Expected; // empty: no note
    };
    const Case cases[] = {
        {"ttyUSB0", "Latency timer of ttyUSB0: 16 ms, so each answer of the board may wait that long. Lower it with: "
                    "echo 1 | sudo tee /sys/class/tty/ttyUSB0/device/latency_timer (Kavrito's udev rules do that "
                    "when the adapter is plugged in)"},
        {"/dev/ttyUSB0", "Latency timer of ttyUSB0: 16 ms"},
        {"ttyUSB1", ""},
        {"ttyUSB2", ""},
        {"ttyACM0", ""},
        {"ttyUSB9", ""},
        // A stable name leads to the adapter it stands for.
        {"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", "Latency timer of ttyUSB3: 32 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Port);
        const QString note = SerialPlatform::LatencyTimerNote(root.path(), QString::fromLatin1(c.Port));
        if (*c.Expected == 0)
            EXPECT_TRUE(note.isEmpty()) << note.toStdString();
        else
            EXPECT_TRUE(note.startsWith(QString::fromLatin1(c.Expected))) << note.toStdString();
    }
}

TEST(LatencyTimer, APseudoTerminalTakesNoLowLatencyRequestAndSaysNothing)
{
    VirtualBoard board(BoardFor(0));
    ASSERT_TRUE(board.start());
    EXPECT_FALSE(SerialPlatform::HasLatencyTimer(QStringLiteral("/"), board.devicePath()));
    const int fd = ::open(QFile::encodeName(board.devicePath()).constData(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    int flags = 0;
    EXPECT_TRUE(SerialPlatform::RequestLowLatency(fd, flags).isEmpty());
    EXPECT_EQ(flags, -1);
    ::close(fd);
}

// Low latency is asked for, and its outcome reported, only where a latency
// timer exists: the FTDI driver's ttyUSB ports. cdc-acm, cp210x and ch341
// take the request without effect (older kernels refuse it on cdc-acm).
TEST(LatencyTimer, OnlyTheFtdiDriverHasOne)
{
    QTemporaryDir root;
    const auto driver = [&](const QString& tty, const QString& name) {
        const QString drivers = root.filePath(QStringLiteral("sys/bus/usb-serial/drivers/") + name);
        QDir().mkpath(drivers);
        const QString device = root.filePath(QStringLiteral("sys/class/tty/%1/device").arg(tty));
        QDir().mkpath(device);
        ASSERT_TRUE(QFile::link(drivers, device + QStringLiteral("/driver")));
    };
    driver(QStringLiteral("ttyUSB0"), QStringLiteral("ftdi_sio"));
    driver(QStringLiteral("ttyUSB1"), QStringLiteral("cp210x"));
    driver(QStringLiteral("ttyUSB2"), QStringLiteral("ch341-uart"));
    driver(QStringLiteral("ttyACM0"), QStringLiteral("cdc_acm"));
    QDir().mkpath(root.filePath(QStringLiteral("dev/serial/by-id")));
    QFile(root.filePath(QStringLiteral("dev/ttyUSB0"))).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(QStringLiteral("../../ttyUSB0"), root.filePath(QStringLiteral("dev/serial/by-id/usb-FTDI-if00-port0"))));
    const struct {
        const char* Port;
        bool Has;
    } cases[] = {
        {"ttyUSB0", true}, {"/dev/ttyUSB0", true}, {"/dev/serial/by-id/usb-FTDI-if00-port0", true},
        {"ttyUSB1", false}, {"ttyUSB2", false}, {"ttyACM0", false}, {"ttyUSB7", false}, {"pts/3", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SerialPlatform::HasLatencyTimer(root.path(), QString::fromLatin1(c.Port)), c.Has) << c.Port;
}

// ---------------------------------------------------------------------------
// Busy ports: who holds them, and what to do

// A child process that holds `device` open under the command name `name`,
// as ModemManager or brltty would; gone with the object.
class Holder {
public:
    Holder(const QString& device, const char* name)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        const QByteArray path = QFile::encodeName(device);
        Pid = ::fork();
        if (Pid == 0) {
            // Only async-signal-safe calls from here on: the parent has threads.
            ::prctl(PR_SET_NAME, name, 0, 0, 0);
            const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY);
            const char ok = fd >= 0 ? 1 : 0;
            (void)!::write(ready[1], &ok, 1);
            for (;;)
                ::pause();
        }
        char ok = 0;
        Opened = Pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~Holder()
    {
        if (Pid > 0) {
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, nullptr, 0);
        }
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    pid_t Pid = -1;
    bool Opened = false;
};

TEST(BusyPort, NamesTheProcessThatHasTheDeviceOpenWithTheUsualRemedy)
{
    struct Case {
        const char* Name;
        const char* Remedy;
    };
    // Another Kavrito holds a port only while it programs: it is not to be killed.
    const Case cases[] = {
        {"ModemManager", "stop it with 'sudo systemctl stop ModemManager'"},
        {"brltty", "remove it with 'sudo apt remove brltty'"},
        {"minicom", "close that program (or end it with 'kill "},
        {"kavrito", "that Kavrito window is programming the board: wait for its job to end, or stop the job in that window"},
        {"kavrito-cli", "that kavrito-cli is programming the board: wait for its job to end, or stop it there with Ctrl+C"},
    };
    VirtualBoard board(BoardFor(0));
    ASSERT_TRUE(board.start());
    const QString device = board.devicePath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const Holder holder(device, c.Name);
        ASSERT_TRUE(holder.Opened);
        const QList<SerialPlatform::PortHolder> holders = SerialPlatform::PortHolders(QStringLiteral("/"), device);
        ASSERT_EQ(holders.size(), 1);
        EXPECT_EQ(holders[0].Pid, holder.Pid);
        EXPECT_EQ(holders[0].Name, QString::fromLatin1(c.Name));
        const QStringList lines = SerialPlatform::ExplainOpenFailure(device, true);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Port %1 is in use by %2 (process %3): ")
                                            .arg(device, QString::fromLatin1(c.Name))
                                            .arg(holder.Pid)))
            << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(QString::fromLatin1(c.Remedy))) << lines[0].toStdString();
        // Only the unknown program is to be ended.
        EXPECT_EQ(lines[0].contains(QLatin1String("'kill")), QByteArray(c.Name) == "minicom") << lines[0].toStdString();
    }
    // Nobody holds it now; a missing port is not explained at all.
    EXPECT_TRUE(SerialPlatform::PortHolders(QStringLiteral("/"), device).isEmpty());
    EXPECT_TRUE(SerialPlatform::ExplainOpenFailure(QStringLiteral("ttyKavritoMissing0"), false).isEmpty());
}

// A /proc-shaped tree with processes of the given command names, whose open
// files cannot be looked into (root's daemons, seen by a normal user).
void PutProcesses(const QTemporaryDir& root, const QStringList& names)
{
    int pid = 4000;
    for (const QString& name : names) {
        const QString dir = root.filePath(QStringLiteral("proc/%1").arg(++pid));
        QDir().mkpath(dir);
        QFile comm(dir + QStringLiteral("/comm"));
        ASSERT_TRUE(comm.open(QIODevice::WriteOnly));
        comm.write(name.toUtf8() + '\n');
    }
}

TEST(BusyPort, AHolderThatCannotBeSeenIsNamedAsLikelyWhenItIsAKnownOne)
{
    VirtualBoard board(BoardFor(0));
    ASSERT_TRUE(board.start());
    const QString device = board.devicePath();
    struct Case {
        QStringList Running;
        const char* Expected;
    };
    const Case cases[] = {
        {{"ModemManager", "bash"},
         "is in use or locked by a program that cannot be seen from this user; ModemManager is running and is likely "
         "the one: ModemManager probes every new serial device"},
        {{"brltty"}, "brltty is running and is likely the one: brltty takes USB serial adapters (CH340/CH341, CP210x, FTDI)"},
        {{"bash", "minicom"}, "but no program that holds it could be found; 'sudo fuser -v "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Running.join(QLatin1Char(' ')).toStdString());
        QTemporaryDir root;
        PutProcesses(root, c.Running);
        const QStringList lines = SerialPlatform::ExplainOpenFailure(device, true, root.path());
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Port %1 ").arg(device))) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(QString::fromLatin1(c.Expected))) << lines[0].toStdString();
    }
}

TEST(MissingPort, BrlttyThatRunsIsNamedWithItsRemedy)
{
    const QString missing = QStringLiteral("ttyKavritoMissing0");
    QTemporaryDir with;
    PutProcesses(with, {"systemd", "brltty"});
    const QStringList lines = SerialPlatform::ExplainOpenFailure(missing, false, with.path());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Port /dev/ttyKavritoMissing0 not found; brltty is running and may "
                                                   "have taken the adapter: brltty takes USB serial adapters")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("'sudo apt remove brltty'")));
    QTemporaryDir without;
    PutProcesses(without, {"systemd", "ModemManager"});
    EXPECT_TRUE(SerialPlatform::ExplainOpenFailure(missing, false, without.path()).isEmpty());
}

#ifdef KAVRITO_BOARD_PATH
// A real kavrito-cli that keeps the port of a board that never answers.
class CliHoldingThePort {
public:
    explicit CliHoldingThePort(const QString& port)
    {
        Process.start(QStringLiteral(KAVRITO_CLI_PATH),
                      {"--target", "CORVEX-A", "--port", port, "--connect-timeout", "60", "erase-flash"});
        Started = Process.waitForStarted(10000);
    }
    ~CliHoldingThePort() { stop(); }
    // Ctrl+C: it gives up connecting and closes the port as it should. (A
    // killed one would leave the exclusive mode on the line, which the
    // board's own end keeps open.)
    void stop()
    {
        if (Process.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(Process.processId()), SIGINT);
        if (!Process.waitForFinished(20000)) {
            Process.kill();
            Process.waitForFinished(10000);
        }
    }
    CliHoldingThePort(const CliHoldingThePort&) = delete;
    CliHoldingThePort& operator=(const CliHoldingThePort&) = delete;
    QProcess Process;
    bool Started = false;
};

TEST(BusyPort, ALockHeldByAnotherKavritoIsNamedInTheTraceTheMainLogAndOnStandardError)
{
    BoardOptions o = BoardFor(0);
    o.SilentAttempts = 1000000;
    BoardRig rig(o);
    CliHoldingThePort other(rig.Board.devicePath());
    ASSERT_TRUE(other.Started);
    // It holds the port once it asks for the bootloader.
    ASSERT_TRUE(WaitFor([&] { return rig.Board.countFrames('S') > 0; }, 20000));
    const QString pid = QString::number(other.Process.processId());
    const QString device = rig.Board.devicePath();

    // The debug trace: the open error, then the cause.
    EXPECT_FALSE(rig.Serial.OpenPort());
    ASSERT_EQ(rig.R.Debug.Entries.size(), 2u);
    EXPECT_EQ(rig.R.Debug.Entries[0].Text, QStringLiteral("COM Port Component Error: Open"));
    const QString cause = rig.R.Debug.Entries[1].Text;
    EXPECT_TRUE(cause.startsWith(QStringLiteral("Port %1 is in use by kavrito-cli (process %2, lock file ").arg(device, pid)))
        << cause.toStdString();
    EXPECT_EQ(rig.Serial.OpenProblem(), cause);

    // The main log: the suggestion block, then the cause in one line; the
    // outcome carries it too.
    const JobOutcome erased = EraseFlashJob(rig.S(), rig.Job());
    EXPECT_EQ(erased.Result, JobResult::PortNotOpened);
    EXPECT_EQ(erased.PortProblem, cause);
    const QStringList lines = rig.R.Main.lines();
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[lines.size() - 2], QStringLiteral("Normally you can start the bootloader simply by pressing the reset button. "));
    EXPECT_EQ(lines.last(), cause);

    // kavrito-cli: the same cause in the last line on standard error.
    const ProcessResult second = RunProcess(QStringLiteral(KAVRITO_CLI_PATH),
                                            {"--target", "CORVEX-A", "--port", device, "erase-flash"});
    EXPECT_EQ(second.ExitCode, 1);
    EXPECT_TRUE(second.Err.trimmed().split('\n').last().contains(
        QStringLiteral("Port %1 is in use by kavrito-cli (process %2").arg(device, pid).toUtf8()))
        << second.Err.toStdString();
    // Once the other program is gone the port opens again, and says nothing.
    other.stop();
    rig.R.Debug.clear();
    EXPECT_TRUE(rig.Serial.OpenPort());
    EXPECT_TRUE(rig.Serial.OpenProblem().isEmpty());
    EXPECT_EQ(DebugTexts(rig.R.Debug), std::vector<QString>());
}
#endif

TEST(BusyPort, AnExclusiveHolderMakesTheOpenFailWithItsName)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root opens a device that another process holds exclusively; run as a normal user";
    VirtualBoard board(BoardFor(0));
    ASSERT_TRUE(board.start());
    const QString device = board.devicePath();
    // ModemManager sets the exclusive mode on the ports it probes.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const QByteArray path = QFile::encodeName(device);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_NAME, "ModemManager", 0, 0, 0);
        const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY);
        const char ok = fd >= 0 && ::ioctl(fd, TIOCEXCL) == 0 ? 1 : 0;
        (void)!::write(ready[1], &ok, 1);
        for (;;)
            ::pause();
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    RecordedSession r;
    r.S.ComPortName = device;
    SerialLink link(r.S.ComPortName, r.S.Log);
    EXPECT_FALSE(link.OpenPort());
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_EQ(ok, 1);
    ASSERT_EQ(r.Debug.Entries.size(), 2u);
    EXPECT_TRUE(r.Debug.Entries[1].Text.startsWith(QStringLiteral("Port %1 is in use by ModemManager (process %2)").arg(device).arg(pid)))
        << r.Debug.Entries[1].Text.toStdString();
}

TEST(RefusedPort, NamesTheOwningGroupAndTheCommandThatFixesIt)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root opens every device; run as a normal user";
    QTemporaryDir dir;
    const QString path = WriteFile(dir, QStringLiteral("ttyLocked"), "");
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::Permissions()));
    RecordedSession r;
    r.S.ComPortName = path;
    EXPECT_EQ(EraseFlashJob(r.S, {}).Result, JobResult::PortNotOpened);
    ASSERT_EQ(r.Debug.Entries.size(), 2u);
    const QString cause = r.Debug.Entries[1].Text;
    EXPECT_EQ(cause, PermissionHint(path) + QStringLiteral(": sudo usermod -aG %1 $USER")
                         .arg(QString::fromLocal8Bit(getgrgid(getegid())->gr_name)));
    EXPECT_EQ(r.Main.lines().last(), cause);
}

// ---------------------------------------------------------------------------
// Auto-reset (ResetRig.h: a link that hands its line changes to the board)

TEST(AutoReset, TheOpenResetsAnAutoResetBoardAndAPulseResetsItOnceMore)
{
    struct Case {
        ResetLine Line;
        int Resets; // by the open, then by each pulse
    };
    const std::pair<ResetLine, bool> open{ResetLine::DtrRts, true};
    const std::pair<ResetLine, bool> lowered{ResetLine::DtrRts, false};
    for (const Case& c : {Case{ResetLine::None, 1}, Case{ResetLine::Dtr, 2}, Case{ResetLine::Rts, 2},
                          Case{ResetLine::DtrRts, 2}}) {
        SCOPED_TRACE(static_cast<int>(c.Line));
        BoardOptions o = BoardFor(2);
        o.WaitForReset = true;
        ResetRig rig(o);
        ASSERT_TRUE(rig.Started);
        rig.Prompt.Abort = true; // a board that is not reset stays silent
        rig.R.S.Connect.AutoReset = c.Line;
        ASSERT_TRUE(rig.Link.OpenPort());
        // Even without a reset choice the board came out of its application.
        EXPECT_TRUE(rig.Link.Connect(rig.R.S.CurrentModul));
        std::vector<std::pair<ResetLine, bool>> expected{open, lowered};
        if (c.Line != ResetLine::None)
            expected.insert(expected.end(), {{c.Line, true}, {c.Line, false}});
        EXPECT_EQ(rig.Line.Changes, expected);
        EXPECT_EQ(rig.Board.resetPulses(), c.Resets);
        EXPECT_EQ(rig.Board.countFrames('S'), 1);
        EXPECT_EQ(rig.Prompt.Shown, 0);
        // Starting the application leaves the bootloader: the next job resets again.
        EXPECT_TRUE(rig.Link.StartApplication());
        EXPECT_TRUE(WaitFor([&] { return !rig.Board.inBootloader(); }, 5000));
        rig.Link.ClosePort();
        ASSERT_TRUE(rig.Link.OpenPort());
        EXPECT_TRUE(rig.Link.Connect(rig.R.S.CurrentModul));
        EXPECT_EQ(rig.Board.resetPulses(), 2 * c.Resets);
    }
}

TEST(AutoReset, APortWithModemLinesSaysInTheTraceWhatItsOpenDid)
{
    BoardOptions o = BoardFor(2);
    ResetRig rig(o);
    ASSERT_TRUE(rig.Started);
    ASSERT_TRUE(rig.Link.OpenPort());
    const std::vector<QString> trace = DebugTexts(rig.R.Debug);
    ASSERT_EQ(trace.size(), 1u);
    const QRegularExpression said(QStringLiteral(
        "^Opening the port raised DTR and RTS \\(the system does that on every open\\); Kavrito lowered them again "
        "within [0-9]+\\.[0-9] ms\\. A board whose reset follows DTR or RTS \\(auto-reset\\) was reset by this open\\.$"));
    EXPECT_TRUE(said.match(trace[0]).hasMatch()) << trace[0].toStdString();
    // A pseudo-terminal has no modem lines, and its open says nothing.
    BoardRig plain(BoardFor(2));
    ASSERT_TRUE(plain.Link.OpenPort());
    EXPECT_EQ(DebugTexts(plain.R.Debug), std::vector<QString>());
}

TEST(AutoReset, ABoardThatMissedThePulseGetsAnotherWhereThePromptComesUp)
{
    BoardOptions o = BoardFor(5);
    o.WaitForReset = true;
    ResetRig rig(o);
    ASSERT_TRUE(rig.Started);
    rig.Line.ForwardFrom = 3; // neither the open nor the first pulse reaches it
    rig.R.S.Connect.AutoReset = ResetLine::Dtr;
    ASSERT_TRUE(rig.Link.OpenPort());
    EXPECT_TRUE(rig.Link.Connect(rig.R.S.CurrentModul));
    EXPECT_EQ(rig.Prompt.Shown, 1); // the prompt still comes, for boards not wired for it
    EXPECT_EQ(rig.Line.Changes.size(), 6u);
    EXPECT_EQ(rig.Board.resetPulses(), 1);
    EXPECT_EQ(rig.Board.countFrames('S'), 1);
}

TEST(AutoReset, OnAPortWithoutModemLinesTheTraceAndTheMainLogSaySoOnceAndTheJobGoesOn)
{
    BoardOptions o = BoardFor(4);
    // Past the prompt's 20 attempts, where the pulse is tried again.
    o.SilentAttempts = tOstrelBootloader::kPromptAfterAttempts + 2;
    BoardRig rig(o);
    rig.S().Connect.AutoReset = ResetLine::Dtr;
    ASSERT_TRUE(rig.Link.OpenPort());
    EXPECT_TRUE(rig.Link.Connect(rig.M()));
    const std::vector<QString> trace = DebugTexts(rig.R.Debug);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), QStringLiteral("Reset pulse: this port cannot set DTR")), 2);
    // The user reads it where the prompt asks for the reset button.
    EXPECT_EQ(rig.R.Main.lines(),
              QStringList{QStringLiteral("Reset via DTR: %1 has no modem lines, so the board is not reset; press its "
                                         "reset button")
                              .arg(rig.Board.devicePath())});
    EXPECT_EQ(rig.Board.countFrames('S'), tOstrelBootloader::kPromptAfterAttempts + 3);
}

// A board with its own USB port leaves the bus at the reset Kavrito's pulse
// gave it: that is expected, and said in the log's normal colour.
TEST(AutoReset, ABoardThatLeavesTheBusAtKavritosOwnPulseIsSaidToRestartNotToBeRemoved)
{
    QTemporaryDir dir;
    BoardOptions o = BoardFor(5);
    o.WaitForReset = true;
    o.NativeUsb = true;
    o.AwayMs = 300;
    o.LinkPath = dir.filePath(QStringLiteral("usb-Kavrito_Board-if00"));
    ResetRig rig(o);
    ASSERT_TRUE(rig.Started);
    rig.R.S.ComPortName = o.LinkPath;
    rig.Line.SetPortName(o.LinkPath);
    rig.Line.OpenResets = false; // Kavrito's own pulse resets it, the opens do not
    rig.R.S.Connect.AutoReset = ResetLine::DtrRts;
    rig.R.S.Connect.TimeoutMs = 30000;
    ASSERT_TRUE(rig.Link.OpenPort());
    EXPECT_TRUE(rig.Link.Connect(rig.R.S.CurrentModul));
    EXPECT_EQ(rig.Board.busReturns(), 1);
    EXPECT_EQ(rig.Prompt.Shown, 0);
    const QString back = QStringLiteral("port came back as %1 (%2)").arg(o.LinkPath, rig.Board.devicePath());
    EXPECT_EQ(rig.R.Main.lines(), (QStringList{"board restarting into its bootloader", back}));
    for (const LogEntry& e : rig.R.Main.Entries)
        EXPECT_EQ(e.Colour, LogColor::Black) << e.Text.toStdString();
}

// ---------------------------------------------------------------------------
// A port that goes away while connecting: a board with its own USB port
// leaves the bus at its reset, a user replugs the adapter at the prompt. The
// board comes back on a new pseudo-terminal behind the same link, as a
// /dev/serial/by-id/ name follows its device.

// A prompt that does what the user does when it comes up.
class ActingPrompt : public ConnectPrompt {
public:
    explicit ActingPrompt(std::function<void()> act) : Act(std::move(act)) {}
    void show() override
    {
        ++Shown;
        Act();
    }
    void close() override {}
    std::function<void()> Act;
    int Shown = 0;
};

TEST(VanishingPort, IsClosedAtOnceSaidOnceAndOpenedAgainWhenItComesBack)
{
    enum Act { PressReset, Replug };
    struct Case {
        const char* Name;
        Act What;
    };
    const Case cases[] = {
        {"reset of a board with its own USB port", PressReset},
        {"adapter pulled and plugged in again", Replug},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QTemporaryDir dir;
        BoardOptions o = BoardFor(5);
        o.LinkPath = dir.filePath(QStringLiteral("usb-Kavrito_Board-if00"));
        o.AwayMs = 400;
        o.NativeUsb = c.What == PressReset;
        o.WaitForReset = c.What == PressReset;
        // A replugged board answers once it is back: after the prompt's 20 attempts.
        o.SilentAttempts = c.What == Replug ? tOstrelBootloader::kPromptAfterAttempts : 0;
        BoardRig rig(o);
        ASSERT_TRUE(rig.Started);
        rig.usePort(o.LinkPath);
        ActingPrompt prompt([&] { c.What == PressReset ? rig.Board.pulseReset() : rig.Board.replug(); });
        rig.Link.Frontend.Prompt = &prompt;
        ASSERT_TRUE(rig.Link.OpenPort());
        QElapsedTimer clock;
        clock.start();
        EXPECT_TRUE(rig.Link.Connect(rig.M()));
        EXPECT_LT(clock.elapsed(), 20000);
        EXPECT_EQ(prompt.Shown, 1);
        EXPECT_EQ(rig.Board.busReturns(), 1);
        const QString back = QStringLiteral("port came back as %1 (%2)").arg(o.LinkPath, rig.Board.devicePath());
        EXPECT_EQ(rig.R.Main.lines(), (QStringList{"port removed, waiting for it to come back", back}));
        // Kavrito did not reset it: a port that went unasked is said in red.
        EXPECT_EQ(rig.R.Main.Entries.front().Colour, LogColor::Red);
        const std::vector<QString> trace = DebugTexts(rig.R.Debug);
        EXPECT_EQ(std::count(trace.begin(), trace.end(), QStringLiteral("port removed, waiting for it to come back")), 1);
        EXPECT_EQ(std::count(trace.begin(), trace.end(), back), 1);
        // The lost line is let go after the one request that found it gone.
        EXPECT_LE(std::count(trace.begin(), trace.end(), QStringLiteral("Send Error")), 1);
        EXPECT_TRUE(rig.Link.Connected());
        // The job goes on on the port that came back.
        EXPECT_TRUE(rig.Link.EraseEeprom(rig.M()));
    }
}

TEST(VanishingPort, AbortWhileThePortIsAwayEndsTheJobWithTheUsualReport)
{
    QTemporaryDir dir;
    BoardOptions o = BoardFor(1);
    o.LinkPath = dir.filePath(QStringLiteral("ttyBoard"));
    o.AwayMs = 60000; // not back before the user gives up
    o.WaitForReset = true;
    o.NativeUsb = true;
    BoardRig rig(o);
    ASSERT_TRUE(rig.Started);
    rig.usePort(o.LinkPath);
    // Reset at the first prompt; Abort when it comes up a second time is not
    // possible (it comes once), so the abort follows a while later.
    std::thread user;
    ActingPrompt prompt([&] {
        rig.Board.pulseReset();
        user = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            rig.S().Stop.request(); // Abort
        });
    });
    rig.Link.Frontend.Prompt = &prompt;
    EXPECT_EQ(EraseEepromJob(rig.S(), rig.Job()).Result, JobResult::NotConnected);
    if (user.joinable())
        user.join();
    const QStringList lines = rig.R.Main.lines();
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[1], QStringLiteral("port removed, waiting for it to come back"));
    EXPECT_EQ(lines[2], QStringLiteral("ERROR: Not successful!"));
    EXPECT_TRUE(lines.contains(QStringLiteral("Can not connect to Bootloader!")));
    EXPECT_FALSE(lines.contains(QStringLiteral("COM PORT ERROR: Port removed!")));
    EXPECT_FALSE(rig.Link.Connected());
}

TEST(VanishingPort, WithPortAutoTheUsbSerialPortThatAppearsIsTaken)
{
    const SerialPortEntry app{"ttyACM0", "Zero", "Arduino", "2341:804d", "1"};
    const SerialPortEntry bootloader{"ttyACM1", "Zero", "Arduino", "2341:004d", "1"};
    const SerialPortEntry backAsBefore{"ttyACM0", "Zero", "Arduino", "2341:004d", "1"};
    const SerialPortEntry other{"ttyUSB0", "FT232R USB UART", "FTDI", "0403:6001", "A5"};
    const SerialPortEntry plain{"ttyS0", "", "", "", ""};
    struct Case {
        const char* Name;
        bool Automatic;
        std::vector<SerialPortEntry> Before, Now;
        const char* Expected;
    };
    const Case cases[] = {
        {"a name stays a name", false, {plain}, {plain, bootloader}, "ttyACM0"},
        {"the one that appeared", true, {plain, other}, {plain, other, bootloader}, "ttyACM1"},
        {"the old one still listed", true, {app, other}, {app, other, bootloader}, "ttyACM1"},
        {"back under its name", true, {plain}, {plain, backAsBefore}, "ttyACM0"},
        {"not back yet", true, {plain}, {plain}, "ttyACM0"},
        {"two appeared: the only one is not known", true, {plain}, {plain, bootloader, other}, "ttyACM0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReturningPortName(QStringLiteral("ttyACM0"), c.Automatic, c.Before, c.Now), QString::fromLatin1(c.Expected))
            << c.Name;
}

// ---------------------------------------------------------------------------
// The 1200 bit/s touch

TEST(TouchAt1200, TheBoardLeavesForItsBootloaderAndIsFoundWhereItCameBack)
{
    QTemporaryDir dir;
    BoardOptions o = BoardFor(5);
    o.LinkPath = dir.filePath(QStringLiteral("usb-Kavrito_Board-if00"));
    o.AwayMs = 300;
    o.Touch1200 = true;
    o.WaitForReset = true;
    BoardRig rig(o);
    ASSERT_TRUE(rig.Started);
    AbortingPrompt prompt(rig.S());
    rig.Link.Frontend.Prompt = &prompt;
    rig.usePort(o.LinkPath);
    rig.S().Connect.AutoReset = ResetLine::Touch1200;
    const QString before = rig.Board.devicePath();
    ASSERT_TRUE(rig.Link.OpenPort());
    EXPECT_TRUE(rig.Link.Connect(rig.M()));
    EXPECT_EQ(prompt.Shown, 0);
    EXPECT_EQ(rig.Board.busReturns(), 1);
    // The touch sent it away on purpose: no red line above the success.
    EXPECT_EQ(rig.R.Main.lines(), (QStringList{"board restarting into its bootloader",
                                               QStringLiteral("port came back as %1 (%2)").arg(o.LinkPath, rig.Board.devicePath())}));
    for (const LogEntry& e : rig.R.Main.Entries)
        EXPECT_EQ(e.Colour, LogColor::Black) << e.Text.toStdString();
    EXPECT_TRUE(HasEntry(rig.R.Debug, QStringLiteral("1200 bit/s touch on %1 (%2)").arg(o.LinkPath, before)));
    EXPECT_EQ(rig.Board.countFrames('S'), 1);
    // Its application leaves the bootloader again; the next touch finds it.
    EXPECT_TRUE(rig.Link.StartApplication());
    ASSERT_TRUE(WaitFor([&] { return !rig.Board.inBootloader(); }, 5000));
    EXPECT_TRUE(rig.Link.Connect(rig.M()));
    EXPECT_EQ(rig.Board.busReturns(), 2);
}

TEST(TouchAt1200, ABoardThatStaysIsOpenedAgainAsItIs)
{
    BoardRig rig(BoardFor(3));
    rig.S().Connect.AutoReset = ResetLine::Touch1200;
    ASSERT_TRUE(rig.Link.OpenPort());
    EXPECT_TRUE(rig.Link.Connect(rig.M()));
    EXPECT_TRUE(HasEntry(rig.R.Debug, QStringLiteral("1200 bit/s touch: the port stayed")));
    // The main log says it too, for a board that then asks for its button.
    EXPECT_EQ(rig.R.Main.lines(),
              QStringList{QStringLiteral("1200 bit/s touch: the board on %1 did not leave the bus within 3 s (it is in "
                                         "its bootloader already, or has no USB port of its own)")
                              .arg(rig.Board.devicePath())});
    EXPECT_EQ(rig.Board.countFrames('S'), 1);
}

#ifdef KAVRITO_BOARD_PATH
// kavrito-board with a link, and kavrito-cli against it.
struct BoardProgram {
    explicit BoardProgram(const QStringList& args)
    {
        Process.start(QStringLiteral(KAVRITO_BOARD_PATH), args);
        if (Process.waitForStarted(10000)
            && WaitFor([&] { Process.waitForReadyRead(50); return Process.canReadLine(); }, 20000))
            Port = QString::fromLocal8Bit(Process.readLine()).trimmed();
    }
    ~BoardProgram()
    {
        Process.terminate();
        if (!Process.waitForFinished(10000))
            Process.kill();
    }
    BoardProgram(const BoardProgram&) = delete;
    BoardProgram& operator=(const BoardProgram&) = delete;
    void signal(int number) { ::kill(static_cast<pid_t>(Process.processId()), number); }
    QProcess Process;
    QString Port;
};

TEST(VanishingPort, KavritoCliWaitsForThePortAtTheResetAndCarriesOn)
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("usb-Kavrito_Board-if00"));
    BoardProgram board({"--target", "CORVEX-F", "--wait-reset", "--native-usb", "--away", "400", "--link", link});
    ASSERT_EQ(board.Port, link);
    QProcess cli;
    cli.start(QStringLiteral(KAVRITO_CLI_PATH),
              {"--target", "CORVEX-F", "--port", link, "--debug", "--connect-timeout", "60", "erase-flash"});
    ASSERT_TRUE(cli.waitForStarted(10000));
    QByteArray err;
    ASSERT_TRUE(WaitFor([&] { cli.waitForReadyRead(50); err += cli.readAllStandardError(); return err.contains("press Reset Button"); }, 30000))
        << err.toStdString();
    board.signal(SIGUSR1); // its reset button: the board leaves the bus
    ASSERT_TRUE(cli.waitForFinished(60000));
    err += cli.readAllStandardError();
    const QByteArray out = cli.readAllStandardOutput();
    EXPECT_EQ(cli.exitCode(), 0) << out.toStdString() << err.toStdString();
    EXPECT_EQ(out.count("port removed, waiting for it to come back\n"), 1) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("port came back as %1 (/dev/pts/").arg(link).toUtf8())) << out.toStdString();
    EXPECT_TRUE(out.contains("Erasing Flash Memory was successful.")) << out.toStdString();
    EXPECT_LE(err.count("Send Error"), 1) << err.toStdString();
    EXPECT_FALSE(out.contains("COM PORT ERROR: Port removed!"));
}

TEST(TouchAt1200, KavritoCliResetsABoardWithItsOwnUsbPortAndSaysWhereItCameBack)
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("usb-Kavrito_Board-if00"));
    BoardProgram board({"--target", "CORVEX-F", "--touch-1200", "--away", "300", "--link", link});
    ASSERT_EQ(board.Port, link);
    const ProcessResult r = RunProcess(QStringLiteral(KAVRITO_CLI_PATH), {"--target", "CORVEX-F", "--port", link, "--reset",
                                                                          "1200", "--connect-timeout", "60", "erase-flash"});
    EXPECT_EQ(r.ExitCode, 0) << r.Out.toStdString() << r.Err.toStdString();
    EXPECT_TRUE(r.Out.contains(QStringLiteral("port came back as %1 (/dev/pts/").arg(link).toUtf8())) << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains("Erasing Flash Memory was successful.")) << r.Out.toStdString();
    EXPECT_FALSE(r.Err.contains("press Reset Button")) << r.Err.toStdString();
}
#endif

// ---------------------------------------------------------------------------
// Ports people recognise

TEST(Ports, DisplayToolTipListLineAndTheAutomaticChoice)
{
    const SerialPortEntry ftdi{"ttyUSB0", "FT232R USB UART", "FTDI", "0403:6001", "A50285BI"};
    const SerialPortEntry acm{"ttyACM0", "", "", "2341:804d", ""};
    const SerialPortEntry plain{"ttyS0", "", "", "", ""};
    EXPECT_EQ(PortDisplayText(ftdi), QStringLiteral("ttyUSB0 — FT232R USB UART"));
    EXPECT_EQ(PortDisplayText(plain), QStringLiteral("ttyS0"));
    EXPECT_EQ(PortToolTip(ftdi), QStringLiteral("FTDI, USB 0403:6001, serial number A50285BI"));
    EXPECT_EQ(PortToolTip(acm), QStringLiteral("USB 2341:804d"));
    EXPECT_EQ(PortToolTip(plain), QString());
    EXPECT_EQ(PortListLine(ftdi), QStringLiteral("ttyUSB0\tFT232R USB UART\tFTDI\t0403:6001\tA50285BI"));
    EXPECT_EQ(PortListLine(plain), QStringLiteral("ttyS0\t-\t-\t-\t-"));

    struct Case {
        std::vector<SerialPortEntry> Ports;
        const char* Auto;
    };
    const Case cases[] = {
        {{}, ""},
        {{plain}, ""},
        {{plain, ftdi}, "ttyUSB0"},
        {{acm, plain}, "ttyACM0"},
        {{ftdi, acm}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AutoPortName(c.Ports), QString::fromLatin1(c.Auto)) << c.Ports.size();
}

#ifdef KAVRITO_BOARD_PATH
TEST(Ports, KavritoCliListsThePortsAndAutoNeedsExactlyOneUsbPort)
{
    const ProcessResult ports = RunProcess(QStringLiteral(KAVRITO_CLI_PATH), {"ports"});
    ASSERT_EQ(ports.ExitCode, 0);
    int usb = 0;
    for (const QByteArray& line : ports.Out.split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> fields = line.split('\t');
        ASSERT_EQ(fields.size(), 5) << line.toStdString();
        for (const QByteArray& f : fields)
            EXPECT_FALSE(f.isEmpty()) << line.toStdString();
        usb += fields[3] != "-";
    }
    if (usb == 1)
        GTEST_SKIP() << "this machine has exactly one USB serial port; --port auto would use it";
    const ProcessResult autoPort = RunProcess(QStringLiteral(KAVRITO_CLI_PATH),
                                              {"--target", "0", "--port", "auto", "erase-flash"});
    EXPECT_EQ(autoPort.ExitCode, 2);
    EXPECT_TRUE(autoPort.Err.startsWith(usb == 0 ? "kavrito-cli: --port auto: no USB serial port found"
                                                 : "kavrito-cli: --port auto: more than one USB serial port"))
        << autoPort.Err.toStdString();
    EXPECT_TRUE(autoPort.Err.endsWith(ports.Out)) << autoPort.Err.toStdString();
}

TEST(Ports, KavritoCliResetOptionAndTheBoardsResetButton)
{
    const ProcessResult bad = RunProcess(QStringLiteral(KAVRITO_CLI_PATH), {"--reset", "dsr", "erase-flash"});
    EXPECT_EQ(bad.ExitCode, 2);

    QProcess board;
    board.start(QStringLiteral(KAVRITO_BOARD_PATH), {"--target", "CORVEX-E", "--wait-reset"});
    ASSERT_TRUE(board.waitForStarted(10000));
    ASSERT_TRUE(WaitFor([&] { board.waitForReadyRead(50); return board.canReadLine(); }, 20000));
    const QString device = QString::fromLocal8Bit(board.readLine()).trimmed();
    QProcess cli;
    cli.start(QStringLiteral(KAVRITO_CLI_PATH),
              {"--target", "CORVEX-E", "--port", device, "--reset", "dtr", "--debug", "--connect-timeout", "60",
               "erase-flash"});
    ASSERT_TRUE(cli.waitForStarted(10000));
    QByteArray err;
    // The pulse cannot reach the board over a pseudo-terminal; its reset
    // button (SIGUSR1) does.
    ASSERT_TRUE(WaitFor([&] { cli.waitForReadyRead(50); err += cli.readAllStandardError(); return err.contains("Receive Timeout"); }, 20000))
        << err.toStdString();
    ::kill(static_cast<pid_t>(board.processId()), SIGUSR1);
    ASSERT_TRUE(cli.waitForFinished(60000));
    err += cli.readAllStandardError();
    EXPECT_EQ(cli.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains("Reset pulse: this port cannot set DTR")) << err.toStdString();
    board.terminate();
    board.waitForFinished(10000);
}
#endif

// ---------------------------------------------------------------------------
// Access without dialout

TEST(UdevRules, GiveTheUserAtTheDeskEveryBridgeAndSortBeforeTheSeatRules)
{
    const QString path = QStringLiteral(KAVRITO_FIXTURES "/../../packaging/60-kavrito.rules");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
    // uaccess is applied by 73-seat-late.rules, so the tag must come first.
    EXPECT_LT(QFileInfo(path).fileName(), QStringLiteral("73-seat-late.rules"));
    const QString text = QString::fromUtf8(f.readAll());
    for (const char* id : {"0403:6001", "0403:6015", "10c4:ea60", "1a86:7523", "1a86:5523", "1a86:7522", "1a86:55d3",
                           "1a86:55d4", "2341:004d", "2341:804d", "239a:000b", "239a:800b", "1b4f:0d21", "1b4f:8d21",
                           "03eb:6124"}) {
        const QStringList vp = QString::fromLatin1(id).split(QLatin1Char(':'));
        QString pattern = QStringLiteral("ATTRS\\{idVendor\\}==\"%1\"").arg(vp[0]);
        if (!vp[1].isEmpty())
            pattern += QStringLiteral(", ATTRS\\{idProduct\\}==\"%1\"").arg(vp[1]);
        pattern += QStringLiteral(", TAG\\+=\"uaccess\", ENV\\{ID_MM_DEVICE_IGNORE\\}=\"1\"");
        EXPECT_TRUE(text.contains(QRegularExpression(pattern))) << id;
    }
    // Every rule line is made of KEY op "value" pairs.
    const QRegularExpression pair(QStringLiteral("^[A-Z_]+(\\{[A-Za-z_/]+\\})?(==|!=|\\+=|=)\"[^\"]*\"$"));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        for (const QString& item : line.split(QStringLiteral(", ")))
            EXPECT_TRUE(pair.match(item.trimmed()).hasMatch()) << line.toStdString();
    }
}

}  // namespace
