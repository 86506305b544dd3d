#pragma once

// One board's job under the line watchdog, with its serial number and its
// report.

#include "Bench.h"

#include "jobs/JobRunner.h"

#include <functional>

// A stop the watchdog asked of the board before is not this one's; a
// Ctrl+C stands.
void ForgetWatchdogStop(Session& s);
// One job under the line watchdog, which stops it the way Ctrl+C does.
BoardResult RunWatched(Session& s, const Job& job, const TerminalJobs& jobs, int watchdogMs,
                       std::function<void()> lastWords = {});
// One board: its serial number (when the bench gives them) written into its
// EEPROM image, the job under the watchdog, the number counted used only
// after the verified success. Reports the board as the mode asks: JSON, a
// result line, or the transcript with one failure line on standard error.
BoardResult RunBoard(RunContext& run, PortTotals& totals, bool resultLine, std::function<void()> lastWords = {});
