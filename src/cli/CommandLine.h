#pragma once

#include "Cli.h"

#include <QString>
#include <QStringList>

// The command line taken apart: the program's options, the command, the
// command's options (each with its value, in the order given) and the words
// after the command. Options stand anywhere, before or after the command;
// "--" ends them, so a file may be named "--x".
struct CommandLine {
    CliOptions Options;
    QString Command;
    QStringList CommandOptions;
    QStringList Words;
    bool Help = false;
    bool Version = false;
};

// The environment variables that stand in for an option not given.
struct CliEnvironment {
    QString Port;   // KAVRITO_PORT
    QString Target; // KAVRITO_TARGET
    static CliEnvironment FromProcess();
};

// Takes --quiet out of a command's options (each with its value); whether
// it was there.
bool TakeQuiet(QStringList& commandOptions);

// False after printing the usage error.
bool ParseCommandLine(const QStringList& args, const CliEnvironment& environment, CommandLine& out);
