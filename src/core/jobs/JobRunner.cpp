#include "jobs/JobRunner.h"

#include "Errors.h"
#include "Session.h"
#include "bootloader/LinkFactory.h"
#include "jobs/JobPlan.h"
#include "jobs/LogSinkSwap.h"
#include "jobs/ThreadHandOff.h"

#include <QThread>

#include <utility>

namespace {

// Hands a call made on the worker to the runner's thread, behind every call
// handed over before it.
void Post(JobRunner* runner, std::function<void()> call)
{
    HandOffRelease(runner);
    // cppcheck-suppress unusedVariable ; a guard for the copy Qt makes
    const HandOffCopies copies;
    emit runner->relayed(std::move(call));
}

// A log relay finds its target when the call is delivered, through the swap
// that keeps the front end's sinks: a sink the front end withdrew during the
// job (a debug window closed) gets nothing more.
class RelayedLog : public LogSink {
public:
    RelayedLog(JobRunner* context, const LogSinkSwap& swap, bool debug) : Context(context), Swap(swap), Debug(debug) {}
    void append(const LogEntry& entry) override
    {
        Post(Context, [this, entry] {
            if (LogSink* t = target())
                t->append(entry);
        });
    }
    void clear() override
    {
        Post(Context, [this] {
            if (LogSink* t = target())
                t->clear();
        });
    }

private:
    LogSink* target() const { return Debug ? Swap.debug() : Swap.main(); }

    JobRunner* Context;
    const LogSinkSwap& Swap;
    bool Debug;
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
    void setStep(const QString& step) override
    {
        Post(Context, [t = Target, step] { t->setStep(step); });
    }
    void setPlan(const JobPlan& plan) override
    {
        Post(Context, [t = Target, plan] { t->setPlan(plan); });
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
    // An object the front end left out gives an empty optional, which PointerTo() turns back into
    // null, so the job sees it as absent.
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
// relays of the front end's objects that the job is handed. A log relay
// exists only where the front end had a sink, so that a job still skips the
// trace's formatting when nobody reads it.
class JobRunner::Relays {
public:
    Relays(JobRunner* context, Session& s, const JobFrontend& frontend)
        : Swap(s.Log, nullptr, nullptr), MainRelay(LogRelay(context, Swap.main(), false)),
          DebugRelay(LogRelay(context, Swap.debug(), true)),
          ProgressRelay(RelayFor<RelayedProgress>(context, frontend.Progress)),
          PromptRelay(RelayFor<RelayedPrompt>(context, frontend.Prompt)),
          LockRelay(RelayFor<RelayedLock>(context, frontend.Lock))
    {
        s.Log.Main = PointerTo(MainRelay);
        s.Log.Debug = PointerTo(DebugRelay);
    }
    Relays(const Relays&) = delete;
    Relays& operator=(const Relays&) = delete;

    JobContext Context() { return {{PointerTo(ProgressRelay), PointerTo(PromptRelay), PointerTo(LockRelay)}, nullptr}; }
    void withdraw(const LogSink* sink) { Swap.withdraw(sink); }

private:
    std::optional<RelayedLog> LogRelay(JobRunner* context, const LogSink* target, bool debug)
    {
        if (!target)
            return std::nullopt;
        return std::optional<RelayedLog>(std::in_place, context, Swap, debug);
    }

    // Declared first: the relays refer to it, and it puts the front end's
    // sinks back last.
    LogSinkSwap Swap;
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
    // The link is made on the worker, which owns it for the job's life, from
    // the port as it is now: the front end may change its port box meanwhile.
    Worker = QThread::create([this, job = std::move(job), context = Relay->Context(), port = S.ComPortName,
                              automatic = S.Connect.AutomaticPort] {
        JobOutcome out;
        try {
            std::unique_ptr<BootloaderLink> link = MakeLink(port, S.Log, automatic);
            JobContext withLink = context;
            withLink.Link = link.get();
            out = job(S, withLink);
            if (out.LineKept)
                HandLineOver(std::move(link), Frontend.Taker, out);
        } catch (const KavritoError& e) {
            out.Result = JobResult::ImageNotUsable;
            out.Error = e.message();
        } catch (const std::exception& e) {
            out.Result = JobResult::ImageNotUsable;
            out.Error = QString::fromLocal8Bit(e.what());
        }
        if (out.Port.isEmpty())
            out.Port = port;
        Post(this, [this, out] { finish(out); });
        // The worker's last writes, for the wait in finish() or the destructor.
        HandOffRelease(QThread::currentThread());
    });
    Worker->setObjectName(QStringLiteral("job"));
    Worker->start();
    return true;
}

JobOutcome JobRunner::run(const Job& job, BootloaderLink* link)
{
    const BusyScope busy(S);
    S.Stop.reset();
    return job(S, JobContext{Frontend, link});
}

void JobRunner::requestStop()
{
    S.Stop.request();
}

void JobRunner::withdrawSink(const LogSink* sink)
{
    if (Relay) {
        Relay->withdraw(sink);
        return;
    }
    if (S.Log.Main == sink)
        S.Log.Main = nullptr;
    if (S.Log.Debug == sink)
        S.Log.Debug = nullptr;
}

void JobRunner::finish(const JobOutcome& outcome)
{
    Worker->wait();
    HandOffAcquire(Worker);
    delete Worker;
    Worker = nullptr;
    Relay.reset();
    // The busy scope ends last: the work it deferred sees the front end's
    // own log sinks back in the session.
    Busy.reset();
    emit finished(outcome);
}
