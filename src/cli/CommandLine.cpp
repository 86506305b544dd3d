#include "CommandLine.h"

#include "OptionTable.h"
#include "PortCommands.h"
#include "memory/MicroModul.h"

#include <QByteArray>

namespace {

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
bool TakeProgramOption(const OptionRow& o, const QString& value, CliOptions& options, bool& help, bool& version)
{
    const QLatin1String name(o.Name);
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

bool TakeQuiet(QStringList& commandOptions)
{
    bool quiet = false;
    for (qsizetype i = 0; i < commandOptions.size(); ++i) {
        const OptionRow* o = FindOption(commandOptions[i]);
        if (commandOptions[i] == QLatin1String("--quiet")) {
            commandOptions.removeAt(i--);
            quiet = true;
        } else if (o && o->Value) {
            ++i; // its value, whatever it looks like
        }
    }
    return quiet;
}

CliEnvironment CliEnvironment::FromProcess()
{
    return {QString::fromLocal8Bit(qgetenv("KAVRITO_PORT")), QString::fromLocal8Bit(qgetenv("KAVRITO_TARGET"))};
}

bool ParseCommandLine(const QStringList& args, const CliEnvironment& environment, CommandLine& out)
{
    bool optionsEnded = false;
    // An option's value counts once: which of two would be meant is a guess.
    // --port alone may be given again, for another board.
    QStringList given;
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
        const OptionRow* o = FindOption(name);
        if (!o) {
            PrintUsageError(QStringLiteral("unknown option '%1'").arg(name));
            return false;
        }
        QString value;
        if (o->Value) {
            if (equals >= 0) {
                value = word.mid(equals + 1);
            } else if (TakesNextWord(*o) && i + 1 < args.size() && !args[i + 1].startsWith(QLatin1String("--"))) {
                value = args[++i];
            }
            // "--monitor" alone has its default; "--monitor=" names none.
            if (value.isEmpty() && (equals >= 0 || !ValueOptional(*o))) {
                PrintUsageError(QStringLiteral("%1 needs a value").arg(name));
                return false;
            }
            if (given.contains(QLatin1String(o->Name))) {
                PrintUsageError(QStringLiteral("%1 given twice").arg(QLatin1String(o->Name)));
                return false;
            }
            if (QLatin1String(o->Name) != QLatin1String("--port"))
                given << QLatin1String(o->Name);
        } else if (equals >= 0) {
            PrintUsageError(QStringLiteral("%1 takes no value").arg(name));
            return false;
        }
        if (o->Section != OptionSection::Program) {
            out.CommandOptions << QLatin1String(o->Name);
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
