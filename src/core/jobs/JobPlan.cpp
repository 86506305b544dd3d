#include "jobs/JobPlan.h"

#include "Errors.h"
#include "Memories.h"
#include "Session.h"
#include "bootloader/OstrelBootloader.h"
#include "bootloader/WireProtocol.h"

#include <algorithm>
#include <numeric>

namespace {

static_assert(tOstrelBootloader::kCommandSize == Wire::kLongFrameSize, "the protocol's frames are the plan's");

// What one page costs on the wire, frame by frame as Transfers.cpp sends them.
constexpr int kAddressBytes = Wire::kLongFrameSize + Wire::kAckSize;
int WriteBytes(int pageSize)
{
    return Wire::kLongFrameSize + pageSize + Wire::kAckSize;
}
int ReadBytes(int pageSize)
{
    return Wire::kLongFrameSize + pageSize;
}

// One memory of the session, as the plans look at it.
struct PlanMemory {
    const Session& S;
    const MemoryDescriptor& Memory;
    const TMicroModul& M;
    const THexContainer& Image;
    QString Name; // "Flash", "Eeprom"

    PlanMemory(const Session& s, bool flash)
        : S(s), Memory(MemoryOf(flash)), M(s.CurrentModul), Image(s.*MemoryOf(flash).Buffer),
          Name(QLatin1String(MemoryOf(flash).Name))
    {
    }
    int pages() const { return Memory.pages(M); }
    int pageSize() const { return Memory.pageSize(M); }
    int address(int page) const { return Memory.firstAddress(M) + page * pageSize(); }
    int imageEnd() const { return Image.count() * 16; }
    bool hasData(int page) const { return Image.rangeHasData(address(page), pageSize()); }
    // A page of 0xFF only, which a program right after an erase skips.
    bool blank(int page) const
    {
        const int at = address(page);
        if (at + pageSize() > imageEnd() || !hasData(page) || pageSize() > tOstrelBootloader::kPageBufferSize)
            return false;
        uint8_t bytes[tOstrelBootloader::kPageBufferSize];
        try {
            Image.getBytesByAdress(bytes, pageSize(), at);
        } catch (const KavritoError&) {
            return false; // the job itself reports it, at that page
        }
        return std::all_of(bytes, bytes + pageSize(), [](uint8_t b) { return b == 0xFF; });
    }
};

qint64 ByteUs(const TMicroModul& m)
{
    const int baud = m.BaudRate > 0 ? m.BaudRate : kBootloaderBaudRate;
    return qint64{1000000} * Wire::kBitsPerByte / baud;
}

// What one position of a page step costs.
struct PageCost {
    int Bytes = 0;
    qint64 PauseUs = 0;
    bool Sent = false; // its data goes over the wire
};

// A step of pages whose costs `cost(i)` gives one page at a time.
template <typename Cost>
PlannedStep PageStep(const PlanMemory& p, const QString& name, Cost cost)
{
    PlannedStep step;
    step.Name = name;
    step.What = PlannedStep::Kind::Pages;
    step.Positions = p.pages();
    step.UsAt.reserve(static_cast<size_t>(step.Positions) + 1);
    step.UsAt.push_back(0);
    const qint64 byteUs = ByteUs(p.M);
    for (int i = 0; i < step.Positions; ++i) {
        const PageCost page = cost(i);
        step.Bytes += page.Bytes;
        step.PauseUs += page.PauseUs;
        step.Pages += page.Sent ? 1 : 0;
        step.UsAt.push_back(step.UsAt.back() + page.Bytes * byteUs + page.PauseUs);
    }
    step.Us = step.UsAt.back();
    return step;
}

PlannedStep EraseStep(const PlanMemory& p)
{
    PlannedStep step;
    step.Name = QStringLiteral("Erase %1 Memory").arg(p.Name);
    step.What = PlannedStep::Kind::Erase;
    // One acknowledgement per erase row (flash) or per byte (EEPROM).
    step.Positions = p.Memory.Flash ? p.M.EraseRows() : p.M.EepromSize;
    step.Bytes = Wire::kCommandFrameSize + qint64{step.Positions} * Wire::kAckSize;
    step.Us = step.Bytes * ByteUs(p.M);
    return step;
}

PlannedStep ProgramStep(const PlanMemory& p, bool skipsBlank)
{
    // The flash takes its write time before each page's data.
    qint64 pauseUs = 0;
    if (p.Memory.Flash)
        pauseUs = qint64{Wire::kFlashPagePauseMs} * 1000;
    return PageStep(p, QStringLiteral("Program %1 Memory").arg(p.Name), [&](int i) {
        if (skipsBlank && p.blank(i))
            return PageCost{};
        if (!p.hasData(i))
            return PageCost{kAddressBytes};
        return PageCost{kAddressBytes + WriteBytes(p.pageSize()), pauseUs, true};
    });
}

PlannedStep CompareStep(const PlanMemory& p, const QString& name, bool everyPage)
{
    return PageStep(p, name, [&](int i) {
        if (!everyPage && !p.hasData(i))
            return PageCost{kAddressBytes};
        return PageCost{kAddressBytes + ReadBytes(p.pageSize()), 0, true};
    });
}

// The EEPROM's verify compares every page, data or not; the flash's only
// those with data.
PlannedStep VerifyStep(const PlanMemory& p)
{
    return CompareStep(p, QStringLiteral("Verify %1 Memory").arg(p.Name), !p.Memory.Flash);
}

PlannedStep ChangedRowsStep(const PlanMemory& p)
{
    const QString rows = p.Memory.Flash ? QStringLiteral("rows") : QStringLiteral("pages");
    // Pages without data are neither read nor written, nor addressed.
    return PageStep(p, QStringLiteral("Program %1 Memory, changed %2 only").arg(p.Name, rows),
                    [&](int i) {
                        if (!p.hasData(i))
                            return PageCost{};
                        return PageCost{kAddressBytes + ReadBytes(p.pageSize()), 0, true};
                    });
}

// What ProgramMemory runs for one memory.
void AddProgramSteps(JobPlan& plan, const PlanMemory& p)
{
    const bool erases = p.S.Options.*(p.Memory.Flash ? &JobOptions::EraseEntireFlash : &JobOptions::EraseEntireEeprom);
    const bool verifies = p.S.Options.*(p.Memory.Flash ? &JobOptions::FlashVerify : &JobOptions::EepromVerify);
    if (p.S.Shortcuts.OnlyChangedPages && !erases) {
        plan.Steps.push_back(ChangedRowsStep(p));
        // The EEPROM's rewrite reads no page without data, which its verify compares.
        if (!p.Memory.Flash && verifies)
            plan.Steps.push_back(VerifyStep(p));
        return;
    }
    if (erases)
        plan.Steps.push_back(EraseStep(p));
    plan.Steps.push_back(ProgramStep(p, erases && p.S.Shortcuts.SkipBlankPages));
    if (verifies)
        plan.Steps.push_back(VerifyStep(p));
}

}  // namespace

qint64 PlannedStep::usAt(int position) const
{
    if (Positions <= 0)
        return 0;
    position = std::clamp(position, 0, Positions);
    if (UsAt.size() == static_cast<size_t>(Positions) + 1)
        return UsAt[static_cast<size_t>(position)];
    return Us * position / Positions;
}

qint64 JobPlan::us() const
{
    return std::accumulate(Steps.begin(), Steps.end(), qint64{0},
                           [](qint64 total, const PlannedStep& step) { return total + step.Us; });
}

JobPlan PlanProgram(const Session& s, bool flash)
{
    JobPlan plan;
    AddProgramSteps(plan, PlanMemory(s, flash));
    return plan;
}

JobPlan PlanProgramBoth(const Session& s)
{
    JobPlan plan;
    for (const bool flash : {true, false}) {
        if ((s.*MemoryOf(flash).Buffer).Loaded)
            AddProgramSteps(plan, PlanMemory(s, flash));
    }
    return plan;
}

JobPlan PlanVerify(const Session& s, bool flash)
{
    JobPlan plan;
    plan.Steps.push_back(VerifyStep(PlanMemory(s, flash)));
    return plan;
}

JobPlan PlanErase(const Session& s, bool flash)
{
    JobPlan plan;
    plan.Steps.push_back(EraseStep(PlanMemory(s, flash)));
    return plan;
}

JobPlan PlanRead(const Session& s, bool flash)
{
    JobPlan plan;
    const PlanMemory p(s, flash);
    plan.Steps.push_back(CompareStep(p, QStringLiteral("Read %1 Memory").arg(p.Name), true));
    return plan;
}
