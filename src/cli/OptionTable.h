#pragma once

#include <QString>
#include <QStringList>

#include <span>

// kavrito-cli's options, one row each: the command line parser, the option
// lists of --help, each command's line and its COMMAND --help and, through
// tests/test_cli_docs.cpp, the bash completion and the synopses of the man
// page and the README follow this table.

// Where --help lists an option, and whose it is. The program's options may
// stand with any command (a script may give them for all); the others belong
// to the command and are refused where they do not apply.
enum class OptionSection {
    Images,  // "Images (instead of FILE):"
    Job,     // "Job options:"
    Command, // only in the lines of its commands ("read-flash FILE [--all]")
    Monitor, // "Monitor options:", the monitor command's own
    Program, // "Options:", the program's own
};

// The commands an option does something with, by what the jobs of the job
// table do: a new job needs no row here.
enum class OptionFor {
    Every,         // every command
    Board,         // probe and the jobs: they talk to a board
    Port,          // probe, the jobs and monitor: they open a port
    Target,        // check, probe and the jobs
    Images,        // check and the jobs that take an image
    ImageFiles,    // check and the jobs that take both images by file
    Writing,       // the jobs that erase first and verify after
    EepromWriting, // those of them that write the EEPROM image
    Repeating,     // the jobs that run board after board
    Reading,       // the jobs that read a memory into a file
    Reporting,     // check, probe and the jobs: what they print
    Starting,      // the jobs that end by starting the application
    Monitoring,    // monitor
};

struct OptionRow {
    const char* Name;  // "--port"
    char Short;        // 'h' for "-h"; 0: none
    // Its value as --help names it; null: takes none. One in brackets
    // ("[=BAUD]") may be left out and is given only after '=', never as the
    // next word.
    const char* Value;
    OptionSection Section;
    OptionFor For;
    // The help's text, one line of it per '\n'; "{last-row}" stands for the
    // target table's last row. Null: no line of its own (shown on the line
    // of the row before, or only with its commands).
    const char* Help;
};

std::span<const OptionRow> OptionTable();
// The row of "--port" or "-h"; null when there is none.
const OptionRow* FindOption(const QString& name);
// Its value may be left out ("--monitor" or "--monitor=9600").
bool ValueOptional(const OptionRow& option);
// Its value is the word after it when not given after '='.
bool TakesNextWord(const OptionRow& option);
bool OptionApplies(const OptionRow& option, const QString& command);
// kavrito-cli's commands in the order of --help: four of its own, the jobs
// of the job table, then monitor.
QStringList CommandNames();
