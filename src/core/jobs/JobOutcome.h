#pragma once

#include <QByteArray>
#include <QString>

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
    Interrupted,         // the stop token ended it between two pages or steps
};

// What a job hands back: how it ended and what it found out on the way. The
// front ends format their reports (a failure line, JSON, the window's log)
// from it; nothing of it is left in the session.
struct JobOutcome {
    JobResult Result = JobResult::NotConnected;
    // The last step the job began ("Program Flash Memory", as its transcript
    // line "Program Flash Memory ... " names it); empty before the first.
    QString Step;
    // Where the verify found the first differing byte; empty when it found
    // none (or the job did not verify).
    QString VerifyError;
    // What ended a failed transfer step, for a reader who sees no trace: the
    // page and the cause ("page 0x01200: refused by the board", "page
    // 0x00100: no answer within 2000 ms", "port removed"); empty when the
    // step did not fail on the line.
    QString Cause;
    // Why the port did not open (busy, permission) and what fixes it; empty
    // when it opened or nothing is known.
    QString PortProblem;
    // A bootloader of another target or protocol version that answered
    // while connecting ("CORVEX-B", "CORVEX-A version 3"); empty when none did.
    QString OtherBoard;
    // What a read job read: the application flash from its start, or the
    // whole EEPROM.
    QByteArray ReadBack;
    // The port the job spoke to last: an automatic port that came back under
    // another name is that name.
    QString Port;
    // The message of an image error of the core that ended the job; empty
    // when none did.
    QString Error;
    // The application started and the job left the line open at the
    // monitor's speed (ConnectOptions::KeepLineAtBaud) for the front end's
    // LineTaker; false: the port was closed as usual.
    bool LineKept = false;

    bool succeeded() const { return Result == JobResult::Succeeded; }
};
