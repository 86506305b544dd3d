#include "MonitorArguments.h"

#include "Cli.h"
#include "OptionTable.h"

bool ParseBaud(const QString& text, int& baud)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value <= 0)
        return false;
    baud = value;
    return true;
}

bool ParseMonitorArguments(const QStringList& options, const QStringList& words, MonitorSettings& out)
{
    const QString command = QStringLiteral("monitor");
    out = MonitorSettings{};
    out.Baud = kMonitorDefaultBaud;
    out.WaitForPort = false;
    const auto unexpected = [&](const QString& a) {
        PrintUsageError(QStringLiteral("%1: unexpected argument '%2'").arg(command, a));
        return false;
    };
    for (int i = 0; i < options.size(); ++i) {
        const QString& a = options[i];
        const OptionRow* o = FindOption(a);
        if (!o || !OptionApplies(*o, command))
            return unexpected(a);
        // The parser put each value after its option.
        const QString value = o->Value ? options.value(++i) : QString();
        if (a == QLatin1String("--baud")) {
            if (!ParseBaud(value, out.Baud)) {
                PrintUsageError(QStringLiteral("--baud needs a speed in bit/s (a whole number above 0, such as "
                                               "115200), not '%1'")
                                    .arg(value));
                return false;
            }
        } else if (a == QLatin1String("--eol")) {
            const std::optional<LineEnding> ending = ParseLineEnding(value);
            if (!ending) {
                PrintUsageError(QStringLiteral("--eol needs none, lf, cr or crlf, not '%1'").arg(value));
                return false;
            }
            out.Ending = *ending;
        } else if (a == QLatin1String("--log")) {
            out.LogFile = value;
        } else if (a == QLatin1String("--echo")) {
            out.Echo = true;
        } else if (a == QLatin1String("--timestamps")) {
            out.Timestamps = true;
        } else if (a == QLatin1String("--hex")) {
            out.Hex = true;
        } else if (a == QLatin1String("--wait")) {
            out.WaitForPort = true;
        } else {
            return unexpected(a);
        }
    }
    if (!words.isEmpty())
        return unexpected(words.first());
    return true;
}
