#include "TestSupport.h"
#include "VirtualBoard.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// A client session on the board's line, with plain POSIX calls.
class PtyClient {
public:
    explicit PtyClient(const QString& path)
    {
        Fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (Fd >= 0) {
            termios tio{};
            tcgetattr(Fd, &tio);
            cfmakeraw(&tio);
            tcsetattr(Fd, TCSANOW, &tio);
        }
    }
    ~PtyClient() { close(); }
    PtyClient(const PtyClient&) = delete;
    PtyClient& operator=(const PtyClient&) = delete;

    bool isOpen() const { return Fd >= 0; }
    void close()
    {
        if (Fd >= 0)
            ::close(Fd);
        Fd = -1;
    }

    bool send(const QByteArray& bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t w = ::write(Fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (w > 0) {
                done += w;
            } else if (w < 0 && errno == EAGAIN) {
                pollfd p{Fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
            } else {
                return false;
            }
        }
        return true;
    }

    // Reads until `n` bytes came or nothing arrived for `quietMs`.
    QByteArray receive(qsizetype n, int quietMs = 2000)
    {
        QByteArray got;
        LineGone = false;
        while (got.size() < n) {
            pollfd p{Fd, POLLIN, 0};
            const int r = ::poll(&p, 1, quietMs);
            if (r <= 0)
                break;
            char buf[4096];
            const ssize_t k = ::read(Fd, buf, static_cast<size_t>(std::min<qsizetype>(n - got.size(), sizeof buf)));
            if (k > 0) {
                got.append(buf, k);
            } else if (k == 0 || errno != EAGAIN) {
                LineGone = true;
                break;
            }
        }
        return got;
    }

    // Sends a frame and expects `answerSize` bytes.
    QByteArray exchange(const QByteArray& frame, qsizetype answerSize, int quietMs = 2000)
    {
        if (!send(frame))
            return {};
        return receive(answerSize, quietMs);
    }

    // True when no byte arrives within `ms`.
    bool silentFor(int ms)
    {
        pollfd p{Fd, POLLIN, 0};
        return ::poll(&p, 1, ms) == 0;
    }

    int Fd = -1;
    bool LineGone = false;
};

QByteArray Ack()
{
    return QByteArray(1, '\x0D');
}

QByteArray SetAddress(uint32_t a)
{
    QByteArray f("IA");
    f.append(static_cast<char>((a >> 16) & 0xFF));
    f.append(static_cast<char>((a >> 8) & 0xFF));
    f.append(static_cast<char>(a & 0xFF));
    return f;
}

QByteArray BlockHeader(char cmd, int size, char memory)
{
    QByteArray f("I");
    f.append(cmd);
    f.append(static_cast<char>((size >> 8) & 0xFF));
    f.append(static_cast<char>(size & 0xFF));
    f.append(memory);
    return f;
}

QByteArray WriteBlock(int size, char memory, const QByteArray& data)
{
    return BlockHeader('B', size, memory) + data;
}

QByteArray ReadBlock(int size, char memory)
{
    return BlockHeader('g', size, memory);
}

QByteArray Ramp(int size, int start = 0)
{
    QByteArray d;
    for (int i = 0; i < size; ++i)
        d.append(static_cast<char>((start + i * 13) & 0xFF));
    return d;
}

struct StartedBoard {
    VirtualBoard Board;
    explicit StartedBoard(BoardOptions o) : Board(std::move(o))
    {
        QString error;
        Started = Board.start(&error);
        EXPECT_TRUE(Started) << error.toStdString();
    }
    bool Started = false;
};

BoardOptions Target(int row)
{
    BoardOptions o;
    o.TargetRow = row;
    return o;
}

QByteArray IdentifyReply(const QByteArray& identifier, int version)
{
    QByteArray r("DT");
    r.append(static_cast<char>(version));
    r.append(identifier);
    r.append(QByteArray(256 - r.size(), '\0'));
    return r;
}

TEST(VirtualBoard, IdentifyReplyOfTwoTargets)
{
    struct Case {
        int Row;
        QByteArray Identifier;
    };
    const Case cases[] = {
        {0, QByteArray("CORVEX-A") + QByteArray(23, ' ')},
        {5, QByteArray("<CORVEX-F") + QByteArray(21, ' ') + ">"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Row);
        StartedBoard b(Target(c.Row));
        ASSERT_TRUE(b.Started);
        EXPECT_TRUE(b.Board.devicePath().startsWith(QLatin1String("/dev/pts/")));
        PtyClient client(b.Board.devicePath());
        ASSERT_TRUE(client.isOpen());
        EXPECT_EQ(client.exchange("IS", 256), IdentifyReply(c.Identifier, 0));
        EXPECT_TRUE(client.silentFor(50));
        EXPECT_EQ(client.exchange("IE", 1), Ack());
        EXPECT_EQ(b.Board.countFrames('S'), 1);
        EXPECT_EQ(b.Board.countFrames('E'), 1);
    }
}

TEST(VirtualBoard, WriteAndReadBackFlashAndEeprom)
{
    StartedBoard b(Target(5));
    ASSERT_TRUE(b.Started);
    PtyClient client(b.Board.devicePath());
    const QByteArray page = Ramp(64, 1);
    EXPECT_EQ(client.exchange(SetAddress(0x4840), 1), Ack());
    EXPECT_EQ(client.exchange(WriteBlock(64, 'F', page), 1), Ack());
    EXPECT_EQ(client.exchange(ReadBlock(64, 'F'), 64), page);
    const QByteArray epage = Ramp(64, 7);
    EXPECT_EQ(client.exchange(SetAddress(0x80), 1), Ack());
    EXPECT_EQ(client.exchange(WriteBlock(64, 'E', epage), 1), Ack());
    EXPECT_EQ(client.exchange(ReadBlock(64, 'E'), 64), epage);

    const QByteArray flash = b.Board.flash();
    ASSERT_EQ(flash.size(), 0x20000);
    EXPECT_EQ(flash.mid(0x4840, 64), page);
    EXPECT_EQ(flash.mid(0x4800, 64), QByteArray(64, '\xFF'));
    const QByteArray eeprom = b.Board.eeprom();
    ASSERT_EQ(eeprom.size(), 0x20000);
    EXPECT_EQ(eeprom.mid(0x80, 64), epage);
    EXPECT_EQ(eeprom.mid(0, 0x80), QByteArray(0x80, '\xFF'));

    const std::vector<ReceivedFrame> frames = b.Board.frames();
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(frames[0].Command, 'A');
    EXPECT_EQ(frames[0].Address, 0x4840u);
    EXPECT_EQ(frames[1].Command, 'B');
    EXPECT_EQ(frames[1].Address, 0x4840u);
    EXPECT_EQ(frames[1].Size, 64);
    EXPECT_EQ(frames[1].Memory, 'F');
    EXPECT_EQ(frames[5].Command, 'g');
    EXPECT_EQ(frames[5].Memory, 'E');
    EXPECT_EQ(FormatFrameTrace(frames[1]).mid(6), QByteArray(" B 0x004840 64 F"));
}

}  // namespace
