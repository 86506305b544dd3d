// kavrito-cli on a real pseudo-terminal as standard input, output and error,
// read back as a screen: the progress line must leave the transcript exactly
// as a pipe receives it, at any width, and Ctrl+C must stop between pages.

#include "BoardHarness.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <csignal>
#include <functional>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const QString kCli = QStringLiteral(KAVRITO_CLI_PATH);

struct TerminalRun {
    int Status = -1; // as waitpid reports it
    QByteArray Raw;  // every byte the terminal received
    bool TimedOut = false;
};

// Runs kavrito-cli with a new pseudo-terminal `columns` wide as its
// controlling terminal. `onOutput` sees all output so far, after every read
// and at least every 50 ms, and returns the keys to type (empty: none).
TerminalRun RunOnTerminal(const QStringList& args, const QStringList& env, int columns,
                          const std::function<QByteArray(const QByteArray&)>& onOutput = {}, int timeoutMs = 120000,
                          const QString& program = kCli)
{
    // Everything the child needs is built before the fork.
    std::vector<std::string> argStore{program.toStdString()};
    for (const QString& a : args)
        argStore.push_back(a.toStdString());
    // An xterm, unless the test names another TERM.
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
        if (std::string_view(*e).substr(0, 5) != "TERM=")
            envStore.emplace_back(*e);
    }
    for (const QString& kv : env)
        envStore.push_back(kv.toStdString());
    if (std::none_of(env.begin(), env.end(), [](const QString& kv) { return kv.startsWith(QLatin1String("TERM=")); }))
        envStore.emplace_back("TERM=xterm");
    std::vector<char*> argv;
    for (std::string& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    winsize size{};
    size.ws_row = 50;
    size.ws_col = static_cast<unsigned short>(columns);
    int master = -1;
    TerminalRun run;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0)
        return run;
    if (pid == 0) {
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    QElapsedTimer clock;
    clock.start();
    char buffer[4096];
    for (;;) {
        if (clock.elapsed() > timeoutMs) {
            run.TimedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd pfd{master, POLLIN, 0};
        if (poll(&pfd, 1, 50) > 0) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0)
                break; // EIO: the last holder of the terminal is gone
            run.Raw.append(buffer, n);
        }
        if (onOutput) {
            const QByteArray keys = onOutput(run.Raw);
            if (!keys.isEmpty() && write(master, keys.constData(), static_cast<size_t>(keys.size())) < 0)
                ADD_FAILURE() << "typing failed";
        }
    }
    waitpid(pid, &run.Status, 0);
    close(master);
    return run;
}

// What a terminal of `Width` columns shows after the bytes it received: the
// cursor moves, erasing and the wrap at the right edge (with the wrap held
// back until the next character, as xterm does); colours are ignored. Rows
// never scroll away, so the screen is the whole history.
class Screen {
public:
    explicit Screen(int width) : Width(width) {}

    void feed(const QByteArray& bytes)
    {
        const std::u32string text = QString::fromUtf8(bytes).toStdU32String();
        for (size_t i = 0; i < text.size(); ++i) {
            const char32_t ch = text[i];
            if (ch == U'\x1b' && i + 1 < text.size() && text[i + 1] == U'[') {
                size_t j = i + 2;
                std::string params;
                while (j < text.size() && (text[j] < U'@' || text[j] > U'~'))
                    params += static_cast<char>(text[j++]);
                if (j < text.size())
                    control(static_cast<char>(text[j]), params);
                i = j;
            } else if (ch == U'\r') {
                Col = 0;
                Pending = false;
            } else if (ch == U'\n') {
                ++Row;
                Pending = false;
            } else if (ch == U'\b') {
                Col = std::max(0, Col - 1);
                Pending = false;
            } else if (ch >= U' ') {
                put(ch);
            }
        }
    }

    // The rows, trailing blanks and trailing empty rows removed.
    QStringList rows() const
    {
        QStringList out;
        for (const std::u32string& r : Rows) {
            QString line = QString::fromStdU32String(r);
            while (line.endsWith(QLatin1Char(' ')))
                line.chop(1);
            out << line;
        }
        while (!out.isEmpty() && out.back().isEmpty())
            out.pop_back();
        return out;
    }

private:
    std::u32string& row()
    {
        if (Rows.size() <= static_cast<size_t>(Row))
            Rows.resize(static_cast<size_t>(Row) + 1);
        std::u32string& r = Rows[static_cast<size_t>(Row)];
        if (r.size() < static_cast<size_t>(Width))
            r.resize(static_cast<size_t>(Width), U' ');
        return r;
    }

    void put(char32_t ch)
    {
        if (Pending) {
            ++Row;
            Col = 0;
            Pending = false;
        }
        row()[static_cast<size_t>(Col)] = ch;
        if (Col == Width - 1)
            Pending = true;
        else
            ++Col;
    }

    void control(char final, const std::string& params)
    {
        const int n = params.empty() ? 0 : std::atoi(params.c_str());
        const int count = std::max(n, 1);
        switch (final) {
        case 'K': {
            std::u32string& r = row();
            const size_t from = n == 0 ? static_cast<size_t>(Col) : 0;
            const size_t to = n == 1 ? static_cast<size_t>(Col) + 1 : r.size();
            std::fill(r.begin() + static_cast<std::ptrdiff_t>(from), r.begin() + static_cast<std::ptrdiff_t>(to), U' ');
            break;
        }
        case 'A':
            Row = std::max(0, Row - count);
            break;
        case 'B':
            Row += count;
            break;
        case 'C':
            Col = std::min(Width - 1, Col + count);
            break;
        case 'D':
            Col = std::max(0, Col - count);
            break;
        case 'G':
            Col = std::clamp(count - 1, 0, Width - 1);
            break;
        case 'm':
            return; // colours change no text and keep a held-back wrap
        default:
            break;
        }
        Pending = false;
    }

    int Width;
    int Row = 0;
    int Col = 0;
    bool Pending = false;
    std::vector<std::u32string> Rows;
};

// The rows a terminal of `columns` columns shows for text that went to it
// through a pipe-like stream (no cursor control).
QStringList Wrapped(const QByteArray& text, int columns)
{
    Screen screen(columns);
    QByteArray withReturns = text;
    withReturns.replace("\n", "\r\n");
    screen.feed(withReturns);
    return screen.rows();
}

QStringList Shown(const QByteArray& raw, int columns)
{
    Screen screen(columns);
    screen.feed(raw);
    return screen.rows();
}

struct TerminalRig {
    explicit TerminalRig(BoardOptions options) : Board(options)
    {
        QString error;
        EXPECT_TRUE(Board.start(&error)) << error.toStdString();
        Env << QStringLiteral("XDG_CONFIG_HOME=") + Dir.filePath(QStringLiteral("config"))
            << QStringLiteral("HOME=") + Dir.path() << QStringLiteral("LC_ALL=C");
    }
    ~TerminalRig() { Board.stop(); }
    TerminalRig(const TerminalRig&) = delete;
    TerminalRig& operator=(const TerminalRig&) = delete;

    QStringList args(const QStringList& command) const
    {
        return QStringList{QStringLiteral("--target"), QString::number(Board.options().TargetRow),
                           QStringLiteral("--port"), Board.devicePath()} +
               command;
    }
    ProcessResult piped(const QStringList& command) { return RunProcess(kCli, args(command), 120000, Env); }
    TerminalRun onTerminal(const QStringList& command, int columns,
                           const std::function<QByteArray(const QByteArray&)>& onOutput = {})
    {
        return RunOnTerminal(args(command), Env, columns, onOutput);
    }
    QString image(const QString& name, const QByteArray& data, uint32_t address)
    {
        return WriteFile(Dir, name, MakeHex(data, address));
    }

    VirtualBoard Board;
    QTemporaryDir Dir;
    QStringList Env;
};

int ExitCode(const TerminalRun& run)
{
    return WIFEXITED(run.Status) ? WEXITSTATUS(run.Status) : -1;
}

TEST(CliTerminal, TheScreenShowsWhatAPipeReceives)
{
    // 80 columns: room for the whole progress line; 24: narrower than the
    // line with its bar; 12: even the step's text wraps onto three rows.
    TerminalRig rig(BoardFor(5));
    const QString flash = rig.image(QStringLiteral("app.hex"), TestBytes(64 * 16), 0x4800);
    const QString eeprom = rig.image(QStringLiteral("data.eep"), TestBytes(64 * 3, 1), 0);
    const QStringList commands[] = {
        {QStringLiteral("program-flash"), flash, QStringLiteral("--erase")},
        {QStringLiteral("program"), QStringLiteral("--flash"), flash, QStringLiteral("--eeprom"), eeprom},
    };
    for (const int columns : {80, 24, 12}) {
        for (const QStringList& command : commands) {
            SCOPED_TRACE(QStringLiteral("%1 columns: %2").arg(columns).arg(command.join(QLatin1Char(' '))).toStdString());
            const ProcessResult piped = rig.piped(command);
            ASSERT_EQ(piped.ExitCode, 0) << piped.Out.toStdString();
            const TerminalRun run = rig.onTerminal(command, columns);
            ASSERT_FALSE(run.TimedOut);
            EXPECT_EQ(ExitCode(run), 0);
            EXPECT_EQ(Shown(run.Raw, columns), Wrapped(piped.Out, columns)) << run.Raw.toStdString();
            EXPECT_TRUE(run.Raw.contains("\x1b[K")) << "no progress line";
            if (columns == 80) {
                EXPECT_TRUE(run.Raw.contains("Program Flash Memory  [")) << run.Raw.toStdString();
                EXPECT_TRUE(run.Raw.contains(" s left")) << run.Raw.toStdString();
            }
        }
    }
}

// Several boards at once: one progress line for all of them while they
// work, taken away for every result line, so that the screen ends up with
// the result lines only.
TEST(CliTerminal, SeveralBoardsShareOneProgressLineThatLeavesOnlyTheResults)
{
    TerminalRig rig(BoardFor(5));
    BoardOptions o = BoardFor(5);
    o.CorruptReadAddress = 0x4800 + 64 * 50;
    VirtualBoard failing(o);
    ASSERT_TRUE(failing.start());
    // 60 pages with the flash's 20 ms write pause: more than a second of work.
    const QString flash = rig.image(QStringLiteral("app.hex"), TestBytes(64 * 60), 0x4800);
    const TerminalRun run =
        rig.onTerminal({QStringLiteral("program-flash"), flash, QStringLiteral("--port"), failing.devicePath()}, 80);
    ASSERT_FALSE(run.TimedOut);
    EXPECT_EQ(ExitCode(run), 1);
    const QString ok = rig.Board.devicePath();
    const QString bad = failing.devicePath();
    // The line names each port as the system does, with its share.
    EXPECT_TRUE(run.Raw.contains(QStringLiteral("%1 ").arg(ok.mid(5)).toUtf8())) << run.Raw.toStdString();
    EXPECT_TRUE(run.Raw.contains("%  ")) << run.Raw.toStdString();
    QStringList rows = Shown(run.Raw, 80);
    rows.sort();
    QStringList expected{ok + QStringLiteral(": OK"), bad + QStringLiteral(": FAILED (Verify Flash Memory failed!)")};
    expected.sort();
    const QString failureLine = QStringLiteral("kavrito-cli: program-flash on %1: Verify Flash Memory failed!").arg(bad);
    QStringList results;
    for (const QString& row : rows) {
        if (row.startsWith(failureLine.left(40)))
            continue; // the failure line, wrapped over two rows
        if (row.contains(QLatin1String(": OK")) || row.contains(QLatin1String(": FAILED")))
            results << row;
        else
            EXPECT_FALSE(row.contains(QLatin1Char('%'))) << "a progress line was left: " << row.toStdString();
    }
    EXPECT_EQ(results, expected) << run.Raw.toStdString();
    EXPECT_TRUE(run.Raw.contains(failureLine.toUtf8())) << run.Raw.toStdString();
    failing.stop();
}

TEST(CliTerminal, CtrlCStopsAfterThePageWithoutStartingTheApplication)
{
    TerminalRig rig(BoardFor(5));
    // 300 pages of data, each with the flash's 20 ms write pause: seconds of work.
    const QString flash = rig.image(QStringLiteral("app.hex"), TestBytes(64 * 300), 0x4800);
    bool typed = false;
    QElapsedTimer clock;
    clock.start();
    const TerminalRun run = rig.onTerminal({QStringLiteral("program-flash"), flash}, 200, [&](const QByteArray&) {
        if (typed || rig.Board.countFrames('B') < 40)
            return QByteArray();
        typed = true;
        return QByteArray("\x03");
    });
    const qint64 elapsed = clock.elapsed();
    ASSERT_TRUE(typed);
    ASSERT_FALSE(run.TimedOut);
    // The clean-up done, the program dies by the signal: a shell reports 130
    // and a calling loop stops.
    EXPECT_TRUE(WIFSIGNALED(run.Status) && WTERMSIG(run.Status) == SIGINT) << run.Status << run.Raw.toStdString();

    const QStringList rows = Shown(run.Raw, 200);
    ASSERT_GE(rows.size(), 3) << run.Raw.toStdString();
    EXPECT_EQ(rows[rows.size() - 3], QStringLiteral("PROGRAM FLASH MEMORY"));
    static const QRegularExpression stopped(
        QStringLiteral("^Program Flash Memory \\.\\.\\. Interrupted after page (\\d+) of 1760; the board holds a partial "
                       "image\\.$"));
    const QRegularExpressionMatch match = stopped.match(rows[rows.size() - 2]);
    ASSERT_TRUE(match.hasMatch()) << rows[rows.size() - 2].toStdString();
    EXPECT_EQ(rows.back(), QStringLiteral("kavrito-cli: program-flash on %1: Program Flash Memory: ").arg(rig.Board.devicePath()) +
                               rows[rows.size() - 2].mid(25));
    const int page = match.captured(1).toInt();
    EXPECT_GE(page, 40);
    EXPECT_LT(page, 300);

    // The board saw every page up to that one and nothing after it.
    const std::vector<ReceivedFrame> frames = rig.Board.frames();
    EXPECT_EQ(rig.Board.countFrames('A'), page);
    EXPECT_EQ(rig.Board.countFrames('B'), page);
    EXPECT_EQ(rig.Board.countFrames('E'), 0);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().Command, 'B');
    EXPECT_EQ(frames.back().Address, 0x4800u + 64u * static_cast<uint32_t>(page - 1));

    // Redrawn no more than ten times a second (one extra draw per step start).
    const qsizetype draws = run.Raw.count(" s left");
    EXPECT_GE(draws, 1);
    EXPECT_LE(draws, elapsed / 100 + 4);

    // The port was given back: the board serves the next job at once.
    const ProcessResult again = rig.piped({QStringLiteral("erase-flash")});
    EXPECT_EQ(again.ExitCode, 0) << again.Out.toStdString();
}

TEST(CliTerminal, SecondCtrlCEndsAtOnce)
{
    // The fifth block's acknowledgement never comes: the job sits in a 2 s
    // wait that the first Ctrl+C cannot shorten.
    BoardOptions o = BoardFor(5);
    o.Faults.push_back({'B', 5, true});
    TerminalRig rig(o);
    const QString flash = rig.image(QStringLiteral("app.hex"), TestBytes(64 * 20), 0x4800);
    int typed = 0;
    QElapsedTimer sinceFirst;
    const TerminalRun run = rig.onTerminal({QStringLiteral("program-flash"), flash}, 80, [&](const QByteArray&) {
        if (typed == 0 && rig.Board.countFrames('B') >= 5) {
            typed = 1;
            sinceFirst.start();
            return QByteArray("\x03");
        }
        if (typed == 1 && sinceFirst.elapsed() >= 300) {
            typed = 2;
            return QByteArray("\x03");
        }
        return QByteArray();
    });
    ASSERT_EQ(typed, 2);
    ASSERT_FALSE(run.TimedOut);
    EXPECT_TRUE(WIFSIGNALED(run.Status) && WTERMSIG(run.Status) == SIGINT) << run.Status << run.Raw.toStdString();
    EXPECT_EQ(rig.Board.countFrames('E'), 0);
}

TEST(CliTerminal, ColoursOnlyWithoutNoColor)
{
    TerminalRig rig(BoardFor(5));
    const QString flash = rig.image(QStringLiteral("app.hex"), TestBytes(64 * 4), 0x4800);
    const struct {
        const char* Env;
        bool Colours;
    } cases[] = {{"KAVRITO_TEST_UNSET=1", true}, {"NO_COLOR=1", false}, {"NO_COLOR=", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Env);
        const TerminalRun run = RunOnTerminal(rig.args({QStringLiteral("program-flash"), flash}),
                                              rig.Env + QStringList{QLatin1String(c.Env)}, 80);
        ASSERT_FALSE(run.TimedOut);
        EXPECT_EQ(ExitCode(run), 0);
        EXPECT_EQ(run.Raw.contains("\x1b[32m"), c.Colours) << run.Raw.toStdString();
        EXPECT_EQ(run.Raw.contains("\x1b[1m"), c.Colours) << run.Raw.toStdString();
    }
}

// `kavrito-cli ... | tee log`: the transcript reaches the screen through
// another program; the progress line must not wipe what that one wrote.
TEST(CliTerminal, ProgressLineBelowAPipedTranscript)
{
    TerminalRig rig(BoardFor(5));
    const QString flash = rig.image(QStringLiteral("app.hex"), TestBytes(64 * 60), 0x4800);
    const ProcessResult piped = rig.piped({QStringLiteral("program-flash"), flash});
    ASSERT_EQ(piped.ExitCode, 0);
    QString command = QLatin1Char('\'') + kCli + QLatin1Char('\'');
    for (const QString& a : rig.args({QStringLiteral("program-flash"), flash}))
        command += QStringLiteral(" '") + a + QLatin1Char('\'');
    const TerminalRun run = RunOnTerminal({QStringLiteral("-c"), command + QStringLiteral(" | cat")}, rig.Env, 80, {},
                                          120000, QStringLiteral("/bin/sh"));
    ASSERT_FALSE(run.TimedOut);
    EXPECT_EQ(ExitCode(run), 0);
    EXPECT_TRUE(run.Raw.contains(" s left")) << "no progress line: " << run.Raw.toStdString();
    // Every character of the transcript is on the screen, in its order; the
    // progress line's own row may split a step's line.
    const auto squeezed = [](QStringList rows) {
        return rows.join(QString()).remove(QLatin1Char(' '));
    };
    EXPECT_EQ(squeezed(Shown(run.Raw, 80)), squeezed(Wrapped(piped.Out, 80))) << run.Raw.toStdString();
}

// The line watchdog on a job that stops writing: a terminal held with
// Ctrl+S blocks every write, so the serial line falls silent. The job is
// stopped once it can go on; with --repeat the loop goes on after its line.
TEST(CliTerminal, WatchdogStopsTheJobAndTheLoopGoesOn)
{
    const struct {
        const char* Name;
        bool Repeat;
    } cases[] = {{"one job", false}, {"board after board", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TerminalRig rig(BoardFor(5));
        // 300 pages with the flash's 20 ms write pause: seconds of work.
        const QString flash = rig.image(QStringLiteral("app.hex"), TestBytes(64 * 300), 0x4800);
        QStringList command{QStringLiteral("program-flash"), flash};
        if (c.Repeat)
            command << QStringLiteral("--repeat");
        int stage = 0;
        QElapsedTimer held;
        const TerminalRun run = RunOnTerminal(
            rig.args(command), rig.Env + QStringList{QStringLiteral("KAVRITO_CLI_WATCHDOG_MS=2000")}, 200,
            [&](const QByteArray& raw) {
                if (stage == 0 && rig.Board.countFrames('B') >= 20) {
                    stage = 1;
                    held.start();
                    return QByteArray("\x13"); // Ctrl+S
                }
                if (stage == 1 && held.elapsed() >= 5000) {
                    stage = 2;
                    return QByteArray("\x11"); // Ctrl+Q
                }
                if (stage == 2 && raw.contains("remove the board")) {
                    stage = 3;
                    return QByteArray("\x03"); // the loop's end
                }
                return QByteArray();
            });
        ASSERT_GE(stage, 2) << run.Raw.toStdString();
        ASSERT_FALSE(run.TimedOut);
        EXPECT_EQ(ExitCode(run), 1) << run.Raw.toStdString();
        EXPECT_EQ(rig.Board.countFrames('E'), 0);
        EXPECT_LT(rig.Board.countFrames('B'), 300);
        const QStringList rows = Shown(run.Raw, 200);
        if (c.Repeat) {
            EXPECT_TRUE(rows.contains(QStringLiteral("board 1: FAILED (no activity on the serial line for 2.0 s)")))
                << run.Raw.toStdString();
            // The Ctrl+C that ended the loop echoes in front of the totals.
            EXPECT_TRUE(rows.back().startsWith(QStringLiteral("kavrito-cli: program-flash on "))) << run.Raw.toStdString();
            EXPECT_TRUE(rows[rows.size() - 2].endsWith(QStringLiteral("total: 1 boards, 0 OK, 1 FAILED")))
                << run.Raw.toStdString();
        } else {
            EXPECT_TRUE(rows.back().startsWith(
                QStringLiteral("kavrito-cli: program-flash on %1: Program Flash Memory: no activity on the serial line "
                               "for 2.0 s")
                    .arg(rig.Board.devicePath())))
                << run.Raw.toStdString();
        }
    }
}

// --quiet on a terminal: nothing but the result lines, no progress line; a
// terminal that takes no escape sequences (TERM=dumb) gets no colours and no
// progress line, and shows what a pipe receives.
TEST(CliTerminal, QuietAndDumbTerminalsGetNoProgressLineAndNoColours)
{
    TerminalRig rig(BoardFor(5));
    VirtualBoard second(BoardFor(5));
    ASSERT_TRUE(second.start());
    // 60 pages with the flash's 20 ms write pause: more than a second of work.
    const QString flash = rig.image(QStringLiteral("app.hex"), TestBytes(64 * 60), 0x4800);
    const QStringList job{QStringLiteral("program-flash"), flash};
    const ProcessResult piped = rig.piped(job);
    ASSERT_EQ(piped.ExitCode, 0);
    const struct {
        const char* Name;
        QStringList Args;
        QStringList Env;
        QStringList Rows; // what the screen ends up showing, sorted
    } cases[] = {
        {"a job, quiet", job + QStringList{"--quiet"}, {}, {}},
        {"a probe, quiet", {"probe", "--quiet"}, {}, {}},
        {"two boards, quiet", job + QStringList{"--quiet", "--port", second.devicePath()}, {},
         {rig.Board.devicePath() + QStringLiteral(": OK"), second.devicePath() + QStringLiteral(": OK")}},
        {"a job on a dumb terminal", job, {"TERM=dumb"}, Wrapped(piped.Out, 80)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TerminalRun run = RunOnTerminal(rig.args(c.Args), rig.Env + c.Env, 80);
        ASSERT_FALSE(run.TimedOut);
        EXPECT_EQ(ExitCode(run), 0) << run.Raw.toStdString();
        EXPECT_FALSE(run.Raw.contains('\x1b')) << run.Raw.toStdString();
        EXPECT_FALSE(run.Raw.contains(" s left")) << run.Raw.toStdString();
        QStringList rows = Shown(run.Raw, 80);
        QStringList expected = c.Rows;
        if (c.Env.isEmpty()) {
            rows.sort();
            expected.sort();
        }
        EXPECT_EQ(rows, expected) << run.Raw.toStdString();
    }
    second.stop();
}

}  // namespace
