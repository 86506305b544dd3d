// HEX files as editors and old tools leave them, checked through kavrito-cli:
// the load report and the exit status say where the data went.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

class HexFiles : public ::testing::Test {
protected:
    QTemporaryDir ConfigHome;

    ProcessResult check(const QString& target, const QString& flash)
    {
        return RunProcess(QStringLiteral(KAVRITO_CLI_PATH),
                          {QStringLiteral("--target"), target, QStringLiteral("check"), QStringLiteral("--flash"), flash},
                          60000, {QStringLiteral("LC_ALL=C"), QStringLiteral("XDG_CONFIG_HOME=") + ConfigHome.path()});
    }
};

TEST_F(HexFiles, ByteOrderMarkBeforeAnExtendedAddress)
{
    // 16 bytes at 0x10000 behind a type 04 record. CORVEX-F's application
    // starts at 0x4800, so data that slipped to 0x0000 would be refused.
    const QString path = FixturePath(QStringLiteral("bom_linear.hex"));
    const ProcessResult r = check(QStringLiteral("CORVEX-F"), path);
    EXPECT_EQ(r.ExitCode, 0) << r.Out.constData() << r.Err.constData();
    EXPECT_EQ(QString::fromUtf8(r.Out),
              QStringLiteral("READ FLASH HEX FILE\n%1\n\nFLASH MEMORY INFO\n"
                             "Flash Memory used: 0.06% (Page aligned, 64 Bytes of 112640 Bytes)\n\n")
                  .arg(path));
}

TEST_F(HexFiles, FaultyRecordsLoadWithOneWarning)
{
    // Line 2 has a wrong checksum, line 3 fewer pairs than its byte count.
    const QString path = FixturePath(QStringLiteral("bad_records.hex"));
    const ProcessResult r = check(QStringLiteral("CORVEX-A"), path);
    EXPECT_EQ(r.ExitCode, 0) << r.Err.constData();
    EXPECT_EQ(QString::fromUtf8(r.Out),
              QStringLiteral("READ FLASH HEX FILE\n%1\n"
                             "Warning: 2 records with a wrong checksum or byte count (first in line 2)\n\n"
                             "FLASH MEMORY INFO\n"
                             "Flash Memory used: 0.20% (Page aligned, 256 Bytes of 126976 Bytes)\n\n")
                  .arg(path));
}

}  // namespace
