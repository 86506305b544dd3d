#pragma once

// Whether a client holds a pseudo-terminal's slave open, and how many times a
// client closed it. The master's hang-up state tells the first, but it is a
// state: a client that closes the port and opens it again at once slips
// through it. The kernel's close events on the slave (inotify, Linux) do not.
// The board's own opens of the slave while it watches are read-only, for a
// close event of their own, and announced (ownOpen). Not for use outside
// src/sim.

#include <QByteArray>

struct PortWatch {
    PortWatch() = default;
    ~PortWatch() { stop(); }
    PortWatch(const PortWatch&) = delete;
    PortWatch& operator=(const PortWatch&) = delete;

    // Watches the slave at `path` of the master `masterFd`. False when the
    // system gives no events: then only the hang-up state counts.
    bool start(int masterFd, const QByteArray& path);
    void stop();
    // How many times a client closed the port since the last call; held()
    // tells whether one holds it after that.
    int closings();
    bool held() const { return Held; }
    // The board opened the slave read-only and closes it before the next
    // closings(): not a client.
    void ownOpen() { ++OwnCloses; }
    int fd() const { return Fd; }

    // The master reports a hang-up while no one holds the slave (once
    // someone had opened it).
    static bool MasterHeld(int masterFd);

    int MasterFd = -1;
    int Fd = -1;
    bool Held = false;
    int OwnCloses = 0;
};
