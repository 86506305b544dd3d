#pragma once

#include "bootloader/ResetLine.h"

#include <QString>
#include <QStringList>

struct CliOptions;

// `kavrito-cli ports`: one line per serial port.
int RunPorts();
// What follows a port that is not there: "kavrito-cli: the serial ports
// are:" and the ports as `kavrito-cli ports` lists them, or that there are
// none.
QString PresentPortsText();

// "--port auto": the only USB serial port. With none or several, prints why
// and the ports to standard error and returns false.
bool ResolveAutoPort(QString& port);

// The value of --reset: "dtr", "rts", "both" or "none".
bool ParseResetLine(const QString& text, ResetLine& line);

// The ports the command runs on: the stored one, the named ones, "auto" (the
// only USB serial port) or "auto-all" (every USB serial port). Returns
// kExitOk, or the exit status after saying why not.
int ResolvePorts(const CliOptions& options, QStringList& ports, bool& autoPort, bool& autoAll);
