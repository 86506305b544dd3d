#include "jobs/ProgManager.h"

#include "Session.h"
#include "bootloader/Delays.h"
#include "bootloader/OstrelBootloader.h"

#include <functional>
#include <optional>

namespace {

constexpr int kHeadingSize = 7;
constexpr int kSettleBeforeConnect = 100;

const QString kNotSuccessful = QStringLiteral("ERROR: Not successful!");

// What the flash and EEPROM jobs do differently, apart from their texts.
struct MemoryJobs {
    QString Name;    // "Flash" or "Eeprom", as the texts spell it
    QString Heading; // upper-case memory name of the headings
    THexContainer Session::*Buffer;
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

const MemoryJobs kFlash{.Name = QStringLiteral("Flash"),
                        .Heading = QStringLiteral("FLASH"),
                        .Buffer = &Session::FlashBuffer,
                        .EraseOption = &JobOptions::EraseEntireFlash,
                        .VerifyOption = &JobOptions::FlashVerify,
                        .Erase = &tOstrelBootloader::EraseFlash,
                        .Program = &tOstrelBootloader::ProgramFlash,
                        .Verify = &tOstrelBootloader::VerifyFlash,
                        .Read = &tOstrelBootloader::ReadFlash,
                        .AnnounceStartFirst = true,
                        .VerifyJobWritesError = false,
                        .EraseStartsApplication = false,
                        .EraseFailed = JobResult::FlashEraseFailed,
                        .ProgramFailed = JobResult::FlashProgramFailed,
                        .VerifyFailed = JobResult::FlashVerifyFailed,
                        .ReadFailed = JobResult::FlashReadFailed,
                        .ProgramSkippingBlank = &tOstrelBootloader::ProgramFlashSkippingBlank,
                        .WriteChanged = &tOstrelBootloader::WriteChangedFlashRows,
                        .Rows = QStringLiteral("rows")};

const MemoryJobs kEeprom{.Name = QStringLiteral("Eeprom"),
                         .Heading = QStringLiteral("EEPROM"),
                         .Buffer = &Session::EepromBuffer,
                         .EraseOption = &JobOptions::EraseEntireEeprom,
                         .VerifyOption = &JobOptions::EepromVerify,
                         .Erase = &tOstrelBootloader::EraseEeprom,
                         .Program = &tOstrelBootloader::ProgramEeprom,
                         .Verify = &tOstrelBootloader::VerifyEeprom,
                         .Read = &tOstrelBootloader::ReadEeprom,
                         .AnnounceStartFirst = false,
                         .VerifyJobWritesError = true,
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
    void close()
    {
        Armed = false;
        B.ClosePort();
    }

private:
    tOstrelBootloader& B;
    bool Armed = true;
};

bool StopRequested(const Session& s)
{
    return s.Stop.requested();
}

// Where a transfer stopped on request: the pages done and the pages in all.
struct StoppedAfterPage {
    int Page;
    int Pages;
};

// Sits in front of the front end's progress display for one transfer. The
// page loop reports every finished page here, so this is where the transfer
// can end between two pages: the exception unwinds the loop like an image
// error does, and the job frame closes the port. The last page is let
// through; the check before the next step covers it.
class PageStopper : public ProgressSink {
public:
    PageStopper(const Session& s, tOstrelBootloader& b) : S(s), B(b), Next(b.Frontend.Progress)
    {
        B.Frontend.Progress = this;
    }
    ~PageStopper() override { B.Frontend.Progress = Next; }
    PageStopper(const PageStopper&) = delete;
    PageStopper& operator=(const PageStopper&) = delete;

    void setRange(int minimum, int maximum) override
    {
        Pages = maximum;
        if (Next)
            Next->setRange(minimum, maximum);
    }
    void setPosition(int position) override
    {
        if (Next)
            Next->setPosition(position);
        if (position > 0 && position < Pages && StopRequested(S))
            throw StoppedAfterPage{position, Pages};
    }

private:
    const Session& S;
    tOstrelBootloader& B;
    ProgressSink* Next;
    int Pages = 0;
};

void Line(Session& s, QRgb colour, const QString& text)
{
    s.Log.LogLine(fsNone, colour, text);
}

void Step(Session& s, const QString& text)
{
    s.Log.LogText(fsNone, LogColor::Black, text, false);
}

// True (after saying so) when the front end asked to stop before `next`.
bool StopBefore(Session& s, const QString& next)
{
    if (!StopRequested(s))
        return false;
    Line(s, LogColor::Red, QStringLiteral("Interrupted before %1.").arg(next));
    return true;
}

enum class StepEnd { Done, Failed, Stopped };

// One transfer of pages that a stop request may end between two pages; the
// line of its step then says where it stopped.
StepEnd PageStep(Session& s, tOstrelBootloader& b, bool writes, const std::function<bool()>& transfer)
{
    try {
        const PageStopper stopper(s, b);
        return transfer() ? StepEnd::Done : StepEnd::Failed;
    } catch (const StoppedAfterPage& at) {
        Line(s, LogColor::Red,
             QStringLiteral("Interrupted after page %1 of %2; %3")
                 .arg(at.Page)
                 .arg(at.Pages)
                 .arg(writes ? QStringLiteral("the board holds a partial image.")
                             : QStringLiteral("the rest is not verified.")));
        return StepEnd::Stopped;
    }
}

// The lines of a failed verify after programming.
JobResult VerifyAfterProgramFailed(Session& s, const tOstrelBootloader& b, const MemoryJobs& m)
{
    Line(s, LogColor::Red, QStringLiteral("Verify %1 Memory failed!").arg(m.Name));
    if (!b.VerifyErrorText.isEmpty())
        Line(s, LogColor::Red, b.VerifyErrorText);
    Line(s, LogColor::Red, QStringLiteral("Error in processing previous commands!"));
    Line(s, LogColor::Red, QStringLiteral("Application not started!"));
    return m.VerifyFailed;
}

// The re-flash of only the rows that differ from the image; it reads back
// what it writes, so it ends as a program step with verify does.
JobResult ProgramChangedRows(Session& s, tOstrelBootloader& b, const MemoryJobs& m)
{
    using End = tOstrelBootloader::RewriteEnd;
    const QString& name = m.Name;
    if (StopBefore(s, QStringLiteral("Program %1 Memory").arg(name)))
        return JobResult::Interrupted;
    Step(s, QStringLiteral("Program %1 Memory, changed %2 only ... ").arg(name, m.Rows));
    tOstrelBootloader::RowCounts counts;
    End end = End::Done;
    const auto transfer = [&] {
        end = std::invoke(m.WriteChanged, b, s.CurrentModul, s.*m.Buffer, counts);
        return end == End::Done;
    };
    switch (PageStep(s, b, true, transfer)) {
    case StepEnd::Stopped:
        return JobResult::Interrupted;
    case StepEnd::Failed:
        if (end == End::WriteFailed) {
            Line(s, LogColor::Red, kNotSuccessful);
            return m.ProgramFailed;
        }
        return VerifyAfterProgramFailed(s, b, m);
    case StepEnd::Done:
        break;
    }
    Line(s, LogColor::Green, QStringLiteral("OK"));
    Line(s, LogColor::Black,
         QStringLiteral("%1 %2: %3 unchanged, %4 written.").arg(name, m.Rows).arg(counts.Unchanged).arg(counts.Written));
    return JobResult::Succeeded;
}

// Erase (when asked), program and verify (when asked) one memory. The
// application start is left to the caller.
JobResult ProgramMemory(Session& s, tOstrelBootloader& b, const MemoryJobs& m)
{
    const QString& name = m.Name;
    const bool erases = s.Options.*m.EraseOption;
    if (s.Shortcuts.SkipBlankPages && !erases)
        Line(s, LogColor::Black,
             QStringLiteral("Skip blank pages after erase: %1 Memory is not erased in this job, so no page is skipped.")
                 .arg(name));
    // Erasing the memory first leaves nothing to compare with.
    if (s.Shortcuts.OnlyChangedPages && !erases)
        return ProgramChangedRows(s, b, m);
    if (erases) {
        if (StopBefore(s, QStringLiteral("Erase %1 Memory").arg(name)))
            return JobResult::Interrupted;
        Step(s, QStringLiteral("Erase %1 Memory ... ").arg(name));
        if (!(b.*m.Erase)(s.CurrentModul)) {
            Line(s, LogColor::Red, QStringLiteral("Erase %1 Memory failed!").arg(name));
            Line(s, LogColor::Red, kNotSuccessful);
            return m.EraseFailed;
        }
        Line(s, LogColor::Green, QStringLiteral("OK"));
    }
    if (StopBefore(s, QStringLiteral("Program %1 Memory").arg(name)))
        return JobResult::Interrupted;
    Step(s, QStringLiteral("Program %1 Memory ... ").arg(name));
    const auto program = erases && s.Shortcuts.SkipBlankPages ? m.ProgramSkippingBlank : m.Program;
    switch (PageStep(s, b, true, [&] { return (b.*program)(s.CurrentModul, s.*m.Buffer); })) {
    case StepEnd::Stopped:
        return JobResult::Interrupted;
    case StepEnd::Failed:
        Line(s, LogColor::Red, kNotSuccessful);
        return m.ProgramFailed;
    case StepEnd::Done:
        break;
    }
    Line(s, LogColor::Green, QStringLiteral("OK"));

    if (!(s.Options.*m.VerifyOption))
        return JobResult::Succeeded;
    if (StopBefore(s, QStringLiteral("Verify %1 Memory").arg(name)))
        return JobResult::Interrupted;
    Step(s, QStringLiteral("Verify %1 Memory ... ").arg(name));
    switch (PageStep(s, b, false, [&] { return (b.*m.Verify)(s.CurrentModul, s.*m.Buffer); })) {
    case StepEnd::Stopped:
        return JobResult::Interrupted;
    case StepEnd::Failed:
        return VerifyAfterProgramFailed(s, b, m);
    case StepEnd::Done:
        break;
    }
    Line(s, LogColor::Green, QStringLiteral("OK"));
    return JobResult::Succeeded;
}

// Starts the application and writes the success lines; `announceFirst`
// names the start before asking for it (flash), otherwise only once it
// worked (EEPROM). A refused start writes nothing more.
JobResult StartApplication(Session& s, tOstrelBootloader& b, bool announceFirst, const QString& success)
{
    if (StopBefore(s, QStringLiteral("Start Application")))
        return JobResult::Interrupted;
    if (announceFirst)
        Line(s, LogColor::Olive, QStringLiteral("Start Application."));
    if (!b.StartApplication())
        return JobResult::StartFailed;
    if (!announceFirst)
        Line(s, LogColor::Olive, QStringLiteral("Start Application."));
    Line(s, LogColor::Olive, QString());
    Line(s, LogColor::Green, success);
    return JobResult::Succeeded;
}

JobResult ProgramSteps(Session& s, tOstrelBootloader& b, const MemoryJobs& m)
{
    const JobResult programmed = ProgramMemory(s, b, m);
    if (programmed != JobResult::Succeeded)
        return programmed;
    return StartApplication(s, b, m.AnnounceStartFirst,
                            QStringLiteral("Programming %1 Memory was successful.").arg(m.Name));
}

JobResult VerifySteps(Session& s, tOstrelBootloader& b, const MemoryJobs& m)
{
    const QString& name = m.Name;
    if (StopBefore(s, QStringLiteral("Verify %1 Memory").arg(name)))
        return JobResult::Interrupted;
    Step(s, QStringLiteral("Verify %1 Memory ... ").arg(name));
    switch (PageStep(s, b, false, [&] { return (b.*m.Verify)(s.CurrentModul, s.*m.Buffer); })) {
    case StepEnd::Stopped:
        return JobResult::Interrupted;
    case StepEnd::Failed:
        if (m.VerifyJobWritesError)
            Line(s, LogColor::Red, QStringLiteral("ERROR"));
        Line(s, LogColor::Red, QStringLiteral("Verify %1 Memory failed!").arg(name));
        Line(s, LogColor::Red, QStringLiteral("Error in processing previous commands!"));
        Line(s, LogColor::Red, QStringLiteral("Application not started!"));
        return m.VerifyFailed;
    case StepEnd::Done:
        break;
    }
    Line(s, LogColor::Green, QStringLiteral("OK"));
    return StartApplication(s, b, m.AnnounceStartFirst,
                            QStringLiteral("Verifying %1 Memory was successful.").arg(name));
}

JobResult ReadSteps(Session& s, tOstrelBootloader& b, const MemoryJobs& m)
{
    const QString& name = m.Name;
    s.ReadBack.clear();
    if (StopBefore(s, QStringLiteral("Read %1 Memory").arg(name)))
        return JobResult::Interrupted;
    Step(s, QStringLiteral("Read %1 Memory ... ").arg(name));
    QByteArray read;
    switch (PageStep(s, b, false, [&] { return (b.*m.Read)(s.CurrentModul, read); })) {
    case StepEnd::Stopped:
        return JobResult::Interrupted;
    case StepEnd::Failed:
        Line(s, LogColor::Red, QStringLiteral("Read %1 Memory failed!").arg(name));
        Line(s, LogColor::Red, QStringLiteral("Error in processing previous commands!"));
        Line(s, LogColor::Red, QStringLiteral("Application not started!"));
        return m.ReadFailed;
    case StepEnd::Done:
        break;
    }
    Line(s, LogColor::Green, QStringLiteral("OK"));
    s.ReadBack = std::move(read);
    return StartApplication(s, b, m.AnnounceStartFirst, QStringLiteral("Reading %1 Memory was successful.").arg(name));
}

JobResult EraseSteps(Session& s, tOstrelBootloader& b, const MemoryJobs& m)
{
    const QString& name = m.Name;
    if (StopBefore(s, QStringLiteral("Erase %1 Memory").arg(name)))
        return JobResult::Interrupted;
    Step(s, QStringLiteral("Erase %1 Memory ... ").arg(name));
    if (!(b.*m.Erase)(s.CurrentModul)) {
        Line(s, LogColor::Red, kNotSuccessful);
        Line(s, LogColor::Red, QStringLiteral("Erase %1 Memory failed!").arg(name));
        return m.EraseFailed;
    }
    Line(s, LogColor::Green, QStringLiteral("OK"));
    Line(s, LogColor::Olive, QString());
    Line(s, LogColor::Green, QStringLiteral("Erasing %1 Memory was successful.").arg(name));
    if (!m.EraseStartsApplication)
        return JobResult::Succeeded;
    // The success line above stands; the start after it still decides the result.
    if (StopBefore(s, QStringLiteral("Start Application")))
        return JobResult::Interrupted;
    if (!b.StartApplication())
        return JobResult::StartFailed;
    Line(s, LogColor::Olive, QString());
    Line(s, LogColor::Olive, QStringLiteral("Start Application."));
    return JobResult::Succeeded;
}

// The job's protocol object, in `made`: over the context's link, or over a
// serial link of its own on the session's port.
tOstrelBootloader& Bootloader(Session& s, const JobContext& c, std::optional<tOstrelBootloader>& made)
{
    return c.Link ? made.emplace(s, *c.Link, c.Frontend) : made.emplace(s, c.Frontend);
}

// The frame every job shares: lock, heading, image check, port, connect,
// own steps, close, suggestions, unlock.
JobResult RunJob(Session& s, const JobContext& c, const JobFrame& f,
                 const std::function<JobResult(tOstrelBootloader&)>& steps)
{
    JobLock lock(s, c.Frontend.Lock);
    s.VerifyError.clear();
    s.Log.ClearMain();
    s.Log.LogTextSized(fsBold, LogColor::Black, kHeadingSize, f.Heading, true);

    if (!f.ImagesUsable) {
        if (f.ErrorWhenImageUnusable)
            Line(s, LogColor::Red, kNotSuccessful);
        return JobResult::ImageNotUsable;
    }

    std::optional<tOstrelBootloader> made;
    tOstrelBootloader& b = Bootloader(s, c, made);

    JobResult result = JobResult::PortNotOpened;
    if (!b.OpenPort()) {
        if (f.ErrorWhenPortFails)
            Line(s, LogColor::Red, kNotSuccessful);
    } else {
        PortGuard port(b);
        PlainSleep(kSettleBeforeConnect);
        if (!b.Connect(s.CurrentModul)) {
            Line(s, LogColor::Red, kNotSuccessful);
            result = JobResult::NotConnected;
        } else {
            lock.busy();
            result = steps(b);
        }
        port.close();
    }
    s.VerifyError = b.VerifyErrorText;
    if (result == JobResult::PortNotOpened || result == JobResult::NotConnected)
        ShowConnectSuggestions(s);
    return result;
}

bool Usable(const THexContainer& image)
{
    return image.Loaded && !image.Invalid;
}

JobResult ProgramJob(Session& s, const JobContext& c, const MemoryJobs& m)
{
    const JobFrame f{QStringLiteral("PROGRAM %1 MEMORY").arg(m.Heading), Usable(s.*m.Buffer), false, true};
    return RunJob(s, c, f, [&](tOstrelBootloader& b) { return ProgramSteps(s, b, m); });
}

JobResult VerifyJob(Session& s, const JobContext& c, const MemoryJobs& m)
{
    const JobFrame f{QStringLiteral("VERIFY %1 MEMORY").arg(m.Heading), Usable(s.*m.Buffer), true, true};
    return RunJob(s, c, f, [&](tOstrelBootloader& b) { return VerifySteps(s, b, m); });
}

JobResult ReadJob(Session& s, const JobContext& c, const MemoryJobs& m)
{
    const JobFrame f{QStringLiteral("READ %1 MEMORY").arg(m.Heading), true, false, true};
    return RunJob(s, c, f, [&](tOstrelBootloader& b) { return ReadSteps(s, b, m); });
}

JobResult EraseJob(Session& s, const JobContext& c, const MemoryJobs& m)
{
    const JobFrame f{QStringLiteral("ERASE %1 MEMORY").arg(m.Heading), true, false, false};
    return RunJob(s, c, f, [&](tOstrelBootloader& b) { return EraseSteps(s, b, m); });
}

}  // namespace

JobResult ProgramFlashJob(Session& s, const JobContext& c)
{
    return ProgramJob(s, c, kFlash);
}

JobResult VerifyFlashJob(Session& s, const JobContext& c)
{
    return VerifyJob(s, c, kFlash);
}

JobResult EraseFlashJob(Session& s, const JobContext& c)
{
    return EraseJob(s, c, kFlash);
}

JobResult ProgramEepromJob(Session& s, const JobContext& c)
{
    return ProgramJob(s, c, kEeprom);
}

JobResult VerifyEepromJob(Session& s, const JobContext& c)
{
    return VerifyJob(s, c, kEeprom);
}

JobResult EraseEepromJob(Session& s, const JobContext& c)
{
    return EraseJob(s, c, kEeprom);
}

JobResult ReadFlashJob(Session& s, const JobContext& c)
{
    return ReadJob(s, c, kFlash);
}

JobResult ReadEepromJob(Session& s, const JobContext& c)
{
    return ReadJob(s, c, kEeprom);
}

JobResult ProgramFlashAndEepromJob(Session& s, const JobContext& c)
{
    // A memory without an image is left out; one whose image failed its
    // checks stops the job as it stops the single program jobs.
    bool anyImage = false;
    bool allUsable = true;
    for (const MemoryJobs* m : {&kFlash, &kEeprom}) {
        const THexContainer& image = s.*m->Buffer;
        anyImage = anyImage || image.Loaded;
        allUsable = allUsable && (!image.Loaded || Usable(image));
    }
    const JobFrame f{QStringLiteral("PROGRAM FLASH + EEPROM MEMORY"), anyImage && allUsable, false, true};
    return RunJob(s, c, f, [&](tOstrelBootloader& b) {
        for (const MemoryJobs* m : {&kFlash, &kEeprom}) {
            if (!(s.*m->Buffer).Loaded) {
                Line(s, LogColor::Black, QStringLiteral("%1 Memory: no image, skipped.").arg(m->Name));
                continue;
            }
            const JobResult programmed = ProgramMemory(s, b, *m);
            if (programmed != JobResult::Succeeded)
                return programmed;
        }
        return StartApplication(s, b, true, QStringLiteral("Programming Flash + Eeprom Memory was successful."));
    });
}

namespace {

// Opens the port, connects (to any bootloader with `anyBootloader`) and
// closes the port again; JobResult::PortNotOpened when it did not open.
JobResult ConnectAndLeave(Session& s, const JobContext& c, bool anyBootloader, tOstrelBootloader::IdentifyReply& reply)
{
    std::optional<tOstrelBootloader> made;
    tOstrelBootloader& b = Bootloader(s, c, made);
    reply = {};
    if (!b.OpenPort())
        return JobResult::PortNotOpened;
    PortGuard port(b);
    PlainSleep(kSettleBeforeConnect);
    const bool accepted = b.Connect(s.CurrentModul, anyBootloader);
    reply = b.Answered();
    port.close();
    return accepted ? JobResult::Succeeded : JobResult::NotConnected;
}

}  // namespace

bool FindBootloader(Session& s, const JobContext& c)
{
    tOstrelBootloader::IdentifyReply reply;
    return ConnectAndLeave(s, c, false, reply) == JobResult::Succeeded;
}

JobResult ProbeBoard(Session& s, const JobContext& c, tOstrelBootloader::IdentifyReply& reply)
{
    const JobResult connected = ConnectAndLeave(s, c, true, reply);
    if (connected == JobResult::PortNotOpened)
        return connected;
    // Any bootloader that answered is what a probe looks for.
    if (!reply.Identifier.isEmpty())
        return JobResult::Succeeded;
    return s.Stop.requested() ? JobResult::Interrupted : JobResult::NotConnected;
}

void ShowConnectSuggestions(Session& s)
{
    MessageLog& log = s.Log;
    const auto black = [&](const QString& text) { log.LogLine(fsNone, LogColor::Black, text); };
    const auto number = [&](const char* text) { log.LogText(fsBold, LogColor::Black, QLatin1String(text), false); };
    black(QString());
    log.LogLine(fsNone, LogColor::Red, QStringLiteral("Can not connect to Bootloader!"));
    black(QString());
    black(QString());
    log.LogLine(fsBold, LogColor::Black, QStringLiteral("Suggestion:"));
    black(QString());
    number("(1) ");
    black(QStringLiteral("Connect target microcontroller board to USB"));
    black(QStringLiteral("If the bootloader of your board uses not the onboard USB connector interface, please connect "
                         "an external USB-Serial-Converter (USB-UART-Bridge) to the interface pins the bootloader is "
                         "using."));
    black(QString());
    number("(2) ");
    black(QStringLiteral("Select correct COM port!"));
    black(QStringLiteral("You have to connect your microcontroller board to USB, after that the COM port is available."));
    black(QString());
    number("(3) ");
    black(QStringLiteral("Start bootloader!"));
    black(QStringLiteral("Normally you can start the bootloader simply by pressing the reset button. "));
    // Why the port did not open, when the link found out (busy, permission).
    if (!s.PortProblem.isEmpty())
        log.LogLine(fsNone, LogColor::Red, s.PortProblem);
    // Which board answered instead, when one did.
    const QString foreign = ForeignBootloaderText(s);
    if (!foreign.isEmpty())
        log.LogLine(fsNone, LogColor::Red, foreign.left(1).toUpper() + foreign.mid(1) + QLatin1Char('.'));
}

bool IsJobSuccessLine(const QString& text)
{
    return text.endsWith(QLatin1String(" was successful."));
}
