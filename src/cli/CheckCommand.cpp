#include "Cli.h"

#include "Session.h"
#include "TerminalSink.h"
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

int RunCheck(Session& s, const TerminalSink& report, const QStringList& args)
{
    const QString command = QStringLiteral("check");
    ImageSource source;
    for (int i = 0; i < args.size(); ++i) {
        const OptionTaken taken = TakeImageOption(command, args, i, source);
        if (taken == OptionTaken::UsageError)
            return kExitUsage;
        if (taken == OptionTaken::No) {
            PrintUsageError(QStringLiteral("check: unexpected argument '%1'").arg(args[i]));
            return kExitUsage;
        }
    }
    if (source.empty()) {
        PrintUsageError(QStringLiteral("check needs --flash FILE, --eeprom FILE, --project FILE or --sketch DIR"));
        return kExitUsage;
    }
    if (!CheckImageSource(command, source))
        return kExitUsage;
    QString problem;
    if (LoadImages(s, source, problem)) {
        SkipEmptyImages(s, source);
        problem = ImageProblem(s, true, true, source, report);
    } else if (problem.isEmpty()) {
        problem = report.lastFailure().isEmpty() ? QStringLiteral("no usable image") : report.lastFailure();
    }
    if (problem.isEmpty())
        return kExitOk;
    std::fflush(stdout);
    std::fprintf(stderr, "kavrito-cli: check: %s\n", qPrintable(problem));
    return kExitFailed;
}
