/*
 * Puts into words what a job did, for the monitor's notes, and passes the line a job kept open to
 * the monitor armed for it. The window's thread calls arm() before the job and disarm() after it;
 * takeLine() comes in between, on the job's thread. The mutex guards the pointer these three
 * share.
 */
#include "MonitorHandOver.h"

#include "bootloader/BootloaderLink.h"
#include "jobs/JobTable.h"
#include "monitor/SerialMonitor.h"

#include <QFileInfo>

#include <utility>

namespace {

using JobFunction = JobOutcome (*)(Session&, const JobContext&);

const JobKind* KindOf(const Job& job)
{
    // target() gives a function only when the job holds exactly this plain pointer type; a lambda
    // or another callable gives null, and JobDoneText() then says "a job ran".
    const JobFunction* run = job.target<JobFunction>();
    return run ? FindJob(*run) : nullptr;
}

QString FileName(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    // An empty path, or one that ends in a slash, has no file name.
    return name.isEmpty() ? QStringLiteral("(none)") : name;
}

}  // namespace

QString JobDoneText(const Job& job, const QString& flashFile, const QString& eepromFile)
{
    const JobKind* kind = KindOf(job);
    if (!kind)
        return QStringLiteral("a job ran");
    const QString command = QLatin1String(kind->Command);
    const QString memory = kind->Flash ? QStringLiteral("flash") : QStringLiteral("EEPROM");
    const QString image = FileName(kind->Flash ? flashFile : eepromFile);
    if (kind->BothMemories)
        return QStringLiteral("programmed with images %1 and %2").arg(FileName(flashFile), FileName(eepromFile));
    // The flash is what a board's application is: it goes unnamed.
    const QString prefix = kind->Flash ? QString() : QStringLiteral("EEPROM ");
    if (command.startsWith(QLatin1String("program")))
        return prefix + QStringLiteral("programmed with image %1").arg(image);
    if (command.startsWith(QLatin1String("verify")))
        return prefix + QStringLiteral("verified with image %1").arg(image);
    if (command.startsWith(QLatin1String("erase")))
        return memory + QStringLiteral(" erased");
    return memory + QStringLiteral(" read");
}

QString JobNoteText(const QString& done, const JobOutcome& outcome, qint64 atMs)
{
    QString text = JobRanNote(done, atMs, false);
    if (outcome.Result == JobResult::Interrupted)
        text += QStringLiteral(", stopped");
    else if (!outcome.succeeded())
        text += QStringLiteral(", not successful");
    return text;
}

void MonitorHandOver::arm(SerialMonitor* monitor, const QString& done)
{
    const std::scoped_lock lock(M);
    Target = monitor;
    if (Target)
        Target->setJobDescription(done);
}

void MonitorHandOver::disarm()
{
    const std::scoped_lock lock(M);
    Target = nullptr;
}

void MonitorHandOver::takeLine(std::unique_ptr<BootloaderLink> link, const JobOutcome& outcome)
{
    // Held through the whole transfer, so disarm() waits for one under way, and after it the job's
    // thread no longer reaches the monitor.
    const std::scoped_lock lock(M);
    if (Target)
        Target->takeLine(std::move(link), outcome);
    else
        link->ClosePort();
}
