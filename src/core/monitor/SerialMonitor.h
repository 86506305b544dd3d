#pragma once

#include "Frontend.h"
#include "monitor/MonitorSettings.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class BootloaderLink;

// One piece of what crossed the line, as the monitor's thread saw it.
struct MonitorChunk {
    // When the bytes arrived (or were sent), milliseconds since the epoch, UTC.
    qint64 AtMs = 0;
    QByteArray Bytes;
    // Sent by the user (shown only with echo on); false: from the board.
    bool Sent = false;
};

// A line of the monitor's own between the board's output: where a job ran
// ("programmed with image X at 12:03:11, application started", which
// MonitorText shows as "— programmed ... started —"), a port that went away
// or came back, a speed the port refused.
struct MonitorNote {
    qint64 AtMs = 0;
    QString Text;
    // A fault the user must see (a refused speed, a log file that cannot be
    // written), not just news.
    bool Problem = false;
};

enum class MonitorState {
    Stopped,    // not started, or ended (a port that could not be opened)
    Connected,  // reading the board
    Waiting,    // the port went away or is not there yet
    Paused,     // a job uses the port
};

struct MonitorStatus {
    MonitorState State = MonitorState::Stopped;
    // "connected to ttyUSB0 at 115200", "waiting for ttyUSB0",
    // "paused: a job uses the port", or why it stopped.
    QString Text;
    // The speed the line runs at while Connected; 0 otherwise, or when the
    // port would not say (a refused speed on a handed-over line).
    int Baud = 0;
};

// What the front end gets at most once per 50 ms: the chunks in the order
// they crossed the line, and notes placed between them (`Before` is the index
// of the chunk a note comes before; Chunks.size() for after the last).
struct MonitorBatch {
    std::vector<MonitorChunk> Chunks;
    struct PlacedNote {
        size_t Before = 0;
        MonitorNote Note;
    };
    std::vector<PlacedNote> Notes;
};

// The note of a job that ran on the port: "`what` at 12:03:11" (local time of
// `atMs`), with ", application started" when it did; `what` as
// "programmed with image blink.hex".
QString JobRanNote(const QString& what, qint64 atMs, bool applicationStarted);

// A serial monitor on one port. Its worker thread owns the line (a link from
// MakeLink, or a job's link handed over with takeOver) and does all of its
// reading and writing; the calls below may be made from the thread that made
// the monitor and return at once unless they say otherwise. The board's
// bytes are timestamped on arrival, written to the log file at once, and
// reach the front end in batches (batch(), queued, at most one per 50 ms).
// The signals are emitted on the thread that made the monitor.
//
// As a job's LineTaker (JobFrontend::Taker), it takes the line a job kept
// open after it started the application: see takeLine(). A front end runs a
// job on the monitored port so: release(); with the take-over on, the job's
// ConnectOptions::KeepLineAtBaud = settings().Baud, the monitor as its
// runner's Taker and setJobDescription("programmed with image X"); after the
// job, nothing more when its outcome's LineKept (the monitor has the line
// already), else resume(JobRanNote(..., false)). The monitor must outlive
// the job's runner.
class SerialMonitor : public QObject, public LineTaker {
    Q_OBJECT
public:
    SerialMonitor(QString portName, const MonitorSettings& settings, QObject* parent = nullptr);
    // Stops the thread and closes the port.
    ~SerialMonitor() override;
    SerialMonitor(const SerialMonitor&) = delete;
    SerialMonitor& operator=(const SerialMonitor&) = delete;

    const QString& portName() const { return Port; }

    // Opens the port on the worker (waiting for it while it is not there,
    // with WaitForPort) and starts reading. A port that is there but cannot
    // be opened (busy, refused) ends the monitor: ended() with the reason
    // (the program that holds it), as a job says it.
    void start();
    // Ends the monitor: the port is closed and the thread has ended when
    // this returns, the last batch queued; the calls above do nothing after
    // it.
    void stop();

    // A job is about to open the port: the line is let go (port closed)
    // before this returns (up to `timeoutMs`; false when the worker did not
    // let it go in time). The state becomes Paused. Nothing of it reaches the
    // job's transcript.
    bool release(int timeoutMs = 2000);
    // After a job that closed the port: opens it again, with `note` (may be
    // empty) shown first.
    void resume(const QString& note);
    // After a job that started the application and kept the line open (its
    // speed already switched): the monitor reads it from now on, without a
    // new open. Called on the thread that has the link now (the job's), which
    // uses it no more; `note` is shown before the first byte.
    void takeOver(std::unique_ptr<BootloaderLink> link, const QString& note);
    // LineTaker: takeOver() with JobRanNote(the job's description, now,
    // true). Called on the job's thread.
    void takeLine(std::unique_ptr<BootloaderLink> link, const JobOutcome& outcome) override;
    // What the next job on the port does, for the note of its take-over
    // ("programmed with image blink.hex"); "a job ran" when not given.
    void setJobDescription(const QString& what);

    // Sends `text` with the line ending added (none for hex-free binary
    // callers that pass LineEnding::None in the settings).
    void send(const QByteArray& text);
    // Sends `bytes` exactly as given.
    void sendRaw(const QByteArray& bytes);

    // New settings; a new speed is set on the open line (a refused one is
    // said in a note and the last good one kept), a new log file is opened
    // (one that cannot be written is said, the monitor goes on without it).
    void setSettings(const MonitorSettings& settings);
    // The settings in effect: after a refused speed, the last good one
    // (statusChanged() tells when that happened).
    MonitorSettings settings() const;
    MonitorStatus status() const;

signals:
    void batch(const MonitorBatch& batch);
    void statusChanged(const MonitorStatus& status);
    // The monitor ended by itself (the port could not be opened, or went
    // away without WaitForPort); `why` in words for the user.
    void ended(const QString& why);
    // A call of the worker's, queued to run on the monitor's thread.
    void delivered(std::function<void()> call, QPrivateSignal);

private:
    class Worker;
    void runDelivered(const std::function<void()>& call);

    QString Port;
    std::unique_ptr<Worker> W;
};
