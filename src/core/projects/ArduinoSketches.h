#pragma once

#include "Session.h"

#include <QString>
#include <QStringList>

// Where the Arduino tools keep their files on this system. Tests point these
// at a temporary tree.
struct ArduinoPlaces {
    QString PreferencesFile; // Arduino IDE 1.x preferences (holds sketchbook.path=)
    QString Ide2CliConfig;   // Arduino IDE 2 arduino-cli.yaml (directories: user:)
    QString TempFolder;      // where the IDEs put their build folders (TMPDIR)
    QString JavaTempFolder;  // the Java IDE 1.x's java.io.tmpdir: /tmp on Linux whatever TMPDIR says
    QString CliCacheFolder;  // arduino-cli 1.x cache, builds under sketches/
    static ArduinoPlaces Default();
    // TempFolder and JavaTempFolder, each folder once (empty ones left out).
    QStringList tempFolders() const;
};

// Appends the names of the folder's subfolders, hidden ones included, "." and
// ".." left out. The order is by name with letter case ignored (the order a
// Windows folder listing gives), ties by exact text, so that it is the same on
// every system. A folder that cannot be listed adds nothing.
void ListSubfolders(const QString& folder, QStringList& names);

// Lists the sketchbook's sketches. Clears `label`; returns false and leaves
// `sketches` alone when neither the IDE 1.x preferences nor the IDE 2 config
// exist. Otherwise replaces `sketches`, sets `label` to "Found Sketches: N",
// empties both file labels and returns true. Throws FileError on an unreadable
// preferences or config file. `sketchbook`, when given, gets the sketchbook
// folder (ending in a separator).
bool LoadArduinoSketches(Session& s, const ArduinoPlaces& places, QStringList& sketches, QString& label,
                         QString* sketchbook = nullptr);

// Finds the build folder holding SKETCH.ino.hex or SKETCH.ino.eep, the one
// with the newest image among the IDE 1.x arduino_build_* folders, the IDE 2
// and arduino-cli folders (in every temp folder and arduino-cli's cache)
// and, with the sketch's folder given, its arduino-cli --export-binaries
// folders (<sketch>/build/<fqbn>/). With the sketch's folder given only the
// builds made from it count, as FindSketchBuild decides: the tab and
// kavrito-cli --sketch take the same build. Paths end in a separator
// (folder) and use native separators.
bool FindArduinoBuildFiles(Session& s, const ArduinoPlaces& places, const QString& sketch, QString& buildFolder,
                           QString& flashPath, QString& eepromPath, const QString& sketchFolder = {});

// The value of the first line that begins with "sketchbook.path=", or empty.
QString SketchbookFromPreferences(const QStringList& lines);
// The "user:" entry of the "directories:" block of an arduino-cli.yaml, or empty.
QString SketchbookFromCliConfig(const QStringList& lines);

// What the Arduino tab shows besides the shared file labels and buffers.
struct ArduinoTabState {
    QStringList Sketches;
    QString Label;
    MemoryStatus SketchStatus = MemoryStatus::NotFound;
    QString Sketchbook = {}; // of the last refresh; empty when none was found
};

// The tab's "Refresh": empties the current files and the main log, lists the
// sketches again.
void RefreshArduinoSketches(Session& s, const ArduinoPlaces& places, ArduinoTabState& tab);
// A sketch chosen in the tab's list: loads its build, or empties the current
// files and tells the user to compile the sketch first. The sketch's folder
// is in the sketchbook of the last refresh, or of the preferences when the
// list was restored from the settings.
void SelectArduinoSketch(Session& s, const ArduinoPlaces& places, const QString& sketch, ArduinoTabState& tab);

// The builds of one sketch folder (kavrito-cli --sketch, the Arduino tab). A
// build belongs to the sketch when it names the sketch's path: arduino-builder
// (the IDE 1.x, the IDE 2.0) writes the sketch's location into
// build.options.json, which decides where it is; otherwise the folder's name
// must be the upper-case hexadecimal MD5 of the path the tool was given, the
// sketch folder's (IDE 2, arduino-cli) or its main file's (arduino-builder
// without -build-path: arduino-sketch-<MD5>); arduino-cli --export-binaries
// builds into <sketch>/build/<fqbn>/. Among those, the one with the newest
// image wins.
struct SketchBuildSearch {
    QString Folder;         // native, ends in a separator; empty when no build belongs
    QStringList SameName;   // folders with a build of a sketch of the same name, not this one
};
SketchBuildSearch FindSketchBuild(Session& s, const ArduinoPlaces& places, const QString& sketchFolder);
// The name a build folder of the IDE 2 / arduino-cli has for the sketch at
// `path` (as the tool was given it).
QString SketchPathHash(const QString& path);
// The report of a sketch without a build: both images forgotten, the lines
// that ask for a compile.
void ReportNoSketchBuild(Session& s, const QString& sketch);
