#include "Cli.h"

#include "Errors.h"
#include "Session.h"
#include "memory/MemoryBuffers.h"

#include <cstdio>

void PrintUsageError(const QString& text)
{
    std::fprintf(stderr, "kavrito-cli: %s\nTry 'kavrito-cli --help'.\n", qPrintable(text));
}

int RunTargets()
{
    std::printf("%-3s %-9s %-14s %-9s %-9s %-10s %-9s %-12s %s\n", "Row", "Module", "Chip", "AppStart", "AppEnd",
                "FlashPage", "EraseRow", "EepromSize", "EepromPage");
    for (int row = 0; row < kModulCount; ++row) {
        TMicroModul m;
        SelectModul(m, row);
        std::printf("%-3d %-9s %-14s 0x%06X  0x%06X  %-10d %-9d %-12d %d\n", row, qPrintable(m.ModulName),
                    qPrintable(m.MicrocontrollerName), static_cast<unsigned>(m.FlashStartAdress),
                    static_cast<unsigned>(m.FlashEndAdress), m.FlashPageSize, m.FlashRowPages, m.EepromSize,
                    m.EepromPageSize);
    }
    return kExitOk;
}

namespace {

bool Usable(const THexContainer& buffer)
{
    return buffer.Loaded && !buffer.Invalid;
}

}  // namespace

int RunCheck(Session& s, const QStringList& args)
{
    bool flash = false;
    bool eeprom = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if ((a == QLatin1String("--flash") || a == QLatin1String("--eeprom")) && i + 1 < args.size()) {
            (a == QLatin1String("--flash") ? s.FlashFile : s.EepromFile) = args[++i];
            (a == QLatin1String("--flash") ? flash : eeprom) = true;
        } else {
            PrintUsageError(QStringLiteral("check: unexpected argument '%1'").arg(a));
            return kExitUsage;
        }
    }
    if (!flash && !eeprom) {
        PrintUsageError(QStringLiteral("check needs --flash FILE or --eeprom FILE"));
        return kExitUsage;
    }
    try {
        LoadMemoryFiles(s, flash, eeprom);
    } catch (const KavritoError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitFailed;
    }
    const bool ok = (!flash || Usable(s.FlashBuffer)) && (!eeprom || Usable(s.EepromBuffer));
    return ok ? kExitOk : kExitFailed;
}

bool LoadImageForJob(Session& s, bool flash, const QString& path)
{
    (flash ? s.FlashFile : s.EepromFile) = path;
    try {
        LoadMemoryFiles(s, flash, !flash);
    } catch (const KavritoError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
    return Usable(flash ? s.FlashBuffer : s.EepromBuffer);
}
