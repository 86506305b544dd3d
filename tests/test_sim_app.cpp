// The virtual board's application, over a real pseudo-terminal: what a serial
// monitor sees once it has started the application and keeps the line open.
#include "LineSpeed.h"
#include "PtyClient.h"
#include "TestSupport.h"
#include "VirtualBoard.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <poll.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using Done = std::function<bool(const QByteArray&)>;

// The client switches to the application's speed right after the
// acknowledgement; the application's setup leaves it room on a loaded machine.
constexpr int kSetupMs = 200;

const QByteArray kLineText(" the quick brown fox jumps over the lazy dog\r\n");

BoardOptions AppBoard(AppOutputKind kind, int baud = 115200)
{
    BoardOptions o;
    o.AppOutput = kind;
    o.AppBaud = baud;
    o.AppSetupMs = kSetupMs;
    return o;
}

QByteArray Greeting(const VirtualBoard& board)
{
    return "Hello from " + board.modul().ModulName.toLatin1() + " application\r\n";
}

QByteArray Line(int number)
{
    return "line " + QByteArray::number(number).rightJustified(6, '0') + kLineText;
}

QByteArray Flood(qsizetype count)
{
    QByteArray out(count, '\0');
    for (qsizetype i = 0; i < count; ++i)
        out[i] = static_cast<char>('!' + i % 94);
    return out;
}

// Starts the application as a monitor does: the start frame, its
// acknowledgement, then the application's speed.
bool StartApplication(PtyClient& client, int baud)
{
    return client.exchange("IE", 1) == QByteArray(1, '\x0D') && SetLineSpeed(client.Fd, baud);
}

// Reads until `done` holds for what came, or nothing came for 20 s.
QByteArray ReadUntil(PtyClient& client, const Done& done, QByteArray got = {})
{
    std::vector<char> buf(65536);
    while (!done(got)) {
        pollfd p{client.Fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0)
            break;
        const ssize_t k = ::read(client.Fd, buf.data(), buf.size());
        if (k > 0)
            got.append(buf.data(), k);
        else if (k == 0 || errno != EAGAIN)
            break;
    }
    return got;
}

Done Holds(const QByteArray& text)
{
    return [text](const QByteArray& got) { return got.contains(text); };
}

Done AtLeast(qsizetype n)
{
    return [n](const QByteArray& got) { return got.size() >= n; };
}

bool Eventually(const std::function<bool()>& done, int ms = 20000)
{
    const auto limit = Clock::now() + std::chrono::milliseconds(ms);
    while (!done() && Clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

// The first whole numbered line in `text`, from "line " to its "\r\n".
QByteArray FirstWholeLine(const QByteArray& text)
{
    const qsizetype from = text.indexOf("\r\nline ");
    const qsizetype to = from < 0 ? -1 : text.indexOf("\r\n", from + 2);
    return to < 0 ? QByteArray() : text.mid(from + 2, to + 2 - (from + 2));
}

bool LooksLikeText(const QByteArray& bytes)
{
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 0x20 && b < 0x7F) || b == '\r' || b == '\n')
            return true;
    }
    return false;
}

TEST(BoardApp, GreetingThenNumberedLinesAtTheApplicationsSpeed)
{
    struct Case {
        int Baud;        // a standard rate, and two set with BOTHER
        int IntervalMs;  // 0: back to back
    };
    for (const Case c : {Case{115200, 0}, Case{250000, 100}, Case{2000000, 20}}) {
        SCOPED_TRACE(c.Baud);
        BoardOptions o = AppBoard(AppOutputKind::Pattern, c.Baud);
        o.AppIntervalMs = c.IntervalMs;
        StartedBoard b(o);
        ASSERT_TRUE(b.Started);
        PtyClient client(b.Board.devicePath());
        ASSERT_TRUE(StartApplication(client, c.Baud));
        EXPECT_TRUE(Eventually([&] { return !b.Board.inBootloader(); }));
        const QByteArray expected = Greeting(b.Board) + Line(1) + Line(2) + Line(3);
        const QByteArray got = ReadUntil(client, AtLeast(expected.size()));
        EXPECT_EQ(got.left(expected.size()), expected);
        EXPECT_TRUE(b.Board.appSent().startsWith(got));
        EXPECT_EQ(b.Board.appBytesDropped(), 0);
        EXPECT_EQ(b.Board.appBytesOverrun(), 0);
        EXPECT_EQ(b.Board.appPortClosings(), 0);
    }
}

TEST(BoardApp, AClientAtAnotherSpeedGetsGarbageUntilItSwitches)
{
    // 38400: the port as it was opened.
    for (const int wrong : {38400, 9600, 230400}) {
        SCOPED_TRACE(wrong);
        BoardOptions o = AppBoard(AppOutputKind::Pattern);
        o.AppIntervalMs = 20;
        StartedBoard b(o);
        ASSERT_TRUE(b.Started);
        PtyClient client(b.Board.devicePath());
        ASSERT_TRUE(StartApplication(client, wrong));
        const QByteArray garbage = ReadUntil(client, AtLeast(400));
        ASSERT_GE(garbage.size(), 400);
        EXPECT_FALSE(LooksLikeText(garbage));
        // Framing errors among the scrambled bytes.
        EXPECT_TRUE(garbage.contains('\0'));
        EXPECT_TRUE(garbage.contains('\xFF'));
        // The record holds what the client's port made of it.
        EXPECT_TRUE(b.Board.appSent().startsWith(garbage));

        ASSERT_TRUE(SetLineSpeed(client.Fd, 115200));
        const QByteArray text = ReadUntil(client, [](const QByteArray& got) { return !FirstWholeLine(got).isEmpty(); });
        EXPECT_TRUE(FirstWholeLine(text).endsWith(kLineText)) << text.toStdString();
    }
}

TEST(BoardApp, EchoesWhatItReceivesAndIgnoresTheProtocol)
{
    BoardOptions o = AppBoard(AppOutputKind::Text);
    o.AppText = "ready";
    o.AppIntervalMs = 600000;
    StartedBoard b(o);
    ASSERT_TRUE(b.Started);
    PtyClient client(b.Board.devicePath());
    ASSERT_TRUE(StartApplication(client, 115200));
    const QByteArray hello = Greeting(b.Board) + "ready\r\n";
    EXPECT_EQ(ReadUntil(client, AtLeast(hello.size())), hello);

    // An identify request is only bytes to the application.
    const QByteArray typed("IS ping 0123\r\n");
    ASSERT_TRUE(client.send(typed));
    EXPECT_EQ(ReadUntil(client, AtLeast(typed.size())), typed);

    // The echo goes by the speed rule as well.
    ASSERT_TRUE(SetLineSpeed(client.Fd, 9600));
    ASSERT_TRUE(client.send("abcdefgh"));
    const QByteArray garbled = ReadUntil(client, AtLeast(8));
    ASSERT_GE(garbled.size(), 8);
    EXPECT_FALSE(LooksLikeText(garbled));
    EXPECT_TRUE(client.silentFor(300));
    EXPECT_EQ(b.Board.appSent(), hello + typed + garbled);
    EXPECT_EQ(b.Board.appBytesSent(), b.Board.appSent().size());
}

// A wire does not keep what went over it for a port opened later: the
// greeting and the lines before the open are gone, and not in the record.
TEST(BoardApp, WhatGoesOutWhileNoClientHoldsThePortIsLost)
{
    BoardOptions o = AppBoard(AppOutputKind::Pattern);
    o.AppIntervalMs = 20;
    StartedBoard b(o);
    ASSERT_TRUE(b.Started);
    {
        PtyClient starter(b.Board.devicePath());
        ASSERT_TRUE(StartApplication(starter, 115200));
    }
    // The greeting and three lines went out to no one.
    const qsizetype lost = Greeting(b.Board).size() + 3 * Line(1).size();
    ASSERT_TRUE(Eventually([&] { return b.Board.appBytesDropped() >= lost; }));
    EXPECT_EQ(b.Board.appBytesSent(), 0);

    PtyClient client(b.Board.devicePath());
    ASSERT_TRUE(client.isOpen());
    const QByteArray got = ReadUntil(client, [](const QByteArray& g) { return !FirstWholeLine(g).isEmpty(); });
    const QByteArray first = FirstWholeLine(got);
    ASSERT_FALSE(first.isEmpty()) << got.toStdString();
    EXPECT_GE(first.mid(5, 6).toInt(), 4) << first.toStdString();
    EXPECT_FALSE(got.contains("Hello"));
    const QByteArray record = b.Board.appSent();
    EXPECT_FALSE(record.contains("Hello"));
    EXPECT_TRUE(record.startsWith(got));
}

// A monitor that closes the port and opens it again must not get back what it
// left unread: a real port's driver forgets it at the close.
TEST(BoardApp, APortClosedAndOpenedAgainHoldsNothingFromBefore)
{
    BoardOptions o = AppBoard(AppOutputKind::Pattern);
    o.AppIntervalMs = 10;
    StartedBoard b(o);
    ASSERT_TRUE(b.Started);
    qsizetype sentBeforeClose = 0;
    {
        PtyClient client(b.Board.devicePath());
        ASSERT_TRUE(StartApplication(client, 115200));
        const QByteArray read = ReadUntil(client, Holds(Line(2)));
        ASSERT_TRUE(read.contains(Line(2)));
        // Lines pile up unread, then the port closes.
        ASSERT_TRUE(Eventually([&] { return b.Board.appBytesSent() >= read.size() + 2000; }));
    }
    sentBeforeClose = static_cast<qsizetype>(b.Board.appBytesSent());
    const qint64 dropped = b.Board.appBytesDropped();
    ASSERT_TRUE(Eventually([&] { return b.Board.appBytesDropped() > dropped; }));

    PtyClient again(b.Board.devicePath());
    ASSERT_TRUE(again.isOpen());
    const QByteArray got = ReadUntil(again, [](const QByteArray& g) { return g.count("\r\n") >= 3; });
    ASSERT_GE(got.count("\r\n"), 3);
    const QByteArray record = b.Board.appSent();
    EXPECT_GE(record.indexOf(got), sentBeforeClose);
    EXPECT_EQ(b.Board.appPortClosings(), 1);
}

// A monitor that closes the port and opens it again at once may lose no byte
// on the way, but the board tells that it did.
TEST(BoardApp, EveryCloseOfThePortCountsHoweverSoonItOpensAgain)
{
    BoardOptions o = AppBoard(AppOutputKind::Flood, 2000000);
    StartedBoard b(o);
    ASSERT_TRUE(b.Started);
    auto client = std::make_unique<PtyClient>(b.Board.devicePath());
    ASSERT_TRUE(StartApplication(*client, 2000000));
    ASSERT_FALSE(ReadUntil(*client, AtLeast(1000)).isEmpty());
    constexpr int kReopens = 10;
    for (int i = 0; i < kReopens; ++i) {
        client.reset();
        client = std::make_unique<PtyClient>(b.Board.devicePath());
        ASSERT_TRUE(client->isOpen());
    }
    ASSERT_TRUE(Eventually([&] { return b.Board.appPortClosings() >= kReopens; })) << b.Board.appPortClosings();
    // The last one keeps the port, and the application goes on talking to it.
    EXPECT_FALSE(ReadUntil(*client, AtLeast(1000)).isEmpty());
    EXPECT_EQ(b.Board.appPortClosings(), kReopens);
}

TEST(BoardApp, BoundedFloodHasNoLineBreaksAndIsWhatTheBoardRecorded)
{
    struct Case {
        int Baud;
        qint64 Bytes;
        int Seconds;
        qsizetype Total;  // greeting and flood
    };
    // A second at 115200 bit/s is 11520 bytes, greeting included.
    for (const Case c : {Case{2000000, 300000, 0, -1}, Case{115200, 0, 1, 11520}}) {
        SCOPED_TRACE(c.Baud);
        BoardOptions o = AppBoard(AppOutputKind::Flood, c.Baud);
        o.AppBytes = c.Bytes;
        o.AppSeconds = c.Seconds;
        StartedBoard b(o);
        ASSERT_TRUE(b.Started);
        const QByteArray greeting = Greeting(b.Board);
        const qsizetype total = c.Total > 0 ? c.Total : greeting.size() + static_cast<qsizetype>(c.Bytes);
        PtyClient client(b.Board.devicePath());
        ASSERT_TRUE(StartApplication(client, c.Baud));
        const QByteArray got = ReadUntil(client, AtLeast(total));
        ASSERT_TRUE(Eventually([&] { return b.Board.appFinished(); }));
        EXPECT_TRUE(client.silentFor(300));
        ASSERT_EQ(got.size(), total);
        EXPECT_EQ(got, greeting + Flood(total - greeting.size()));
        EXPECT_FALSE(got.mid(greeting.size()).contains('\n'));
        EXPECT_FALSE(got.mid(greeting.size()).contains('\r'));
        EXPECT_EQ(b.Board.appSent(), got);
        EXPECT_EQ(b.Board.appBytesSent(), total);
        EXPECT_EQ(b.Board.appBytesDropped(), 0);
        EXPECT_EQ(b.Board.appBytesOverrun(), 0);
    }
}

// A client that stops reading loses what its side cannot hold, as a real
// port's buffer overruns; the record keeps what was sent, so the loss shows.
TEST(BoardApp, AClientThatDoesNotReadLosesTheOverrunAndTheRecordShowsIt)
{
    BoardOptions o = AppBoard(AppOutputKind::Flood, 2000000);
    o.AppBytes = 400000;
    StartedBoard b(o);
    ASSERT_TRUE(b.Started);
    const QByteArray greeting = Greeting(b.Board);
    const qint64 total = greeting.size() + o.AppBytes;
    PtyClient client(b.Board.devicePath());
    ASSERT_TRUE(StartApplication(client, 2000000));
    QByteArray got = ReadUntil(client, AtLeast(greeting.size()));
    ASSERT_TRUE(Eventually([&] { return b.Board.appBytesSent() == total; }));
    const qint64 overrun = b.Board.appBytesOverrun();
    EXPECT_GT(overrun, 0);
    got = ReadUntil(client, AtLeast(total - overrun), got);
    ASSERT_TRUE(Eventually([&] { return b.Board.appFinished(); }));
    EXPECT_TRUE(client.silentFor(300));
    EXPECT_EQ(got.size() + overrun, total);
    // What the client kept is the start of the stream; the rest did not fit.
    EXPECT_EQ(got, b.Board.appSent().left(got.size()));
    EXPECT_EQ(b.Board.appSent().size(), total);
}

TEST(BoardApp, AResetEndsTheApplicationAndTheBootloaderAnswersAgain)
{
    BoardOptions o = AppBoard(AppOutputKind::Pattern);
    o.AppIntervalMs = 20;
    StartedBoard b(o);
    ASSERT_TRUE(b.Started);
    PtyClient client(b.Board.devicePath());
    ASSERT_TRUE(StartApplication(client, 115200));
    ASSERT_TRUE(ReadUntil(client, Holds(Line(1))).contains(Line(1)));
    b.Board.pulseReset();
    ASSERT_TRUE(Eventually([&] { return b.Board.inBootloader(); }));
    const qint64 sent = b.Board.appBytesSent();
    client.receive(1 << 20, 300);  // what was on its way
    EXPECT_EQ(client.exchange("IS", 256).left(3), QByteArray("DT\0", 3));
    EXPECT_EQ(b.Board.appBytesSent(), sent);
    // Started again, the application greets again.
    ASSERT_TRUE(StartApplication(client, 115200));
    EXPECT_TRUE(ReadUntil(client, Holds(Greeting(b.Board) + Line(1))).contains(Greeting(b.Board) + Line(1)));
}

// A board that starts in its application runs it from power-up, and the
// 1200 bit/s touch still takes it to the bootloader on a new line.
TEST(BoardApp, ApplicationFromPowerUpLeavesOnTheTouch)
{
    BoardOptions o = AppBoard(AppOutputKind::Pattern);
    o.AppIntervalMs = 20;
    o.Touch1200 = true;
    o.WaitForReset = true;
    o.AwayMs = 50;
    StartedBoard b(o);
    ASSERT_TRUE(b.Started);
    const QString first = b.Board.devicePath();
    PtyClient client(first);
    ASSERT_TRUE(SetLineSpeed(client.Fd, 115200));
    EXPECT_TRUE(FirstWholeLine(ReadUntil(client, Holds(Line(2)))).endsWith(kLineText));
    ASSERT_TRUE(SetLineSpeed(client.Fd, 1200));
    ASSERT_TRUE(Eventually([&] { return b.Board.busReturns() == 1; }));
    EXPECT_TRUE(b.Board.inBootloader());
    client.close();
    PtyClient back(b.Board.devicePath());
    EXPECT_NE(b.Board.devicePath(), first);
    EXPECT_EQ(back.exchange("IS", 256).left(3), QByteArray("DT\0", 3));
}

TEST(BoardApp, ParsesTheApplicationsOptions)
{
    BoardOptions o;
    QString error;
    ASSERT_TRUE(ParseBoardOptions({"--target", "0"}, o, &error));
    EXPECT_EQ(o.AppOutput, AppOutputKind::None);
    ASSERT_TRUE(ParseBoardOptions({"--target", "0", "--app-output", "pattern"}, o, &error));
    EXPECT_EQ(o.AppOutput, AppOutputKind::Pattern);
    EXPECT_EQ(o.AppBaud, 115200);
    EXPECT_EQ(o.AppIntervalMs, 100);
    EXPECT_EQ(o.AppSetupMs, 2);
    EXPECT_EQ(o.AppSeconds, 0);
    EXPECT_EQ(o.AppBytes, 0);
    EXPECT_FALSE(o.WaitForReset);
    ASSERT_TRUE(ParseBoardOptions({"--target", "0", "--app-output", "flood", "--app-baud", "2000000", "--app-bytes",
                                   "12000000", "--app-seconds", "60", "--app-record", "/tmp/sent.bin"},
                                  o, &error));
    EXPECT_EQ(o.AppOutput, AppOutputKind::Flood);
    EXPECT_EQ(o.AppBaud, 2000000);
    EXPECT_EQ(o.AppBytes, 12000000);
    EXPECT_EQ(o.AppSeconds, 60);
    EXPECT_EQ(o.AppRecordPath, QStringLiteral("/tmp/sent.bin"));
    ASSERT_TRUE(ParseBoardOptions({"--target", "0", "--app-output", "Temp 21.5 C", "--app-baud", "250000",
                                   "--app-interval-ms", "0", "--app-setup-ms", "5"},
                                  o, &error));
    EXPECT_EQ(o.AppOutput, AppOutputKind::Text);
    EXPECT_EQ(o.AppText, QByteArray("Temp 21.5 C"));
    EXPECT_EQ(o.AppBaud, 250000);
    EXPECT_EQ(o.AppIntervalMs, 0);
    EXPECT_EQ(o.AppSetupMs, 5);

    const QStringList bad[] = {
        {"--target", "0", "--app-output"},
        {"--target", "0", "--app-output", ""},
        {"--target", "0", "--app-output", "flood", "--app-baud", "0"},
        {"--target", "0", "--app-output", "flood", "--app-baud", "fast"},
        {"--target", "0", "--app-output", "flood", "--app-bytes", "0"},
        {"--target", "0", "--app-output", "flood", "--app-seconds", "-1"},
        {"--target", "0", "--app-output", "flood", "--app-interval-ms", "-1"},
        {"--target", "0", "--app-output", "flood", "--app-record", ""},
        // Nothing to set without an application.
        {"--target", "0", "--app-baud", "9600"},
        {"--target", "0", "--app-record", "/tmp/sent.bin"},
    };
    for (const QStringList& args : bad) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        EXPECT_FALSE(ParseBoardOptions(args, o, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

#ifdef KAVRITO_BOARD_PATH
// The tool's record is the file a benchmark holds a monitor's log against.
TEST(KavritoBoard, RecordsWhatTheApplicationSent)
{
    QTemporaryDir dir;
    const QString record = dir.filePath("sent.bin");
    QProcess p;
    p.start(QStringLiteral(KAVRITO_BOARD_PATH), {"--target", "0", "--app-output", "flood", "--app-bytes", "20000",
                                                 "--app-setup-ms", QString::number(kSetupMs), "--app-record", record});
    ASSERT_TRUE(p.waitForStarted(10000));
    QByteArray line;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!line.contains('\n') && Clock::now() < deadline) {
        p.waitForReadyRead(200);
        line += p.readAllStandardOutput();
    }
    const QString path = QString::fromLocal8Bit(line.left(line.indexOf('\n')));
    ASSERT_TRUE(path.startsWith(QLatin1String("/dev/pts/"))) << line.toStdString();
    QByteArray got;
    {
        PtyClient client(path);
        ASSERT_TRUE(StartApplication(client, 115200));
        got = ReadUntil(client, Holds(Flood(20000)));
        EXPECT_TRUE(got.endsWith(Flood(20000)));
        EXPECT_TRUE(client.silentFor(300));
    }
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0);
    const QByteArray err = p.readAllStandardError();
    EXPECT_TRUE(err.contains("the application sent " + QByteArray::number(got.size()) + " bytes")) << err.toStdString();
    QFile f(record);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), got);
}
#endif

}  // namespace
