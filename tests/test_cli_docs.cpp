// The manual pages, the bash completion and the README's upload recipes:
// they render, they name what the programs take, and the recipes' command
// lines program a virtual board as the IDEs would run them.

#include "BoardHarness.h"
#include "OptionTable.h"
#include "memory/MicroModul.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <iterator>
#include <set>

namespace {

const QString kCli = QStringLiteral(KAVRITO_CLI_PATH);
const QString kBoardProgram = QStringLiteral(KAVRITO_BOARD_PATH);

// The source tree, found from the fixtures folder.
QString SourcePath(const QString& rel)
{
    return QDir::cleanPath(FixturePath(QStringLiteral("../../")) + rel);
}

QString ReadText(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return QString::fromUtf8(f.readAll());
}

// The long options a text names ("--no-verify"); roff writes "\-\-no\-verify".
std::set<QString> LongOptions(QString text)
{
    text.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    std::set<QString> out;
    static const QRegularExpression option(QStringLiteral("(?<![\\w-])--[a-z][a-z-]*[a-z]"));
    for (const QRegularExpressionMatch& m : option.globalMatch(text))
        out.insert(m.captured());
    return out;
}

TEST(CliDocs, ManualPagesRenderWithoutWarnings)
{
    for (const char* page : {"kavrito.1", "kavrito-cli.1", "kavrito-board.1"}) {
        SCOPED_TRACE(page);
        const QString path = SourcePath(QStringLiteral("docs/man/") + QLatin1String(page));
        ASSERT_TRUE(QFileInfo::exists(path));
        const ProcessResult r = RunProcess(QStringLiteral("man"), {QStringLiteral("--warnings"), QStringLiteral("-l"), path},
                                           60000, {QStringLiteral("MANWIDTH=80"), QStringLiteral("MAN_KEEP_FORMATTING=")});
        ASSERT_EQ(r.ExitCode, 0) << "is man-db installed? " << r.Err.toStdString();
        EXPECT_TRUE(r.Err.isEmpty()) << r.Err.toStdString();
        EXPECT_TRUE(r.Out.contains("NAME")) << r.Out.toStdString();
        EXPECT_TRUE(r.Out.contains("SEE ALSO"));
    }
}

TEST(CliDocs, ManualPagesNameEveryOptionAndCommandOfTheHelp)
{
    struct Program {
        QString Path;
        const char* Page;
    };
    const Program programs[] = {
        {kCli, "kavrito-cli.1"},
        {kBoardProgram, "kavrito-board.1"},
        // The desktop program may not be built with the command-line targets.
        {QFileInfo(kCli).absolutePath() + QStringLiteral("/../gui/kavrito"), "kavrito.1"},
    };
    for (const Program& p : programs) {
        SCOPED_TRACE(p.Page);
        if (!QFileInfo::exists(p.Path))
            continue;
        const ProcessResult help = RunProcess(p.Path, {QStringLiteral("--help")}, 60000,
                                              {QStringLiteral("QT_QPA_PLATFORM=offscreen")});
        ASSERT_EQ(help.ExitCode, 0);
        ASSERT_TRUE(help.Out.startsWith("Usage: ")) << help.Out.toStdString();
        const QString page = ReadText(SourcePath(QStringLiteral("docs/man/") + QLatin1String(p.Page)));
        const std::set<QString> documented = LongOptions(page);
        for (const QString& option : LongOptions(QString::fromUtf8(help.Out)))
            EXPECT_TRUE(documented.count(option)) << option.toStdString() << " is not in " << p.Page;
    }
    // Every command of kavrito-cli has its entry.
    const ProcessResult help = RunProcess(kCli, {QStringLiteral("--help")});
    const QString page = ReadText(SourcePath(QStringLiteral("docs/man/kavrito-cli.1"))).replace(QStringLiteral("\\-"), QStringLiteral("-"));
    static const QRegularExpression command(QStringLiteral("^  ([a-z][a-z-]+)(?= )"), QRegularExpression::MultilineOption);
    int commands = 0;
    for (const QRegularExpressionMatch& m : command.globalMatch(QString::fromUtf8(help.Out))) {
        ++commands;
        EXPECT_TRUE(page.contains(QStringLiteral(".B ") + m.captured(1)) ||
                    page.contains(QStringLiteral(".BI ") + m.captured(1)))
            << m.captured(1).toStdString();
    }
    EXPECT_GE(commands, 9);
}

// Runs `script` in a bash without start-up files, the completion sourced.
ProcessResult InBash(const QString& script, const QString& folder, const QStringList& env = {})
{
    const QString completion = SourcePath(QStringLiteral("src/cli/kavrito-cli.bash"));
    const QString path = QFileInfo(kCli).absolutePath() + QLatin1Char(':') + qEnvironmentVariable("PATH");
    return RunProcess(QStringLiteral("bash"),
                      {QStringLiteral("--norc"), QStringLiteral("--noprofile"), QStringLiteral("-c"),
                       QStringLiteral("cd \"$2\" && source \"$1\" && ") + script, QStringLiteral("bash"), completion,
                       folder},
                      60000, QStringList{QStringLiteral("PATH=") + path} + env);
}

// What the completion offers, sorted, for `words` (the last one is the word
// being completed).
QStringList Completions(const QStringList& words, const QString& folder, const QStringList& env = {})
{
    QString quoted;
    for (const QString& w : words)
        quoted += QLatin1Char('\'') + w + QStringLiteral("' ");
    const ProcessResult r = InBash(QStringLiteral("COMP_WORDS=(%1); COMP_CWORD=%2; _kavrito_cli; "
                                                  "printf '%s\\n' \"${COMPREPLY[@]}\"")
                                       .arg(quoted)
                                       .arg(words.size() - 1),
                                   folder, env);
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.isEmpty()) << r.Err.toStdString();
    QStringList got = QString::fromUtf8(r.Out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    got.sort();
    return got;
}

TEST(CliDocs, BashCompletionSourcesCleanlyAndCompletes)
{
    QTemporaryDir dir;
    for (const char* name : {"app.hex", "data.eep", "notes.txt", "Blink.cproj", "clock.bas"})
        WriteFile(dir, QLatin1String(name), "x");
    QDir(dir.path()).mkdir(QStringLiteral("Arduino"));

    const ProcessResult sourced = InBash(QStringLiteral("complete -p kavrito-cli"), dir.path());
    EXPECT_EQ(sourced.ExitCode, 0) << sourced.Err.toStdString();
    EXPECT_TRUE(sourced.Err.isEmpty()) << sourced.Err.toStdString();
    EXPECT_EQ(sourced.Out, "complete -F _kavrito_cli kavrito-cli\n");

    // Under its installed name, bash-completion's loader finds it by the command's name.
    QTemporaryDir user;
    QDir(user.path()).mkpath(QStringLiteral("completions"));
    ASSERT_TRUE(QFile::copy(SourcePath(QStringLiteral("src/cli/kavrito-cli.bash")),
                            user.filePath(QStringLiteral("completions/kavrito-cli"))));
    const ProcessResult loaded = RunProcess(
        QStringLiteral("bash"),
        {QStringLiteral("--norc"), QStringLiteral("--noprofile"), QStringLiteral("-c"),
         QStringLiteral("source /usr/share/bash-completion/bash_completion && __load_completion kavrito-cli && "
                        "complete -p kavrito-cli")},
        60000, {QStringLiteral("BASH_COMPLETION_USER_DIR=") + user.path()});
    EXPECT_EQ(loaded.ExitCode, 0) << "is bash-completion installed? " << loaded.Err.toStdString();
    EXPECT_EQ(loaded.Out, "complete -F _kavrito_cli kavrito-cli\n") << loaded.Err.toStdString();

    const ProcessResult targets = RunProcess(kCli, {QStringLiteral("targets")});
    QStringList names;
    for (const QString& line : QString::fromUtf8(targets.Out).split(QLatin1Char('\n')).mid(1)) {
        if (!line.isEmpty())
            names << line.section(QLatin1Char(' '), 1, 1, QString::SectionSkipEmpty);
    }
    ASSERT_EQ(names.size(), 6);

    struct Case {
        QStringList Words; // the last one is the word being completed
        QStringList Expected;
    };
    // Options of the program stand after the command too.
    const QStringList general{"--target", "--port", "--reset", "--connect-timeout", "--json", "--debug", "--trace-dir",
                              "--version", "--help"};
    const Case cases[] = {
        {{"kavrito-cli", ""},
         {"targets", "ports", "probe", "check", "program", "program-flash", "verify-flash", "erase-flash", "program-eeprom",
          "verify-eeprom", "erase-eeprom", "read-flash", "read-eeprom", "monitor"}},
        {{"kavrito-cli", "--reset", ""}, {"dtr", "rts", "both", "1200", "none"}},
        {{"kavrito-cli", "--reset", "dtr", "--port", "auto", "erase-flash", "--"}, QStringList{"--quiet"} + general},
        {{"kavrito-cli", "--port", "au"}, {"auto", "auto-all"}},
        {{"kavrito-cli", "--port", "/dev/pts/3", "pro"}, {"probe", "program", "program-flash", "program-eeprom"}},
        {{"kavrito-cli", "--t"}, {"--target", "--trace-dir"}},
        {{"kavrito-cli", "--re"}, {"--reset"}},
        {{"kavrito-cli", "--target", ""}, names + QStringList{"0", "1", "2", "3", "4", "5"}},
        {{"kavrito-cli", "--target", "Corvex-D", "program", "--"},
         QStringList{"--flash", "--eeprom", "--project", "--config", "--sketch", "--erase", "--no-verify", "--skip-blank",
                     "--skip-unchanged", "--repeat", "--quiet", "--serial", "--serial-file", "--monitor"} +
             general},
        {{"kavrito-cli", "verify-flash", "--"},
         QStringList{"--project", "--config", "--sketch", "--repeat", "--quiet", "--monitor"} + general},
        {{"kavrito-cli", "erase-eeprom", "--"}, QStringList{"--quiet", "--monitor"} + general},
        {{"kavrito-cli", "read-flash", "--"}, QStringList{"--all", "--quiet", "--monitor"} + general},
        // The monitor takes its own options and the port; a job's --monitor
        // takes no word after it.
        {{"kavrito-cli", "monitor", "--"},
         {"--baud", "--eol", "--echo", "--timestamps", "--hex", "--log", "--wait", "--port", "--version", "--help"}},
        {{"kavrito-cli", "monitor", "--eol", ""}, {"none", "lf", "cr", "crlf"}},
        {{"kavrito-cli", "--baud", "11"}, {"115200"}},
        {{"kavrito-cli", "monitor", "--log", "app"}, {"app.hex"}},
        {{"kavrito-cli", "program-flash", "--monitor", ""}, {"app.hex", "Arduino"}},
        {{"kavrito-cli", "program-flash", "app.hex", "--po"}, {"--port"}},
        {{"kavrito-cli", "probe", "--"}, QStringList{"--quiet"} + general},
        {{"kavrito-cli", "check", "--project", "Blink.cproj", "--config", ""}, {"Debug", "Release"}},
        {{"kavrito-cli", "program-flash", ""}, {"app.hex", "Arduino"}},
        {{"kavrito-cli", "program", "--project", ""}, {"Blink.cproj", "clock.bas", "Arduino"}},
        {{"kavrito-cli", "check", "--sketch", ""}, {"Arduino"}},
    };
    for (const Case& c : cases) {
        QStringList want = c.Expected;
        want.sort();
        EXPECT_EQ(Completions(c.Words, dir.path()), want) << c.Words.join(QLatin1Char(' ')).toStdString();
    }
}

// The names of the option table's rows that `take` picks, sorted.
template <typename Take>
QStringList OptionNames(Take take)
{
    QStringList names;
    for (const OptionRow& o : OptionTable()) {
        if (take(o))
            names << QLatin1String(o.Name);
    }
    names.sort();
    return names;
}

QStringList Sorted(QStringList list)
{
    list.sort();
    return list;
}

TEST(CliDocs, BashCompletionOffersTheOptionsOfTheTable)
{
    QTemporaryDir dir;
    const QStringList commands = Sorted(CommandNames());
    EXPECT_EQ(Completions({"kavrito-cli", ""}, dir.path()), commands);
    // Before the command, the program's own options.
    EXPECT_EQ(Completions({"kavrito-cli", "--"}, dir.path()),
              OptionNames([](const OptionRow& o) { return o.Section == OptionSection::Program; }));
    // After it, every option that does something with it.
    for (const QString& command : CommandNames()) {
        EXPECT_EQ(Completions({"kavrito-cli", command, "--"}, dir.path()),
                  OptionNames([&](const OptionRow& o) { return OptionApplies(o, command); }))
            << command.toStdString();
    }
    // The completion knows which options take a value: the word after one
    // is its value, not the command, and is completed as a value.
    const QStringList programOptions = OptionNames([](const OptionRow& o) { return OptionApplies(o, QStringLiteral("program")); });
    for (const OptionRow& o : OptionTable()) {
        SCOPED_TRACE(o.Name);
        QStringList words{"kavrito-cli", QLatin1String(o.Name)};
        if (TakesNextWord(o))
            words << QStringLiteral("x");
        EXPECT_EQ(Completions(words + QStringList{"program", "--"}, dir.path()), programOptions);
        EXPECT_EQ(Completions(words + QStringList{""}, dir.path()), commands);
        if (TakesNextWord(o)) {
            EXPECT_NE(Completions({"kavrito-cli", QLatin1String(o.Name), ""}, dir.path()), commands);
        }
    }
}

TEST(CliDocs, HelpListsTheOptionsOfTheTable)
{
    const ProcessResult help = RunProcess(kCli, {QStringLiteral("--help")});
    ASSERT_EQ(help.ExitCode, 0);
    const QString text = QString::fromUtf8(help.Out);
    const std::set<QString> listed = LongOptions(text);
    const QStringList named = OptionNames([](const OptionRow&) { return true; });
    EXPECT_EQ(QStringList(listed.begin(), listed.end()), named);

    // Each option under its section's title, with its short name and its value.
    const struct {
        OptionSection Section;
        const char* Title;
    } sections[] = {{OptionSection::Command, "Commands:\n"},
                    {OptionSection::Images, "\nImages (instead of FILE):\n"},
                    {OptionSection::Job, "\nJob options:\n"},
                    {OptionSection::Monitor, "\nMonitor options:\n"},
                    {OptionSection::Program, "\nOptions:\n"}};
    for (const auto& s : sections) {
        const qsizetype start = text.indexOf(QLatin1String(s.Title));
        ASSERT_GE(start, 0) << s.Title;
        const qsizetype end = text.indexOf(QStringLiteral("\n\n"), start + 1);
        const QString part = text.mid(start, end - start);
        for (const OptionRow& o : OptionTable()) {
            if (o.Section != s.Section)
                continue;
            QString shown = QLatin1String(o.Name);
            if (o.Short)
                shown = QStringLiteral("-%1, ").arg(QLatin1Char(o.Short)) + shown;
            // "--monitor[=BAUD]": a value that may be left out follows at once.
            if (o.Value)
                shown += (ValueOptional(o) ? QString() : QStringLiteral(" ")) + QLatin1String(o.Value);
            if (o.Section == OptionSection::Command)
                shown = QLatin1Char('[') + shown + QLatin1Char(']');
            EXPECT_TRUE(part.contains(shown)) << shown.toStdString() << " is not under " << s.Title;
        }
    }

    // The commands in the order of the table, each with its line.
    static const QRegularExpression command(QStringLiteral("^  ([a-z][a-z-]+)(?= )"), QRegularExpression::MultilineOption);
    QStringList commands;
    for (const QRegularExpressionMatch& m : command.globalMatch(text.left(text.indexOf(QStringLiteral("\n\nImages")))))
        commands << m.captured(1);
    EXPECT_EQ(commands, CommandNames());
}

TEST(CliDocs, ParserTakesTheOptionsOfTheTable)
{
    for (const OptionRow& o : OptionTable()) {
        SCOPED_TRACE(o.Name);
        const QString name = QLatin1String(o.Name);
        // A value that may be left out may not be empty after '='.
        const ProcessResult r = ValueOptional(o) ? RunProcess(kCli, {name + QStringLiteral("=")})
                                : o.Value        ? RunProcess(kCli, {name})
                                                 : RunProcess(kCli, {name + QStringLiteral("=x")});
        EXPECT_EQ(r.ExitCode, 2);
        EXPECT_TRUE(r.Err.contains((name + (o.Value ? QStringLiteral(" needs a value") : QStringLiteral(" takes no value"))).toUtf8()))
            << r.Err.toStdString();
        if (o.Short) {
            const ProcessResult shortName = RunProcess(kCli, {QStringLiteral("-%1").arg(QLatin1Char(o.Short))});
            const ProcessResult longName = RunProcess(kCli, {name});
            EXPECT_EQ(shortName.ExitCode, 0);
            EXPECT_EQ(shortName.Out, longName.Out);
        }
    }
    // A command's options where they apply, refused elsewhere. The words
    // after the option are one too many for any command, so that nothing
    // runs either way.
    for (const QString& command : CommandNames()) {
        for (const OptionRow& o : OptionTable()) {
            if (o.Section == OptionSection::Program)
                continue;
            const QString name = QLatin1String(o.Name);
            QStringList args{command, ValueOptional(o) ? name + QStringLiteral("=x") : name};
            if (TakesNextWord(o))
                args << (name == QLatin1String("--serial") ? QStringLiteral("0:1")
                         : name == QLatin1String("--config") ? QStringLiteral("Debug")
                                                              : QStringLiteral("x"));
            const ProcessResult r = RunProcess(kCli, args + QStringList{"a", "b", "c"});
            SCOPED_TRACE((command + QLatin1Char(' ') + name).toStdString());
            EXPECT_EQ(r.ExitCode, 2) << r.Err.toStdString();
            EXPECT_EQ(r.Err.contains(QStringLiteral("unexpected argument '%1'").arg(name).toUtf8()), !OptionApplies(o, command))
                << r.Err.toStdString();
        }
    }
}

TEST(CliDocs, TargetsFollowTheTargetTable)
{
    // One name and one row number per row of the target table.
    QTemporaryDir dir;
    QStringList targets;
    for (int row = 0; row < kModulCount; ++row)
        targets << QLatin1String(kModulTable[static_cast<size_t>(row)].ModulName) << QString::number(row);
    EXPECT_EQ(Completions({"kavrito-cli", "--target", ""}, dir.path()), Sorted(targets));
    // The program as typed, with a tilde that bash leaves to it, and an
    // environment whose target would refuse every command.
    const struct {
        const char* Program;
        QStringList Env;
    } typed[] = {
        {"~/kavrito-cli", {QStringLiteral("HOME=") + QFileInfo(kCli).absolutePath()}},
        {"kavrito-cli", {"KAVRITO_TARGET=CORVEX-Z"}},
        {"kavrito-cli", {"KAVRITO_PORT=", "KAVRITO_TARGET=corvex-b"}},
    };
    for (const auto& t : typed) {
        SCOPED_TRACE(t.Program);
        EXPECT_EQ(Completions({QLatin1String(t.Program), "--target", ""}, dir.path(), t.Env), Sorted(targets));
        EXPECT_EQ(Completions({QLatin1String(t.Program), "--target", "cor"}, dir.path(), t.Env).size(), kModulCount);
    }
    // In any letter case, as the program takes them: the name goes on from
    // what was typed ("Corvex-D" after "CORVEX-").
    for (const QString& typed : {QStringLiteral("CORVEX-"), QStringLiteral("corvex-"), QStringLiteral("Corvex-D")}) {
        QStringList names;
        for (int row = 0; row < kModulCount; ++row) {
            const QString name = QLatin1String(kModulTable[static_cast<size_t>(row)].ModulName);
            if (name.startsWith(typed, Qt::CaseInsensitive))
                names << typed + name.mid(typed.size());
        }
        EXPECT_FALSE(names.isEmpty());
        EXPECT_EQ(Completions({"kavrito-cli", "--target", typed}, dir.path()), Sorted(names)) << typed.toStdString();
    }

    const ProcessResult help = RunProcess(kCli, {QStringLiteral("--help")});
    const char* const counts[] = {"no", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
    ASSERT_LT(kModulCount, static_cast<int>(std::size(counts)));
    EXPECT_TRUE(help.Out.contains(QByteArray("list the ") + counts[kModulCount] + " targets\n")) << help.Out.toStdString();
    EXPECT_TRUE(help.Out.contains("or row 0.." + QByteArray::number(kModulCount - 1) + '\n')) << help.Out.toStdString();
}

// `COMMAND --help` (and `--help COMMAND`): the command's line as the whole
// help gives it, what it does, and the options it takes, from the table.
TEST(CliDocs, CommandHelpShowsTheCommandsLineAndItsOptions)
{
    const QString help = QString::fromUtf8(RunProcess(kCli, {QStringLiteral("--help")}).Out);
    for (const QString& command : CommandNames()) {
        SCOPED_TRACE(command.toStdString());
        const ProcessResult r = RunProcess(kCli, {command, QStringLiteral("--help")});
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Out, RunProcess(kCli, {QStringLiteral("-h"), command}).Out);
        const QString text = QString::fromUtf8(r.Out);
        const QString first = text.section(QLatin1Char('\n'), 0, 0);
        ASSERT_TRUE(first.startsWith(QStringLiteral("Usage: kavrito-cli [OPTIONS] ") + command)) << text.toStdString();
        // The same line as in the whole help.
        static const QRegularExpression line(QStringLiteral("^  (\\S+(?: \\S+)*)(?:  |$)"), QRegularExpression::MultilineOption);
        QString inHelp;
        for (const QRegularExpressionMatch& m : line.globalMatch(help)) {
            if (m.captured(1).section(QLatin1Char(' '), 0, 0) == command)
                inHelp = m.captured(1);
        }
        EXPECT_EQ(first.mid(29), inHelp);
        const std::set<QString> listed = LongOptions(text);
        EXPECT_EQ(QStringList(listed.begin(), listed.end()), OptionNames([&](const OptionRow& o) { return OptionApplies(o, command); }));
    }
    const ProcessResult unknown = RunProcess(kCli, {QStringLiteral("--help"), QStringLiteral("flash-all")});
    EXPECT_EQ(unknown.ExitCode, 2);
    EXPECT_TRUE(unknown.Err.contains("unknown command 'flash-all'")) << unknown.Err.toStdString();
}

// The command lines of the manual's synopsis, of the README and of --help
// offer each command the options it takes and no other (--help may stand
// JOB OPTIONS for many).
TEST(CliDocs, SynopsesOfferEachCommandItsOwnOptions)
{
    struct Line {
        QString Text;
        bool Complete; // names every option of its commands
    };
    std::vector<Line> lines;
    // The manual's: one entry per ".br", roff's dashes plain.
    QString page = ReadText(SourcePath(QStringLiteral("docs/man/kavrito-cli.1")));
    page = page.mid(page.indexOf(QStringLiteral(".SH SYNOPSIS")));
    page = page.left(page.indexOf(QStringLiteral("\n.PP"))).replace(QStringLiteral("\\-"), QStringLiteral("-"));
    for (const QString& entry : page.split(QStringLiteral("\n.br\n")))
        lines.push_back({QString(entry).replace(QLatin1Char('\n'), QLatin1Char(' ')), true});
    // The README's, in the code block after its heading.
    const QString readme = ReadText(SourcePath(QStringLiteral("README.md")));
    for (const QString& l : readme.mid(readme.indexOf(QStringLiteral("## kavrito-cli\n"))).split(QLatin1Char('\n')).mid(1, 14)) {
        if (l.startsWith(QLatin1String("    kavrito-cli ")))
            lines.push_back({l, true});
    }
    // The help's, without what the commands do.
    const QString help = QString::fromUtf8(RunProcess(kCli, {QStringLiteral("--help")}).Out);
    for (const QString& l : help.left(help.indexOf(QStringLiteral("\n\nImages"))).split(QLatin1Char('\n'))) {
        const QString synopsis = l.mid(2).section(QStringLiteral("  "), 0, 0);
        if (l.startsWith(QLatin1String("  ")) && !l.startsWith(QLatin1String("   ")))
            lines.push_back({synopsis, !synopsis.contains(QLatin1String("[JOB OPTIONS]")) &&
                                           !synopsis.contains(QLatin1String("[MONITOR OPTIONS]"))});
    }
    ASSERT_GE(lines.size(), 3u * 9);
    static const QRegularExpression word(QStringLiteral("[a-z][a-z-]+"));
    int commandsSeen = 0;
    for (const Line& l : lines) {
        SCOPED_TRACE(l.Text.toStdString());
        QStringList commands;
        for (const QRegularExpressionMatch& m : word.globalMatch(l.Text)) {
            // Not the end of an option's name ("--repeat").
            if (CommandNames().contains(m.captured()) && (m.capturedStart() == 0 || l.Text[m.capturedStart() - 1] != QLatin1Char('-')))
                commands << m.captured();
        }
        ASSERT_FALSE(commands.isEmpty());
        commandsSeen += static_cast<int>(commands.size());
        const std::set<QString> shown = LongOptions(l.Text);
        for (const QString& command : commands) {
            for (const OptionRow& o : OptionTable()) {
                if (o.Section != OptionSection::Job && o.Section != OptionSection::Command &&
                    o.Section != OptionSection::Monitor)
                    continue;
                const bool isShown = shown.count(QLatin1String(o.Name)) > 0;
                if (isShown) {
                    EXPECT_TRUE(OptionApplies(o, command)) << o.Name << " is offered to " << command.toStdString();
                } else if (l.Complete) {
                    EXPECT_FALSE(OptionApplies(o, command)) << o.Name << " is missing for " << command.toStdString();
                }
            }
        }
    }
    EXPECT_EQ(commandsSeen, 3 * static_cast<int>(CommandNames().size()));
}

// The value of `key=` in the README's lines, or empty.
QString RecipeValue(const QString& readme, const QString& key)
{
    for (const QString& line : readme.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(key))
            return trimmed.mid(key.size());
    }
    return {};
}

// Splits a command line as the Arduino IDE splits an upload pattern: at
// blanks, with double quotes keeping a word together and going away.
QStringList SplitQuoted(const QString& line)
{
    QStringList words;
    QString word;
    bool quoted = false;
    bool any = false;
    for (const QChar c : line) {
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            any = true;
        } else if (c == QLatin1Char(' ') && !quoted) {
            if (any)
                words << word;
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any)
        words << word;
    return words;
}

struct RecipeRig {
    RecipeRig()
    {
        BoardOptions o;
        o.TargetRow = 1; // the recipes program a CORVEX-B
        TMicroModul m;
        SelectModul(m, 1);
        o.Identifier = m.BootloaderIdentifier.toUpper().toLatin1();
        Board = std::make_unique<VirtualBoard>(o);
        QString error;
        EXPECT_TRUE(Board->start(&error)) << error.toStdString();
        Env << QStringLiteral("XDG_CONFIG_HOME=") + Dir.filePath(QStringLiteral("config"))
            << QStringLiteral("HOME=") + Dir.path()
            << QStringLiteral("PATH=") + QFileInfo(kCli).absolutePath() + QLatin1Char(':') +
                   qEnvironmentVariable("PATH");
    }
    ~RecipeRig() { Board->stop(); }
    RecipeRig(const RecipeRig&) = delete;
    RecipeRig& operator=(const RecipeRig&) = delete;

    QString image(const QString& rel, const QByteArray& data) const
    {
        const QString path = Dir.filePath(rel);
        QDir().mkpath(QFileInfo(path).path());
        return WriteFile(Dir, rel, MakeHex(data, 0));
    }

    std::unique_ptr<VirtualBoard> Board;
    QTemporaryDir Dir;
    QStringList Env;
};

TEST(CliDocs, ArduinoIdeRecipeProgramsTheBoard)
{
    const QString readme = ReadText(SourcePath(QStringLiteral("README.md")));
    const QString pattern = RecipeValue(readme, QStringLiteral("tools.kavrito.upload.pattern="));
    const QString cmd = RecipeValue(readme, QStringLiteral("tools.kavrito.cmd="));
    ASSERT_FALSE(pattern.isEmpty());
    ASSERT_EQ(cmd, QStringLiteral("kavrito-cli"));
    EXPECT_EQ(RecipeValue(readme, QStringLiteral("mega.upload.tool=")), QStringLiteral("kavrito"));

    RecipeRig rig;
    const QByteArray data = TestBytes(1000, 5);
    // The IDE's build folder and sketch name; {path} is where kavrito-cli is.
    rig.image(QStringLiteral("arduino_build_417/Blink.ino.hex"), data);
    const QString line = QString(pattern)
                             .replace(QStringLiteral("{path}"), QFileInfo(kCli).absolutePath())
                             .replace(QStringLiteral("{cmd}"), cmd)
                             .replace(QStringLiteral("{serial.port}"), rig.Board->devicePath())
                             .replace(QStringLiteral("{build.path}"), rig.Dir.filePath(QStringLiteral("arduino_build_417")))
                             .replace(QStringLiteral("{build.project_name}"), QStringLiteral("Blink.ino"));
    ASSERT_FALSE(line.contains(QLatin1Char('{'))) << line.toStdString();
    const QStringList words = SplitQuoted(line);
    const ProcessResult r = RunProcess(words.front(), words.mid(1), 60000, rig.Env);
    EXPECT_EQ(r.ExitCode, 0) << r.Out.toStdString() << r.Err.toStdString();
    EXPECT_TRUE(r.Out.endsWith("Programming Flash Memory was successful.\n")) << r.Out.toStdString();
    EXPECT_EQ(rig.Board->flash().left(data.size()), data);
}

TEST(CliDocs, PlatformIoRecipeProgramsTheBoard)
{
    const QString readme = ReadText(SourcePath(QStringLiteral("README.md")));
    const QString command = RecipeValue(readme, QStringLiteral("upload_command = "));
    ASSERT_FALSE(command.isEmpty());
    EXPECT_EQ(RecipeValue(readme, QStringLiteral("upload_protocol = ")), QStringLiteral("custom"));

    RecipeRig rig;
    const QByteArray data = TestBytes(800, 6);
    const QString firmware = rig.image(QStringLiteral("project/.pio/build/corvex_b/firmware.hex"), data);
    // PlatformIO puts in the port and the built image and hands the line to a shell.
    const QString line = QString(command)
                             .replace(QStringLiteral("$UPLOAD_PORT"), rig.Board->devicePath())
                             .replace(QStringLiteral("$SOURCE"), firmware);
    ASSERT_FALSE(line.contains(QLatin1Char('$'))) << line.toStdString();
    const ProcessResult r = RunProcess(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), line}, 60000, rig.Env);
    EXPECT_EQ(r.ExitCode, 0) << r.Out.toStdString() << r.Err.toStdString();
    EXPECT_TRUE(r.Out.endsWith("Programming Flash Memory was successful.\n")) << r.Out.toStdString();
    EXPECT_EQ(rig.Board->flash().left(data.size()), data);
}

}  // namespace
