#include "Cli.h"

// Programming jobs from the terminal; filled in with the bootloader link.
bool IsJobCommand(const QString&)
{
    return false;
}

int RunJobCommand(Session&, const CliOptions&, const QString&, const QStringList&)
{
    return kExitUsage;
}
