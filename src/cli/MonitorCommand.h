#pragma once

#include "Cli.h"

#include <QString>
#include <QStringList>

#include <memory>

class BootloaderLink;

// `kavrito-cli monitor`: the board's output on standard output and
// standard input sent to it, until Ctrl+C (or SIGTERM), the end of the input
// or a port that cannot be had. `commandOptions` holds the command's options
// with their values, `words` what follows the command. The exit status.
int RunMonitorCommand(const CliOptions& options, const QStringList& commandOptions, const QStringList& words);

// The monitor of --monitor after `command`'s job, on the line the job kept
// open at `baud` (JobOutcome::LineKept); a port that goes away is waited
// for (with `automaticPort`, --port auto: the USB serial port that comes,
// whatever its name). The exit status; a failure is said in `command`'s
// failure line.
int MonitorKeptLine(const QString& command, int baud, bool automaticPort, std::unique_ptr<BootloaderLink> link);
