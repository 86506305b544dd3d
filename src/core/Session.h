#pragma once

#include "Activity.h"
#include "StopToken.h"
#include "app/RecentPorts.h"
#include "bootloader/ConnectOptions.h"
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

// Two opt-in ways of the program jobs to send less, both off by default.
struct WriteShortcuts {
    // After an erase in the same job, pages of 0xFF only are not sent.
    bool SkipBlankPages = false;
    // Reads the board first and writes only the rows that differ from the
    // image; never together with an erase of the same memory.
    bool OnlyChangedPages = false;
};

// The work of one front end: the user's inputs (the chosen target, the two
// images and their checks, the port name, the options) and the logs. The
// window has one; kavrito-cli one per port; tests make their own. What a job
// finds out is its outcome (JobOutcome), not the session's; what the front
// end shows while a job runs (progress, connect prompt, window lock) and the
// link a job speaks over are the job's arguments (JobContext).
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

    // The port a job opens. A job started on a worker thread is handed a
    // link made from the name as it was at its start.
    QString ComPortName;
    // The network ports typed or used last, offered beside the local ones.
    RecentNetworkPorts NetworkPorts;
    // How a job's connect loop looks for the bootloader.
    ConnectOptions Connect;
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
