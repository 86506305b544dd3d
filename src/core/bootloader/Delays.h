#pragma once

#include <chrono>

// Pauses for `milliseconds` while the application keeps handling its events
// (a plain sleep when there is no event loop to serve). Returns at once for
// 0 or less, and early when the application is shutting down.
void Delay(int milliseconds);

// A pause that handles no events at all.
void PlainSleep(int milliseconds);

// The clock Delay reads. Tests put in one that jumps, to make a preemption at
// the worst moment certain instead of lucky; null puts the steady clock back.
using DelayClock = std::chrono::steady_clock::time_point (*)();
void SetDelayClock(DelayClock clock);
