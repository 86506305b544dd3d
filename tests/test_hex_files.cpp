// HEX files as editors and old tools leave them, checked through kavrito-cli:
// the load report and the exit status say where the data went.
#include "TestSupport.h"
#include "memory/HexContainer.h"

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

// The demo images are programs for the boards: they pass the check and begin
// with the start of a program at the application start.
TEST_F(HexFiles, ExamplesAreProgramsAtTheApplicationStart)
{
    struct Case {
        const char* Target;
        const char* Flash;
        const char* Eeprom;
        int Start;
    };
    const Case cases[] = {
        {"CORVEX-A", "blink.hex", "blink.eep", 0},
        {"CORVEX-F", "blink_corvex_f.hex", nullptr, 0x4800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Target);
        const QString flash = FixturePath(QStringLiteral("../../examples/") + QLatin1String(c.Flash));
        QStringList args{QStringLiteral("--target"), QLatin1String(c.Target), QStringLiteral("check"),
                         QStringLiteral("--flash"), flash};
        if (c.Eeprom)
            args << QStringLiteral("--eeprom") << FixturePath(QStringLiteral("../../examples/") + QLatin1String(c.Eeprom));
        const ProcessResult r = RunProcess(QStringLiteral(KAVRITO_CLI_PATH), args, 60000,
                                           {QStringLiteral("LC_ALL=C"), QStringLiteral("XDG_CONFIG_HOME=") + ConfigHome.path()});
        EXPECT_EQ(r.ExitCode, 0) << r.Out.constData() << r.Err.constData();
        EXPECT_FALSE(r.Out.contains("Error:"));
        EXPECT_FALSE(r.Out.contains("Warning:"));

        THexContainer image;
        image.loadFromHexFile(flash);
        ASSERT_GT(image.count(), c.Start / 16);
        uint8_t v[8];
        ASSERT_TRUE(image.getBytesByAdress(v, 8, c.Start));
        if (c.Start == 0) {
            // AVR: the reset vector is a JMP (0x940C, little-endian).
            EXPECT_EQ(v[0], 0x0C);
            EXPECT_EQ(v[1], 0x94);
        } else {
            // Cortex-M: initial stack pointer in RAM, then a Thumb reset handler inside the image.
            const uint32_t sp = v[0] | v[1] << 8 | v[2] << 16 | static_cast<uint32_t>(v[3]) << 24;
            const uint32_t reset = v[4] | v[5] << 8 | v[6] << 16 | static_cast<uint32_t>(v[7]) << 24;
            EXPECT_EQ(sp & 0xFFFF0000u, 0x20000000u);
            EXPECT_EQ(reset & 1u, 1u);
            EXPECT_GT(reset, static_cast<uint32_t>(c.Start));
            EXPECT_LT(reset, static_cast<uint32_t>(16 * image.count()));
        }
    }
}

}  // namespace
