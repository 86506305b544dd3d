// The board's side of the line: its pseudo-terminal (made, retired, the
// client's settings read through it), the line's delay, pacing at the wire's
// speed, the emulated USB adapter that holds answers, and the writes.
#include "VirtualBoardPrivate.h"

#include "LineSpeed.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// A new pseudo-terminal for the board, and its link when it keeps one.
bool VirtualBoard::Private::openLine(QString* error)
{
    auto fail = [&](const char* what) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
        closeLine();
        return false;
    };
    MasterFd = posix_openpt(O_RDWR | O_NOCTTY);
    if (MasterFd < 0)
        return fail("posix_openpt");
    if (grantpt(MasterFd) != 0)
        return fail("grantpt");
    if (unlockpt(MasterFd) != 0)
        return fail("unlockpt");
    char name[256] = {};
    if (ptsname_r(MasterFd, name, sizeof name) != 0)
        return fail("ptsname");
    // Holding a slave open for the board's whole life keeps the master from
    // seeing a hang-up whenever a client closes the port between jobs.
    SlaveFd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (SlaveFd < 0)
        return fail("open slave");
    termios tio{};
    if (tcgetattr(SlaveFd, &tio) != 0)
        return fail("tcgetattr");
    cfmakeraw(&tio);
    if (tcsetattr(SlaveFd, TCSANOW, &tio) != 0)
        return fail("tcsetattr");
    const int flags = fcntl(MasterFd, F_GETFL);
    if (flags < 0 || fcntl(MasterFd, F_SETFL, flags | O_NONBLOCK) != 0)
        return fail("fcntl");
    (void)fcntl(MasterFd, F_SETFD, FD_CLOEXEC);
    {
        std::lock_guard<std::mutex> lock(Lock);
        DevicePath = QString::fromLocal8Bit(name);
    }
    if (!Options.LinkPath.isEmpty()) {
        // Made beside the link and renamed over it, so that the name never
        // leads to a half-made link.
        const QByteArray link = QFile::encodeName(Options.LinkPath);
        const QByteArray fresh = link + ".new";
        ::unlink(fresh.constData());
        if (::symlink(name, fresh.constData()) != 0 || ::rename(fresh.constData(), link.constData()) != 0)
            return fail("link");
    }
    return true;
}

void VirtualBoard::Private::closeLine()
{
    retireLine();
    for (const int fd : RetiredSlaves)
        ::close(fd);
    RetiredSlaves.clear();
}

void VirtualBoard::Private::retireLine()
{
    if (MasterFd >= 0)
        ::close(MasterFd);
    if (SlaveFd >= 0)
        RetiredSlaves.push_back(SlaveFd);
    MasterFd = SlaveFd = -1;
}

// The application of a board with its own USB port starts the bootloader
// when the host sets the port to 1200 bit/s. The pseudo-terminal's settings
// are the client's, read through the board's own end of it (either end
// reports them).
bool VirtualBoard::Private::TouchedAt1200() const
{
    // A running application lets go of its own slave (see runApplication).
    const int fd = SlaveFd >= 0 ? SlaveFd : MasterFd;
    if (!Options.Touch1200 || InBootloader || fd < 0)
        return false;
    // Read as a rate, so that B1200 and 1200 set with BOTHER both count.
    return ReadLineSpeed(fd) == 1200;
}

// Bytes written to the line reach the board a little later than they were
// written. The realtime clock places a client's frame where it went onto the
// wire, so the board measures the line's typical delay once at start.
void VirtualBoard::Private::calibrate()
{
    std::vector<int64_t> delays;
    for (int i = 0; i < 15; ++i) {
        const uint8_t probe = 0;
        const int64_t sent = NowNs();
        if (::write(SlaveFd, &probe, 1) != 1)
            break;
        pollfd p{MasterFd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            break;
        const int64_t seen = NowNs();
        uint8_t sink[16];
        while (::read(MasterFd, sink, sizeof sink) > 0) {
        }
        delays.push_back(seen - sent);
    }
    if (delays.empty())
        return;
    std::nth_element(delays.begin(), delays.begin() + static_cast<std::ptrdiff_t>(delays.size() / 2), delays.end());
    LineDelay = std::clamp<int64_t>(delays[delays.size() / 2], 0, kByteNs * 5);
}

// Waits for `deadline` in slices, so that stop() stays prompt; false when
// the board is stopping.
bool VirtualBoard::Private::pauseUntil(int64_t deadline)
{
    while (!Stopping) {
        pumpAdapter();
        const int64_t now = NowNs();
        if (now >= deadline)
            return true;
        int64_t until = std::min(deadline, now + int64_t{50000000});
        if (!Held.empty())
            until = std::min(until, nextAdapterFlush());
        SleepUntil(until, true);
    }
    return false;
}

bool VirtualBoard::Private::waitWritable()
{
    pollfd fds[2] = {{MasterFd, POLLOUT, 0}, {WakeRead, POLLIN, 0}};
    const int r = ::poll(fds, 2, 100);
    if (r < 0 && errno != EINTR)
        return false;
    if (fds[1].revents) {
        // A stop, or a reset that waits for the serving loop.
        char drained[16];
        while (::read(WakeRead, drained, sizeof drained) > 0) {
        }
    }
    return !Stopping;
}

// Sends an answer: at once, or paced as the wire would deliver it, the first
// byte no earlier than 40 µs after the frame has arrived.
bool VirtualBoard::Private::send(const uint8_t* data, size_t n, int64_t ready)
{
    if (!Options.Realtime)
        return deliver(data, n);
    const int64_t txStart = std::max(ready, TxBusyUntil);
    size_t sent = 0;
    while (sent < n) {
        if (Stopping)
            return false;
        const int64_t now = NowNs();
        const int64_t due = (now - txStart) / kByteNs;
        const size_t upTo = static_cast<size_t>(std::clamp<int64_t>(due, 0, static_cast<int64_t>(n)));
        // Bytes go out in small groups, each once its last byte is due,
        // like a UART's receive FIFO; the final byte is never late.
        const size_t group = std::min(n, sent + kTxGroup);
        if (upTo < group) {
            int64_t next = txStart + static_cast<int64_t>(group) * kByteNs;
            if (!Held.empty())
                next = std::min(next, nextAdapterFlush());
            // Long waits are slept in slices so that stop() stays prompt.
            SleepUntil(std::min(next, now + int64_t{50000000}), group == n);
            if (!pumpAdapter())
                return false;
            continue;
        }
        if (!deliver(data + sent, upTo - sent))
            return false;
        sent = upTo;
    }
    TxBusyUntil = txStart + static_cast<int64_t>(n) * kByteNs;
    return true;
}

// Bytes that reached the far end of the board's UART: straight onto the line,
// or into the emulated adapter.
bool VirtualBoard::Private::deliver(const uint8_t* data, size_t n)
{
    if (Options.AdapterLatencyMs <= 0)
        return writeLine(data, n);
    if (Held.empty())
        HeldSince = NowNs();
    Held.insert(Held.end(), data, data + n);
    return pumpAdapter();
}

// When the adapter's latency timer lets the partial packet go: the first
// multiple of the latency after the last packet at which the bytes waited.
int64_t VirtualBoard::Private::nextAdapterFlush() const
{
    const int64_t latency = static_cast<int64_t>(Options.AdapterLatencyMs) * 1000000;
    const int64_t periods = std::max<int64_t>(1, (HeldSince - LastPacket + latency - 1) / latency);
    return LastPacket + periods * latency;
}

// Sends the adapter's full packets, and its partial one once the latency
// timer has run out. False when the line failed.
bool VirtualBoard::Private::pumpAdapter()
{
    if (Held.empty())
        return true;
    const int64_t now = NowNs();
    size_t out = 0;
    bool ok = true;
    while (ok && Held.size() - out >= kAdapterPacket) {
        ok = writeLine(Held.data() + out, kAdapterPacket);
        out += kAdapterPacket;
        LastPacket = now;
        HeldSince = now;
    }
    if (ok && out < Held.size() && now >= nextAdapterFlush()) {
        // The timer runs on from its own tick, not from when we noticed it.
        LastPacket = nextAdapterFlush();
        ok = writeLine(Held.data() + out, Held.size() - out);
        out = Held.size();
    }
    // What a line nobody reads would not take is lost, as on a stuck wire.
    if (!ok)
        out = Held.size();
    Held.erase(Held.begin(), Held.begin() + static_cast<std::ptrdiff_t>(out));
    return ok;
}

// Writes all `n` bytes to the line, waiting while the client's side is full.
bool VirtualBoard::Private::writeLine(const uint8_t* data, size_t n)
{
    size_t sent = 0;
    int64_t lastProgress = NowNs();
    while (sent < n) {
        if (Stopping)
            return false;
        const ssize_t w = ::write(MasterFd, data + sent, n - sent);
        if (w > 0) {
            sent += static_cast<size_t>(w);
            lastProgress = NowNs();
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (NowNs() - lastProgress > kStuckWriteNs) {
            // Nobody reads: drop what is queued so the next session starts clean.
            tcflush(SlaveFd, TCIFLUSH);
            return false;
        }
        if (!waitWritable())
            return false;
    }
    return true;
}
