#pragma once

#include "Frontend.h"
#include "bootloader/ResetLine.h"
#include "jobs/MessageLog.h"
#include "memory/HexContainer.h"
#include "memory/MicroModul.h"
#include "memory/PageList.h"
#include "projects/ProjectKinds.h"

#include <QString>

#include <functional>

class tOstrelBootloader;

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

// Everything one running Kavrito works on: the chosen target, the two images
// and their checks, the port name, the options, the logs and the front end's
// hooks. One instance per program (tests make their own).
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
    // Auto-reset: the line(s) pulsed to start the board's bootloader, before
    // the first identify and whenever the prompt would come up.
    ResetLine AutoReset = ResetLine::None;
    // Why the port did not open (busy, permission) and what fixes it, in one
    // line; written after the suggestion block. Empty when nothing is known.
    QString PortProblem;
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

    bool CloseAllowed = true;
    bool AboutAllowed = true;
    bool ConnectAborted = false;
    // Asked after every page of a transfer and before every step of a job;
    // true ends the job there, port closed, application not started. The
    // window leaves it empty: its Abort while connecting is its only cancel.
    std::function<bool()> StopRequested;

    MessageLog Log;
    ProgressSink* Progress = nullptr;
    ConnectPrompt* Prompt = nullptr;
    WindowLock* Lock = nullptr;
    // The bootloader link the jobs use; owned by the front end. A job without
    // one uses a link of its own for its run.
    tOstrelBootloader* Bootloader = nullptr;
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
