#pragma once

#include "Bench.h"

// probe gives up after this long unless --connect-timeout says otherwise.
inline constexpr int kProbeTimeoutSeconds = 5;

// `probe`: which bootloader answers on the port, and which target it is.
// With a target named (--target, KAVRITO_TARGET), another one fails.
void RunProbe(RunContext& run, PortTotals& totals);
