#pragma once

#include "jobs/JobPlan.h"

#include <QString>

// The whole job's progress as a front end shows it, from the job's plan and
// the reports of ProgressSink: the share done and the time left. Each
// transfer's range and position count that step only (and go back to 0 at
// its end); the plan puts them in the job's place. Without a plan, or in a
// step the plan does not name, it counts the step alone, as the bar did.
// Times are milliseconds on one clock of the caller's.
class JobProgress {
public:
    // A new job: no plan, no step.
    void start(qint64 nowMs);
    void setPlan(const JobPlan& plan);
    void setStep(const QString& name, qint64 nowMs);
    void setRange(int minimum, int maximum);
    void setPosition(int position);

    const QString& step() const { return Step; }
    // Whether the share and the time left are the whole job's.
    bool planned() const { return Index >= 0; }
    // The share done, 0 to 1: of the job when planned, else of the step.
    double fraction() const;
    // Milliseconds left, -1 when not known yet. Planned: what remains at
    // the wire's speed, each kind of step at the pace measured for it so
    // far; otherwise the step's time so far, in proportion.
    qint64 leftMs(qint64 nowMs) const;

private:
    // The microseconds of the plan done, by the current step's progress.
    qint64 doneUs() const;
    qint64 currentUs() const;
    // How much longer than the wire's time a step of `kind` takes, as
    // measured so far (1 before anything was measured).
    double pace(PlannedStep::Kind kind, qint64 nowMs) const;

    JobPlan Plan;
    qint64 PlanUs = 0;
    int Index = -1; // the plan's current step; -1: none
    int Next = 0;   // where the next step's name is looked for: steps do not come back
    QString Step;
    qint64 StepStartMs = 0;
    int Minimum = 0;
    int Maximum = 0;
    // The furthest position of the step: a transfer puts its position
    // back to 0 when it ends, which is not the job going back.
    int Done = 0;
    // The finished steps of each kind: time taken, wire time planned.
    struct Measured {
        qint64 RealUs = 0;
        qint64 WireUs = 0;
    };
    Measured Finished[2];
};
