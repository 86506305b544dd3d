#pragma once

#include "projects/ProjectKinds.h"

#include <QString>

// The microcontroller a project is built for, as its tool names it, in the
// target table's spelling ("ATmega2560", "ATxmega128A1U", "SAMD21J17A"), and
// whether a target's microcontroller runs what was built for it. A device
// this program cannot read is empty: nobody is warned about what is not
// known.

// "atmega2560", "ATMEGA2560" -> "ATmega2560"; "ATSAMD21J17A" -> "SAMD21J17A"
// (the Atmel Studio names the SAM parts with the "AT"); empty for empty.
QString NormalisedDevice(const QString& name);
// A BASCOM register file: "m2560def.dat" -> "ATmega2560", "xm128a1udef.dat"
// -> "ATxmega128A1U", "attiny13.dat" -> "ATtiny13"; empty for other names.
QString DeviceOfRegfile(const QString& regfile);
// An Arduino board: "arduino:avr:mega:cpu=atmega2560" -> "ATmega2560",
// "arduino:avr:uno" -> "ATmega328P", "arduino:samd:mkrzero" ->
// "SAMD21G18A", "MegaCore:avr:128" -> "ATmega128"; empty for a board it
// does not know.
QString DeviceOfFqbn(const QString& fqbn);

// What the project file names: the Atmel Studio project's <avrdevice>, the
// BASCOM program's $regfile, the LunaAVR program's avr.device; empty for the
// image kinds, and for a file that names none or cannot be read.
QString ProjectDevice(ProjectKind kind, const QString& path);
// The board an Arduino build folder was made for: its build.options.json's
// "fqbn", else the folder's own name where arduino-cli --export-binaries
// named it after the board (build/arduino.avr.mega/).
QString ArduinoBuildDevice(const QString& buildFolder);

enum class DeviceFit {
    Unknown, // no device named
    Fits,
    Differs,
};
// Whether a build for `device` runs on `target` (both as NormalisedDevice
// gives them). The same part fits, and so does:
//  - an ATmega without its "A" on the "A" part (ATmega128 on the
//    ATmega128A): the "A" parts are the same chips from a newer process;
//  - an ATxmega on its "U" part (ATxmega128A1 on the ATxmega128A1U): the
//    "U" part is the same chip with a USB port added. The other way round
//    differs: a build for the "U" part may use that port.
DeviceFit FitOf(const QString& device, const QString& target);
