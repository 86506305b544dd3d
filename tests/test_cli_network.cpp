// kavrito-cli as a process on network ports: jobs, a read-back, a probe,
// several ports at once, KAVRITO_PORT and --repeat through the real ser2net,
// and the usage errors of a network port name that cannot work.

#include "BoardHarness.h"
#include "NetworkHarness.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <memory>

namespace {

const QString kCli = QStringLiteral(KAVRITO_CLI_PATH);

QStringList OwnSettings(const QTemporaryDir& dir)
{
    // Settings of their own, so that no stored port or target leaks in.
    return {QStringLiteral("XDG_CONFIG_HOME=") + dir.filePath(QStringLiteral("config")), QStringLiteral("HOME=") + dir.path()};
}

QStringList Lines(const QByteArray& out)
{
    QStringList lines = QString::fromUtf8(out).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

// Two pages that only survive an exact IAC framing, then ordinary bytes.
QByteArray FlashImage()
{
    QByteArray out(256, static_cast<char>(0xFF));
    const char pattern[] = {'\xFF', '\xFA', '\xFF', '\xFB', '\xFF', '\xFF', '\xF0', '\x0D', '\x00', '\x0D', '\x0A'};
    while (out.size() < 512)
        out.append(pattern, sizeof pattern);
    return out.left(512) + TestBytes(300);
}

TEST(CliNetwork, JobsAReadBackAndAProbeGoThroughBothAccepters)
{
    SKIP_WITHOUT_SER2NET();
    for (const Ser2netServer::Kind how : {Ser2netServer::Kind::Rfc2217, Ser2netServer::Kind::Tcp}) {
        const bool rfc2217 = how == Ser2netServer::Kind::Rfc2217;
        SCOPED_TRACE(rfc2217 ? "rfc2217" : "socket");
        VirtualBoard board(BoardFor(0));
        ASSERT_TRUE(board.start());
        Ser2netServer server;
        QString error;
        ASSERT_TRUE(server.start({{board.devicePath(), how, 0}}, &error)) << error.toStdString();
        QTemporaryDir dir;
        const QByteArray data = FlashImage();
        const QString image = WriteFile(dir, QStringLiteral("app.hex"), MakeHex(data, 0));
        const QString back = dir.filePath(QStringLiteral("back.hex"));
        // avrdude's name for a plain TCP port is taken as well.
        const QString port = rfc2217 ? server.url(0) : QStringLiteral("net:127.0.0.1:%1").arg(server.port(0));
        const auto run = [&](const QStringList& args) {
            return RunProcess(kCli, QStringList{"--target", "0", "--port", port} + args, 60000, OwnSettings(dir));
        };

        ProcessResult r = run({"--debug", "program-flash", image, "--erase"});
        EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
        EXPECT_TRUE(Lines(r.Out).endsWith(QStringLiteral("Programming Flash Memory was successful."))) << r.Out.toStdString();
        EXPECT_EQ(board.flash().left(data.size()).toHex(), data.toHex());
        // The trace says which kind of link was opened and what the server agreed to.
        EXPECT_TRUE(r.Err.contains(QStringLiteral("Network port %1: %2").arg(port, rfc2217 ? QStringLiteral("Telnet with the COM port option") : QStringLiteral("plain TCP")).toUtf8()))
            << r.Err.toStdString();
        EXPECT_EQ(r.Err.contains("The server agreed to the COM port option and set 250000 bit/s"), rfc2217);

        r = run({"--json", "verify-flash", image});
        EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
        const QJsonObject json = QJsonDocument::fromJson(r.Out.trimmed().split('\n').last()).object();
        EXPECT_EQ(json.value(QStringLiteral("port")).toString(), port) << r.Out.toStdString();
        EXPECT_EQ(json.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));

        r = run({"read-flash", back});
        EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
        RecordedSession loaded;
        loaded.S.FlashFile = back;
        LoadMemoryFiles(loaded.S, true, false);
        QByteArray read(data.size(), '\0');
        ASSERT_TRUE(loaded.S.FlashBuffer.getBytesByAdress(reinterpret_cast<uint8_t*>(read.data()), read.size(), 0));
        EXPECT_EQ(read.toHex(), data.toHex());

        r = run({"probe"});
        EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
        EXPECT_TRUE(Lines(r.Out).contains(QStringLiteral("bootloader: CORVEX-A, protocol version 0"))) << r.Out.toStdString();

        server.stop();
        board.stop();
    }
}

TEST(CliNetwork, SeveralPortsOfOneSer2netAtOnceAndKavritoPort)
{
    SKIP_WITHOUT_SER2NET();
    std::vector<std::unique_ptr<VirtualBoard>> boards;
    std::vector<Ser2netServer::Accepter> accepters;
    for (const Ser2netServer::Kind how : {Ser2netServer::Kind::Rfc2217, Ser2netServer::Kind::Tcp, Ser2netServer::Kind::Rfc2217}) {
        boards.push_back(std::make_unique<VirtualBoard>(BoardFor(0)));
        ASSERT_TRUE(boards.back()->start());
        accepters.push_back({boards.back()->devicePath(), how, 0});
    }
    Ser2netServer server;
    QString error;
    ASSERT_TRUE(server.start(accepters, &error)) << error.toStdString();
    QTemporaryDir dir;
    const QByteArray data = FlashImage();
    const QString image = WriteFile(dir, QStringLiteral("app.hex"), MakeHex(data, 0));
    const QString traces = dir.filePath(QStringLiteral("traces"));
    const ProcessResult r = RunProcess(kCli,
                                       {"--target", "0", "--port", server.url(0), "--port", server.url(1), "--debug",
                                        "--trace-dir", traces, "program-flash", image},
                                       60000, OwnSettings(dir));
    EXPECT_EQ(r.ExitCode, 0) << r.Out.toStdString() << r.Err.toStdString();
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(boards[i]->flash().left(data.size()).toHex(), data.toHex()) << i;
        EXPECT_TRUE(Lines(r.Out).contains(QStringLiteral("%1: OK").arg(server.url(i)))) << r.Out.toStdString();
    }
    // One trace file per port, named without the URL's slashes.
    for (const QString& name : {QStringLiteral("rfc2217-127.0.0.1-%1.trace").arg(server.port(0)),
                                QStringLiteral("socket-127.0.0.1-%1.trace").arg(server.port(1))}) {
        QFile trace(QDir(traces).filePath(name));
        ASSERT_TRUE(trace.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_TRUE(trace.readAll().contains("Network port ")) << name.toStdString();
    }

    // The port from the environment, when no --port names one.
    const ProcessResult env = RunProcess(kCli, {"--target", "0", "program-flash", image}, 60000,
                                         OwnSettings(dir) << QStringLiteral("KAVRITO_PORT=") + server.url(2));
    EXPECT_EQ(env.ExitCode, 0) << env.Err.toStdString();
    EXPECT_EQ(boards[2]->flash().left(data.size()).toHex(), data.toHex());
    server.stop();
}

// Board after board on one ser2net port: the port name leads to the board on
// the bench (a link, as udev keeps one), and ser2net opens it at each connection.
TEST(CliNetwork, RepeatTakesBoardAfterBoardThroughRfc2217)
{
    SKIP_WITHOUT_SER2NET();
    QTemporaryDir dir;
    const QString bench = dir.filePath(QStringLiteral("ttyBench"));
    std::vector<std::unique_ptr<VirtualBoard>> boards;
    const auto plugIn = [&] {
        BoardOptions o = BoardFor(0);
        o.LinkPath = bench;
        boards.push_back(std::make_unique<VirtualBoard>(o));
        ASSERT_TRUE(boards.back()->start());
    };
    plugIn();
    Ser2netServer server;
    QString error;
    ASSERT_TRUE(server.start({{bench, Ser2netServer::Kind::Rfc2217, 0}}, &error)) << error.toStdString();
    const QString image = WriteFile(dir, QStringLiteral("app.hex"), MakeHex(TestBytes(300), 0));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& e : OwnSettings(dir))
        env.insert(e.section(QLatin1Char('='), 0, 0), e.section(QLatin1Char('='), 1));
    p.setProcessEnvironment(env);
    p.start(kCli, {"--target", "0", "--port", server.url(0), "program-flash", image, "--repeat", "--quiet"});
    ASSERT_TRUE(p.waitForStarted(10000));
    QByteArray out;
    QByteArray err;
    const auto waitFor = [&](const QByteArray& text, bool inOut) {
        QElapsedTimer clock;
        clock.start();
        while (!(inOut ? out : err).contains(text) && clock.elapsed() < 60000 && p.state() == QProcess::Running) {
            p.waitForReadyRead(100);
            out += p.readAllStandardOutput();
            err += p.readAllStandardError();
        }
        return (inOut ? out : err).contains(text);
    };
    ASSERT_TRUE(waitFor("Board 1: remove the board", false)) << out.toStdString() << err.toStdString();
    boards[0]->stop();
    QFile::remove(bench);
    ASSERT_TRUE(waitFor("Board 2: connect it", false)) << out.toStdString() << err.toStdString();
    plugIn();
    ASSERT_TRUE(waitFor("board 2: OK", true)) << out.toStdString() << err.toStdString();
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(30000));
    out += p.readAllStandardOutput();
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(out, "board 1: OK\nboard 2: OK\ntotal: 2 boards, 2 OK, 0 FAILED\n");
    EXPECT_EQ(boards[1]->flash().left(300), TestBytes(300));
    server.stop();
}

TEST(CliNetwork, ANetworkPortThatCannotWorkIsAUsageError)
{
    struct Case {
        QStringList Args;
        QStringList Env;
        const char* Error;
    };
    const Case cases[] = {
        {{"--port", "rfc2217://board-pi", "probe"}, {}, "--port rfc2217://board-pi: no port number after the host (rfc2217://HOST:PORT)"},
        {{"--port", "socket://board-pi:99999", "erase-flash"}, {}, "--port socket://board-pi:99999: port 99999 is out of range (1 to 65535)"},
        {{"--port", "rfc2217://::1:4000", "probe"}, {}, "--port rfc2217://::1:4000: an IPv6 address goes in brackets: rfc2217://[::1]:4000"},
        {{"--port", "ttyUSB0", "--port", "net:board pi:23", "probe"}, {}, "--port net:board pi:23: 'board pi' is not a host name or address"},
        {{"--port", "socket://board-pi:3001", "--reset", "dtr", "probe"}, {},
         "--port socket://board-pi:3001: an auto-reset by DTR needs control of the serial line, and a plain TCP port "
         "(socket:// or net:) has none: use rfc2217://HOST:PORT (ser2net's telnet(rfc2217) accepter), or reset the board by hand"},
        {{"--reset", "1200", "probe"}, {"KAVRITO_PORT=net:board-pi:3001"},
         "--port net:board-pi:3001: the 1200 bit/s touch needs control of the serial line"},
        {{"probe"}, {"KAVRITO_PORT=rfc2217://board-pi:http"}, "--port rfc2217://board-pi:http: 'http' is not a port number (1 to 65535)"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Error);
        QElapsedTimer clock;
        clock.start();
        const ProcessResult r = RunProcess(kCli, QStringList{"--target", "0"} + c.Args, 60000, OwnSettings(dir) + c.Env);
        EXPECT_EQ(r.ExitCode, 2);
        EXPECT_TRUE(r.Err.startsWith(QByteArray("kavrito-cli: ") + c.Error)) << r.Err.toStdString();
        EXPECT_TRUE(r.Out.isEmpty());
        // Nothing was opened: no time-out was waited for.
        EXPECT_LT(clock.elapsed(), 5000);
    }
}

}  // namespace
