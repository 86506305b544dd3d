#include "bootloader/Delays.h"

#include <thread>

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// A sleep ends late by the timer slack and the wake-up; the last stretch is
// spent watching the clock instead, so that a pause ends on time.
constexpr nanoseconds kSpinTail = std::chrono::microseconds(150);

DelayClock gClock = nullptr;

std::chrono::steady_clock::time_point Now()
{
    return gClock ? gClock() : std::chrono::steady_clock::now();
}

}  // namespace

void SetDelayClock(DelayClock clock)
{
    gClock = clock;
}

void PlainSleep(int milliseconds)
{
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void Delay(int ms)
{
    if (ms <= 0)
        return;
    const auto end = Now() + milliseconds(ms);
    // The time left is read once per turn, so a preemption between two
    // readings only shortens the next sleep; it can never make one wait on.
    for (;;) {
        const auto left = end - Now();
        if (left <= kSpinTail)
            break;
        std::this_thread::sleep_for(left - kSpinTail);
    }
    while (Now() < end) {
    }
}
