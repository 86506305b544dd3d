#pragma once

#include <chrono>

// Pauses for `milliseconds` and ends on time (a sleep, then a short spin).
// Jobs run beside the window, so no pause serves events. Returns at once for
// 0 or less.
void Delay(int milliseconds);

// A plain sleep, for waits where a late end does not matter.
void PlainSleep(int milliseconds);

// The clock Delay reads. Tests put in one that jumps, to make a preemption at
// the worst moment certain instead of lucky; null puts the steady clock back.
using DelayClock = std::chrono::steady_clock::time_point (*)();
void SetDelayClock(DelayClock clock);
