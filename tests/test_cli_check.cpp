/*
 * Runs the command-line program as a child process and pins down the exit status and output of its
 * check and targets commands, with no serial port named in any run. A test writes small Intel HEX
 * images into a temporary folder, passes their paths as arguments and compares what the program
 * printed. The fixture holds the folders and the launch helper, so locale and settings folder are
 * set in one place.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

class CliCheck : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    // A fresh, empty settings folder for each test, since gtest builds a new fixture object every
    // time; a target stored by the user running the tests cannot change what check reports.
    QTemporaryDir ConfigHome;

    ProcessResult cli(const QStringList& args, const QString& locale = QStringLiteral("C"))
    {
        // LC_ALL outranks LANG and the other LC_ variables, so the default C locale fixes the
        // decimal point whatever the machine is set to.
        return RunProcess(QStringLiteral(KAVRITO_CLI_PATH), args, 60000,
                          {QStringLiteral("LC_ALL=") + locale, QStringLiteral("XDG_CONFIG_HOME=") + ConfigHome.path()});
    }
};

TEST_F(CliCheck, UsableImagesPrintTheLoadReport)
{
    const QString flash = WriteFile(Dir, QStringLiteral("a.hex"), MakeHex(QByteArray(2560, 0x22), 0));
    const QString eeprom = WriteFile(Dir, QStringLiteral("a.eep"), MakeHex(QByteArray(3, 0x22), 0));
    const ProcessResult r = cli({QStringLiteral("--target"), QStringLiteral("corvex-a"), QStringLiteral("check"),
                                 QStringLiteral("--flash"), flash, QStringLiteral("--eeprom"), eeprom});
    EXPECT_EQ(r.ExitCode, 0) << r.Err.constData();
    // The size is rounded up to whole pages before the share is taken: 3 EEPROM bytes count as 16,
    // and 16 / 4096 is 0.39%; 2560 flash bytes stay 2560, and 2560 / 126976 is 2.02%.
    const QString expected = QStringLiteral(
                                 "READ FLASH HEX FILE\n%1\n\nREAD EEPROM HEX FILE\n%2\n\nFLASH MEMORY INFO\n"
                                 "Flash Memory used: 2.02% (Page aligned, 2560 Bytes of 126976 Bytes)\n\n"
                                 "EEPROM MEMORY INFO\nEeprom Memory used: 0.39% (Page aligned, 16 Bytes of 4096 Bytes)\n")
                                 .arg(flash, eeprom);
    EXPECT_EQ(QString::fromUtf8(r.Out), expected);
}

TEST_F(CliCheck, DecimalSeparatorFollowsLocale)
{
    if (RunProcess(QStringLiteral("locale"), {QStringLiteral("-a")}).Out.toLower().indexOf("de_de.utf8") < 0)
        GTEST_SKIP() << "no German locale installed";
    const QString flash = WriteFile(Dir, QStringLiteral("a.hex"), MakeHex(QByteArray(2560, 0x22), 0));
    const ProcessResult r = cli({QStringLiteral("check"), QStringLiteral("--flash"), flash}, QStringLiteral("de_DE.UTF-8"));
    EXPECT_TRUE(r.Out.contains("2,02%")) << r.Out.constData();
}

TEST_F(CliCheck, ExitStatusForFailures)
{
    const QString good = WriteFile(Dir, QStringLiteral("good.hex"), MakeHex(QByteArray(16, 0x22), 0));
    // 0x1F000 is 126976, the first address past the flash of target 0, so the same file is refused
    // there and accepted for target 1.
    const QString misplaced = WriteFile(Dir, QStringLiteral("boot.hex"), MakeHex(QByteArray(16, 0x22), 0x1F000));
    const QString broken = WriteFile(Dir, QStringLiteral("broken.hex"), ":1X000000\n");
    struct Case {
        QStringList Args;
        int Exit;
        const char* Err;
    };
    const Case cases[] = {
        {{QStringLiteral("check"), QStringLiteral("--flash"), good}, 0, ""},
        {{QStringLiteral("check"), QStringLiteral("--flash"), Dir.filePath(QStringLiteral("none.hex"))}, 1, ""},
        {{QStringLiteral("--target"), QStringLiteral("0"), QStringLiteral("check"), QStringLiteral("--flash"), misplaced}, 1, ""},
        {{QStringLiteral("--target"), QStringLiteral("1"), QStringLiteral("check"), QStringLiteral("--flash"), misplaced}, 0, ""},
        {{QStringLiteral("check"), QStringLiteral("--flash"), broken}, 1, "No Hex-Number"},
        {{QStringLiteral("check")}, 2, "check needs"},
        {{QStringLiteral("--target"), QStringLiteral("CORVEX-Z"), QStringLiteral("check"), QStringLiteral("--flash"), good}, 2, "unknown target"},
        {{QStringLiteral("frobnicate")}, 2, "unknown command"},
        {{}, 2, "no command"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args.join(QLatin1Char(' ')).toStdString());
        const ProcessResult r = cli(c.Args);
        EXPECT_EQ(r.ExitCode, c.Exit) << r.Out.constData() << r.Err.constData();
        EXPECT_TRUE(r.Err.contains(c.Err)) << r.Err.constData();
    }
}

TEST_F(CliCheck, TargetsListsSixRows)
{
    const ProcessResult r = cli({QStringLiteral("targets")});
    EXPECT_EQ(r.ExitCode, 0);
    // Seven lines are the heading and six rows, so row 5 stands at index 6; trimmed() has to drop
    // the final newline first, or split would add an empty eighth piece.
    const QList<QByteArray> lines = r.Out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 7);
    EXPECT_TRUE(lines[6].startsWith("5   CORVEX-F  SAMD21J17A     0x004800  0x01FFFF")) << lines[6].constData();
    EXPECT_TRUE(lines[4].contains("Corvex-D"));
}

}  // namespace
