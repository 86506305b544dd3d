/*
 * Turns a step's raw positions into wire time from the plan, and from that the share done and the
 * time left. setStep finds the step in the plan and resets the range, setRange and setPosition
 * move within it, and currentUs converts the position for the other calculations. A plan has to be
 * set before the steps it names, since setStep alone selects one.
 */
#include "jobs/JobProgress.h"

#include <algorithm>

namespace {

// What the wire's time counts for before a step of a kind has been seen:
// a measured pace takes over as its steps run, and a second of them weighs
// as much as the estimate.
constexpr double kPriorUs = 1e6;

size_t KindIndex(PlannedStep::Kind kind)
{
    return kind == PlannedStep::Kind::Erase ? 0 : 1;
}

}  // namespace

void JobProgress::start(qint64 nowMs)
{
    *this = JobProgress();
    StepStartMs = nowMs;
}

void JobProgress::setPlan(const JobPlan& plan)
{
    Plan = plan;
    PlanUs = Plan.us();
    Index = -1;
    Next = 0;
}

void JobProgress::setStep(const QString& name, qint64 nowMs)
{
    // The old step is booked before anything is reset, because currentUs still needs its index,
    // range and position. A step that ended early adds only the wire time it reached.
    if (Index >= 0) {
        Measured& m = Finished[KindIndex(Plan.Steps[static_cast<size_t>(Index)].What)];
        m.RealUs += (nowMs - StepStartMs) * 1000;
        m.WireUs += currentUs();
    }
    Index = -1;
    const auto& steps = Plan.Steps;
    // The search starts behind the last step found, so a name planned twice matches its second
    // entry the second time. An unknown name leaves Next where it was.
    const auto found = std::find_if(steps.begin() + std::min<qsizetype>(Next, std::ssize(steps)), steps.end(),
                                    [&](const PlannedStep& s) { return s.Name == name; });
    if (found != steps.end()) {
        Index = static_cast<int>(found - steps.begin());
        Next = Index + 1;
    }
    Step = name;
    StepStartMs = nowMs;
    Minimum = 0;
    Maximum = 0;
    Done = 0;
}

void JobProgress::setRange(int minimum, int maximum)
{
    Minimum = minimum;
    Maximum = maximum;
    Done = 0;
}

void JobProgress::setPosition(int position)
{
    Done = std::max(Done, position - Minimum);
}

qint64 JobProgress::currentUs() const
{
    if (Index < 0)
        return 0;
    const PlannedStep& current = Plan.Steps[static_cast<size_t>(Index)];
    const int span = Maximum - Minimum;
    if (span <= 0)
        return 0;
    // The transfer counts what the plan counts; scaled should they differ.
    if (span == current.Positions)
        return current.usAt(Done);
    // With 50 done of a span of 200 and 100 planned positions, this asks for the time at position
    // 25.
    return current.usAt(static_cast<int>(qint64{Done} * current.Positions / span));
}

qint64 JobProgress::doneUs() const
{
    qint64 done = currentUs();
    for (int i = 0; i < Index; ++i)
        done += Plan.Steps[static_cast<size_t>(i)].Us;
    return done;
}

double JobProgress::fraction() const
{
    if (planned() && PlanUs > 0)
        return std::clamp(static_cast<double>(doneUs()) / static_cast<double>(PlanUs), 0.0, 1.0);
    const int span = Maximum - Minimum;
    return span > 0 ? std::clamp(static_cast<double>(Done) / span, 0.0, 1.0) : 0.0;
}

double JobProgress::pace(PlannedStep::Kind kind, qint64 nowMs) const
{
    Measured m = Finished[KindIndex(kind)];
    if (Index >= 0 && Plan.Steps[static_cast<size_t>(Index)].What == kind) {
        m.RealUs += (nowMs - StepStartMs) * 1000;
        m.WireUs += currentUs();
    }
    // After 3 s taken for 1 s of wire time the pace is (3 + 1) / (1 + 1) = 2; the prior also keeps
    // the divisor above zero.
    return (static_cast<double>(m.RealUs) + kPriorUs) / (static_cast<double>(m.WireUs) + kPriorUs);
}

qint64 JobProgress::leftMs(qint64 nowMs) const
{
    if (!planned()) {
        const int span = Maximum - Minimum;
        if (Done <= 0 || span <= Done)
            return -1;
        // 25 of 100 done in 2000 ms leaves 2000 * 75 / 25 = 6000 ms.
        return (nowMs - StepStartMs) * (span - Done) / Done;
    }
    const PlannedStep& current = Plan.Steps[static_cast<size_t>(Index)];
    double leftUs = static_cast<double>(current.Us - currentUs()) * pace(current.What, nowMs);
    for (size_t i = static_cast<size_t>(Index) + 1; i < Plan.Steps.size(); ++i)
        leftUs += static_cast<double>(Plan.Steps[i].Us) * pace(Plan.Steps[i].What, nowMs);
    return static_cast<qint64>(std::max(0.0, leftUs) / 1000.0);
}
