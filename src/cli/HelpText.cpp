#include "Cli.h"
#include "OptionTable.h"

#include "memory/MicroModul.h"

#include <QLatin1String>

#include <iterator>

namespace {

// The help's left column: two blanks, then the name and its value in 33
// characters; the text starts in column 36 and its further lines there too.
constexpr qsizetype kLeftWidth = 33;

const char kUsage[] =
    "Usage: kavrito-cli [OPTIONS] COMMAND [ARGS] [OPTIONS]\n"
    "\n"
    "Options may stand before or after the command; -- ends them.\n"
    "\n"
    "Commands:\n"
    "  targets                          list the {target-count} targets\n"
    "  ports                            list the serial ports: name, description,\n"
    "                                   manufacturer, VID:PID, serial number\n"
    "  probe                            connect, print the bootloader's identifier and\n"
    "                                   protocol version and the target it belongs to;\n"
    "                                   writes and starts nothing (gives up after 5 s\n"
    "                                   unless --connect-timeout); with a target named,\n"
    "                                   another one is a failure\n"
    "  check IMAGES                     load and check images against the target\n"
    "  program IMAGES [JOB OPTIONS]     program flash, then EEPROM, in one connection\n"
    "  program-flash [FILE] [JOB OPTIONS]\n"
    "  verify-flash [FILE] [--repeat] [--quiet]\n"
    "  erase-flash [--quiet]\n"
    "  program-eeprom [FILE] [JOB OPTIONS]\n"
    "  verify-eeprom [FILE] [--repeat] [--quiet]\n"
    "  erase-eeprom [--quiet]\n"
    "  read-flash FILE [--all] [--quiet]\n"
    "  read-eeprom FILE [--all] [--quiet]\n"
    "                                   read the application flash (from its start) or\n"
    "                                   the whole EEPROM into an Intel HEX file; pages\n"
    "                                   that read all 0xFF are left out unless --all\n"
    "                                   (a blank memory keeps its first page); FILE -\n"
    "                                   is standard output\n";

const char kEnd[] =
    "Every failure ends with one line on standard error (also with --quiet):\n"
    "  kavrito-cli: COMMAND on PORT: REASON\n"
    "\n"
    "Exit status: 0 success (every board), 1 failure, 2 usage error. Ctrl+C during a\n"
    "job ends the program by SIGINT after the clean-up (a shell reports 130); Ctrl+C\n"
    "between two boards of --repeat ends the loop, with the status of its boards.\n"
    "\n"
    "Environment: KAVRITO_PORT and KAVRITO_TARGET (the port and target when no\n"
    "option names them), NO_COLOR (no colours), KAVRITO_CLI_WATCHDOG_MS (the line\n"
    "watchdog, at least 2000; default 7000).\n";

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
        label += QLatin1Char(' ') + QLatin1String(o.Value);
    return label;
}

// One section of options: each row with its text, and the rows without one
// on the line of the row before ("--flash FILE, --eeprom FILE").
QString OptionLines(OptionSection section)
{
    QString lines;
    const std::span<const OptionRow> rows = OptionTable();
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].Section != section || !rows[i].Help)
            continue;
        QString left = OptionLabel(rows[i]);
        for (size_t next = i + 1; next < rows.size() && rows[next].Section == section && !rows[next].Help; ++next)
            left += QStringLiteral(", ") + OptionLabel(rows[next]);
        const QString indent = QString(kLeftWidth + 2, QLatin1Char(' '));
        QString text = QLatin1String(rows[i].Help);
        text.replace(QLatin1Char('\n'), QLatin1Char('\n') + indent);
        lines += QStringLiteral("  ") + left;
        lines += left.size() < kLeftWidth ? QString(kLeftWidth - left.size(), QLatin1Char(' ')) : QLatin1Char('\n') + indent;
        lines += text + QLatin1Char('\n');
    }
    return lines;
}

}  // namespace

QString HelpText()
{
    const struct {
        const char* Title;
        OptionSection Section;
    } sections[] = {{"Images (instead of FILE):", OptionSection::Images},
                    {"Job options:", OptionSection::Job},
                    {"Options:", OptionSection::Program}};
    QString text = QLatin1String(kUsage);
    for (const auto& s : sections)
        text += QLatin1Char('\n') + QLatin1String(s.Title) + QLatin1Char('\n') + OptionLines(s.Section);
    text += QLatin1Char('\n') + QLatin1String(kEnd);
    text.replace(QStringLiteral("{target-count}"), CountWord(kModulCount));
    text.replace(QStringLiteral("{last-row}"), QString::number(kModulCount - 1));
    return text;
}
