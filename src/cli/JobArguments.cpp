/*
 * Turns the options and words after a job command into a JobArguments, guided by the JobKind of
 * that command. Options are taken first, then the words fill the file names that are still free,
 * and the checks that need both come last. Every refusal prints a usage error and returns false;
 * `out` may be partly filled by then, so it counts only after true.
 */
#include "JobArguments.h"
#include "MonitorArguments.h"
#include "OptionTable.h"
#include "ReadBackFile.h"

namespace {

bool IsOption(const QString& a, const char* name)
{
    return a == QLatin1String(name);
}

}  // namespace

bool ParseJobArguments(const JobKind& c, const QStringList& options, const QStringList& words, JobArguments& out)
{
    const QString command = QLatin1String(c.Command);
    const auto unexpected = [&](const QString& a) {
        PrintUsageError(QStringLiteral("%1: unexpected argument '%2'").arg(command, a));
        return false;
    };
    for (int i = 0; i < options.size(); ++i) {
        // The reference stays on the option itself when a branch below moves i on to the value.
        const QString& a = options[i];
        // Which job takes which option is the option table's to say.
        const OptionRow* o = FindOption(a);
        if (!o || !OptionApplies(*o, command))
            return unexpected(a);
        if (o->Section == OptionSection::Images) {
            // TakeImageOption moves i past the value and prints its own errors, so only UsageError
            // needs handling here.
            if (TakeImageOption(command, options, i, out.Images) == OptionTaken::UsageError)
                return false;
        } else if (IsOption(a, "--erase")) {
            out.Erase = true;
        } else if (IsOption(a, "--no-verify")) {
            out.Verify = false;
        } else if (IsOption(a, "--skip-blank")) {
            out.Shortcuts.SkipBlankPages = true;
        } else if (IsOption(a, "--skip-unchanged")) {
            out.Shortcuts.OnlyChangedPages = true;
        } else if (IsOption(a, "--repeat")) {
            out.Repeat = true;
        } else if (IsOption(a, "--quiet")) {
            out.Quiet = true;
        } else if (IsOption(a, "--all")) {
            out.AllPages = true;
        } else if (IsOption(a, "--serial")) {
            QString error;
            // A fresh value for each --serial, so nothing of an earlier one remains when parse
            // fills it.
            out.Serial.emplace();
            // The value is read without a bounds check: `options` must carry an entry behind
            // --serial, and likewise behind --serial-file.
            if (!out.Serial->parse(options[++i], error)) {
                PrintUsageError(error);
                return false;
            }
        } else if (IsOption(a, "--serial-file")) {
            out.SerialFile = options[++i];
        } else if (IsOption(a, "--monitor")) {
            // The index moves on even when no speed was given, so the list must hold an empty
            // entry in that place. value() also gives an empty string past the end.
            const QString baud = options.value(++i); // empty: the default
            out.MonitorBaud = kMonitorDefaultBaud;
            if (!baud.isEmpty() && !ParseBaud(baud, out.MonitorBaud)) {
                PrintUsageError(QStringLiteral("--monitor=BAUD needs a speed in bit/s (a whole number above 0, "
                                               "such as 115200), not '%1'")
                                    .arg(baud));
                return false;
            }
        } else {
            return unexpected(a);
        }
    }
    for (const QString& word : words) {
        // A reference, so the assignment below lands in the image source. If --flash already
        // filled it, a further word is unexpected.
        QString& file = c.Flash ? out.Images.FlashFile : out.Images.EepromFile;
        // The first word of a read job is its output file. A job for both memories takes no image
        // from words, as a bare name would not tell which memory is meant.
        if (c.ReadsBack && out.OutputFile.isEmpty())
            out.OutputFile = word;
        else if (c.NeedsImage && !c.BothMemories && file.isEmpty())
            file = word;
        else
            return unexpected(word);
    }
    if (c.ReadsBack && out.OutputFile.isEmpty()) {
        PrintUsageError(QStringLiteral("%1 needs FILE, the Intel HEX file to write").arg(command));
        return false;
    }
    if (out.Shortcuts.OnlyChangedPages && out.Erase) {
        PrintUsageError(QStringLiteral("%1: --skip-unchanged compares with what the board holds; leave out --erase")
                            .arg(command));
        return false;
    }
    if (!out.SerialFile.isEmpty() && !out.Serial) {
        PrintUsageError(QStringLiteral("%1: --serial-file goes with --serial").arg(command));
        return false;
    }
    // A speed above 0 is the sign that --monitor was given.
    if (out.MonitorBaud > 0 && out.Repeat) {
        PrintUsageError(QStringLiteral("%1: --monitor shows one board's application; leave out --repeat").arg(command));
        return false;
    }
    // A read job into a named file may still be followed by the monitor.
    if (out.MonitorBaud > 0 && c.ReadsBack && ToStandardOutput(out.OutputFile)) {
        PrintUsageError(QStringLiteral("%1 -: standard output carries the image; leave out --monitor").arg(command));
        return false;
    }
    // Verify is true unless --no-verify cleared it, so --serial alone passes.
    if (out.Serial && !out.Verify) {
        PrintUsageError(QStringLiteral("%1: a serial number counts only for a verified board; leave out --no-verify")
                            .arg(command));
        return false;
    }
    if (c.NeedsImage && out.Images.empty()) {
        PrintUsageError(c.BothMemories
                            ? QStringLiteral("program needs --flash FILE, --eeprom FILE, --project FILE or --sketch DIR")
                            : QStringLiteral("%1 needs FILE, --project FILE or --sketch DIR").arg(command));
        return false;
    }
    // The sources are compared only after the words were placed, so "FILE --project P" is refused
    // as two sources.
    return !c.NeedsImage || CheckImageSource(command, out.Images);
}
