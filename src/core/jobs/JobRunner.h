#pragma once

#include "Frontend.h"
#include "jobs/MessageLog.h"
#include "jobs/ProgManager.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class BusyScope;
class QThread;
struct Session;

// A job as the runner takes it: it works on the session, reports to the
// context's front end and says how it ended.
using Job = std::function<JobOutcome(Session&, const JobContext&)>;

// Runs a session's jobs, one at a time, inside the session's busy scope.
//
// The front end hands its job-time objects (progress, connect prompt, window
// lock) to the runner when it makes it; the runner hands them to every job.
//
// start() runs a job on a worker thread, which makes and owns the link for
// the job's life (MakeLink, on the session's port as it was at the start);
// the front end's thread never waits for the wire. While the
// job runs, its main log, trace, progress, connect prompt and window lock
// reach the front end's own objects as queued calls on the runner's thread,
// in the order the job made them; finished() comes after the last of them.
// Abort, Ctrl+C and a close request all end in the session's stop token.
//
// run() runs a job on the calling thread, to its end: the same frame for a
// front end that has nothing else to do meanwhile (a terminal). It may hand
// the job a link of the caller's (one it watches, a test's scripted line).
class JobRunner : public QObject {
    Q_OBJECT
public:
    explicit JobRunner(Session& session, const JobFrontend& frontend = {}, QObject* parent = nullptr);
    // Stops a running job and waits for its end.
    ~JobRunner() override;
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // False (and nothing happens) while a job runs.
    bool start(Job job);
    // The core's image errors reach the caller as exceptions.
    JobOutcome run(const Job& job, BootloaderLink* link = nullptr);
    bool running() const { return Worker != nullptr; }
    // Asks the running job to stop (see StopToken).
    void requestStop();
    // The front end's log sink `sink` goes away (a debug window closes): it
    // gets nothing more, and a job's end does not put it back in the session.
    // On the runner's thread.
    void withdrawSink(const LogSink* sink);

signals:
    // After the job's last relayed call; an image error that ended the job
    // is the outcome's Error.
    void finished(const JobOutcome& outcome);
    // A call the worker hands over; it runs on the runner's thread.
    void relayed(std::function<void()> call);

private:
    class Relays;

    void finish(const JobOutcome& outcome);
    void runRelayed(const std::function<void()>& call);

    Session& S;
    JobFrontend Frontend;
    QThread* Worker = nullptr;
    std::unique_ptr<Relays> Relay;
    std::unique_ptr<BusyScope> Busy;
};
