// The board's application: once started it prints a greeting and its output
// at its own baud rate, echoes what it receives, and is deaf to the
// bootloader's protocol until a reset. Its line behaves as a wire, not as a
// pseudo-terminal: a client at another speed receives garbage, and what goes
// out while no client holds the port is lost instead of waiting for the next
// one to open it.
#include "VirtualBoardPrivate.h"

#include "LineSpeed.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The line is served in chunks this far apart while the UART is busy: at
// 2000000 bit/s 400 bytes a write, not a system call per byte.
constexpr int64_t kAppTickNs = 2000000;
// How soon the board sees a client open the port when nothing is due.
constexpr int64_t kAbsentPollNs = 10000000;
constexpr int64_t kIdlePollNs = 100000000;
// What the client's driver holds when its program does not read, beyond the
// pseudo-terminal's own few kilobytes: a USB serial port's receive buffer.
constexpr size_t kHostBuffer = size_t{64} * 1024;
// The in-memory record keeps this much; the counts and the file go on.
constexpr qsizetype kRecordCap = qsizetype{256} * 1024 * 1024;

}  // namespace

QByteArray PatternLine(int64_t number)
{
    char line[80];
    const int n = std::snprintf(line, sizeof line, "line %06lld the quick brown fox jumps over the lazy dog\r\n",
                                static_cast<long long>(number));
    return QByteArray(line, std::clamp(n, 0, static_cast<int>(sizeof line) - 1));
}

void GarbleBytes(const uint8_t* in, size_t n, std::vector<uint8_t>& out, uint64_t& count)
{
    for (size_t i = 0; i < n; ++i) {
        out.push_back(static_cast<uint8_t>((in[i] * 0x9D + 0x3B) | 0x80));
        if (++count % 4 == 0)
            out.push_back((count / 4) % 2 != 0 ? 0xFF : 0x00);
    }
}

// ---------------------------------------------------------------------------
// The application and its UART, by the clock

void BoardApp::start(const BoardOptions& options, const QByteArray& greeting, int64_t now)
{
    *this = BoardApp{};
    Kind = options.AppOutput;
    Greeting = greeting;
    Text = options.AppText + "\r\n";
    Baud = std::max(1, options.AppBaud);
    IntervalNs = static_cast<int64_t>(options.AppIntervalMs) * 1000000;
    Limit = options.AppBytes;
    SetupEnd = now + static_cast<int64_t>(options.AppSetupMs) * 1000000;
    if (options.AppSeconds > 0)
        StopAt = SetupEnd + static_cast<int64_t>(options.AppSeconds) * 1000000000;
    TxBase = SetupEnd;
}

// A byte takes ten bit times: a start bit, eight data bits, a stop bit.
int64_t BoardApp::endOf(int64_t count) const
{
    return TxBase + static_cast<int64_t>(std::ceil(static_cast<double>(count) * 1e10 / Baud));
}

int64_t BoardApp::bytesBy(int64_t t) const
{
    return t <= TxBase ? 0 : static_cast<int64_t>(static_cast<double>(t - TxBase) * Baud / 1e10);
}

void BoardApp::hand(const uint8_t* bytes, size_t n, int64_t at)
{
    if (QueuePos == Queue.size()) {
        Queue.clear();
        QueuePos = 0;
        // An idle UART starts the new bytes when they come; a flood keeps it
        // busy without a pause.
        if (!flooding() && at > endOf(TxCount)) {
            TxBase = at;
            TxCount = 0;
        }
    }
    Queue.insert(Queue.end(), bytes, bytes + n);
}

void BoardApp::echo(const uint8_t* data, size_t n, int64_t now)
{
    if (n > 0 && now >= SetupEnd)
        hand(data, n, now);
}

// Hands the UART the application's next text once its time has come.
void BoardApp::nextText(int64_t now)
{
    if (Done)
        return;
    const auto bytes = [](const QByteArray& b) { return reinterpret_cast<const uint8_t*>(b.constData()); };
    if (!Greeted) {
        if (now < SetupEnd)
            return;
        hand(bytes(Greeting), static_cast<size_t>(Greeting.size()), SetupEnd);
        Greeted = true;
        NextAt = SetupEnd;
        return;
    }
    const int64_t left = Limit > 0 ? Limit - Printed : std::numeric_limits<int64_t>::max();
    if (Kind == AppOutputKind::Flood) {
        // Always as much as the UART can take: it never waits.
        const int64_t n = std::min(bytesBy(std::min(now, StopAt)) - TxCount, left);
        if (n > 0) {
            std::vector<uint8_t> flood(static_cast<size_t>(n));
            for (size_t i = 0; i < flood.size(); ++i)
                flood[i] = FloodByte(static_cast<uint64_t>(Printed) + i);
            hand(flood.data(), flood.size(), now);
            Printed += n;
        }
        Done = now >= StopAt || (Limit > 0 && Printed >= Limit);
        return;
    }
    // A line every interval, or as soon as the one before is out when it
    // takes longer than that at the baud rate.
    const int64_t at = std::max(NextAt, endOf(TxCount));
    if (at >= StopAt) {
        Done = true;
        return;
    }
    if (at > now)
        return;
    QByteArray line = Kind == AppOutputKind::Pattern ? PatternLine(++Lines) : Text;
    line.truncate(static_cast<qsizetype>(std::min<int64_t>(line.size(), left)));
    hand(bytes(line), static_cast<size_t>(line.size()), at);
    Printed += line.size();
    NextAt = at + IntervalNs;
    Done = Limit > 0 && Printed >= Limit;
}

void BoardApp::produce(int64_t now, std::vector<uint8_t>& out)
{
    for (;;) {
        if (QueuePos == Queue.size()) {
            nextText(now);
            if (QueuePos == Queue.size())
                return;
        }
        const int64_t due = bytesBy(now) - TxCount;
        if (due <= 0)
            return;
        const size_t n = std::min(static_cast<size_t>(due), Queue.size() - QueuePos);
        out.insert(out.end(), Queue.begin() + static_cast<std::ptrdiff_t>(QueuePos),
                   Queue.begin() + static_cast<std::ptrdiff_t>(QueuePos + n));
        QueuePos += n;
        TxCount += static_cast<int64_t>(n);
    }
}

int64_t BoardApp::nextDue(int64_t now, int64_t tick) const
{
    if (QueuePos < Queue.size() || flooding())
        return std::max(now + tick, endOf(TxCount + 1));
    if (Done)
        return std::numeric_limits<int64_t>::max();
    if (!Greeted)
        return SetupEnd;
    return std::max(NextAt, endOf(TxCount));
}

// ---------------------------------------------------------------------------
// The application on the line

// Runs the application until a reset, a replug, a 1200 bit/s touch or the
// board's stop; the serving loop acts on what ended it.
void VirtualBoard::Private::runApplication()
{
    App.start(Options, "Hello from " + Modul.ModulName.toLatin1() + " application\r\n", NowNs());
    AppFinished = false;
    AppGarbled = 0;
    AppHost.clear();
    // Without the board's own hold on the slave, the master tells whether a
    // client holds the port (see PortWatch).
    if (SlaveFd >= 0)
        ::close(SlaveFd);
    SlaveFd = -1;
    AppWatch.start(MasterFd, QFile::encodeName(devicePathNow()));
    // The client that started the application held the port; one that is
    // gone already closed it between the acknowledgement and the watch.
    if (std::exchange(AppStartedByClient, false) && !AppWatch.held())
        clientLeft(1);
    std::vector<uint8_t> out;
    while (!Stopping) {
        const int64_t now = NowNs();
        const int closings = AppWatch.closings();
        if (closings > 0)
            clientLeft(closings);
        AppPresent = AppWatch.held();
        if (AppPresent)
            readEcho(now);
        out.clear();
        App.produce(now, out);
        putOnLine(out);
        pumpAdapter();
        flushHost();
        AppFinished = App.finished() && AppHost.empty();

        int64_t wakeAt = std::min(App.nextDue(now, kAppTickNs), now + (AppPresent ? kIdlePollNs : kAbsentPollNs));
        if (!AppHost.empty())
            wakeAt = std::min(wakeAt, now + kAppTickNs);
        if (!Held.empty())
            wakeAt = std::min(wakeAt, nextAdapterFlush());
        const int64_t wait = std::clamp<int64_t>(wakeAt - NowNs(), 0, kIdlePollNs);
        const timespec timeout{static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
        // No one on the port: the master would report its hang-up at once.
        pollfd fds[3] = {{WakeRead, POLLIN, 0}, {AppPresent ? MasterFd : -1, POLLIN, 0}, {AppWatch.fd(), POLLIN, 0}};
        if (::ppoll(fds, 3, &timeout, nullptr) < 0 && errno != EINTR)
            break;
        if (fds[0].revents) {
            char drained[16];
            while (::read(WakeRead, drained, sizeof drained) > 0) {
            }
        }
        takeResets();
        if (InBootloader || ReplugsDone != ReplugsAsked || TouchedAt1200())
            break;
    }
    // What the client's driver holds is the client's: it still gets it.
    flushHost();
    AppOverrun += static_cast<qint64>(AppHost.size());
    AppHost.clear();
    AppWatch.stop();
    holdSlave();
}

// A client closed the port, `closings` times since the last look (it may
// have opened it again since). Like a real port's driver, the pseudo-terminal
// must forget what that client left unread, or the next client would find
// it: bytes sent before it opened the port.
void VirtualBoard::Private::clientLeft(int closings)
{
    AppClosings += closings;
    AppHost.clear();
    uint8_t sink[4096];
    while (::read(MasterFd, sink, sizeof sink) > 0) {
    }
    // Through a slave of its own: a flush through the master would miss what
    // is still on its way into the slave's input.
    const int fd = ::open(QFile::encodeName(devicePathNow()).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        AppWatch.ownOpen();
        tcflush(fd, TCIFLUSH);
        ::close(fd);
    }
}

// Takes the board's own hold on the slave again (see openLine).
void VirtualBoard::Private::holdSlave()
{
    if (SlaveFd < 0 && MasterFd >= 0)
        SlaveFd = ::open(QFile::encodeName(devicePathNow()).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

QString VirtualBoard::Private::devicePathNow() const
{
    std::lock_guard<std::mutex> lock(Lock);
    return DevicePath;
}

void VirtualBoard::Private::readEcho(int64_t now)
{
    uint8_t buf[4096];
    ssize_t n = 0;
    while ((n = ::read(MasterFd, buf, sizeof buf)) > 0)
        App.echo(buf, static_cast<size_t>(n), now);
}

// Bytes the UART sent: lost when no client holds the port; else what the
// client's port makes of them at its speed, recorded, into its driver's
// buffer as far as that has room.
void VirtualBoard::Private::putOnLine(const std::vector<uint8_t>& out)
{
    if (out.empty())
        return;
    if (!AppPresent) {
        AppDropped += static_cast<qint64>(out.size());
        return;
    }
    // The client may change its speed at any time; once per chunk is often enough.
    std::vector<uint8_t> garbled;
    const std::vector<uint8_t>* line = &out;
    if (ReadLineSpeed(MasterFd) != Options.AppBaud) {
        GarbleBytes(out.data(), out.size(), garbled, AppGarbled);
        line = &garbled;
    }
    {
        std::lock_guard<std::mutex> lock(Lock);
        const qsizetype keep = std::min(static_cast<qsizetype>(line->size()), kRecordCap - AppRecord.size());
        if (keep > 0)
            AppRecord.append(reinterpret_cast<const char*>(line->data()), keep);
    }
    for (size_t done = 0; AppRecordFd >= 0 && done < line->size();) {
        const ssize_t w = ::write(AppRecordFd, line->data() + done, line->size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            // The file falls short of the count, which tells the one who reads it.
            ::close(AppRecordFd);
            AppRecordFd = -1;
            break;
        }
        done += static_cast<size_t>(w);
    }
    AppSent += static_cast<qint64>(line->size());
    const size_t take = std::min(line->size(), kHostBuffer - std::min(kHostBuffer, AppHost.size()));
    AppHost.insert(AppHost.end(), line->begin(), line->begin() + static_cast<std::ptrdiff_t>(take));
    AppOverrun += static_cast<qint64>(line->size() - take);
}

// Hands the pseudo-terminal what the client's driver holds, as far as it
// takes it; an answer of the bootloader still in the emulated adapter goes
// first.
void VirtualBoard::Private::flushHost()
{
    if (!AppPresent || !Held.empty())
        return;
    size_t done = 0;
    while (done < AppHost.size()) {
        const ssize_t w = ::write(MasterFd, AppHost.data() + done, AppHost.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        done += static_cast<size_t>(w);
    }
    AppHost.erase(AppHost.begin(), AppHost.begin() + static_cast<std::ptrdiff_t>(done));
}
