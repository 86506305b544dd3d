#include "PortWatch.h"

#include <cstring>

#include <poll.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/inotify.h>
#endif

bool PortWatch::MasterHeld(int masterFd)
{
    pollfd p{masterFd, 0, 0};
    return masterFd >= 0 && ::poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0;
}

bool PortWatch::start(int masterFd, const QByteArray& path)
{
    stop();
    MasterFd = masterFd;
    OwnCloses = 0;
#ifdef __linux__
    Fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The opens only part the closes: the kernel merges two alike events in
    // a row that were not read yet.
    if (Fd >= 0 && inotify_add_watch(Fd, path.constData(), IN_OPEN | IN_CLOSE) < 0)
        stop();
#else
    (void)path;
#endif
    // Only once the watch is there: a close before it shows here, one after
    // it as an event.
    Held = MasterHeld(masterFd);
    return Fd >= 0;
}

void PortWatch::stop()
{
    if (Fd >= 0)
        ::close(Fd);
    Fd = -1;
}

int PortWatch::closings()
{
    const bool wasHeld = Held;
    int closes = 0;
#ifdef __linux__
    alignas(inotify_event) char buf[4096];
    ssize_t n = 0;
    while (Fd >= 0 && (n = ::read(Fd, buf, sizeof buf)) > 0) {
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event e{};
            std::memcpy(&e, buf + at, sizeof e);
            at += static_cast<ssize_t>(sizeof e + e.len);
            // A client's port is open for writing; the board's own is not.
            if ((e.mask & IN_CLOSE_NOWRITE) && OwnCloses > 0)
                --OwnCloses;
            else if (e.mask & IN_CLOSE)
                ++closes;
        }
    }
#endif
    Held = MasterHeld(MasterFd);
    if (Fd < 0)
        return wasHeld && !Held ? 1 : 0;
    return closes;
}
