#pragma once

#include "Bench.h"

#include <QString>

// Loads the command's images into `s`; the reason in one line when they
// cannot be used, else empty.
QString LoadJobImages(Session& s, const Bench& b, const TerminalSink& report);
// One warning line when --serial writes over bytes the EEPROM image sets.
void WarnSerialOverImage(const Session& s, Bench& b);
// Everything one port does for the command, from its own session.
PortTotals RunPort(Bench& b, int index, const QString& port, bool autoPort);
