// A port name that leads to something that cannot be a serial port (a
// regular file, a directory, a FIFO, /dev/null) is named for what it is: in
// the link's explanation of the failed open, which the window's log shows,
// and in kavrito-cli's failure line and JSON reason.

#include "CliHarness.h"
#include "bootloader/SerialLinkPlatform.h"

#include <QDir>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

using namespace cli;

// A file, a folder and a FIFO in `dir`, and the system's /dev/null: each
// with what the explanation says of it.
struct NotPorts {
    QTemporaryDir Dir;
    struct Case {
        QString Path;
        QString Says;
    };
    std::vector<Case> Cases;

    NotPorts()
    {
        const QString file = WriteFile(Dir, QStringLiteral("image.hex"), "x");
        const QString folder = Dir.filePath(QStringLiteral("folder"));
        const QString fifo = Dir.filePath(QStringLiteral("fifo"));
        EXPECT_TRUE(QDir().mkdir(folder));
        EXPECT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        Cases = {{file, file + QStringLiteral(" is a regular file, not a serial port")},
                 {folder, folder + QStringLiteral(" is a directory, not a serial port")},
                 {fifo, fifo + QStringLiteral(" is a FIFO (named pipe), not a serial port")},
                 {QStringLiteral("/dev/null"), QStringLiteral("/dev/null is not a serial port (a character device without a terminal)")}};
    }
};

TEST(NotAPort, TheOpenFailureSaysWhatThePathIs)
{
    const NotPorts paths;
    for (const auto& c : paths.Cases) {
        SCOPED_TRACE(c.Path.toStdString());
        // Whether or not the open said access was refused.
        for (const bool refused : {false, true})
            EXPECT_EQ(SerialPlatform::ExplainOpenFailure(c.Path, refused), QStringList{c.Says});
    }
    // A terminal is not explained so; a missing path neither.
    VirtualBoard board(BoardFor(0));
    ASSERT_TRUE(board.start());
    EXPECT_TRUE(SerialPlatform::ExplainOpenFailure(board.devicePath(), false).isEmpty());
    EXPECT_TRUE(SerialPlatform::ExplainOpenFailure(paths.Dir.filePath(QStringLiteral("missing")), false).isEmpty());
    board.stop();
}

// Which character devices are terminals comes from /proc/tty/drivers: a
// device of a major it lists, within its minors, is one; without the list
// nothing is claimed.
TEST(NotAPort, TerminalsAreTheDevicesOfTheTtyDrivers)
{
    struct stat null {};
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    const QByteArray majorText = QByteArray::number(static_cast<unsigned>(major(null.st_rdev)));
    const QByteArray minorText = QByteArray::number(static_cast<unsigned>(minor(null.st_rdev)));
    const QString notAPort = QStringLiteral("/dev/null is not a serial port (a character device without a terminal)");
    const struct {
        const char* Name;
        QByteArray Drivers; // null: no such file
        bool Terminal;
    } cases[] = {
        {"only pseudo-terminals", "pty_slave            /dev/pts      136 0-1048575 pty:slave\n", false},
        {"its major, other minors", "odd driver           /dev/odd      " + majorText + " " + QByteArray::number(minorText.toUInt() + 1) + "-99 serial\n", false},
        {"its major and minor in a range", "odd driver           /dev/odd      " + majorText + " 0-" + minorText + " serial\n", true},
        {"its major and its one minor", "/dev/odd             /dev/odd      " + majorText + "       " + minorText + " system:/dev/odd\n", true},
        {"no list", QByteArray(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QTemporaryDir root;
        if (!c.Drivers.isNull()) {
            ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("proc/tty"))));
            WriteFile(root, QStringLiteral("proc/tty/drivers"), c.Drivers);
        }
        EXPECT_EQ(SerialPlatform::ExplainOpenFailure(QStringLiteral("/dev/null"), false, root.path()),
                  c.Terminal ? QStringList() : QStringList{notAPort});
    }
}

TEST(NotAPort, TheFailureLineAndTheJsonSayWhy)
{
    const NotPorts paths;
    QTemporaryDir dir;
    for (const auto& c : paths.Cases) {
        SCOPED_TRACE(c.Path.toStdString());
        const QString reason = QStringLiteral("Can not connect to Bootloader! ") + c.Says;
        const ProcessResult text = RunProcess(kCli, {"--target", "0", "--port", c.Path, "erase-flash"}, 60000, OwnEnvironment(dir));
        EXPECT_EQ(text.ExitCode, 1);
        EXPECT_EQ(LastLine(text.Err), QStringLiteral("kavrito-cli: erase-flash on %1: %2").arg(c.Path, reason));
        // The transcript says it too, as it says a busy port.
        EXPECT_EQ(LastLine(text.Out), c.Says) << text.Out.toStdString();
        const ProcessResult json = RunProcess(kCli, {"--json", "--target", "0", "--port", c.Path, "erase-flash"}, 60000, OwnEnvironment(dir));
        EXPECT_EQ(json.ExitCode, 1);
        EXPECT_EQ(JsonLine(LastLine(json.Out)).value("reason").toString(), reason);
    }
}

}  // namespace
