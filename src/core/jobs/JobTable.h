#pragma once

#include "jobs/ProgManager.h"

#include <QString>

#include <span>

// One row per job: what the window's button, kavrito-cli's command and the
// tests know of it. A new job is a row here and its steps in ProgManager.
struct JobKind {
    const char* Command;     // kavrito-cli's command
    const char* Button;      // object name of the window's button; null: no button
    JobOutcome (*Run)(Session&, const JobContext&);
    bool Flash;              // the memory of a single-memory job
    bool BothMemories;       // flash and EEPROM in one connection
    bool NeedsImage;
    bool TakesOptions;       // erase first, verify after
    bool Repeats;            // kavrito-cli --repeat: board after board
    bool ReadsBack;          // reads the memory into a file (the outcome's ReadBack)
    bool StartsApplication;  // ends by starting the application (a monitor may follow)
};

std::span<const JobKind> Jobs();
// Null when `command` names no job.
const JobKind* FindJob(const QString& command);
// The row of the job `run` runs; null for none.
const JobKind* FindJob(JobOutcome (*run)(Session&, const JobContext&));
