#include "jobs/ProgManager.h"

#include "Memories.h"
#include "Session.h"
#include "bootloader/LinkFactory.h"
#include "bootloader/OstrelBootloader.h"
#include "jobs/JobPlan.h"

#include <functional>
#include <memory>

namespace {

constexpr int kHeadingSize = 7;
constexpr int kSettleBeforeConnect = 100;

const QString kNotSuccessful = QStringLiteral("ERROR: Not successful!");

// What the flash and EEPROM jobs do differently, apart from their texts.
struct MemoryJobs {
    const MemoryDescriptor& Memory;
    QString Name;    // "Flash" or "Eeprom", as the texts spell it
    QString Heading; // upper-case memory name of the headings
    bool JobOptions::*EraseOption;
    bool JobOptions::*VerifyOption;
    bool (tOstrelBootloader::*Erase)(const TMicroModul&);
    bool (tOstrelBootloader::*Program)(const TMicroModul&, const THexContainer&);
    bool (tOstrelBootloader::*Verify)(const TMicroModul&, const THexContainer&);
    bool (tOstrelBootloader::*Read)(const TMicroModul&, QByteArray&);
    // Flash names the start before asking for it; EEPROM only once it worked.
    bool AnnounceStartFirst;
    // The EEPROM verify job writes "ERROR" on the line of its verify step.
    bool VerifyJobWritesError;
    // The verify compares pages without data too (as erased, 0xFF), which
    // the changed-rows rewrite neither reads nor writes: after that rewrite
    // the memory is verified as after a plain program.
    bool VerifyComparesEmptyPages;
    // Erasing the EEPROM ends with an application start; erasing the flash does not.
    bool EraseStartsApplication;
    JobResult EraseFailed;
    JobResult ProgramFailed;
    JobResult VerifyFailed;
    JobResult ReadFailed;
    // The shortcuts of WriteShortcuts, and what the memory's rows are called.
    bool (tOstrelBootloader::*ProgramSkippingBlank)(const TMicroModul&, const THexContainer&);
    tOstrelBootloader::RewriteEnd (tOstrelBootloader::*WriteChanged)(const TMicroModul&, const THexContainer&,
                                                                     tOstrelBootloader::RowCounts&);
    QString Rows;
};

const MemoryJobs kFlash{.Memory = kFlashMemory,
                        .Name = QLatin1String(kFlashMemory.Name),
                        .Heading = QLatin1String(kFlashMemory.Heading),
                        .EraseOption = &JobOptions::EraseEntireFlash,
                        .VerifyOption = &JobOptions::FlashVerify,
                        .Erase = &tOstrelBootloader::EraseFlash,
                        .Program = &tOstrelBootloader::ProgramFlash,
                        .Verify = &tOstrelBootloader::VerifyFlash,
                        .Read = &tOstrelBootloader::ReadFlash,
                        .AnnounceStartFirst = true,
                        .VerifyJobWritesError = false,
                        .VerifyComparesEmptyPages = false,
                        .EraseStartsApplication = false,
                        .EraseFailed = JobResult::FlashEraseFailed,
                        .ProgramFailed = JobResult::FlashProgramFailed,
                        .VerifyFailed = JobResult::FlashVerifyFailed,
                        .ReadFailed = JobResult::FlashReadFailed,
                        .ProgramSkippingBlank = &tOstrelBootloader::ProgramFlashSkippingBlank,
                        .WriteChanged = &tOstrelBootloader::WriteChangedFlashRows,
                        .Rows = QStringLiteral("rows")};

const MemoryJobs kEeprom{.Memory = kEepromMemory,
                         .Name = QLatin1String(kEepromMemory.Name),
                         .Heading = QLatin1String(kEepromMemory.Heading),
                         .EraseOption = &JobOptions::EraseEntireEeprom,
                         .VerifyOption = &JobOptions::EepromVerify,
                         .Erase = &tOstrelBootloader::EraseEeprom,
                         .Program = &tOstrelBootloader::ProgramEeprom,
                         .Verify = &tOstrelBootloader::VerifyEeprom,
                         .Read = &tOstrelBootloader::ReadEeprom,
                         .AnnounceStartFirst = false,
                         .VerifyJobWritesError = true,
                         .VerifyComparesEmptyPages = true,
                         .EraseStartsApplication = true,
                         .EraseFailed = JobResult::EepromEraseFailed,
                         .ProgramFailed = JobResult::EepromProgramFailed,
                         .VerifyFailed = JobResult::EepromVerifyFailed,
                         .ReadFailed = JobResult::EepromReadFailed,
                         .ProgramSkippingBlank = &tOstrelBootloader::ProgramEepromSkippingBlank,
                         .WriteChanged = &tOstrelBootloader::WriteChangedEepromPages,
                         .Rows = QStringLiteral("pages")};

// The parts of the frame that differ between the jobs.
struct JobFrame {
    QString Heading;
    bool ImagesUsable;           // false: the job ends after its heading
    bool ErrorWhenImageUnusable; // the verify jobs say so
    bool ErrorWhenPortFails;     // the erase jobs do not
    std::function<JobPlan()> Plan; // the steps it will run, for the progress
};

// The window lock, the busy cursor and the activity, released on every way
// out of a job.
class JobLock {
public:
    JobLock(Session& s, WindowLock* lock) : S(s), Lock(lock)
    {
        S.Now = Activity::Job;
        if (Lock)
            Lock->setPanelsEnabled(false);
    }
    ~JobLock()
    {
        if (Lock) {
            Lock->setBusyCursor(false);
            Lock->setPanelsEnabled(true);
        }
        S.Now = Activity::Idle;
    }
    JobLock(const JobLock&) = delete;
    JobLock& operator=(const JobLock&) = delete;
    void busy()
    {
        if (Lock)
            Lock->setBusyCursor(true);
    }

private:
    Session& S;
    WindowLock* Lock;
};

// Closes the port when a job leaves early through an exception.
class PortGuard {
public:
    explicit PortGuard(tOstrelBootloader& b) : B(b) {}
    ~PortGuard()
    {
        if (Armed)
            B.ClosePort();
    }
    PortGuard(const PortGuard&) = delete;
    PortGuard& operator=(const PortGuard&) = delete;
    // A line kept for the serial monitor stays open.
    void close()
    {
        Armed = false;
        if (!B.LineKept())
            B.ClosePort();
    }

private:
    tOstrelBootloader& B;
    bool Armed = true;
};

// One job's protocol object and what the job hands back, beside the session
// it works on.
struct JobRun {
    Session& S;
    tOstrelBootloader& B;
    JobOutcome& Out;
};

void Line(Session& s, QRgb colour, const QString& text)
{
    s.Log.LogLine(fsNone, colour, text);
}

// Begins the line of a step ("Program Flash Memory ... "), which names the
// step the outcome ends in.
void Step(JobRun& r, const QString& text)
{
    r.S.Log.LogText(fsNone, LogColor::Black, text, false);
    r.Out.Step = text.trimmed().chopped(3).trimmed();
    if (r.B.Frontend.Progress)
        r.B.Frontend.Progress->setStep(r.Out.Step);
}

// True (after saying so) when the front end asked to stop before `next`.
bool StopBefore(Session& s, const QString& next)
{
    if (!s.Stop.requested())
        return false;
    Line(s, LogColor::Red, QStringLiteral("Interrupted before %1.").arg(next));
    return true;
}

enum class StepEnd { Done, Failed, Stopped };

// One transfer of pages, which the stop token may end between two pages;
// the line of its step then says where it stopped.
StepEnd PageStep(JobRun& r, bool writes, bool done)
{
    const tOstrelBootloader::PagesEnd& end = r.B.LastTransfer();
    if (end.How != tOstrelBootloader::PagesEnd::Stopped)
        return done ? StepEnd::Done : StepEnd::Failed;
    r.Out.Cause = QStringLiteral("after page %1 of %2").arg(end.Page).arg(end.Pages);
    Line(r.S, LogColor::Red,
         QStringLiteral("Interrupted after page %1 of %2; %3")
             .arg(end.Page)
             .arg(end.Pages)
             .arg(writes ? QStringLiteral("the board holds a partial image.")
                         : QStringLiteral("the rest is not verified.")));
    return StepEnd::Stopped;
}

// The lines of a failed verify, after programming or on its own.
JobResult VerifyAfterProgramFailed(JobRun& r, const MemoryJobs& m)
{
    Line(r.S, LogColor::Red, QStringLiteral("Verify %1 Memory failed!").arg(m.Name));
    if (!r.B.VerifyErrorText.isEmpty())
        Line(r.S, LogColor::Red, r.B.VerifyErrorText);
    Line(r.S, LogColor::Red, QStringLiteral("Error in processing previous commands!"));
    Line(r.S, LogColor::Red, QStringLiteral("Application not started!"));
    return m.VerifyFailed;
}

// The verify step after programming, when the option asks for it.
JobResult VerifyAfterProgram(JobRun& r, const MemoryJobs& m)
{
    const QString& name = m.Name;
    if (!(r.S.Options.*m.VerifyOption))
        return JobResult::Succeeded;
    if (StopBefore(r.S, QStringLiteral("Verify %1 Memory").arg(name)))
        return JobResult::Interrupted;
    Step(r, QStringLiteral("Verify %1 Memory ... ").arg(name));
    switch (PageStep(r, false, (r.B.*m.Verify)(r.S.CurrentModul, r.S.*m.Memory.Buffer))) {
    case StepEnd::Stopped:
        return JobResult::Interrupted;
    case StepEnd::Failed:
        return VerifyAfterProgramFailed(r, m);
    case StepEnd::Done:
        break;
    }
    Line(r.S, LogColor::Green, QStringLiteral("OK"));
    return JobResult::Succeeded;
}

// The re-flash of only the rows that differ from the image; it reads back
// what it writes, so it ends as a program step with verify does.
JobResult ProgramChangedRows(JobRun& r, const MemoryJobs& m)
{
    using End = tOstrelBootloader::RewriteEnd;
    const QString& name = m.Name;
    if (StopBefore(r.S, QStringLiteral("Program %1 Memory").arg(name)))
        return JobResult::Interrupted;
    Step(r, QStringLiteral("Program %1 Memory, changed %2 only ... ").arg(name, m.Rows));
    tOstrelBootloader::RowCounts counts;
    const End end = std::invoke(m.WriteChanged, r.B, r.S.CurrentModul, r.S.*m.Memory.Buffer, counts);
    if (end == End::Stopped) {
        PageStep(r, true, false);
        return JobResult::Interrupted;
    }
    switch (end == End::Done ? StepEnd::Done : StepEnd::Failed) {
    case StepEnd::Stopped:
        return JobResult::Interrupted;
    case StepEnd::Failed:
        if (end == End::WriteFailed) {
            Line(r.S, LogColor::Red, kNotSuccessful);
            return m.ProgramFailed;
        }
        return VerifyAfterProgramFailed(r, m);
    case StepEnd::Done:
        break;
    }
    Line(r.S, LogColor::Green, QStringLiteral("OK"));
    Line(r.S, LogColor::Black,
         QStringLiteral("%1 %2: %3 unchanged, %4 written.").arg(name, m.Rows).arg(counts.Unchanged).arg(counts.Written));
    // What the rewrite read back is what a verify compares, but for the
    // pages without data where a verify compares them too.
    return m.VerifyComparesEmptyPages ? VerifyAfterProgram(r, m) : JobResult::Succeeded;
}

// Erase (when asked), program and verify (when asked) one memory. The
// application start is left to the caller.
JobResult ProgramMemory(JobRun& r, const MemoryJobs& m)
{
    const QString& name = m.Name;
    const bool erases = r.S.Options.*m.EraseOption;
    if (r.S.Shortcuts.SkipBlankPages && !erases)
        Line(r.S, LogColor::Black,
             QStringLiteral("Skip blank pages after erase: %1 Memory is not erased in this job, so no page is skipped.")
                 .arg(name));
    // Erasing the memory first leaves nothing to compare with.
    if (r.S.Shortcuts.OnlyChangedPages && !erases)
        return ProgramChangedRows(r, m);
    if (erases) {
        if (StopBefore(r.S, QStringLiteral("Erase %1 Memory").arg(name)))
            return JobResult::Interrupted;
        Step(r, QStringLiteral("Erase %1 Memory ... ").arg(name));
        if (!(r.B.*m.Erase)(r.S.CurrentModul)) {
            Line(r.S, LogColor::Red, QStringLiteral("Erase %1 Memory failed!").arg(name));
            Line(r.S, LogColor::Red, kNotSuccessful);
            return m.EraseFailed;
        }
        Line(r.S, LogColor::Green, QStringLiteral("OK"));
    }
    if (StopBefore(r.S, QStringLiteral("Program %1 Memory").arg(name)))
        return JobResult::Interrupted;
    Step(r, QStringLiteral("Program %1 Memory ... ").arg(name));
    const bool skipsBlank = erases && r.S.Shortcuts.SkipBlankPages;
    const auto program = skipsBlank ? m.ProgramSkippingBlank : m.Program;
    switch (PageStep(r, true, (r.B.*program)(r.S.CurrentModul, r.S.*m.Memory.Buffer))) {
    case StepEnd::Stopped:
        return JobResult::Interrupted;
    case StepEnd::Failed:
        Line(r.S, LogColor::Red, kNotSuccessful);
        return m.ProgramFailed;
    case StepEnd::Done:
        break;
    }
    Line(r.S, LogColor::Green, QStringLiteral("OK"));
    if (skipsBlank)
        Line(r.S, LogColor::Black,
             QStringLiteral("%1 pages: %2 blank, not sent.").arg(name).arg(r.B.LastTransfer().Blank));
    return VerifyAfterProgram(r, m);
}

// Starts the application and writes the success lines; `announceFirst`
// names the start before asking for it (flash), otherwise only once it
// worked (EEPROM). A refused start writes nothing more.
JobResult StartApplication(JobRun& r, bool announceFirst, const QString& success)
{
    if (StopBefore(r.S, QStringLiteral("Start Application")))
        return JobResult::Interrupted;
    if (announceFirst)
        Line(r.S, LogColor::Olive, QStringLiteral("Start Application."));
    if (!r.B.StartApplication())
        return JobResult::StartFailed;
    if (!announceFirst)
        Line(r.S, LogColor::Olive, QStringLiteral("Start Application."));
    Line(r.S, LogColor::Olive, QString());
    Line(r.S, LogColor::Green, success);
    return JobResult::Succeeded;
}

JobResult ProgramSteps(JobRun& r, const MemoryJobs& m)
{
    const JobResult programmed = ProgramMemory(r, m);
    if (programmed != JobResult::Succeeded)
        return programmed;
    return StartApplication(r, m.AnnounceStartFirst,
                            QStringLiteral("Programming %1 Memory was successful.").arg(m.Name));
}

JobResult VerifySteps(JobRun& r, const MemoryJobs& m)
{
    const QString& name = m.Name;
    if (StopBefore(r.S, QStringLiteral("Verify %1 Memory").arg(name)))
        return JobResult::Interrupted;
    Step(r, QStringLiteral("Verify %1 Memory ... ").arg(name));
    switch (PageStep(r, false, (r.B.*m.Verify)(r.S.CurrentModul, r.S.*m.Memory.Buffer))) {
    case StepEnd::Stopped:
        return JobResult::Interrupted;
    case StepEnd::Failed:
        if (m.VerifyJobWritesError)
            Line(r.S, LogColor::Red, QStringLiteral("ERROR"));
        return VerifyAfterProgramFailed(r, m);
    case StepEnd::Done:
        break;
    }
    Line(r.S, LogColor::Green, QStringLiteral("OK"));
    return StartApplication(r, m.AnnounceStartFirst,
                            QStringLiteral("Verifying %1 Memory was successful.").arg(name));
}

JobResult ReadSteps(JobRun& r, const MemoryJobs& m)
{
    const QString& name = m.Name;
    if (StopBefore(r.S, QStringLiteral("Read %1 Memory").arg(name)))
        return JobResult::Interrupted;
    Step(r, QStringLiteral("Read %1 Memory ... ").arg(name));
    QByteArray read;
    switch (PageStep(r, false, (r.B.*m.Read)(r.S.CurrentModul, read))) {
    case StepEnd::Stopped:
        return JobResult::Interrupted;
    case StepEnd::Failed:
        Line(r.S, LogColor::Red, QStringLiteral("Read %1 Memory failed!").arg(name));
        Line(r.S, LogColor::Red, QStringLiteral("Error in processing previous commands!"));
        Line(r.S, LogColor::Red, QStringLiteral("Application not started!"));
        return m.ReadFailed;
    case StepEnd::Done:
        break;
    }
    Line(r.S, LogColor::Green, QStringLiteral("OK"));
    r.Out.ReadBack = std::move(read);
    return StartApplication(r, m.AnnounceStartFirst, QStringLiteral("Reading %1 Memory was successful.").arg(name));
}

JobResult EraseSteps(JobRun& r, const MemoryJobs& m)
{
    const QString& name = m.Name;
    if (StopBefore(r.S, QStringLiteral("Erase %1 Memory").arg(name)))
        return JobResult::Interrupted;
    Step(r, QStringLiteral("Erase %1 Memory ... ").arg(name));
    if (!(r.B.*m.Erase)(r.S.CurrentModul)) {
        Line(r.S, LogColor::Red, kNotSuccessful);
        Line(r.S, LogColor::Red, QStringLiteral("Erase %1 Memory failed!").arg(name));
        return m.EraseFailed;
    }
    Line(r.S, LogColor::Green, QStringLiteral("OK"));
    Line(r.S, LogColor::Olive, QString());
    Line(r.S, LogColor::Green, QStringLiteral("Erasing %1 Memory was successful.").arg(name));
    if (!m.EraseStartsApplication)
        return JobResult::Succeeded;
    // The success line above stands; the start after it still decides the result.
    if (StopBefore(r.S, QStringLiteral("Start Application")))
        return JobResult::Interrupted;
    if (!r.B.StartApplication())
        return JobResult::StartFailed;
    Line(r.S, LogColor::Olive, QString());
    Line(r.S, LogColor::Olive, QStringLiteral("Start Application."));
    return JobResult::Succeeded;
}

// The link of a job: the context's, or one of its own on the session's port.
BootloaderLink& LinkFor(Session& s, const JobContext& c, std::unique_ptr<BootloaderLink>& made)
{
    if (c.Link)
        return *c.Link;
    made = MakeLink(s.ComPortName, s.Log, s.Connect.AutomaticPort);
    return *made;
}

// What the connect found out, into the outcome.
void NoteConnect(JobOutcome& out, const BootloaderLink& link, const tOstrelBootloader& b)
{
    out.Port = link.PortName();
    out.PortProblem = link.OpenProblem();
    out.OtherBoard = b.OtherBoard;
}

// The frame every job shares: lock, heading, image check, port, connect,
// own steps, close, suggestions, unlock.
JobOutcome RunJob(Session& s, const JobContext& c, const JobFrame& f, const std::function<JobResult(JobRun&)>& steps)
{
    JobLock lock(s, c.Frontend.Lock);
    JobOutcome out;
    s.Log.ClearMain();
    s.Log.LogTextSized(fsBold, LogColor::Black, kHeadingSize, f.Heading, true);

    std::unique_ptr<BootloaderLink> made;
    BootloaderLink& link = LinkFor(s, c, made);
    out.Port = link.PortName();
    if (!f.ImagesUsable) {
        if (f.ErrorWhenImageUnusable)
            Line(s, LogColor::Red, kNotSuccessful);
        out.Result = JobResult::ImageNotUsable;
        return out;
    }
    if (c.Frontend.Progress)
        c.Frontend.Progress->setPlan(f.Plan());

    tOstrelBootloader b(link, ProtocolOf(s, c.Frontend));
    JobRun run{s, b, out};
    out.Result = JobResult::PortNotOpened;
    if (!b.OpenPort()) {
        if (f.ErrorWhenPortFails)
            Line(s, LogColor::Red, kNotSuccessful);
    } else {
        PortGuard port(b);
        link.Pause(kSettleBeforeConnect);
        if (!b.Connect(s.CurrentModul)) {
            Line(s, LogColor::Red, kNotSuccessful);
            out.Result = JobResult::NotConnected;
        } else {
            lock.busy();
            out.Result = steps(run);
            // A step that failed on the line says where and why, below the
            // step's own lines: the trace is not everyone's reading.
            // A stop's own line says where already.
            if (!out.succeeded() && out.Result != JobResult::Interrupted) {
                out.Cause = b.FailureCause;
                if (!out.Cause.isEmpty())
                    Line(s, LogColor::Red, out.Cause.left(1).toUpper() + out.Cause.mid(1) + QLatin1Char('.'));
            }
        }
        port.close();
        out.LineKept = b.LineKept();
    }
    NoteConnect(out, link, b);
    out.VerifyError = b.VerifyErrorText;
    if (out.Result == JobResult::PortNotOpened || out.Result == JobResult::NotConnected)
        ShowConnectSuggestions(s.Log, out, s.CurrentModul.ModulName);
    if (made && out.LineKept)
        HandLineOver(std::move(made), c.Frontend.Taker, out);
    return out;
}

bool Usable(const THexContainer& image)
{
    return image.Loaded && !image.Invalid;
}

JobOutcome ProgramJob(Session& s, const JobContext& c, const MemoryJobs& m)
{
    const JobFrame f{QStringLiteral("PROGRAM %1 MEMORY").arg(m.Heading), Usable(s.*m.Memory.Buffer), false, true,
                     [&] { return PlanProgram(s, m.Memory.Flash); }};
    return RunJob(s, c, f, [&](JobRun& r) { return ProgramSteps(r, m); });
}

JobOutcome VerifyJob(Session& s, const JobContext& c, const MemoryJobs& m)
{
    const JobFrame f{QStringLiteral("VERIFY %1 MEMORY").arg(m.Heading), Usable(s.*m.Memory.Buffer), true, true,
                     [&] { return PlanVerify(s, m.Memory.Flash); }};
    return RunJob(s, c, f, [&](JobRun& r) { return VerifySteps(r, m); });
}

JobOutcome ReadJob(Session& s, const JobContext& c, const MemoryJobs& m)
{
    const JobFrame f{QStringLiteral("READ %1 MEMORY").arg(m.Heading), true, false, true,
                     [&] { return PlanRead(s, m.Memory.Flash); }};
    return RunJob(s, c, f, [&](JobRun& r) { return ReadSteps(r, m); });
}

JobOutcome EraseJob(Session& s, const JobContext& c, const MemoryJobs& m)
{
    const JobFrame f{QStringLiteral("ERASE %1 MEMORY").arg(m.Heading), true, false, false,
                     [&] { return PlanErase(s, m.Memory.Flash); }};
    return RunJob(s, c, f, [&](JobRun& r) { return EraseSteps(r, m); });
}

}  // namespace

void HandLineOver(std::unique_ptr<BootloaderLink> link, LineTaker* taker, const JobOutcome& outcome)
{
    if (taker)
        taker->takeLine(std::move(link), outcome);
    else
        link->ClosePort();
}

ProtocolContext ProtocolOf(Session& s, const JobFrontend& frontend)
{
    return {s.Log, s.Stop, s.Now, s.Connect, frontend};
}

JobOutcome ProgramFlashJob(Session& s, const JobContext& c)
{
    return ProgramJob(s, c, kFlash);
}

JobOutcome VerifyFlashJob(Session& s, const JobContext& c)
{
    return VerifyJob(s, c, kFlash);
}

JobOutcome EraseFlashJob(Session& s, const JobContext& c)
{
    return EraseJob(s, c, kFlash);
}

JobOutcome ProgramEepromJob(Session& s, const JobContext& c)
{
    return ProgramJob(s, c, kEeprom);
}

JobOutcome VerifyEepromJob(Session& s, const JobContext& c)
{
    return VerifyJob(s, c, kEeprom);
}

JobOutcome EraseEepromJob(Session& s, const JobContext& c)
{
    return EraseJob(s, c, kEeprom);
}

JobOutcome ReadFlashJob(Session& s, const JobContext& c)
{
    return ReadJob(s, c, kFlash);
}

JobOutcome ReadEepromJob(Session& s, const JobContext& c)
{
    return ReadJob(s, c, kEeprom);
}

JobOutcome ProgramFlashAndEepromJob(Session& s, const JobContext& c)
{
    // A memory without an image is left out; one whose image failed its
    // checks stops the job as it stops the single program jobs.
    bool anyImage = false;
    bool allUsable = true;
    for (const MemoryJobs* m : {&kFlash, &kEeprom}) {
        const THexContainer& image = s.*m->Memory.Buffer;
        anyImage = anyImage || image.Loaded;
        allUsable = allUsable && (!image.Loaded || Usable(image));
    }
    const JobFrame f{QStringLiteral("PROGRAM FLASH + EEPROM MEMORY"), anyImage && allUsable, false, true,
                     [&] { return PlanProgramBoth(s); }};
    return RunJob(s, c, f, [&](JobRun& r) {
        for (const MemoryJobs* m : {&kFlash, &kEeprom}) {
            if (!(s.*m->Memory.Buffer).Loaded) {
                Line(s, LogColor::Black, QStringLiteral("%1 Memory: no image, skipped.").arg(m->Name));
                continue;
            }
            const JobResult programmed = ProgramMemory(r, *m);
            if (programmed != JobResult::Succeeded)
                return programmed;
        }
        return StartApplication(r, true, QStringLiteral("Programming Flash + Eeprom Memory was successful."));
    });
}

namespace {

// Opens the port, connects (to any bootloader with `anyBootloader`) and
// closes the port again; JobResult::PortNotOpened when it did not open.
JobOutcome ConnectAndLeave(Session& s, const JobContext& c, bool anyBootloader, tOstrelBootloader::IdentifyReply& reply)
{
    std::unique_ptr<BootloaderLink> made;
    BootloaderLink& link = LinkFor(s, c, made);
    tOstrelBootloader b(link, ProtocolOf(s, c.Frontend));
    JobOutcome out;
    reply = {};
    out.Result = JobResult::PortNotOpened;
    if (b.OpenPort()) {
        PortGuard port(b);
        link.Pause(kSettleBeforeConnect);
        const bool accepted = b.Connect(s.CurrentModul, anyBootloader);
        reply = b.Answered();
        port.close();
        out.Result = accepted ? JobResult::Succeeded : JobResult::NotConnected;
    }
    NoteConnect(out, link, b);
    return out;
}

}  // namespace

bool FindBootloader(Session& s, const JobContext& c)
{
    tOstrelBootloader::IdentifyReply reply;
    return ConnectAndLeave(s, c, false, reply).succeeded();
}

JobOutcome ProbeBoard(Session& s, const JobContext& c, tOstrelBootloader::IdentifyReply& reply)
{
    JobOutcome out = ConnectAndLeave(s, c, true, reply);
    if (out.Result == JobResult::PortNotOpened)
        return out;
    // Any bootloader that answered is what a probe looks for.
    if (!reply.Identifier.isEmpty())
        out.Result = JobResult::Succeeded;
    else
        out.Result = s.Stop.requested() ? JobResult::Interrupted : JobResult::NotConnected;
    return out;
}

bool IsJobSuccessLine(const QString& text)
{
    return text.endsWith(QLatin1String(" was successful."));
}
