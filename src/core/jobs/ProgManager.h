#pragma once

#include "Frontend.h"
#include "bootloader/OstrelBootloader.h"

#include <QString>

class BootloaderLink;
struct Session;

// How a job ended. The transcript tells the user; this tells the caller.
enum class JobResult {
    Succeeded,
    ImageNotUsable,      // nothing was sent
    PortNotOpened,
    NotConnected,        // the bootloader did not answer before Abort
    FlashEraseFailed,
    FlashProgramFailed,
    FlashVerifyFailed,
    EepromEraseFailed,
    EepromProgramFailed,
    EepromVerifyFailed,
    FlashReadFailed,
    EepromReadFailed,
    StartFailed,         // the application start was not acknowledged
    Interrupted,         // the session's stop token ended it between two pages or steps
};

// What a job is handed besides the session: the front end it reports to and,
// when the caller wants a particular one, the link it speaks over (a test's
// scripted line, the serial link a terminal watches). Without a link the job
// opens a serial link of its own on the session's port for its run.
struct JobContext {
    JobFrontend Frontend;
    BootloaderLink* Link = nullptr;
};

// The six programming jobs. Each runs to its end in one call: it locks the
// window, opens the port, connects, runs its memory commands, closes the port
// and leaves its transcript in the main log. Image errors of the core (bad
// hexadecimal text) still reach the caller as exceptions, after the port has
// been closed and the window unlocked.
JobResult ProgramFlashJob(Session& s, const JobContext& c);
JobResult VerifyFlashJob(Session& s, const JobContext& c);
JobResult EraseFlashJob(Session& s, const JobContext& c);
JobResult ProgramEepromJob(Session& s, const JobContext& c);
JobResult VerifyEepromJob(Session& s, const JobContext& c);
JobResult EraseEepromJob(Session& s, const JobContext& c);

// Read the whole application flash or EEPROM into Session::ReadBack, then
// start the application as after a verify.
JobResult ReadFlashJob(Session& s, const JobContext& c);
JobResult ReadEepromJob(Session& s, const JobContext& c);

// Both memories in one connection: the flash steps of ProgramFlashJob, the
// EEPROM steps of ProgramEepromJob, then one application start. A memory
// without an image is skipped (and said so); with neither, or with an image
// that failed its checks, the job ends after its heading.
JobResult ProgramFlashAndEepromJob(Session& s, const JobContext& c);

// Opens the port, waits in the connect loop until the bootloader answers (or
// the loop is aborted) and closes the port again. Writes no transcript of its
// own: a front end asks it before a job when it has to wait for a board.
bool FindBootloader(Session& s, const JobContext& c);
// Connects as a job does but takes any bootloader that answers, and starts
// nothing: Succeeded with its identifier and version in `reply`.
JobResult ProbeBoard(Session& s, const JobContext& c, tOstrelBootloader::IdentifyReply& reply);

// The block of hints after a job that could not reach the bootloader.
void ShowConnectSuggestions(Session& s);

// The main-log line that ends every successful job ("... was successful.").
// Only for reading transcripts; results come from the jobs' return values.
bool IsJobSuccessLine(const QString& text);
