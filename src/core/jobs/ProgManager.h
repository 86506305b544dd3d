#pragma once

#include <QString>

struct Session;

// The six programming jobs. Each runs to its end in one call: it locks the
// window, opens the port, connects, runs its memory commands, closes the port
// and leaves its transcript in the main log. Image errors of the core (bad
// hexadecimal text) still reach the caller as exceptions, after the port has
// been closed and the window unlocked.
void ProgramFlashJob(Session& s);
void VerifyFlashJob(Session& s);
void EraseFlashJob(Session& s);
void ProgramEepromJob(Session& s);
void VerifyEepromJob(Session& s);
void EraseEepromJob(Session& s);

// The block of hints after a job that could not reach the bootloader.
void ShowConnectSuggestions(Session& s);

// Locks (false) or unlocks (true) the window around a job.
void SetPanelsEnabled(Session& s, bool enabled);

// The main-log line that ends every successful job ("... was successful.").
bool IsJobSuccessLine(const QString& text);
