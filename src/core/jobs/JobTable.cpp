#include "jobs/JobTable.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<JobKind, 9> kJobs{{
    {"program", nullptr, ProgramFlashAndEepromJob, true, true, true, true, true, false, true},
    {"program-flash", "SpeedButton_A_FlashProgram", ProgramFlashJob, true, false, true, true, true, false, true},
    {"verify-flash", "SpeedButton_A_FlashVerify", VerifyFlashJob, true, false, true, false, true, false, true},
    {"erase-flash", "SpeedButton_A_FlashErase", EraseFlashJob, true, false, false, false, false, false, false},
    {"program-eeprom", "SpeedButton_A_EepromProgram", ProgramEepromJob, false, false, true, true, true, false, true},
    {"verify-eeprom", "SpeedButton_A_EepromVerify", VerifyEepromJob, false, false, true, false, true, false, true},
    {"erase-eeprom", "SpeedButton_A_EepromErase", EraseEepromJob, false, false, false, false, false, false, true},
    {"read-flash", nullptr, ReadFlashJob, true, false, false, false, false, true, true},
    {"read-eeprom", nullptr, ReadEepromJob, false, false, false, false, false, true, true},
}};

}  // namespace

std::span<const JobKind> Jobs()
{
    return kJobs;
}

const JobKind* FindJob(const QString& command)
{
    for (const JobKind& job : kJobs) {
        if (command == QLatin1String(job.Command))
            return &job;
    }
    return nullptr;
}

const JobKind* FindJob(JobOutcome (*run)(Session&, const JobContext&))
{
    const auto found = std::find_if(kJobs.begin(), kJobs.end(), [run](const JobKind& job) { return job.Run == run; });
    return found == kJobs.end() ? nullptr : &*found;
}
