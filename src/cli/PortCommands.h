#pragma once

#include "bootloader/ResetLine.h"

#include <QString>

// `kavrito-cli ports`: one line per serial port.
int RunPorts();

// "--port auto": the only USB serial port. With none or several, prints why
// and the ports to standard error and returns false.
bool ResolveAutoPort(QString& port);

// The value of --reset: "dtr", "rts", "both" or "none".
bool ParseResetLine(const QString& text, ResetLine& line);

