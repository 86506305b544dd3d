#pragma once

#include <atomic>

// The one way to ask a job to stop: Abort in the connect prompt, Ctrl+C, a
// close request. The connect loop gives up at its next attempt; a transfer
// ends after its current page; a job ends before its next step. Any thread,
// and a signal handler, may request it.
class StopToken {
public:
    void request() { Flag.store(true); }
    void reset() { Flag.store(false); }
    bool requested() const { return Flag.load(); }

private:
    std::atomic<bool> Flag{false};
    static_assert(std::atomic<bool>::is_always_lock_free, "requested from a signal handler");
};
