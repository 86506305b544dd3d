#include "CommandLine.h"

#include "PortCommands.h"
#include "memory/MicroModul.h"

#include <QByteArray>

#include <algorithm>
#include <iterator>

namespace {

struct OptionName {
    const char* Long;
    char Short;   // 0: none
    bool Value;   // takes a value
    bool Command; // belongs to the command (passed on in CommandLine::CommandOptions)
};

constexpr OptionName kOptions[] = {
    {"--target", 0, true, false},
    {"--port", 0, true, false},
    {"--reset", 0, true, false},
    {"--connect-timeout", 0, true, false},
    {"--trace-dir", 0, true, false},
    {"--debug", 0, false, false},
    {"--json", 0, false, false},
    {"--help", 'h', false, false},
    {"--version", 'V', false, false},
    {"--flash", 0, true, true},
    {"--eeprom", 0, true, true},
    {"--project", 0, true, true},
    {"--config", 0, true, true},
    {"--sketch", 0, true, true},
    {"--serial", 0, true, true},
    {"--serial-file", 0, true, true},
    {"--erase", 0, false, true},
    {"--no-verify", 0, false, true},
    {"--skip-blank", 0, false, true},
    {"--skip-unchanged", 0, false, true},
    {"--repeat", 0, false, true},
    {"--quiet", 0, false, true},
    {"--all", 0, false, true},
};

const OptionName* FindOption(const QString& a)
{
    const auto found = std::find_if(std::begin(kOptions), std::end(kOptions), [&](const OptionName& o) {
        return a == QLatin1String(o.Long) || (o.Short && a.size() == 2 && a[0] == QLatin1Char('-') && a[1] == QLatin1Char(o.Short));
    });
    return found == std::end(kOptions) ? nullptr : found;
}

bool IsOptionWord(const QString& a)
{
    return a.size() > 1 && a.startsWith(QLatin1Char('-'));
}

bool TargetRow(const QString& name, const QString& from, int& row)
{
    row = FindModulRow(name);
    if (row >= 0)
        return true;
    PrintUsageError(QStringLiteral("%1: unknown target '%2'").arg(from, name));
    return false;
}

// One option of the program with its value; false after the usage error.
bool TakeProgramOption(const OptionName& o, const QString& value, CliOptions& options, bool& help, bool& version)
{
    const QLatin1String name(o.Long);
    if (name == QLatin1String("--help")) {
        help = true;
    } else if (name == QLatin1String("--version")) {
        version = true;
    } else if (name == QLatin1String("--debug")) {
        options.Debug = true;
    } else if (name == QLatin1String("--json")) {
        options.Json = true;
    } else if (name == QLatin1String("--target")) {
        return TargetRow(value, QStringLiteral("--target"), options.TargetRow);
    } else if (name == QLatin1String("--port")) {
        if (!options.Ports.contains(value))
            options.Ports << value;
    } else if (name == QLatin1String("--trace-dir")) {
        options.TraceDir = value;
    } else if (name == QLatin1String("--reset")) {
        if (!ParseResetLine(value, options.Reset)) {
            PrintUsageError(QStringLiteral("--reset needs dtr, rts, both, 1200 or none"));
            return false;
        }
    } else if (name == QLatin1String("--connect-timeout")) {
        bool ok = false;
        options.ConnectTimeout = value.toInt(&ok);
        if (!ok || options.ConnectTimeout < 0) {
            PrintUsageError(QStringLiteral("--connect-timeout needs a number of seconds"));
            return false;
        }
        options.ConnectTimeoutGiven = true;
    }
    return true;
}

}  // namespace

CliEnvironment CliEnvironment::FromProcess()
{
    return {QString::fromLocal8Bit(qgetenv("KAVRITO_PORT")), QString::fromLocal8Bit(qgetenv("KAVRITO_TARGET"))};
}

bool ParseCommandLine(const QStringList& args, const CliEnvironment& environment, CommandLine& out)
{
    bool optionsEnded = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& word = args[i];
        if (optionsEnded || !IsOptionWord(word)) {
            if (out.Command.isEmpty())
                out.Command = word;
            else
                out.Words << word;
            continue;
        }
        if (word == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // "--port=/dev/ttyUSB0" as well as "--port /dev/ttyUSB0".
        const qsizetype equals = word.startsWith(QLatin1String("--")) ? word.indexOf(QLatin1Char('=')) : -1;
        const QString name = equals < 0 ? word : word.left(equals);
        const OptionName* o = FindOption(name);
        if (!o) {
            PrintUsageError(QStringLiteral("unknown option '%1'").arg(name));
            return false;
        }
        QString value;
        if (o->Value) {
            if (equals >= 0) {
                value = word.mid(equals + 1);
            } else if (i + 1 < args.size() && !args[i + 1].startsWith(QLatin1String("--"))) {
                value = args[++i];
            }
            if (value.isEmpty()) {
                PrintUsageError(QStringLiteral("%1 needs a value").arg(name));
                return false;
            }
        } else if (equals >= 0) {
            PrintUsageError(QStringLiteral("%1 takes no value").arg(name));
            return false;
        }
        if (o->Command) {
            out.CommandOptions << QLatin1String(o->Long);
            if (o->Value)
                out.CommandOptions << value;
        } else if (!TakeProgramOption(*o, value, out.Options, out.Help, out.Version)) {
            return false;
        }
    }
    if (out.Help || out.Version)
        return true;
    // The environment fills in what no option gave; an option wins.
    if (out.Options.Ports.isEmpty() && !environment.Port.isEmpty())
        out.Options.Ports << environment.Port;
    if (out.Options.TargetRow < 0 && !environment.Target.isEmpty() &&
        !TargetRow(environment.Target, QStringLiteral("KAVRITO_TARGET"), out.Options.TargetRow))
        return false;
    if (out.Command.isEmpty()) {
        PrintUsageError(QStringLiteral("no command given"));
        return false;
    }
    return true;
}
