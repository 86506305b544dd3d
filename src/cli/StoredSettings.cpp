#include "Cli.h"

#include "app/Settings.h"
#include "app/SettingsKeys.h"
#include "memory/MicroModul.h"

#include <cstdio>

namespace {

// The terminal has no message box: settings errors go to standard error.
class StderrMessageBox : public MessageBoxSink {
public:
    void showError(const QString& text) override
    {
        std::fprintf(stderr, "kavrito-cli: %s\n", text.toUtf8().constData());
    }
};

}  // namespace

// The target stored by the desktop program; row 0 when none or not a valid row.
int StoredTargetRow()
{
    StderrMessageBox box;
    const int row = SettingsFile(&box).readInt(QLatin1String(SettingsKeys::ProgramOptions),
                                               QLatin1String(SettingsKeys::MicrocontrollerModul), 0);
    return row >= 0 && row < kModulCount ? row : 0;
}

// The serial port stored by the desktop program.
QString StoredComPort()
{
    StderrMessageBox box;
    return SettingsFile(&box).readString(QLatin1String(SettingsKeys::Interface), QLatin1String(SettingsKeys::ComPort),
                                         DefaultComPortName());
}

// The configuration the desktop program's Atmel Studio tab had at its close.
int StoredAtmelStudioConfiguration()
{
    StderrMessageBox box;
    return SettingsFile(&box).readInt(QLatin1String(SettingsKeys::AtmelStudio), QLatin1String(SettingsKeys::Config), 1) == 0 ? 0 : 1;
}
