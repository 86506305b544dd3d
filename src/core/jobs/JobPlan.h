#pragma once

#include <QString>

#include <vector>

struct Session;

// One step of a job as it will go over the wire: its name (as the job
// announces it with ProgressSink::setStep), what its progress counts to, and
// how long the wire needs for it. Times are microseconds at the target's bit
// rate; what the board does meanwhile (erasing a row, say) is not in them.
struct PlannedStep {
    enum class Kind {
        Erase, // one acknowledgement per row or byte, at the board's pace
        Pages, // pages written, compared or read
    };
    QString Name;
    Kind What = Kind::Pages;
    int Positions = 0;   // the step's progress range: pages, rows or acknowledgements
    int Pages = 0;       // pages whose data goes over the wire
    qint64 Bytes = 0;    // bytes over the wire, both ways
    qint64 PauseUs = 0;  // the host's own waits (the flash's page write time)
    qint64 Us = 0;       // the whole step: its bytes at the wire's speed and its pauses
    // The step's time when its progress reaches position i (0 to
    // Positions): pages without data cost only their address. Empty when
    // every position costs the same.
    std::vector<qint64> UsAt;

    // The time of the step's first `position` positions.
    qint64 usAt(int position) const;
};

// The steps a job will run, in order, for the session's target, images and
// options as they are at the job's start.
struct JobPlan {
    std::vector<PlannedStep> Steps;

    qint64 us() const;
};

// The plans of the jobs of ProgManager, step for step as they run them. A
// re-flash of changed rows is planned as the read of every page with data
// (what a board that already holds the image costs); rows it rewrites make
// it take longer.
JobPlan PlanProgram(const Session& s, bool flash);
JobPlan PlanProgramBoth(const Session& s);
JobPlan PlanVerify(const Session& s, bool flash);
JobPlan PlanErase(const Session& s, bool flash);
JobPlan PlanRead(const Session& s, bool flash);
