#pragma once

#include "Frontend.h"
#include "bootloader/OstrelBootloader.h"
#include "jobs/ConnectSuggestions.h"
#include "jobs/JobOutcome.h"

#include <QString>
#include <QStringList>

#include <memory>

class BootloaderLink;
class MessageLog;
struct Session;

// What a job is handed besides the session: the front end it reports to and
// the link it speaks over (from MakeLink, or a test's scripted line). Without
// a link the job makes one of its own on the session's port, on the calling
// thread.
struct JobContext {
    JobFrontend Frontend;
    BootloaderLink* Link = nullptr;
};

// A line a job kept open (JobOutcome::LineKept) goes to `taker` on the
// job's thread; without a taker it is closed.
void HandLineOver(std::unique_ptr<BootloaderLink> link, LineTaker* taker, const JobOutcome& outcome);

// What a protocol object of the session's jobs works with: its logs, stop
// token, activity and connect options, and `frontend`.
ProtocolContext ProtocolOf(Session& s, const JobFrontend& frontend);

// The six programming jobs. Each runs to its end in one call: it locks the
// window, opens the port, connects, runs its memory commands, closes the
// port, leaves its transcript in the main log and hands back its outcome.
// Image errors of the core (bad hexadecimal text) still reach the caller as
// exceptions, after the port has been closed and the window unlocked.
JobOutcome ProgramFlashJob(Session& s, const JobContext& c);
JobOutcome VerifyFlashJob(Session& s, const JobContext& c);
JobOutcome EraseFlashJob(Session& s, const JobContext& c);
JobOutcome ProgramEepromJob(Session& s, const JobContext& c);
JobOutcome VerifyEepromJob(Session& s, const JobContext& c);
JobOutcome EraseEepromJob(Session& s, const JobContext& c);

// Read the whole application flash or EEPROM into the outcome's ReadBack, then
// start the application as after a verify.
JobOutcome ReadFlashJob(Session& s, const JobContext& c);
JobOutcome ReadEepromJob(Session& s, const JobContext& c);

// Both memories in one connection: the flash steps of ProgramFlashJob, the
// EEPROM steps of ProgramEepromJob, then one application start. A memory
// without an image is skipped (and said so); with neither, or with an image
// that failed its checks, the job ends after its heading.
JobOutcome ProgramFlashAndEepromJob(Session& s, const JobContext& c);

// Opens the port, waits in the connect loop until the bootloader answers (or
// the loop is aborted) and closes the port again. Writes no transcript of its
// own: a front end asks it before a job when it has to wait for a board.
bool FindBootloader(Session& s, const JobContext& c);
// Connects as a job does but takes any bootloader that answers, and starts
// nothing: Succeeded with its identifier and version in `reply`.
JobOutcome ProbeBoard(Session& s, const JobContext& c, tOstrelBootloader::IdentifyReply& reply);

// The main-log line that ends every successful job ("... was successful.").
// Only for reading transcripts; results come from the jobs' return values.
bool IsJobSuccessLine(const QString& text);
