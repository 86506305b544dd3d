// The network link in the jobs' own process, through MakeLink: against the
// real ser2net in front of virtual boards (both of its accepters), against a
// scripted RFC 2217 server that records the line changes, and against
// servers that are no RFC 2217 server at all.

#include "BoardHarness.h"
#include "NetworkHarness.h"

#include "bootloader/LinkFactory.h"
#include "bootloader/NetworkLink.h"
#include "jobs/JobRunner.h"
#include "jobs/JobTable.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <set>
#include <thread>

namespace {

// Flash pages that a missed or extra IAC would corrupt without an error: all
// 0xFF, Telnet's command bytes after 0xFF, carriage returns with NUL and LF.
QByteArray IacPages(int pageSize, int pages)
{
    QByteArray out(pageSize, static_cast<char>(0xFF));
    const char pattern[] = {'\xFF', '\xFA', '\xFF', '\xFB', '\xFF', '\xFF', '\xF0', '\xFF', '\xFD',
                            '\x2C', '\x0D', '\x00', '\x0D', '\x0A', '\xFF', '\xFE'};
    while (out.size() < pageSize * (pages - 1))
        out.append(pattern, sizeof pattern);
    out = out.left(pageSize * (pages - 1));
    return out + TestBytes(pageSize - 3) + QByteArray(3, static_cast<char>(0xFF));
}

// A virtual board behind ser2net, and a session whose port is ser2net's.
struct NetRig {
    explicit NetRig(bool rfc2217, BoardOptions options = PatternBoard(0)) : R(options.TargetRow), Board(options)
    {
        QString error;
        Started = Board.start(&error);
        EXPECT_TRUE(Started) << error.toStdString();
        const Ser2netServer::Kind how = rfc2217 ? Ser2netServer::Kind::Rfc2217 : Ser2netServer::Kind::Tcp;
        Started = Started && Server.start({{Board.devicePath(), how, 0}}, &error);
        EXPECT_TRUE(Started) << error.toStdString();
        R.S.ComPortName = Server.url(0);
        // A fault must not leave a test waiting for ever.
        R.S.Connect.TimeoutMs = 20000;
    }
    ~NetRig()
    {
        Server.stop();
        Board.stop();
    }
    NetRig(const NetRig&) = delete;
    NetRig& operator=(const NetRig&) = delete;

    static BoardOptions PatternBoard(int row)
    {
        BoardOptions o = BoardFor(row);
        o.PatternFill = true;
        return o;
    }
    void load(bool flash, const QByteArray& data, uint32_t address)
    {
        const QString path = WriteFile(Dir, flash ? QStringLiteral("image.hex") : QStringLiteral("image.eep"), MakeHex(data, address));
        (flash ? R.S.FlashFile : R.S.EepromFile) = path;
        LoadMemoryFiles(R.S, flash, !flash);
    }
    // Runs `job` to its end on this thread, its link made by MakeLink from the
    // session's port name.
    JobOutcome run(const Job& job)
    {
        JobRunner runner(R.S, {&Progress, nullptr, nullptr});
        return runner.run(job);
    }
    bool traced(const QString& text) const
    {
        const std::vector<QString> lines = DebugTexts(R.Debug);
        return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(text); });
    }
    bool logged(const QString& text) const
    {
        return std::any_of(R.Main.Entries.begin(), R.Main.Entries.end(), [&](const LogEntry& e) { return e.Text.contains(text); });
    }

    RecordedSession R;
    VirtualBoard Board;
    Ser2netServer Server;
    RecordingProgress Progress;
    QTemporaryDir Dir;
    bool Started = false;
};

QString Kind(bool rfc2217)
{
    return rfc2217 ? QStringLiteral("rfc2217") : QStringLiteral("socket");
}

TEST(NetworkJobs, EveryJobProbeAndReadBackGoThroughBothAccepters)
{
    SKIP_WITHOUT_SER2NET();
    for (const bool rfc2217 : {true, false}) {
        SCOPED_TRACE(Kind(rfc2217).toStdString());
        NetRig rig(rfc2217);
        ASSERT_TRUE(rig.Started) << rig.Server.log().toStdString();
        const TMicroModul& m = rig.Board.modul();
        const QByteArray flash = IacPages(m.FlashPageSize, 3);
        // All of it: the verify takes a page without data for an erased one.
        const QByteArray eeprom = IacPages(m.EepromPageSize, m.EepromPages());
        rig.load(true, flash, 0);
        rig.load(false, eeprom, 0);
        const QByteArray erasedFlash(m.ApplicationSize(), static_cast<char>(0xFF));

        struct Step {
            const char* Command;
            JobResult Expected;
        };
        // A verify after an erase must fail: the read-back really compares.
        const Step steps[] = {{"program", JobResult::Succeeded},        {"verify-flash", JobResult::Succeeded},
                              {"verify-eeprom", JobResult::Succeeded},  {"read-flash", JobResult::Succeeded},
                              {"read-eeprom", JobResult::Succeeded},    {"erase-flash", JobResult::Succeeded},
                              {"verify-flash", JobResult::FlashVerifyFailed}, {"program-flash", JobResult::Succeeded},
                              {"erase-eeprom", JobResult::Succeeded},   {"program-eeprom", JobResult::Succeeded}};
        std::set<QString> ran;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.Command);
            const JobKind* job = FindJob(QLatin1String(step.Command));
            ASSERT_NE(job, nullptr);
            rig.R.Debug.clear();
            const JobOutcome out = rig.run(job->Run);
            EXPECT_EQ(out.Result, step.Expected) << out.PortProblem.toStdString() << out.Cause.toStdString();
            ran.insert(QLatin1String(step.Command));
            const QString command = QLatin1String(step.Command);
            if (command == QLatin1String("read-flash")) {
                EXPECT_EQ(out.ReadBack.left(flash.size()).toHex(), flash.toHex());
            } else if (command == QLatin1String("read-eeprom")) {
                EXPECT_EQ(out.ReadBack.left(eeprom.size()).toHex(), eeprom.toHex());
            } else if (command == QLatin1String("erase-flash")) {
                EXPECT_EQ(rig.Board.flash().mid(m.FlashStartAdress, erasedFlash.size()), erasedFlash);
            } else if (command == QLatin1String("erase-eeprom")) {
                EXPECT_EQ(rig.Board.eeprom(), QByteArray(m.EepromSize, static_cast<char>(0xFF)));
            }
            if (command.startsWith(QLatin1String("program")) && step.Expected == JobResult::Succeeded) {
                EXPECT_EQ(rig.Board.flash().mid(m.FlashStartAdress, flash.size()).toHex(), flash.toHex());
                EXPECT_EQ(rig.Board.eeprom().left(eeprom.size()).toHex(), eeprom.toHex());
            }
        }
        for (const JobKind& job : Jobs())
            EXPECT_TRUE(ran.count(QLatin1String(job.Command))) << job.Command << " did not run";

        // The trace says which kind of link it was and what the server agreed to.
        const QString opened = QStringLiteral("Network port %1: ").arg(rig.R.S.ComPortName);
        EXPECT_TRUE(rig.traced(opened + (rfc2217 ? QStringLiteral("Telnet with the COM port option (RFC 2217) to 127.0.0.1 port")
                                                 : QStringLiteral("plain TCP to 127.0.0.1 port"))));
        EXPECT_EQ(rig.traced(QStringLiteral("The server agreed to the COM port option and set 250000 bit/s, 8 data "
                                            "bits, no parity, 1 stop bit, no flow control")),
                  rfc2217);

        tOstrelBootloader::IdentifyReply reply;
        const JobOutcome probed = rig.run([&](Session& s, const JobContext& c) { return ProbeBoard(s, c, reply); });
        EXPECT_TRUE(probed.succeeded());
        EXPECT_EQ(reply.Identifier, m.ModulName);
    }
}

TEST(NetworkJobs, TheWindowsRunnerMakesTheNetworkLinkOnItsWorkerThread)
{
    SKIP_WITHOUT_SER2NET();
    NetRig rig(true);
    ASSERT_TRUE(rig.Started);
    const QByteArray flash = IacPages(rig.Board.modul().FlashPageSize, 2);
    rig.load(true, flash, 0);
    JobRunner runner(rig.R.S, {&rig.Progress, nullptr, nullptr});
    std::optional<JobOutcome> outcome;
    QEventLoop loop;
    QObject::connect(&runner, &JobRunner::finished, &loop, [&](const JobOutcome& o) {
        outcome = o;
        loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(60000);
    ASSERT_TRUE(runner.start(ProgramFlashJob));
    loop.exec();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->succeeded()) << outcome->PortProblem.toStdString();
    EXPECT_EQ(rig.Board.flash().left(flash.size()).toHex(), flash.toHex());
    EXPECT_TRUE(rig.traced(QStringLiteral("The server agreed to the COM port option")));
}

TEST(NetworkJobs, AServerThatClosesMidTransferEndsTheJobAsALostPort)
{
    SKIP_WITHOUT_SER2NET();
    for (const bool rfc2217 : {true, false}) {
        SCOPED_TRACE(Kind(rfc2217).toStdString());
        NetRig rig(rfc2217);
        ASSERT_TRUE(rig.Started);
        rig.load(true, TestBytes(rig.Board.modul().FlashPageSize * 12), 0);
        rig.Progress.Changed = [&] {
            if (rig.Progress.last() >= 3 && rig.Server.running())
                rig.Server.stop(SIGKILL);
        };
        QElapsedTimer clock;
        clock.start();
        const JobOutcome out = rig.run(ProgramFlashJob);
        EXPECT_EQ(out.Result, JobResult::FlashProgramFailed);
        // The page the line went at, then the cause.
        EXPECT_TRUE(out.Cause.startsWith(QLatin1String("page 0x"))) << out.Cause.toStdString();
        EXPECT_TRUE(out.Cause.endsWith(QLatin1String("port removed"))) << out.Cause.toStdString();
        EXPECT_TRUE(rig.logged(QStringLiteral("COM PORT ERROR: Port removed!")));
        EXPECT_LT(clock.elapsed(), 15000);
    }
}

TEST(NetworkJobs, AServerThatGoesAwayAndComesBackWhileConnectingIsFoundAgain)
{
    SKIP_WITHOUT_SER2NET();
    for (const bool rfc2217 : {true, false}) {
        SCOPED_TRACE(Kind(rfc2217).toStdString());
        BoardOptions o = NetRig::PatternBoard(0);
        o.SilentAttempts = 12;
        NetRig rig(rfc2217, o);
        ASSERT_TRUE(rig.Started);
        const QByteArray flash = TestBytes(200);
        rig.load(true, flash, 0);
        QString restartError;
        bool restarted = false;
        std::thread server([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (rig.Board.countFrames('S') < 3 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            rig.Server.stop(SIGKILL);
            // Several attempts find nobody listening.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            restarted = rig.Server.restart(&restartError);
        });
        const JobOutcome out = rig.run(ProgramFlashJob);
        server.join();
        ASSERT_TRUE(restarted) << restartError.toStdString();
        EXPECT_TRUE(out.succeeded()) << out.Cause.toStdString();
        EXPECT_TRUE(rig.logged(QStringLiteral("port removed, waiting for it to come back")));
        EXPECT_TRUE(rig.logged(QStringLiteral("port came back as %1").arg(rig.R.S.ComPortName)));
        EXPECT_EQ(rig.Board.flash().left(flash.size()), flash);
    }
}

TEST(NetworkJobs, ServersThatAreNoRfc2217ServerAreRefusedWithAReason)
{
    SKIP_WITHOUT_SER2NET();
    // ser2net's plain telnet accepter refuses the option.
    VirtualBoard board(BoardFor(0));
    ASSERT_TRUE(board.start());
    Ser2netServer telnet;
    QString error;
    ASSERT_TRUE(telnet.start({{board.devicePath(), Ser2netServer::Kind::Telnet, 0}}, &error)) << error.toStdString();
    LoopbackServer silent([](int client, int stop) { LoopbackServer::Drain(client, stop); });
    const QByteArray junkText("login: \x01\x02\x03 hello\r\n");
    LoopbackServer junk([&](int client, int stop) {
        LoopbackServer::SendAll(client, junkText);
        LoopbackServer::Drain(client, stop);
    });
    // A Telnet server of its own that answers the option with DONT.
    LoopbackServer refusing([](int client, int stop) {
        LoopbackServer::SendAll(client, QByteArray("\xFF\xFB\x01", 3));
        if (LoopbackServer::AwaitBytes(client, stop, 5000))
            LoopbackServer::SendAll(client, QByteArray("\xFF\xFE\x2C", 3));
        LoopbackServer::Drain(client, stop);
    });
    LoopbackServer closing([](int client, int) { LoopbackServer::SendAll(client, QByteArray("Device open failure\r\n")); });
    ASSERT_TRUE(silent.listening() && junk.listening() && refusing.listening() && closing.listening());
    const int nobody = FreeLoopbackPort();
    struct Case {
        QString Port;
        QString Problem;
    };
    const auto at = [](int port) { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(port); };
    const Case cases[] = {
        {at(silent.port()), at(silent.port()) + QStringLiteral(": no answer to the COM port option of RFC 2217 within "
                                                               "1500 ms: not an RFC 2217 server (for a plain TCP port use socket://HOST:PORT)")},
        {at(junk.port()), at(junk.port()) + QStringLiteral(": the server sent %1 bytes that are not Telnet and did not agree "
                                                           "to the COM port option of RFC 2217 within 1500 ms (for a plain "
                                                           "TCP port use socket://HOST:PORT)")
                                                .arg(junkText.size())},
        {at(refusing.port()), at(refusing.port()) + QStringLiteral(": the server refused the COM port option of RFC 2217 "
                                                                   "(ser2net's accepter for it is telnet(rfc2217),tcp,PORT; "
                                                                   "for a plain TCP port use socket://HOST:PORT)")},
        {telnet.url(0), telnet.url(0) + QStringLiteral(": the server refused the COM port option of RFC 2217")},
        {at(nobody), at(nobody) + QStringLiteral(": connection refused")},
        {QStringLiteral("rfc2217://no-such-host.invalid:4000"), QStringLiteral("rfc2217://no-such-host.invalid:4000: name not resolved")},
        {QStringLiteral("rfc2217://127.0.0.1"), QStringLiteral("rfc2217://127.0.0.1: no port number after the host (rfc2217://HOST:PORT)")},
        {QStringLiteral("socket://127.0.0.1:1"), QStringLiteral("socket://127.0.0.1:1: an auto-reset by DTR needs control")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Port.toStdString());
        RecordedSession r;
        const std::unique_ptr<BootloaderLink> link = MakeLink(c.Port, r.S.Log);
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(link->OpenPort(c.Port.startsWith(QLatin1String("socket")) ? ResetLine::Dtr : ResetLine::None));
        EXPECT_TRUE(link->OpenProblem().startsWith(c.Problem)) << link->OpenProblem().toStdString();
        EXPECT_LT(clock.elapsed(), 10000);
        EXPECT_FALSE(link->Connected());
    }
    // A server that lets the connection go says why in text; the close may
    // come as an end or as a reset, since the client's offers went unread.
    RecordedSession r;
    const std::unique_ptr<BootloaderLink> link = MakeLink(at(closing.port()), r.S.Log);
    EXPECT_FALSE(link->OpenPort());
    EXPECT_TRUE(link->OpenProblem().endsWith(
        QStringLiteral(" before it agreed to the COM port option of RFC 2217 (the server said \"Device open failure\")")))
        << link->OpenProblem().toStdString();
    telnet.stop();
    board.stop();
}

// The scripted server in front of a board that waits for a reset pulse: it
// pulses the board on DTR or RTS on, so that the job connects only when the
// change arrived.
TEST(NetworkJobs, AnAutoResetSwitchesTheLinesThroughSetControlConfirmedOrNot)
{
    struct Case {
        ResetLine Reset;
        std::vector<uint8_t> Pulse; // the SET-CONTROL values of the pulse
    };
    const Case cases[] = {{ResetLine::Dtr, {8, 9}}, {ResetLine::Rts, {11, 12}}, {ResetLine::DtrRts, {8, 11, 9, 12}}};
    for (const bool confirm : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "reset " << static_cast<int>(c.Reset) << (confirm ? " confirmed" : " silent"));
            BoardOptions o = BoardFor(0);
            o.WaitForReset = true;
            VirtualBoard board(o);
            ASSERT_TRUE(board.start());
            ScriptedComPortServer server([&] { return board.devicePath(); }, confirm, [&](const ComPortRequest& r) {
                if (r.Command == 5 && (r.Value == QByteArray(1, 8) || r.Value == QByteArray(1, 11)))
                    board.pulseReset();
            });
            RecordedSession r;
            r.S.ComPortName = server.url();
            r.S.Connect.AutoReset = c.Reset;
            r.S.Connect.TimeoutMs = 10000;
            tOstrelBootloader::IdentifyReply reply;
            JobRunner runner(r.S);
            const JobOutcome out = runner.run([&](Session& s, const JobContext& ctx) { return ProbeBoard(s, ctx, reply); });
            EXPECT_TRUE(out.succeeded());
            EXPECT_GE(board.resetPulses(), 1);
            std::vector<uint8_t> controls;
            std::vector<uint8_t> commands;
            for (const ComPortRequest& q : server.requests()) {
                if (q.Connection != 1)
                    continue;
                commands.push_back(q.Command);
                if (q.Command == 5)
                    controls.push_back(static_cast<uint8_t>(q.Value[0]));
            }
            // The line as the serial link sets it, DTR and RTS low, a purge;
            // then the pulse, and the connect loop's purges.
            ASSERT_GE(commands.size(), 8u);
            EXPECT_EQ(std::vector<uint8_t>(commands.begin(), commands.begin() + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 5, 5, 12}));
            std::vector<uint8_t> expected{1, 9, 12};
            expected.insert(expected.end(), c.Pulse.begin(), c.Pulse.end());
            EXPECT_EQ(std::vector<uint8_t>(controls.begin(), controls.begin() + std::min(controls.size(), expected.size())), expected);
            const std::vector<QString> trace = DebugTexts(r.Debug);
            const bool unconfirmed = std::any_of(trace.begin(), trace.end(), [](const QString& l) {
                return l.contains(QLatin1String("the server did not confirm")) && l.contains(QLatin1String("going on without waiting"));
            });
            EXPECT_EQ(unconfirmed, !confirm);
            board.stop();
        }
    }
}

TEST(NetworkJobs, Ser2netInFrontOfAPseudoTerminalNeverConfirmsTheLinesAndTheJobGoesOn)
{
    SKIP_WITHOUT_SER2NET();
    NetRig rig(true);
    ASSERT_TRUE(rig.Started);
    rig.R.S.Connect.AutoReset = ResetLine::DtrRts;
    const QByteArray flash = TestBytes(300);
    rig.load(true, flash, 0);
    const JobOutcome out = rig.run(ProgramFlashJob);
    EXPECT_TRUE(out.succeeded());
    EXPECT_TRUE(rig.traced(QStringLiteral("%1: the server did not confirm DTR on within 250 ms").arg(rig.R.S.ComPortName)));
    EXPECT_TRUE(rig.traced(QStringLiteral("Reset pulse on DTR and RTS")));
    EXPECT_EQ(rig.Board.flash().left(flash.size()), flash);
}

TEST(NetworkJobs, TheTouchAt1200SetsTheSpeedOnAConnectionOfItsOwnAndTheBoardIsFoundAgain)
{
    QTemporaryDir dir;
    BoardOptions o = BoardFor(0);
    o.Touch1200 = true;
    o.WaitForReset = true;
    o.AwayMs = 300;
    o.LinkPath = dir.filePath(QStringLiteral("ttyBoard"));
    VirtualBoard board(o);
    ASSERT_TRUE(board.start());
    ScriptedComPortServer server([&] { return board.portName(); }, false);
    RecordedSession r;
    r.S.ComPortName = server.url();
    r.S.Connect.AutoReset = ResetLine::Touch1200;
    r.S.Connect.TimeoutMs = 10000;
    tOstrelBootloader::IdentifyReply reply;
    JobRunner runner(r.S);
    const JobOutcome out = runner.run([&](Session& s, const JobContext& ctx) { return ProbeBoard(s, ctx, reply); });
    EXPECT_TRUE(out.succeeded());
    EXPECT_EQ(board.busReturns(), 1);
    // The job's connection, then the touch's own: 1200 bit/s, DTR low, closed.
    std::vector<QByteArray> touch;
    for (const ComPortRequest& q : server.requests()) {
        if (q.Connection == 2 && (q.Command == 1 || q.Command == 5))
            touch.push_back(QByteArray(1, static_cast<char>(q.Command)) + q.Value);
    }
    EXPECT_EQ(touch, (std::vector<QByteArray>{QByteArray::fromHex("01000004b0"), QByteArray::fromHex("0501"),
                                              QByteArray::fromHex("0509"), QByteArray::fromHex("050c")}));
    const std::vector<QString> trace = DebugTexts(r.Debug);
    EXPECT_TRUE(std::count(trace.begin(), trace.end(), QStringLiteral("1200 bit/s touch on %1").arg(server.url())));
    board.stop();
}

}  // namespace
