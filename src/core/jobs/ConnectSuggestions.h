#pragma once

#include "jobs/JobOutcome.h"

#include <QString>
#include <QStringList>

class MessageLog;

// The block of hints after a job that could not reach the bootloader, with
// the outcome's port problem and other board; `modulName` is the target's.
// For a network port (the outcome's port) the hints are about its server,
// not about cables and adapters.
void ShowConnectSuggestions(MessageLog& log, const JobOutcome& out, const QString& modulName);

// The line of a job's transcript (its main-log lines, heading first) that
// says how the job ended: the last line before the connect suggestions, or
// their "Can not connect to Bootloader!" when only the heading comes before
// them; the last line that is not empty otherwise. -1 for no lines.
int JobResultLine(const QStringList& lines);
