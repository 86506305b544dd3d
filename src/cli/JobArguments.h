#pragma once

#include "Cli.h"
#include "SerialNumbers.h"

#include "Session.h"
#include "jobs/JobTable.h"

#include <QString>
#include <QStringList>

#include <optional>

// What a job command was given after its name.
struct JobArguments {
    ImageSource Images;
    bool Erase = false;
    bool Verify = true;
    bool Repeat = false;
    bool Quiet = false;
    QString OutputFile; // read jobs: where the image goes
    bool AllPages = false;
    WriteShortcuts Shortcuts;
    std::optional<SerialOption> Serial;
    QString SerialFile;
    // --monitor: the speed the line is kept at after the application's
    // start, for the monitor that follows; 0: no monitor.
    int MonitorBaud = 0;
};

// False after printing the usage error. `options` holds the command's
// options with their values, `words` the words after the command.
bool ParseJobArguments(const JobKind& c, const QStringList& options, const QStringList& words, JobArguments& out);
