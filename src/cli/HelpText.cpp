#include "Cli.h"
#include "OptionTable.h"

#include "memory/MicroModul.h"

#include <QLatin1String>
#include <QStringList>

#include <algorithm>
#include <iterator>

namespace {

// The help's left column: two blanks, then the name and its value in 33
// characters; the text starts in column 36 and its further lines there too.
constexpr qsizetype kLeftWidth = 33;

const char kUsage[] =
    "Usage: kavrito-cli [OPTIONS] COMMAND [ARGS] [OPTIONS]\n"
    "\n"
    "Options may stand before or after the command; -- ends them.\n"
    "'kavrito-cli COMMAND --help' shows one command with its options.\n";

// Each command's line in the order of CommandNames(): what follows its name
// besides its options (which come from the option table), and what it does,
// one line of text per '\n'.
struct CommandText {
    const char* Name;
    const char* Words;
    const char* Text;
};
constexpr CommandText kCommandTexts[] = {
    {"targets", "", "list the {target-count} targets"},
    {"ports", "", "list the serial ports: name, description,\nmanufacturer, VID:PID, serial number"},
    {"probe", "",
     "connect, print the bootloader's identifier and\n"
     "protocol version and the target it belongs to;\n"
     "writes and starts nothing (gives up after 5 s\n"
     "unless --connect-timeout); with a target named,\n"
     "another one is a failure"},
    {"check", "IMAGES", "load and check images against the target"},
    {"program", "IMAGES", "program flash, then EEPROM, in one connection"},
    {"program-flash", "[FILE]", "program the flash (erased first with --erase)\nand verify it, then start the application"},
    {"verify-flash", "[FILE]", "compare the flash with the image, then start\nthe application"},
    {"erase-flash", "", "erase the flash's application area"},
    {"program-eeprom", "[FILE]", "program the EEPROM (erased first with --erase)\nand verify it, then start the application"},
    {"verify-eeprom", "[FILE]", "compare the EEPROM with the image, then start\nthe application"},
    {"erase-eeprom", "", "erase the EEPROM, then start the application"},
    {"read-flash", "FILE",
     "read the application flash (from its start)\n"
     "into an Intel HEX file; pages that read all\n"
     "0xFF are left out unless --all (a blank memory\n"
     "keeps its first page); FILE - is standard output"},
    {"read-eeprom", "FILE",
     "read the whole EEPROM into an Intel HEX file;\n"
     "pages that read all 0xFF are left out unless\n"
     "--all (a blank memory keeps its first page);\n"
     "FILE - is standard output"},
    {"monitor", "",
     "show what the board sends on standard output\n"
     "(to a terminal as text, control characters\n"
     "visible; elsewhere the bytes as they came),\n"
     "and send it standard input line by line;\n"
     "Ctrl+C or the end of the input ends it"},
};

const char kEnd[] =
    "Every failure ends with one line on standard error (also with --quiet):\n"
    "  kavrito-cli: COMMAND on PORT: REASON\n"
    "\n"
    "Exit status: 0 success (every board), 1 failure (also of a write to standard\n"
    "output, but not of a reader that went away), 2 usage error. Ctrl+C during a\n"
    "job ends the program by SIGINT after the clean-up (a shell reports 130), SIGTERM\n"
    "the same way by SIGTERM (143); between two boards of --repeat either ends the\n"
    "loop, with the status of its boards. Ctrl+C, SIGTERM or the end of standard\n"
    "input end a monitor (monitor, --monitor) with status 0.\n"
    "\n"
    "Environment: KAVRITO_PORT and KAVRITO_TARGET (the port and target when no\n"
    "option names them), NO_COLOR (no colours), TERM=dumb (no colours and no\n"
    "progress line), KAVRITO_CLI_WATCHDOG_MS (the line watchdog, at least 2000;\n"
    "default 7000).\n";

// "six targets": the count of the target table in words while it is small.
QString CountWord(int count)
{
    static const char* const kWords[] = {"no",  "one", "two",   "three", "four", "five",  "six",
                                         "seven", "eight", "nine", "ten", "eleven", "twelve"};
    return count >= 0 && count < static_cast<int>(std::size(kWords)) ? QLatin1String(kWords[count])
                                                                      : QString::number(count);
}

// "--port PORT|auto|auto-all", "-h, --help".
QString OptionLabel(const OptionRow& o)
{
    QString label = o.Short ? QStringLiteral("-%1, ").arg(QLatin1Char(o.Short)) : QString();
    label += QLatin1String(o.Name);
    if (o.Value)
        label += (ValueOptional(o) ? QString() : QStringLiteral(" ")) + QLatin1String(o.Value);
    return label;
}

// A left column and its text, the text's further lines below its first.
QString Entry(const QString& left, const char* text)
{
    const QString indent = QString(kLeftWidth + 2, QLatin1Char(' '));
    if (!text)
        return QStringLiteral("  ") + left + QLatin1Char('\n');
    QString lines = QLatin1String(text);
    lines.replace(QLatin1Char('\n'), QLatin1Char('\n') + indent);
    return QStringLiteral("  ") + left +
           (left.size() < kLeftWidth ? QString(kLeftWidth - left.size(), QLatin1Char(' ')) : QLatin1Char('\n') + indent) +
           lines + QLatin1Char('\n');
}

// One section of options, of those that `command` takes (all when empty):
// each row with its text, and the rows without one on the line of the row
// before ("--flash FILE, --eeprom FILE").
QString OptionLines(OptionSection section, const QString& command)
{
    const auto shown = [&](const OptionRow& o) { return o.Section == section && (command.isEmpty() || OptionApplies(o, command)); };
    QString lines;
    const std::span<const OptionRow> rows = OptionTable();
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!shown(rows[i]) || !rows[i].Help)
            continue;
        QString left = OptionLabel(rows[i]);
        for (size_t next = i + 1; next < rows.size() && rows[next].Section == section && !rows[next].Help; ++next) {
            if (shown(rows[next]))
                left += QStringLiteral(", ") + OptionLabel(rows[next]);
        }
        lines += Entry(left, rows[i].Help);
    }
    return lines;
}

// "program-flash [FILE] [JOB OPTIONS]": the command's words, then its own
// options one by one, and its job (or monitor) options one by one while they
// are few.
QString Synopsis(const CommandText& c)
{
    const QString command = QLatin1String(c.Name);
    QStringList words{command};
    if (*c.Words)
        words << QLatin1String(c.Words);
    QStringList jobOptions;
    QStringList monitorOptions;
    for (const OptionRow& o : OptionTable()) {
        if (!OptionApplies(o, command))
            continue;
        const QString shown = QLatin1Char('[') + OptionLabel(o) + QLatin1Char(']');
        if (o.Section == OptionSection::Command)
            words << shown;
        else if (o.Section == OptionSection::Job)
            jobOptions << shown;
        else if (o.Section == OptionSection::Monitor)
            monitorOptions << shown;
    }
    if (jobOptions.size() > 2)
        jobOptions = QStringList{QStringLiteral("[JOB OPTIONS]")};
    if (monitorOptions.size() > 2)
        monitorOptions = QStringList{QStringLiteral("[MONITOR OPTIONS]")};
    return (words + jobOptions + monitorOptions).join(QLatin1Char(' '));
}

QString Filled(QString text)
{
    text.replace(QStringLiteral("{target-count}"), CountWord(kModulCount));
    text.replace(QStringLiteral("{last-row}"), QString::number(kModulCount - 1));
    return text;
}

struct Section {
    const char* Title;
    OptionSection Which;
};
constexpr Section kSections[] = {{"Images (instead of FILE):", OptionSection::Images},
                                 {"Job options:", OptionSection::Job},
                                 {"Monitor options:", OptionSection::Monitor},
                                 {"Options:", OptionSection::Program}};

}  // namespace

QString HelpText()
{
    QString text = QLatin1String(kUsage) + QStringLiteral("\nCommands:\n");
    for (const CommandText& c : kCommandTexts)
        text += Entry(Synopsis(c), c.Text);
    for (const Section& s : kSections)
        text += QLatin1Char('\n') + QLatin1String(s.Title) + QLatin1Char('\n') + OptionLines(s.Which, QString());
    text += QLatin1Char('\n') + QLatin1String(kEnd);
    return Filled(text);
}

QString CommandHelpText(const QString& command)
{
    const auto c = std::find_if(std::begin(kCommandTexts), std::end(kCommandTexts),
                                [&](const CommandText& t) { return command == QLatin1String(t.Name); });
    if (c == std::end(kCommandTexts))
        return HelpText();
    QString text = QStringLiteral("Usage: kavrito-cli [OPTIONS] %1\n\n%2\n").arg(Synopsis(*c), QLatin1String(c->Text));
    for (const Section& s : kSections) {
        const QString lines = OptionLines(s.Which, command);
        if (!lines.isEmpty())
            text += QLatin1Char('\n') + QLatin1String(s.Title) + QLatin1Char('\n') + lines;
    }
    text += QStringLiteral("\nEvery command: kavrito-cli --help; all of it: man kavrito-cli.\n");
    return Filled(text);
}
