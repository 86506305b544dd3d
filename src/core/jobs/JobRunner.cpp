#include "jobs/JobRunner.h"

#include "Errors.h"
#include "Session.h"
#include "jobs/ThreadHandOff.h"

#include <QThread>

#include <utility>

namespace {

// Hands a call made on the worker to the runner's thread, behind every call
// handed over before it.
void Post(JobRunner* runner, std::function<void()> call)
{
    HandOffRelease(runner);
    const HandOffCopies copies;
    emit runner->relayed(std::move(call));
}

class RelayedLog : public LogSink {
public:
    RelayedLog(JobRunner* context, LogSink* target) : Context(context), Target(target) {}
    void append(const LogEntry& entry) override
    {
        Post(Context, [t = Target, entry] { t->append(entry); });
    }
    void clear() override
    {
        Post(Context, [t = Target] { t->clear(); });
    }

private:
    JobRunner* Context;
    LogSink* Target;
};

class RelayedProgress : public ProgressSink {
public:
    RelayedProgress(JobRunner* context, ProgressSink* target) : Context(context), Target(target) {}
    void setRange(int minimum, int maximum) override
    {
        Post(Context, [t = Target, minimum, maximum] { t->setRange(minimum, maximum); });
    }
    void setPosition(int position) override
    {
        Post(Context, [t = Target, position] { t->setPosition(position); });
    }

private:
    JobRunner* Context;
    ProgressSink* Target;
};

class RelayedPrompt : public ConnectPrompt {
public:
    RelayedPrompt(JobRunner* context, ConnectPrompt* target) : Context(context), Target(target) {}
    void show() override
    {
        Post(Context, [t = Target] { t->show(); });
    }
    void close() override
    {
        Post(Context, [t = Target] { t->close(); });
    }
    void otherBoard(const QString& text) override
    {
        Post(Context, [t = Target, text] { t->otherBoard(text); });
    }

private:
    JobRunner* Context;
    ConnectPrompt* Target;
};

class RelayedLock : public WindowLock {
public:
    RelayedLock(JobRunner* context, WindowLock* target) : Context(context), Target(target) {}
    void setPanelsEnabled(bool enabled) override
    {
        Post(Context, [t = Target, enabled] { t->setPanelsEnabled(enabled); });
    }
    void setBusyCursor(bool busy) override
    {
        Post(Context, [t = Target, busy] { t->setBusyCursor(busy); });
    }

private:
    JobRunner* Context;
    WindowLock* Target;
};

template <typename Relay, typename Target>
std::optional<Relay> RelayFor(JobRunner* context, Target* target)
{
    if (!target)
        return std::nullopt;
    return std::optional<Relay>(std::in_place, context, target);
}

template <typename T>
T* PointerTo(std::optional<T>& relay)
{
    return relay ? &*relay : nullptr;
}

}  // namespace

// For a job's life: the session's log sinks replaced by relays, and the
// relays of the front end's objects that the job is handed.
class JobRunner::Relays {
public:
    Relays(JobRunner* context, Session& s, const JobFrontend& frontend)
        : S(s), Main(s.Log.Main), Debug(s.Log.Debug), MainRelay(RelayFor<RelayedLog>(context, Main)),
          DebugRelay(RelayFor<RelayedLog>(context, Debug)),
          ProgressRelay(RelayFor<RelayedProgress>(context, frontend.Progress)),
          PromptRelay(RelayFor<RelayedPrompt>(context, frontend.Prompt)),
          LockRelay(RelayFor<RelayedLock>(context, frontend.Lock))
    {
        S.Log.Main = PointerTo(MainRelay);
        S.Log.Debug = PointerTo(DebugRelay);
    }
    ~Relays()
    {
        S.Log.Main = Main;
        S.Log.Debug = Debug;
    }
    Relays(const Relays&) = delete;
    Relays& operator=(const Relays&) = delete;

    JobContext Context() { return {{PointerTo(ProgressRelay), PointerTo(PromptRelay), PointerTo(LockRelay)}, nullptr}; }

private:
    Session& S;
    LogSink* Main;
    LogSink* Debug;
    std::optional<RelayedLog> MainRelay;
    std::optional<RelayedLog> DebugRelay;
    std::optional<RelayedProgress> ProgressRelay;
    std::optional<RelayedPrompt> PromptRelay;
    std::optional<RelayedLock> LockRelay;
};

JobRunner::JobRunner(Session& session, const JobFrontend& frontend, QObject* parent)
    : QObject(parent), S(session), Frontend(frontend)
{
    connect(this, &JobRunner::relayed, this, &JobRunner::runRelayed, Qt::QueuedConnection);
}

void JobRunner::runRelayed(const std::function<void()>& call)
{
    HandOffAcquire(this);
    call();
}

JobRunner::~JobRunner()
{
    if (!Worker)
        return;
    S.Stop.request();
    Worker->wait();
    HandOffAcquire(Worker);
    delete Worker;
    Relay.reset();
    Busy.reset();
}

bool JobRunner::start(Job job)
{
    if (Worker)
        return false;
    Busy = std::make_unique<BusyScope>(S);
    S.Stop.reset();
    Relay = std::make_unique<Relays>(this, S, Frontend);
    // Without a link in its context the job opens its own, on the worker.
    Worker = QThread::create([this, job = std::move(job), context = Relay->Context()] {
        JobResult result = JobResult::NotConnected;
        QString error;
        try {
            result = job(S, context);
        } catch (const KavritoError& e) {
            error = e.message();
        } catch (const std::exception& e) {
            error = QString::fromLocal8Bit(e.what());
        }
        Post(this, [this, result, error] { finish(result, error); });
        // The worker's last writes, for the wait in finish() or the destructor.
        HandOffRelease(QThread::currentThread());
    });
    Worker->setObjectName(QStringLiteral("job"));
    Worker->start();
    return true;
}

JobResult JobRunner::run(const Job& job, BootloaderLink* link)
{
    const BusyScope busy(S);
    S.Stop.reset();
    return job(S, JobContext{Frontend, link});
}

void JobRunner::requestStop()
{
    S.Stop.request();
}

void JobRunner::finish(JobResult result, const QString& error)
{
    Worker->wait();
    HandOffAcquire(Worker);
    delete Worker;
    Worker = nullptr;
    Relay.reset();
    // The busy scope ends last: the work it deferred sees the front end's
    // own log sinks back in the session.
    Busy.reset();
    emit finished(result, error);
}
