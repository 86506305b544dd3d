#include "Cli.h"
#include "CliFrontend.h"

#include "Errors.h"
#include "Session.h"
#include "bootloader/OstrelBootloader.h"
#include "jobs/ProgManager.h"

#include <cstdio>

namespace {

struct JobCommand {
    const char* Name;
    void (*Job)(Session&);
    bool Flash;
    bool NeedsFile;
    bool TakesOptions; // --erase and --no-verify
};

constexpr JobCommand kJobCommands[] = {
    {"program-flash", ProgramFlashJob, true, true, true},
    {"verify-flash", VerifyFlashJob, true, true, false},
    {"erase-flash", EraseFlashJob, true, false, false},
    {"program-eeprom", ProgramEepromJob, false, true, true},
    {"verify-eeprom", VerifyEepromJob, false, true, false},
    {"erase-eeprom", EraseEepromJob, false, false, false},
};

const JobCommand* FindJobCommand(const QString& command)
{
    for (const JobCommand& c : kJobCommands) {
        if (command == QLatin1String(c.Name))
            return &c;
    }
    return nullptr;
}

}  // namespace

bool IsJobCommand(const QString& command)
{
    return FindJobCommand(command) != nullptr;
}

int RunJobCommand(Session& s, const CliOptions& options, const QString& command, const QStringList& args)
{
    const JobCommand* c = FindJobCommand(command);
    if (!c)
        return kExitUsage;

    QString file;
    bool erase = false;
    bool verify = true;
    for (const QString& a : args) {
        if (c->TakesOptions && a == QLatin1String("--erase")) {
            erase = true;
        } else if (c->TakesOptions && a == QLatin1String("--no-verify")) {
            verify = false;
        } else if (c->NeedsFile && file.isEmpty() && !a.startsWith(QLatin1String("--"))) {
            file = a;
        } else {
            PrintUsageError(QStringLiteral("%1: unexpected argument '%2'").arg(command, a));
            return kExitUsage;
        }
    }
    if (c->NeedsFile && file.isEmpty()) {
        PrintUsageError(QStringLiteral("%1 needs FILE").arg(command));
        return kExitUsage;
    }

    s.ComPortName = options.Port.isEmpty() ? StoredComPort() : options.Port;
    (c->Flash ? s.Options.EraseEntireFlash : s.Options.EraseEntireEeprom) = erase;
    (c->Flash ? s.Options.FlashVerify : s.Options.EepromVerify) = verify;

    if (c->NeedsFile && !LoadImageForJob(s, c->Flash, file))
        return kExitFailed;

    SuccessWatcher watcher(s.Log.Main);
    s.Log.Main = &watcher;
    TerminalProgress progress(stderr);
    TerminalPrompt prompt;
    tOstrelBootloader bootloader(s);
    s.Progress = &progress;
    s.Prompt = &prompt;
    s.Bootloader = &bootloader;
    InstallInterruptHandler();
    InstallAbortHook(s, options.ConnectTimeout);

    int code = kExitFailed;
    try {
        const LineWatchdog watchdog(bootloader.LineTurns, LineWatchdog::DefaultLimitMs());
        c->Job(s);
        code = watcher.Succeeded ? kExitOk : kExitFailed;
    } catch (const KavritoError& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    s.Log.Main = watcher.next();
    s.Log.ProcessEvents = nullptr;
    s.Progress = nullptr;
    s.Prompt = nullptr;
    s.Bootloader = nullptr;
    return code;
}
