#pragma once

#include "bootloader/ResetLine.h"

#include <QString>
#include <QStringList>

class THexContainer;
class TerminalSink;
struct Session;
struct TMicroModul;

// The program's options (before or after the command).
struct CliOptions {
    int TargetRow = -1;       // -1: the stored target, or row 0
    QStringList Ports;        // empty: the stored port; each once
    ResetLine Reset = ResetLine::None;
    int ConnectTimeout = 0;   // seconds; 0: wait until Ctrl+C
    bool ConnectTimeoutGiven = false;
    bool Debug = false;
    QString TraceDir;         // one trace file per port
    bool Json = false;
    int WatchdogMs = 7000;    // KAVRITO_CLI_WATCHDOG_MS
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// What --help prints.
QString HelpText();
// What `COMMAND --help` prints: the command's line, what it does and the
// options it takes.
QString CommandHelpText(const QString& command);
int RunTargets();
bool IsJobCommand(const QString& command);
// The jobs and probe, on one port or several. `commandOptions` holds the
// command's options with their values, `words` what follows the command.
int RunJobCommand(const CliOptions& options, const QString& command, const QStringList& commandOptions,
                  const QStringList& words);
int RunCheck(Session& s, const TerminalSink& report, const QStringList& args);
void PrintUsageError(const QString& text);
// One line on standard error, after what standard output has so far.
void PrintErr(const QString& line);
// The target row and the port stored by the desktop program (row 0 and the
// platform's default port when there are none).
int StoredTargetRow();
QString StoredComPort();
// The Atmel Studio configuration stored by the desktop program: 0 Debug,
// 1 Release (also when none is stored).
int StoredAtmelStudioConfiguration();

// Where the images come from: files named one by one, a development project
// or an Arduino sketch folder (only one of the three).
struct ImageSource {
    QString FlashFile;
    QString EepromFile;
    QString Project;
    int Configuration = -1; // --config; -1: the stored one
    QString Sketch;

    bool fromProject() const { return !Project.isEmpty() || !Sketch.isEmpty(); }
    bool empty() const { return FlashFile.isEmpty() && EepromFile.isEmpty() && !fromProject(); }
};

enum class OptionTaken { No, Yes, UsageError };
// Takes --flash FILE, --eeprom FILE, --project FILE, --config NAME or
// --sketch DIR at args[i] (moving i past its value). `command` names the
// command in usage errors, which are printed here.
OptionTaken TakeImageOption(const QString& command, const QStringList& args, int& i, ImageSource& source);
// The rules across the options: one kind of source, --config only with a
// project. False after printing the usage error.
bool CheckImageSource(const QString& command, const ImageSource& source);
// Loads the images as the window does: named files each on its own, a
// project through its tab's resolver, a sketch through the build search of
// --sketch, both images then. False when the project or the sketch cannot be
// used or an image error of the core ended the load; `problem` then says why
// where the log's red lines do not (the error's text, the missing build).
bool LoadImages(Session& s, const ImageSource& source, QString& problem);
// A line on standard error when the project or the sketch's build names a
// device that the target's microcontroller does not run (ProjectDevice.h);
// nothing when it names none or one that fits. The job runs all the same.
void WarnProjectDevice(const ImageSource& source, const TMicroModul& target);
// The image is loaded, passed its checks and holds data.
bool ImageUsable(const THexContainer& image);
// A project's or a sketch's image without any data is taken as not built,
// and so is the EEPROM image without data of a named pair of files (as the
// Arduino IDE writes one for every sketch): `program` then skips it as it
// skips a missing one, after a line of the load report that says so.
void SkipEmptyImages(Session& s, const ImageSource& source);
// Why the loaded images do not let a command run, in one line; empty when
// they do. A file the user named must be usable unless it was skipped; a
// project or a sketch may lack one image of the two (`bothMemories`), but not
// both. `flash` names the
// memory of a single-memory command. `report` holds the load report.
QString ImageProblem(const Session& s, bool bothMemories, bool flash, const ImageSource& images,
                     const TerminalSink& report);
