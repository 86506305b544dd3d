#pragma once

#include "Bench.h"

// Board after board until Ctrl+C. Each board counts once: after its result
// the loop waits for it to go before it waits for the next. A failed board
// does not stop the loop, an image error (the same for every board) does.
// Ctrl+C between boards is the loop's end; Ctrl+C during a board ends the
// program by the signal after the totals.
void RunRepeated(RunContext& run, PortTotals& totals);
