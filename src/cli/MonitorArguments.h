#pragma once

#include "monitor/MonitorSettings.h"

#include <QString>
#include <QStringList>

// The monitor's default speed, for --baud and --monitor alike.
inline constexpr int kMonitorDefaultBaud = 115200;

// A speed as typed: a positive whole number of bit/s. False when it is not
// one; whether the port takes it is the port's to say.
bool ParseBaud(const QString& text, int& baud);

// What `kavrito-cli monitor` was given after its name: the monitor's
// settings (a port that goes away ends it unless --wait). False after
// printing the usage error. `options` holds the command's options with
// their values, `words` the words after the command.
bool ParseMonitorArguments(const QStringList& options, const QStringList& words, MonitorSettings& out);
