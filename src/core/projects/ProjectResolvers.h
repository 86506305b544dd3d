#pragma once

#include <QString>

struct Session;

// Derive the flash (.hex) and EEPROM (.eep) image paths of a development
// project from the project file's place and name. Each clears the main log at
// entry, writes one red line and returns false (outputs empty) when it cannot
// use the file, and throws FileError when the file exists but cannot be read.
// A project file is read a line at a time and no further than it must; one of
// more than 16 MiB, or with a line of more than 1 MiB, is refused the same way
// (its tool writes nothing like it). Results use the system's native separators.

// Atmel Studio C (.cproj), C++ (.cppproj) or assembler (.asmproj) project; index 0 of the
// configuration choice is Debug, every other index (none selected too) Release.
bool ResolveAtmelStudioProject(Session& s, const QString& projectPath, int configurationIndex, QString& flashPath,
                               QString& eepromPath);
// BASCOM-AVR program (.bas holding a "$regfile" directive).
bool ResolveBascomProgram(Session& s, const QString& sourcePath, QString& flashPath, QString& eepromPath);
// LunaAVR project (any readable .luna file; only its first line is read).
bool ResolveLunaProject(Session& s, const QString& sourcePath, QString& flashPath, QString& eepromPath);

// The path arithmetic of the Atmel Studio resolver on its own, without looking
// at the disk: folder + "Debug"/"Release" + base name + ".hex"/".eep". False
// (outputs empty) when the file name has nothing before its last dot.
bool AtmelStudioOutputPaths(const QString& projectPath, int configurationIndex, QString& flashPath,
                            QString& eepromPath);

// The extension of the file name in a path: from its last "." on, dot
// included; empty when the name has no dot.
QString FileNameExtension(const QString& path);
