#pragma once

#include "bootloader/ResetLine.h"
#include "jobs/MessageLog.h"
#include "memory/HexContainer.h"
#include "memory/MicroModul.h"
#include "memory/PageList.h"
#include "projects/ProjectKinds.h"

#include <QString>

#include <atomic>
#include <functional>

// Status picture of a memory (index into the status icon list).
enum class MemoryStatus {
    Loaded = 0,   // green tick
    Invalid = 1,  // red exclamation mark
    NotFound = 2, // magnifying glass
    NotUsed = 3,  // grey circular arrows
    NoFile = 4,   // grey chevron
};

struct ButtonStates {
    bool FlashProgram = false;
    bool FlashVerify = false;
    bool FlashSaveAs = false;
    bool EepromProgram = false;
    bool EepromVerify = false;
    bool EepromSaveAs = false;
};

// The four programming options of the main window.
struct JobOptions {
    bool EraseEntireFlash = false;
    bool FlashVerify = true;
    bool EraseEntireEeprom = false;
    bool EepromVerify = true;
};

// The one way to ask a job to stop: Abort in the connect prompt, Ctrl+C, a
// close request. The connect loop gives up at its next attempt; a transfer
// ends after its current page; a job ends before its next step. Any thread,
// and a signal handler, may request it.
class StopToken {
public:
    void request() { Flag.store(true); }
    void reset() { Flag.store(false); }
    bool requested() const { return Flag.load(); }

private:
    std::atomic<bool> Flag{false};
    static_assert(std::atomic<bool>::is_always_lock_free, "requested from a signal handler");
};

// What the program is doing, as the close request, the about panel and the
// tests ask it. Written by whoever starts or ends the activity; read from any
// thread.
enum class Activity {
    Idle,
    Job,           // a job runs (connect prompt not shown)
    ConnectPrompt, // a job waits for the board with the prompt up
    UpdateCheck,   // a manual update check runs
};

// Two opt-in ways of the program jobs to send less, both off by default.
struct WriteShortcuts {
    // After an erase in the same job, pages of 0xFF only are not sent.
    bool SkipBlankPages = false;
    // Reads the board first and writes only the rows that differ from the
    // image; never together with an erase of the same memory.
    bool OnlyChangedPages = false;
};

// Everything one running Kavrito works on: the chosen target, the two images
// and their checks, the port name, the options, the results of the last job
// and the logs. One instance per program (tests make their own). What the
// front end shows while a job runs (progress, connect prompt, window lock)
// and the link a job speaks over are the job's arguments (JobContext), not
// the session's.
struct Session {
    TMicroModul CurrentModul;
    THexContainer FlashBuffer;
    THexContainer EepromBuffer;
    TPageList FlashPageList;
    TPageList EepromPageList;
    int FlashPagesUsed = 0;
    int EepromPagesUsed = 0;

    // The texts of the two path labels.
    QString FlashFile;
    QString EepromFile;
    MemoryStatus FlashStatus = MemoryStatus::NoFile;
    MemoryStatus EepromStatus = MemoryStatus::NoFile;
    ButtonStates Buttons;

    QString ComPortName;
    // The port was chosen as the only USB serial port (kavrito-cli --port
    // auto): when it goes away while connecting, the USB serial port that
    // appears is taken, whatever its name.
    bool AutoPort = false;
    // Auto-reset: the line(s) pulsed to start the board's bootloader, before
    // the first identify and whenever the prompt would come up; or the
    // 1200 bit/s touch, before the first identify only.
    ResetLine AutoReset = ResetLine::None;
    // Why the port did not open (busy, permission) and what fixes it, in one
    // line; written after the suggestion block. Empty when nothing is known.
    QString PortProblem;
    // A bootloader of another target or protocol version answered during the
    // last connect: its identifier as it came ("CORVEX-B", "CORVEX-A version
    // 3"). Empty when none did. Written after the suggestion block too.
    QString ForeignBootloader;
    JobOptions Options;
    WriteShortcuts Shortcuts;
    // The recent lists of the project tabs.
    RecentLists Recent;

    // Held (nested) by every job, image load and project resolution; see
    // BusyScope. The front end keeps user input from its handlers while it is
    // held, and timers and the reload on activation wait for its end.
    int BusyDepth = 0;
    bool Busy() const { return BusyDepth > 0; }
    // Runs when the outermost busy scope ends: the front end's deferred work.
    std::function<void()> BusyEnded;

    std::atomic<Activity> Now{Activity::Idle};
    bool Idle() const { return Now.load() == Activity::Idle; }
    // Checked by every wait of a job; cleared when a job starts.
    StopToken Stop;
    // How long the connect loop waits for the bootloader; 0: until stopped.
    int ConnectTimeoutMs = 0;

    // What the last read job read: the application flash from its start, or
    // the whole EEPROM.
    QByteArray ReadBack;
    // Where the last job's verify found the first differing byte; empty when
    // its verify found none (or it did not verify).
    QString VerifyError;

    // Written by jobs and, outside any job, by image loads and project
    // resolutions; its two sinks belong to the front end (see MessageLog).
    MessageLog Log;
};

// One busy scope of the session, from construction to destruction. Only the
// outermost scope's end runs Session::BusyEnded.
class BusyScope {
public:
    explicit BusyScope(Session& s) : S(s) { ++S.BusyDepth; }
    ~BusyScope()
    {
        if (--S.BusyDepth == 0 && S.BusyEnded)
            S.BusyEnded();
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    Session& S;
};
