// What real boards on Linux need beyond the protocol: the adapter's latency
// timer, ports that are busy or refused with their causes said plainly,
// auto-reset, the port list and the udev rules. Real parts throughout: sysfs-
// shaped folders, pseudo-terminals, lock files held by a real kavrito-cli,
// processes that hold a device open.

#include "BoardHarness.h"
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

#include <csignal>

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
    const int fd = ::open(QFile::encodeName(board.devicePath()).constData(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(SerialPlatform::RequestLowLatency(fd).isEmpty());
    ::close(fd);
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
    const Case cases[] = {
        {"ModemManager", "stop it with 'sudo systemctl stop ModemManager'"},
        {"brltty", "remove it with 'sudo apt remove brltty'"},
        {"minicom", "close that program (or end it with 'kill "},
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
    }
    // Nobody holds it now; a missing port is not explained at all.
    EXPECT_TRUE(SerialPlatform::PortHolders(QStringLiteral("/"), device).isEmpty());
    EXPECT_TRUE(SerialPlatform::ExplainOpenFailure(QStringLiteral("ttyKavritoMissing0"), false).isEmpty());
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
    EXPECT_EQ(rig.S().PortProblem, cause);

    // The main log: the suggestion block, then the cause in one line.
    EXPECT_EQ(EraseFlashJob(rig.S()), JobResult::PortNotOpened);
    const QStringList lines = rig.R.Main.lines();
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[lines.size() - 2], QStringLiteral("Normally you can start the bootloader simply by pressing the reset button. "));
    EXPECT_EQ(lines.last(), cause);

    // kavrito-cli: the same line on standard error.
    const ProcessResult second = RunProcess(QStringLiteral(KAVRITO_CLI_PATH),
                                            {"--target", "CORVEX-A", "--port", device, "erase-flash"});
    EXPECT_EQ(second.ExitCode, 1);
    EXPECT_TRUE(second.Err.contains(QStringLiteral("kavrito-cli: Port %1 is in use by kavrito-cli (process %2").arg(device, pid).toUtf8()))
        << second.Err.toStdString();
    // Once the other program is gone the port opens again, and says nothing.
    other.stop();
    rig.R.Debug.clear();
    EXPECT_TRUE(rig.Serial.OpenPort());
    EXPECT_TRUE(rig.S().PortProblem.isEmpty());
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
    tSerialLink link(r.S);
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
    EXPECT_EQ(EraseFlashJob(r.S), JobResult::PortNotOpened);
    ASSERT_EQ(r.Debug.Entries.size(), 2u);
    const QString cause = r.Debug.Entries[1].Text;
    EXPECT_EQ(cause, PermissionHint(path) + QStringLiteral(": sudo usermod -aG %1 $USER")
                         .arg(QString::fromLocal8Bit(getgrgid(getegid())->gr_name)));
    EXPECT_EQ(r.Main.lines().last(), cause);
}

// ---------------------------------------------------------------------------
// Auto-reset. A pseudo-terminal carries no modem lines, so this link hands
// its line changes to the board as well: the board's model of a DTR or RTS
// wired to the reset pin.

class ResetWiredLink : public tSerialLink {
public:
    ResetWiredLink(Session& s, VirtualBoard& board) : tSerialLink(s), Board(board) {}
    std::vector<std::pair<ResetLine, bool>> Changes;
    int ForwardFrom = 1; // the first pulse the board gets

protected:
    bool RawSetResetLines(ResetLine line, bool asserted) override
    {
        tSerialLink::RawSetResetLines(line, asserted); // refused by the pseudo-terminal
        Changes.emplace_back(line, asserted);
        if (asserted && ++Pulses >= ForwardFrom)
            Board.pulseReset();
        return true;
    }

private:
    VirtualBoard& Board;
    int Pulses = 0;
};

struct ResetRig {
    explicit ResetRig(const BoardOptions& o) : R(o.TargetRow), Board(o), Line(R.S, Board), Link(R.S, Line), Prompt(R.S, false)
    {
        Started = Board.start();
        R.S.ComPortName = Board.devicePath();
        R.S.Prompt = &Prompt;
    }
    RecordedSession R;
    VirtualBoard Board;
    ResetWiredLink Line;
    tOstrelBootloader Link;
    AbortingPrompt Prompt;
    bool Started = false;
};

TEST(AutoReset, APulseBeforeTheFirstRequestStartsTheBootloaderAndNothingChangesWhenOff)
{
    struct Case {
        ResetLine Line;
        bool Connects;
    };
    for (const Case& c : {Case{ResetLine::None, false}, Case{ResetLine::Dtr, true}, Case{ResetLine::Rts, true},
                          Case{ResetLine::DtrRts, true}}) {
        SCOPED_TRACE(static_cast<int>(c.Line));
        BoardOptions o = BoardFor(2);
        o.WaitForReset = true;
        ResetRig rig(o);
        ASSERT_TRUE(rig.Started);
        rig.Prompt.Abort = true; // a board that is not reset stays silent
        rig.R.S.AutoReset = c.Line;
        ASSERT_TRUE(rig.Link.OpenPort());
        EXPECT_EQ(rig.Link.Connect(rig.R.S.CurrentModul), c.Connects);
        if (c.Line == ResetLine::None) {
            EXPECT_TRUE(rig.Line.Changes.empty());
            EXPECT_EQ(rig.Board.resetPulses(), 0);
            continue;
        }
        EXPECT_EQ(rig.Line.Changes, (std::vector<std::pair<ResetLine, bool>>{{c.Line, true}, {c.Line, false}}));
        EXPECT_EQ(rig.Board.resetPulses(), 1);
        EXPECT_EQ(rig.Board.countFrames('S'), 1);
        EXPECT_EQ(rig.Prompt.Shown, 0);
        // Starting the application leaves the bootloader: the next job resets again.
        EXPECT_TRUE(rig.Link.StartApplication());
        EXPECT_TRUE(WaitFor([&] { return !rig.Board.inBootloader(); }, 5000));
        EXPECT_TRUE(rig.Link.Connect(rig.R.S.CurrentModul));
        EXPECT_EQ(rig.Board.resetPulses(), 2);
    }
}

TEST(AutoReset, ABoardThatMissedThePulseGetsAnotherWhereThePromptComesUp)
{
    BoardOptions o = BoardFor(5);
    o.WaitForReset = true;
    ResetRig rig(o);
    ASSERT_TRUE(rig.Started);
    rig.Line.ForwardFrom = 2;
    rig.R.S.AutoReset = ResetLine::Dtr;
    ASSERT_TRUE(rig.Link.OpenPort());
    EXPECT_TRUE(rig.Link.Connect(rig.R.S.CurrentModul));
    EXPECT_EQ(rig.Prompt.Shown, 1); // the prompt still comes, for boards not wired for it
    EXPECT_EQ(rig.Line.Changes.size(), 4u);
    EXPECT_EQ(rig.Board.resetPulses(), 1);
    EXPECT_EQ(rig.Board.countFrames('S'), 1);
}

TEST(AutoReset, OnAPortWithoutModemLinesTheTraceSaysSoAndTheJobGoesOn)
{
    BoardRig rig(BoardFor(4));
    rig.S().AutoReset = ResetLine::Dtr;
    ASSERT_TRUE(rig.Link.OpenPort());
    EXPECT_TRUE(rig.Link.Connect(rig.M()));
    EXPECT_TRUE(HasEntry(rig.R.Debug, QStringLiteral("Reset pulse: this port cannot set DTR")));
    EXPECT_EQ(rig.Board.countFrames('S'), 1);
}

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
    for (const char* id : {"0403:6001", "0403:6015", "10c4:ea60", "1a86:7523", "1a86:5523", "03eb:", "2341:"}) {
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
