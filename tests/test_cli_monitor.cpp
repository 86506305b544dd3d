// kavrito-cli monitor and a job's --monitor against the virtual board's
// application on a pseudo-terminal: standard output and the log file carry
// exactly the bytes the board sent, standard input reaches the board with
// each line ending, the greeting the application sends right after its start
// survives the hand-over from the job, a port that is missing, held, gone or
// back, the display forms, Ctrl+C and the end of the input, and the usage
// errors.

#include "BoardHarness.h"
#include "CliHarness.h"
#include "PtyClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QRegularExpression>

#include <csignal>
#include <functional>

namespace {

using cli::kCli;
using cli::LiveCli;
using cli::OwnEnvironment;

const QByteArray kAck(1, '\x0D');

BoardOptions AppBoard(AppOutputKind kind, int baud)
{
    BoardOptions o = BoardFor(0);
    o.AppOutput = kind;
    o.AppBaud = baud;
    return o;
}

QByteArray Greeting(const VirtualBoard& board)
{
    return "Hello from " + board.modul().ModulName.toLatin1() + " application\r\n";
}

bool Eventually(const std::function<bool()>& done, int ms = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QThread::msleep(10);
    return done();
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(no file)");
}

// A virtual board with an application, and a folder of the test's own.
struct AppRig {
    explicit AppRig(const BoardOptions& o) : Board(o)
    {
        QString error;
        EXPECT_TRUE(Board.start(&error)) << error.toStdString();
        Env = OwnEnvironment(Dir);
    }
    ~AppRig() { Board.stop(); }
    AppRig(const AppRig&) = delete;
    AppRig& operator=(const AppRig&) = delete;

    // Starts the application with its start frame, as a job ends, and lets
    // the port go: what the application sends then goes to no one.
    bool startApplication()
    {
        PtyClient client(Board.devicePath());
        return client.isOpen() && client.exchange("IE", 1) == kAck;
    }
    QStringList args(const QStringList& more) const { return QStringList{"--port", Board.portName()} + more; }
    QString file(const QString& name) const { return Dir.filePath(name); }
    // The board's bounded output has gone out, and `got` holds all of what
    // the board recorded (after `before`, what came first on the line).
    std::function<bool()> allOf(const QByteArray& got, qsizetype before = 0) const
    {
        return [this, &got, before] {
            return Board.appFinished() && Board.appBytesSent() > 0 && got.size() - before >= Board.appBytesSent();
        };
    }

    VirtualBoard Board;
    QTemporaryDir Dir;
    QStringList Env;
};

// Ctrl+C ends a monitor with status 0, not by the signal.
void EndWithCtrlC(LiveCli& run)
{
    run.signal(SIGINT);
    run.finish();
    EXPECT_EQ(run.deathSignal(), 0) << run.Err.toStdString();
    EXPECT_EQ(run.P.exitCode(), 0) << run.Err.toStdString();
}

// The monitor opens the port with the board in its bootloader and starts
// the application itself (its start frame from standard input), so that
// the board's whole output went out while the monitor held the port: the
// board's acknowledgement, then every byte it recorded, on standard output
// and in the log file alike. A flood without line breaks arrives whole.
TEST(CliMonitor, StandardOutputAndTheLogAreTheBytesTheBoardSent)
{
    struct Case {
        const char* Name;
        AppOutputKind Kind;
        int Baud;
        qint64 Bytes;
    };
    const Case cases[] = {
        {"numbered lines", AppOutputKind::Pattern, 115200, 40 * 56},
        {"a flood at 2000000 bit/s", AppOutputKind::Flood, 2000000, 600000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        BoardOptions o = AppBoard(c.Kind, c.Baud);
        o.AppBytes = c.Bytes;
        o.AppIntervalMs = 5;
        AppRig rig(o);
        const QString log = rig.file(QStringLiteral("board.log"));
        LiveCli run(rig.Env, rig.args({"monitor", "--baud", QString::number(c.Baud), "--eol", "none", "--log", log}));
        run.P.write("IE\n");
        EXPECT_TRUE(run.waitUntil(rig.allOf(run.Out, kAck.size()))) << run.Err.toStdString();
        EXPECT_EQ(rig.Board.appPortClosings(), 0);
        EndWithCtrlC(run);
        const QByteArray sent = rig.Board.appSent();
        EXPECT_TRUE(sent.startsWith(Greeting(rig.Board)));
        EXPECT_EQ(sent.size(), Greeting(rig.Board).size() + c.Bytes);
        EXPECT_EQ(rig.Board.appBytesDropped(), 0);
        EXPECT_EQ(rig.Board.appBytesOverrun(), 0);
        EXPECT_TRUE(run.Out == kAck + sent) << run.Out.size() << " bytes, the board sent " << sent.size();
        EXPECT_TRUE(ReadAll(log) == kAck + sent) << ReadAll(log).size() << " bytes in the log";
        if (c.Kind == AppOutputKind::Flood) {
            EXPECT_FALSE(run.Out.mid(kAck.size() + Greeting(rig.Board).size()).contains('\n'));
        }
        EXPECT_TRUE(run.Err.isEmpty()) << run.Err.toStdString();
    }
}

// Each line of standard input reaches the board with the chosen ending in
// place of its own (LF or CR LF), and comes back in the board's echo; the
// end of the input ends the monitor with status 0 once the answers came. The
// first line, the start frame, starts the application (its ending reaches
// the application before its UART is set up, and is not echoed).
TEST(CliMonitor, StandardInputLinesReachTheBoardWithEachLineEnding)
{
    const struct {
        const char* Eol; // null: the default
        QByteArray Ending;
    } cases[] = {{nullptr, "\n"}, {"none", ""}, {"lf", "\n"}, {"cr", "\r"}, {"crlf", "\r\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Eol ? c.Eol : "default");
        BoardOptions o = AppBoard(AppOutputKind::Text, 115200);
        o.AppText = "ready";
        o.AppIntervalMs = 600000; // one line, then only the echo
        o.AppSetupMs = 100;
        AppRig rig(o);
        QStringList args{"monitor"};
        if (c.Eol)
            args << "--eol" << QLatin1String(c.Eol);
        LiveCli run(rig.Env, rig.args(args));
        run.P.write("IE\n");
        const QByteArray hello = kAck + Greeting(rig.Board) + "ready\r\n";
        ASSERT_TRUE(run.waitFor(hello, true)) << run.Out.toStdString() << run.Err.toStdString();
        run.P.write("status?\r\nset led 1\n");
        run.P.closeWriteChannel();
        run.finish();
        EXPECT_EQ(run.P.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.P.exitCode(), 0) << run.Err.toStdString();
        const QByteArray echo = "status?" + c.Ending + "set led 1" + c.Ending;
        EXPECT_EQ(run.Out, hello + echo);
        EXPECT_EQ(kAck + rig.Board.appSent(), run.Out);
    }
}

// program --monitor: the job keeps its line, switches it to the
// application's speed at the acknowledgement, and the monitor reads on:
// the greeting the application sends 2 ms after its start is there, and
// nothing the board sent went to no one (a monitor that opened the port again
// would have lost it). Standard output: the job's report (or its JSON
// object), then the board's bytes exactly.
TEST(CliMonitor, ProgramThenMonitorShowsTheGreetingSentRightAfterTheStart)
{
    const struct {
        const char* Option;
        int Baud;
        bool Json;
    } cases[] = {{"--monitor", 115200, false}, {"--monitor=57600", 57600, false}, {"--monitor=230400", 230400, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Option);
        BoardOptions o = AppBoard(AppOutputKind::Pattern, c.Baud);
        o.AppSetupMs = 2;
        o.AppIntervalMs = 20;
        o.AppBytes = 10 * 56;
        AppRig rig(o);
        const QString image = WriteFile(rig.Dir, QStringLiteral("app.hex"), MakeHex(TestBytes(512, 3), 0));
        QStringList args{"--target", "0"};
        if (c.Json)
            args << "--json";
        LiveCli run(rig.Env, rig.args(args + QStringList{"program-flash", image, QLatin1String(c.Option)}));
        const QByteArray reportEnd = c.Json ? QByteArray("}\n") : QByteArray("Programming Flash Memory was successful.\n");
        ASSERT_TRUE(run.waitFor(reportEnd, true)) << run.Out.toStdString() << run.Err.toStdString();
        const qsizetype start = run.Out.indexOf(reportEnd) + reportEnd.size();
        EXPECT_TRUE(run.waitUntil(rig.allOf(run.Out, start))) << run.Out.toStdString() << run.Err.toStdString();
        // The port was not closed (and opened again) after the start.
        EXPECT_EQ(rig.Board.appPortClosings(), 0);
        EndWithCtrlC(run);
        EXPECT_EQ(rig.Board.appBytesDropped(), 0);
        const QByteArray shown = run.Out.mid(start);
        EXPECT_TRUE(shown.startsWith(Greeting(rig.Board) + "line 000001 ")) << shown.toStdString();
        EXPECT_EQ(shown, rig.Board.appSent());
        if (c.Json) {
            const QJsonObject job = cli::JsonLine(QString::fromUtf8(run.Out.left(start - 1)));
            EXPECT_EQ(job.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
        }
    }
}

// A port that is not there, or that another program holds: status 1 and the
// failure line, the ports that are listed before it, the holder named.
TEST(CliMonitor, APortThatCannotBeHadEndsWithTheFailureLine)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("ttyGone"));
    const ProcessResult gone = RunProcess(kCli, {"--port", missing, "monitor"}, 60000, OwnEnvironment(dir));
    EXPECT_EQ(gone.ExitCode, 1);
    const QStringList lines = QString::fromUtf8(gone.Err).trimmed().split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("kavrito-cli: monitor on %1: ").arg(missing)) &&
                lines.last().contains(QLatin1String("no such port")))
        << gone.Err.toStdString();
    EXPECT_TRUE(gone.Err.contains("kavrito-cli: the serial ports are:") ||
                gone.Err.contains("kavrito-cli: this system has no serial ports now."))
        << gone.Err.toStdString();
    EXPECT_TRUE(gone.Out.isEmpty());

    AppRig rig(AppBoard(AppOutputKind::Text, 115200));
    LiveCli holder(rig.Env, rig.args({"monitor", "--eol", "none"}));
    // It holds the port once the application it started greets it.
    holder.P.write("IE\n");
    ASSERT_TRUE(holder.waitFor(Greeting(rig.Board), true)) << holder.Err.toStdString();
    const QString device = rig.Board.devicePath();
    const ProcessResult second = RunProcess(kCli, rig.args({"monitor"}), 20000, rig.Env);
    EXPECT_EQ(second.ExitCode, 1);
    const QString last = QString::fromUtf8(second.Err).trimmed().split(QLatin1Char('\n')).last();
    EXPECT_TRUE(last.startsWith(QStringLiteral("kavrito-cli: monitor on %1: Port %2 is in use by kavrito-cli (process %3")
                                    .arg(rig.Board.portName(), device)
                                    .arg(holder.P.processId())))
        << second.Err.toStdString();
    EndWithCtrlC(holder);
}

// A port that goes away (the board's cable pulled): without --wait the
// monitor ends with status 1; with --wait it says so once, waits, and reads
// the board again when it is back (its application started anew from
// standard input). A port not there at the start is waited for too.
TEST(CliMonitor, APortThatGoesAwayEndsTheMonitorOrIsWaitedFor)
{
    BoardOptions o = AppBoard(AppOutputKind::Text, 115200);
    o.AppText = "ready";
    o.AppIntervalMs = 600000;
    AppRig rig(o);
    const QString link = rig.file(QStringLiteral("ttyBoard"));
    BoardOptions linked = o;
    linked.LinkPath = link;
    AppRig board(linked);
    const QByteArray greeting = Greeting(board.Board);

    {
        LiveCli run(board.Env, {"--port", link, "monitor", "--eol", "none"});
        run.P.write("IE\n");
        ASSERT_TRUE(run.waitFor(greeting, true)) << run.Err.toStdString();
        board.Board.replug();
        run.finish();
        EXPECT_EQ(run.P.exitCode(), 1);
        EXPECT_TRUE(run.Err.trimmed().endsWith(QStringLiteral("kavrito-cli: monitor on %1: %1 went away").arg(link).toUtf8()))
            << run.Err.toStdString();
    }
    // Back on the bus, behind its link.
    ASSERT_TRUE(Eventually([&] { return board.Board.busReturns() == 1 && QFileInfo::exists(link); }));
    {
        LiveCli run(board.Env, {"--port", link, "monitor", "--eol", "none", "--wait"});
        run.P.write("IE\n");
        ASSERT_TRUE(run.waitFor(greeting, true)) << run.Err.toStdString();
        board.Board.replug();
        ASSERT_TRUE(run.waitFor("port is back", false)) << run.Err.toStdString();
        run.P.write("IE\n");
        EXPECT_TRUE(run.waitFor(greeting, true, 2)) << run.Out.toStdString() << run.Err.toStdString();
        EndWithCtrlC(run);
        EXPECT_EQ(run.Err.count("went away"), 1) << run.Err.toStdString();
        EXPECT_EQ(run.Err.count("port is back"), 1) << run.Err.toStdString();
    }
    {
        const QString later = rig.file(QStringLiteral("ttyLater"));
        LiveCli run(rig.Env, {"--port", later, "monitor", "--eol", "none", "--wait"});
        ASSERT_TRUE(run.waitFor("is not there; waiting for it", false)) << run.Err.toStdString();
        ASSERT_TRUE(QFile::link(rig.Board.devicePath(), later));
        ASSERT_TRUE(run.waitFor("port is there now", false)) << run.Err.toStdString();
        run.P.write("IE\n");
        EXPECT_TRUE(run.waitFor(greeting, true)) << run.Err.toStdString();
        EndWithCtrlC(run);
        EXPECT_EQ(run.Err.count("waiting for it"), 1) << run.Err.toStdString();
    }
}

// The text form where a pipe would get raw bytes: --timestamps puts each
// line's arrival time first, --hex shows the bytes, and a log file that
// cannot be written is said on standard error while the monitor goes on.
// The application is started from standard input: the acknowledgement (a
// carriage return) comes first.
TEST(CliMonitor, TimestampsHexAndALogFileThatCannotBeWritten)
{
    const QString greeting = QStringLiteral("Hello from CORVEX-A application");
    const struct {
        QStringList Options;
        QString Pattern; // every line of the output
    } cases[] = {
        {{"--timestamps"}, QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d (\\\\r)?(%1|ready)$").arg(greeting)},
        {{"--hex"}, QStringLiteral("^([0-9A-F]{2} ){0,15}[0-9A-F]{2}$")},
        {{"--log", "/nonexistent-folder/board.log"}, QStringLiteral("^\\r?(%1|ready)\\r$").arg(greeting)},
    };
    constexpr int kLines = 5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Options.join(QLatin1Char(' ')).toStdString());
        BoardOptions o = AppBoard(AppOutputKind::Text, 115200);
        o.AppText = "ready";
        o.AppIntervalMs = 20;
        o.AppBytes = kLines * 7;
        AppRig rig(o);
        LiveCli run(rig.Env, rig.args(QStringList{"monitor", "--eol", "none"} + c.Options));
        run.P.write("IE\n");
        const bool hex = c.Options.contains(QLatin1String("--hex"));
        // The acknowledgement, the greeting and the lines.
        const qsizetype bytes = 1 + greeting.size() + 2 + kLines * 7;
        EXPECT_TRUE(run.waitUntil([&] {
            return hex ? QString::fromUtf8(run.Out).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).size() >= bytes
                       : run.Out.count("ready") >= kLines;
        })) << run.Out.toStdString() << run.Err.toStdString();
        EndWithCtrlC(run);
        const QStringList lines = QString::fromUtf8(run.Out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        EXPECT_EQ(lines.size(), hex ? (bytes + 15) / 16 : 1 + kLines);
        const QRegularExpression line(c.Pattern);
        for (const QString& l : lines)
            EXPECT_TRUE(line.match(l).hasMatch()) << l.toStdString();
        if (c.Options.contains(QLatin1String("--log"))) {
            EXPECT_TRUE(run.Err.contains("kavrito-cli: cannot write the log file /nonexistent-folder/board.log"))
                << run.Err.toStdString();
        } else {
            EXPECT_TRUE(run.Err.isEmpty()) << run.Err.toStdString();
        }
    }
}

// What does not go with a monitor is a usage error before any port opens.
TEST(CliMonitor, UsageErrors)
{
    QTemporaryDir dir;
    const QString image = WriteFile(dir, QStringLiteral("app.hex"), MakeHex(TestBytes(64, 1), 0));
    const QString a = dir.filePath(QStringLiteral("ttyA"));
    const QString b = dir.filePath(QStringLiteral("ttyB"));
    const struct {
        QStringList Args;
        const char* Error;
    } cases[] = {
        {{"--port", a, "program-flash", image, "--monitor", "--repeat"}, "--monitor shows one board's application; leave out --repeat"},
        {{"--port", a, "--port", b, "program-flash", image, "--monitor"}, "--monitor shows one board's application; name one port"},
        {{"--port", a, "read-flash", "-", "--monitor"}, "read-flash -: standard output carries the image; leave out --monitor"},
        {{"--port", a, "erase-flash", "--monitor"}, "erase-flash: unexpected argument '--monitor'"},
        {{"--port", a, "program-flash", image, "--monitor=fast"}, "--monitor=BAUD needs a speed in bit/s"},
        {{"--port", a, "program-flash", image, "--monitor="}, "--monitor needs a value"},
        {{"--port", a, "monitor", "--json"}, "--json goes with the jobs and probe, not with monitor"},
        {{"--port", a, "monitor", "--baud", "0"}, "--baud needs a speed in bit/s"},
        {{"--port", a, "monitor", "--baud", "fast"}, "--baud needs a speed in bit/s"},
        {{"--port", a, "monitor", "--eol", "dos"}, "--eol needs none, lf, cr or crlf, not 'dos'"},
        {{"--port", a, "--port", b, "monitor"}, "monitor shows one port"},
        {{"--port", a, "monitor", "--quiet"}, "monitor: unexpected argument '--quiet'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args.join(QLatin1Char(' ')).toStdString());
        const ProcessResult r = RunProcess(kCli, c.Args, 60000, OwnEnvironment(dir));
        EXPECT_EQ(r.ExitCode, 2);
        EXPECT_TRUE(r.Err.contains(c.Error)) << r.Err.toStdString();
        EXPECT_TRUE(r.Out.isEmpty());
    }
}

}  // namespace
