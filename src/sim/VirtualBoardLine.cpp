// The board's side of the line: pacing at the wire's speed, the emulated
// USB adapter that holds answers, and the writes to the pseudo-terminal.
#include "VirtualBoardPrivate.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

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

bool VirtualBoard::Private::pauseUntil(int64_t deadline)
{
    while (!Stopping) {
        pumpAdapter();
        const int64_t now = NowNs();
        if (now >= deadline)
            return true;
        int64_t wake = std::min(deadline, now + int64_t{50000000});
        if (!Held.empty())
            wake = std::min(wake, nextAdapterFlush());
        SleepUntil(wake, true);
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
        char wake[16];
        while (::read(WakeRead, wake, sizeof wake) > 0) {
        }
    }
    return !Stopping;
}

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

bool VirtualBoard::Private::deliver(const uint8_t* data, size_t n)
{
    if (Options.AdapterLatencyMs <= 0)
        return writeLine(data, n);
    if (Held.empty())
        HeldSince = NowNs();
    Held.insert(Held.end(), data, data + n);
    return pumpAdapter();
}

int64_t VirtualBoard::Private::nextAdapterFlush() const
{
    const int64_t latency = static_cast<int64_t>(Options.AdapterLatencyMs) * 1000000;
    const int64_t periods = std::max<int64_t>(1, (HeldSince - LastPacket + latency - 1) / latency);
    return LastPacket + periods * latency;
}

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
