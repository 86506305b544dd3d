#include "BoardHarness.h"
#include "bootloader/Delays.h"
#include "bootloader/SerialLinkPlatform.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QFile>
#include <QSerialPort>
#include <QTimer>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <grp.h>
#include <unistd.h>

namespace {

const LogEntry kOpenError{fsBold, LogColor::Red, 0, QStringLiteral("COM Port Component Error: Open"), true};
const LogEntry kReadError{fsBold, LogColor::Red, 0, QStringLiteral("COM Port Component Error: Read"), true};
const LogEntry kReceiveTimeout{fsBold, LogColor::Red, 0, QStringLiteral("Receive Timeout"), true};

TEST(SerialTransport, OpenOfAMissingPortFailsWithOneDebugLineAndNoMainLog)
{
    for (const QString& name : {QStringLiteral("ttyKavritoMissing0"), QStringLiteral("/dev/pts/kavrito-none")}) {
        RecordedSession r;
        r.S.ComPortName = name;
        SerialLink link(r.S.ComPortName, r.S.Log);
        EXPECT_FALSE(link.OpenPort()) << name.toStdString();
        EXPECT_FALSE(link.Connected());
        EXPECT_EQ(r.Debug.Entries, std::vector<LogEntry>{kOpenError});
        EXPECT_TRUE(r.Main.Entries.empty());
    }
}

TEST(SerialTransport, ClosedPortRefusesSendAndReceiveSilently)
{
    RecordedSession r;
    SerialLink link(r.S.ComPortName, r.S.Log);
    uint8_t bytes[4] = {'I', 'S', 0, 0};
    EXPECT_FALSE(link.SendBlock(bytes, 2));
    EXPECT_FALSE(link.ReceiveBlock(bytes, 1, 10));
    link.ClosePort();
    EXPECT_TRUE(r.Debug.Entries.empty());
    EXPECT_TRUE(r.Main.Entries.empty());
}

TEST(SerialTransport, PseudoTerminalOpensWithTheLineSettingsAndNoLeftoverError)
{
    BoardRig rig;
    ASSERT_TRUE(rig.Serial.OpenPort());
    const QSerialPort& port = *rig.Serial.SerialPort;
    EXPECT_EQ(port.baudRate(), 250000);
    EXPECT_EQ(port.dataBits(), QSerialPort::Data8);
    EXPECT_EQ(port.parity(), QSerialPort::NoParity);
    EXPECT_EQ(port.stopBits(), QSerialPort::OneStop);
    EXPECT_EQ(port.flowControl(), QSerialPort::NoFlowControl);
    // The refused modem-line calls of a pseudo-terminal leave nothing behind.
    EXPECT_EQ(port.error(), QSerialPort::NoError);
    EXPECT_TRUE(rig.R.Debug.Entries.empty());

    // Open again after a close: the port is free for the next job.
    rig.Serial.ClosePort();
    EXPECT_FALSE(rig.Serial.Connected());
    ASSERT_TRUE(rig.Serial.OpenPort());
    EXPECT_TRUE(rig.R.Main.Entries.empty());
    EXPECT_TRUE(rig.R.Debug.Entries.empty());
}

TEST(SerialTransport, ShortReplyKeepsTheBytesThatCameAndReportsReceiveTimeout)
{
    BoardOptions o;
    o.ShortReply = true;
    BoardRig rig(o);
    ASSERT_TRUE(rig.Serial.OpenPort());
    const uint8_t request[2] = {'I', 'S'};
    ASSERT_TRUE(rig.Serial.SendBlock(request, 2));
    uint8_t reply[256];
    std::fill(std::begin(reply), std::end(reply), 0xAA);
    reply[255] = 0x5A;
    EXPECT_FALSE(rig.Serial.ReceiveBlock(reply, 256, 200));
    EXPECT_EQ(rig.R.Debug.Entries, std::vector<LogEntry>{kReceiveTimeout});
    EXPECT_EQ(reply[0], 'D');
    EXPECT_EQ(reply[1], 'T');
    EXPECT_EQ(reply[255], 0x5A); // beyond what arrived: untouched
}

TEST(SerialTransport, HangUpEndsTheReadEarlyAndTheCloseReportsTheRemovedPort)
{
    BoardOptions o;
    o.HangupFrame = 'A';
    o.HangupN = 1;
    BoardRig rig(o);
    ASSERT_TRUE(rig.Serial.OpenPort());
    const uint8_t frame[5] = {'I', 'A', 0, 0, 0};
    rig.Serial.SendBlock(frame, 5);
    uint8_t ack = 0;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(rig.Serial.ReceiveBlock(&ack, 1, 10000));
    EXPECT_LT(clock.elapsed(), 8000); // a lost line is not mistaken for a slow one
    EXPECT_EQ(rig.R.Debug.Entries, (std::vector<LogEntry>{kReadError, kReceiveTimeout}));
    EXPECT_TRUE(rig.R.Main.Entries.empty());

    const QSerialPort* before = rig.Serial.SerialPort.get();
    rig.R.Debug.clear();
    rig.Serial.ClosePort();
    EXPECT_EQ(rig.R.Main.Entries,
              (std::vector<LogEntry>{{fsNone, LogColor::Red, 0, QStringLiteral("COM PORT ERROR: Port removed!"), true}}));
    EXPECT_EQ(rig.R.Debug.Entries,
              (std::vector<LogEntry>{{fsBold, LogColor::Red, 0, QStringLiteral("COM Port Component Error: Close"), true}}));
    EXPECT_NE(rig.Serial.SerialPort.get(), before);
    EXPECT_FALSE(rig.Serial.Connected());

    // The fresh port object opens the next board as usual.
    BoardRig next;
    next.usePort(next.Board.devicePath());
    rig.usePort(next.Board.devicePath());
    EXPECT_TRUE(rig.Serial.OpenPort());
}

TEST(SerialTransport, WriteToAVanishedLineFailsWithTheWriteError)
{
    BoardOptions o;
    o.HangupFrame = 'A';
    o.HangupN = 1;
    BoardRig rig(o);
    ASSERT_TRUE(rig.Serial.OpenPort());
    const uint8_t frame[5] = {'I', 'A', 0, 0, 0};
    rig.Serial.SendBlock(frame, 5);
    QElapsedTimer clock;
    clock.start();
    while (!rig.Board.hungUp() && clock.elapsed() < 5000)
        PlainSleep(5);
    ASSERT_TRUE(rig.Board.hungUp());
    rig.R.Debug.clear();
    uint8_t page[256] = {};
    EXPECT_FALSE(rig.Serial.SendBlock(page, 256));
    ASSERT_FALSE(rig.R.Debug.Entries.empty());
    EXPECT_EQ(rig.R.Debug.Entries.front().Text, QStringLiteral("COM Port Component Error: Write"));
}

TEST(SerialTransport, PermissionProblemsNameTheOwningGroup)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root opens every device";
    QTemporaryDir dir;
    const QString path = WriteFile(dir, QStringLiteral("ttyLocked"), "");
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::Permissions()));
    const group* g = getgrgid(getegid());
    ASSERT_NE(g, nullptr);
    const QString expected = QStringLiteral("Permission denied for %1: add your user to the group '%2' (the group "
                                            "that owns the device) and log in again")
                                 .arg(path, QString::fromLocal8Bit(g->gr_name));
    if (getegid() != 0) {
        EXPECT_EQ(PermissionHint(path), expected);
    }

    RecordedSession r;
    r.S.ComPortName = path;
    SerialLink link(r.S.ComPortName, r.S.Log);
    EXPECT_FALSE(link.OpenPort());
    ASSERT_EQ(r.Debug.Entries.size(), 2u);
    EXPECT_EQ(r.Debug.Entries[0], kOpenError);
    EXPECT_TRUE(r.Debug.Entries[1].Text.startsWith(QStringLiteral("Permission denied for ") + path));
    EXPECT_TRUE(r.Main.Entries.empty());
}

TEST(SerialTransport, PermissionHintStaysQuietForAccessibleDevices)
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, QStringLiteral("ttyOpen"), "");
    EXPECT_TRUE(PermissionHint(path).isEmpty());
}

TEST(Delays, NonPositiveTimesReturnAtOnceAndPositiveOnesWaitWithoutServingEvents)
{
    QElapsedTimer clock;
    clock.start();
    Delay(0);
    Delay(-20);
    EXPECT_LT(clock.elapsed(), 1000);

    bool served = false;
    QTimer::singleShot(0, [&] { served = true; });
    clock.restart();
    Delay(30);
    EXPECT_GE(clock.elapsed(), 30);
    // Jobs run on a worker thread: a pause there must never run the
    // caller's events.
    EXPECT_FALSE(served);
    QCoreApplication::processEvents();
    EXPECT_TRUE(served);
}

// A clock that jumps forward once, at a chosen reading: a preemption that
// lands between two readings of the time left.
struct JumpingClock {
    static inline int Readings = 0;
    static inline int JumpAt = 0;
    static inline std::chrono::nanoseconds Jump{};
    static std::chrono::steady_clock::time_point Now()
    {
        return std::chrono::steady_clock::now() + (++Readings >= JumpAt ? Jump : std::chrono::nanoseconds::zero());
    }
};

TEST(Delays, APreemptionBetweenTwoReadingsOfTheClockNeverLeavesThePauseWaiting)
{
    SetDelayClock(&JumpingClock::Now);
    for (int at = 1; at <= 6; ++at) {
        JumpingClock::Readings = 0;
        JumpingClock::JumpAt = at;
        JumpingClock::Jump = std::chrono::milliseconds(28); // leaves 2 ms of a 30 ms pause: inside the margin
        // Should the pause wait for an event that never comes, this wakes it
        // after 5 s so that the test fails instead of hanging.
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        std::thread watchdog([&] {
            std::unique_lock lock(m);
            if (cv.wait_for(lock, std::chrono::seconds(5), [&] { return done; }))
                return;
            while (!cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; }))
                dispatcher->wakeUp();
        });
        QElapsedTimer clock;
        clock.start();
        Delay(30);
        const qint64 elapsed = clock.elapsed();
        {
            std::lock_guard lock(m);
            done = true;
        }
        cv.notify_all();
        watchdog.join();
        EXPECT_LT(elapsed, 4000) << "jump at reading " << at;
    }
    SetDelayClock(nullptr);
}

}  // namespace
