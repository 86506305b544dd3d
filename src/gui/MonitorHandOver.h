#pragma once

#include "Frontend.h"
#include "jobs/JobRunner.h"

#include <QString>

#include <memory>
#include <mutex>

class SerialMonitor;

// What the serial monitor's view says about a job: "programmed with image
// app.hex", "EEPROM erased"; the images by their file names.
QString JobDoneText(const Job& job, const QString& flashFile, const QString& eepromFile);
// The note of a job after which the monitor opened the port again: `done`
// at `atMs`, and ", not successful" or ", stopped" when it was.
QString JobNoteText(const QString& done, const JobOutcome& outcome, qint64 atMs);

// The window's LineTaker, which its JobRunner is made with: the line a job
// kept open after it started the application goes to the serial monitor the
// window armed it with before the job, or is closed when it armed none.
class MonitorHandOver : public LineTaker {
public:
    // Before the job starts (the window's thread): the line goes to
    // `monitor`, which must live until disarm(); `done` says in its note
    // what the job did.
    void arm(SerialMonitor* monitor, const QString& done);
    // After the job's end (the window's thread).
    void disarm();
    // On the job's thread.
    void takeLine(std::unique_ptr<BootloaderLink> link, const JobOutcome& outcome) override;

private:
    std::mutex M;
    SerialMonitor* Target = nullptr;
};
