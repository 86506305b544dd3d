#include "Errors.h"
#include "SmallFileSystem.h"
#include "TestSupport.h"
#include "memory/MemoryBuffers.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

QByteArray Bytes(int n, char value = 0x11)
{
    return QByteArray(n, value);
}

class Buffers : public ::testing::Test {
protected:
    QTemporaryDir Dir;

    QString hexFile(const QString& name, const QByteArray& data, uint32_t address)
    {
        return WriteFile(Dir, name, MakeHex(data, address));
    }
};

TEST_F(Buffers, UsableFlashAndEepromWithUsageLines)
{
    RecordedSession r(0);
    r.S.FlashFile = hexFile(QStringLiteral("a.hex"), Bytes(2560), 0);
    r.S.EepromFile = hexFile(QStringLiteral("a.eep"), Bytes(3), 0);
    LoadMemoryFiles(r.S, true, true);

    EXPECT_EQ(r.Main.lines(), (QStringList{
                                  QStringLiteral("READ FLASH HEX FILE"), r.S.FlashFile, QString(),
                                  QStringLiteral("READ EEPROM HEX FILE"), r.S.EepromFile, QString(),
                                  QStringLiteral("FLASH MEMORY INFO"),
                                  QStringLiteral("Flash Memory used: 2.02% (Page aligned, 2560 Bytes of 126976 Bytes)"),
                                  QString(),
                                  QStringLiteral("EEPROM MEMORY INFO"),
                                  QStringLiteral("Eeprom Memory used: 0.39% (Page aligned, 16 Bytes of 4096 Bytes)"),
                              }));
    const LogEntry& heading = r.Main.Entries[0];
    EXPECT_EQ(heading.Styles, fsBold);
    EXPECT_EQ(heading.Size, 7);
    EXPECT_EQ(r.Main.Entries[6].Colour, LogColor::Blue);

    EXPECT_EQ(r.S.FlashStatus, MemoryStatus::Loaded);
    EXPECT_EQ(r.S.EepromStatus, MemoryStatus::Loaded);
    EXPECT_EQ(r.S.FlashPagesUsed, 10);
    EXPECT_EQ(r.S.EepromPagesUsed, 2);
    EXPECT_TRUE(r.S.Buttons.FlashProgram && r.S.Buttons.FlashVerify && r.S.Buttons.FlashSaveAs);
    EXPECT_TRUE(r.S.Buttons.EepromProgram && r.S.Buttons.EepromVerify && r.S.Buttons.EepromSaveAs);
    EXPECT_EQ(r.S.FlashBuffer.count(), 0x20000 / 16); // padded to the memory size
    EXPECT_EQ(r.S.FlashBuffer.FileName, r.S.FlashFile);
}

TEST_F(Buffers, RecordFaultsGetOneWarningAfterTheFileName)
{
    struct Case {
        const char* Name;
        bool Flash;
        QByteArray Text;
        QString Warning; // empty: the report is that of a clean file
    };
    const Case cases[] = {
        {"one wrong checksum", true, ":040000001122334452\r\n:0400040011223344AA\r\n:00000001FF\r\n",
         QStringLiteral("Warning: 1 record with a wrong checksum or byte count (line 2)")},
        {"short and overlong records in the EEPROM", false,
         "; EEPROM\n:04000000112233\n:040004001122334452FF\n:04000800112233444A\n:00000001FF\n",
         QStringLiteral("Warning: 2 records with a wrong checksum or byte count (first in line 2)")},
        {"a byte-order mark before sound records", true, "\xEF\xBB\xBF" + MakeHex(Bytes(16), 0), QString()},
        {"an empty file", true, "", QStringLiteral("Warning: no data records in this file")},
        {"text without records", false, "hello\nworld\n", QStringLiteral("Warning: no data records in this file")},
        {"only the end record", true, ":00000001FF\n", QStringLiteral("Warning: no data records in this file")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        RecordedSession r(0);
        const QString path = WriteFile(Dir, QStringLiteral("w.hex"), c.Text);
        (c.Flash ? r.S.FlashFile : r.S.EepromFile) = path;
        LoadMemoryFiles(r.S, c.Flash, !c.Flash);

        QStringList expected{c.Flash ? QStringLiteral("READ FLASH HEX FILE") : QStringLiteral("READ EEPROM HEX FILE"), path};
        if (!c.Warning.isEmpty())
            expected << c.Warning;
        expected << QString();
        const QStringList lines = r.Main.lines();
        ASSERT_GE(lines.size(), expected.size() + 2);
        EXPECT_EQ(lines.mid(0, expected.size()), expected);
        // The usage figures follow as for any usable image: the records were taken.
        EXPECT_EQ(lines.at(expected.size()), c.Flash ? QStringLiteral("FLASH MEMORY INFO") : QStringLiteral("EEPROM MEMORY INFO"));
        EXPECT_EQ(c.Flash ? r.S.FlashStatus : r.S.EepromStatus, MemoryStatus::Loaded);
        if (!c.Warning.isEmpty()) {
            EXPECT_EQ(r.Main.Entries[2].Colour, LogColor::Red);
            EXPECT_EQ(r.Main.Entries[2].Styles, fsNone);
        }
    }
}

struct MappingCase {
    const char* Name;
    int Row;
    bool Flash;
    uint32_t Address;
    QStringList Lines;
};

TEST_F(Buffers, MappingErrors)
{
    const MappingCase cases[] = {
        {"bootloader area of row 0", 0, true, 0x1F000,
         {QStringLiteral("Error:"), QStringLiteral("APPLICATION MEMORY MAPPING"),
          QStringLiteral("Data allocated above Application End Address (0x1EFFF)"), QString()}},
        {"below the application of row 5", 5, true, 0,
         {QStringLiteral("Error:"), QStringLiteral("APPLICATION MEMORY MAPPING"),
          QStringLiteral("Data allocated below Application Start Address (0x04800)"), QString()}},
        {"beyond the flash of row 0", 0, true, 0x20000,
         {QStringLiteral("Error:"), QStringLiteral("APPLICATION MEMORY MAPPING"),
          QStringLiteral("Data allocated above Flash End Address (0x1FFFF)"), QString()}},
        {"beyond the EEPROM of row 0", 0, false, 0x1000,
         {QStringLiteral("Error:"), QStringLiteral("EEPROM MEMORY MAPPING"),
          QStringLiteral("Data allocated above Eeprom End Address (0x00FFF)"), QString()}},
    };
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(c.Name);
        RecordedSession r(c.Row);
        const QString path = hexFile(QStringLiteral("m.hex"), Bytes(16), c.Address);
        (c.Flash ? r.S.FlashFile : r.S.EepromFile) = path;
        LoadMemoryFiles(r.S, c.Flash, !c.Flash);
        const QStringList lines = r.Main.lines();
        ASSERT_GE(lines.size(), 3 + c.Lines.size());
        EXPECT_EQ(lines.mid(3, c.Lines.size()), c.Lines);
        EXPECT_EQ(lines.size(), 3 + c.Lines.size()); // no usage figures for a wrongly mapped buffer
        const THexContainer& buffer = c.Flash ? r.S.FlashBuffer : r.S.EepromBuffer;
        EXPECT_TRUE(buffer.Loaded);
        EXPECT_TRUE(buffer.Invalid);
        EXPECT_EQ(c.Flash ? r.S.FlashStatus : r.S.EepromStatus, MemoryStatus::Invalid);
        EXPECT_FALSE(c.Flash ? r.S.Buttons.FlashProgram : r.S.Buttons.EepromProgram);
        EXPECT_EQ(r.Main.Entries[3].Colour, LogColor::Red);
        EXPECT_EQ(r.Main.Entries[3].Size, 8);

        const UsageBar bar = c.Flash ? FlashUsageBar(r.S, 496) : EepromUsageBar(r.S, 496);
        EXPECT_FALSE(bar.HasBar);
        EXPECT_TRUE(bar.CaptionRed);
        EXPECT_EQ(bar.Caption, c.Flash ? QStringLiteral("Flash Memory (0%)") : QStringLiteral("Eeprom Memory (0%)"));
    }
}

TEST_F(Buffers, MissingFlashFileClearsOnlyFlash)
{
    RecordedSession r(0);
    r.S.FlashFile = hexFile(QStringLiteral("a.hex"), Bytes(32), 0);
    r.S.EepromFile = hexFile(QStringLiteral("a.eep"), Bytes(8), 0);
    LoadMemoryFiles(r.S, true, true);
    r.S.FlashFile = Dir.filePath(QStringLiteral("gone.hex"));
    LoadMemoryFiles(r.S, true, false);

    EXPECT_EQ(r.Main.lines().mid(0, 3), (QStringList{QStringLiteral("Flash Hex File not found: ") + r.S.FlashFile,
                                                     QStringLiteral("Clear Flash Memory Buffer"), QString()}));
    EXPECT_EQ(r.Main.Entries[0].Colour, LogColor::Red);
    EXPECT_EQ(r.S.FlashStatus, MemoryStatus::NotFound);
    EXPECT_FALSE(r.S.FlashBuffer.Loaded);
    EXPECT_EQ(r.S.FlashBuffer.count(), 0);
    EXPECT_TRUE(r.S.Buttons.EepromProgram);
    EXPECT_FALSE(r.S.Buttons.FlashVerify);
}

// A build's other outputs given for an image: the report says what the file
// is, and how the record that cannot be read is found.
TEST_F(Buffers, FilesThatAreNoIntelHexAreNamed)
{
    const QString elf = QStringLiteral("Warning: this is an ELF file; Kavrito reads Intel HEX: `avr-objcopy -O ihex` makes one");
    const QString binary =
        QStringLiteral("Warning: this is a raw binary file; Kavrito reads Intel HEX: `avr-objcopy -I binary -O ihex` makes one");
    const QString srec =
        QStringLiteral("Warning: this is an S-record file; Kavrito reads Intel HEX: `avr-objcopy -I srec -O ihex` makes one");
    const struct {
        const char* Name;
        QByteArray Content;
        QStringList Report; // after the heading and the file name
        bool Throws;
    } cases[] = {
        {"ELF", QByteArray("\x7F" "ELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00S\x00", 20), {elf, ""}, false},
        {"raw binary", QByteArray("\x0C\x94\x5C\x00\x0C\x94\x6E\x00", 8), {binary, ""}, false},
        {"S-records", "S00F000068656C6C6F202020202000003C\r\nS11300007C0802A69001000494010003A\r\nS9030000FC\r\n",
         {srec, ""}, false},
        {"ELF with a line that starts as a record", QByteArray("\x7F" "ELF\x01\x00\n:\x02\x00", 10),
         {elf, "No Hex-Number (line 2)", ""}, true},
        {"text with a header that is no number", ":0400000011223344AA\n; two\n:1Z000000\n",
         {"No Hex-Number (line 3)", ""}, true},
        {"text without records", "nothing here\n", {"Warning: no data records in this file", ""}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        RecordedSession r(0);
        r.S.FlashFile = WriteFile(Dir, QStringLiteral("image.hex"), c.Content);
        if (c.Throws) {
            EXPECT_THROW(LoadMemoryFiles(r.S, true, false), HexConvertError);
            EXPECT_EQ(r.S.FlashStatus, MemoryStatus::Invalid);
        } else {
            LoadMemoryFiles(r.S, true, false);
            EXPECT_FALSE(r.S.FlashBuffer.holdsData());
        }
        EXPECT_EQ(r.Main.lines().mid(0, 2 + c.Report.size()),
                  QStringList({QStringLiteral("READ FLASH HEX FILE"), r.S.FlashFile}) + c.Report);
        EXPECT_EQ(r.Main.Entries[2].Colour, LogColor::Red);
    }

    // A data pair that is no number fails the usage count: its file and line.
    RecordedSession r(0);
    r.S.FlashFile = WriteFile(Dir, QStringLiteral("pairs.hex"), ":0400000011223344AA\n\n:02001000GG1100\n");
    try {
        LoadMemoryFiles(r.S, true, false);
        ADD_FAILURE() << "no error";
    } catch (const HexConvertError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("No Hex-Number"));
        EXPECT_EQ(e.line(), 3);
    }
    EXPECT_EQ(r.Main.lines().value(r.Main.lines().size() - 1), r.S.FlashFile + QStringLiteral(": No Hex-Number (line 3)"));
    EXPECT_FALSE(r.S.FlashBuffer.Loaded);

    // A folder named as the image.
    RecordedSession folder(0);
    folder.S.EepromFile = Dir.path();
    LoadMemoryFiles(folder.S, false, true);
    EXPECT_EQ(folder.Main.lines().value(0), QStringLiteral("Eeprom Hex File is a directory: ") + Dir.path());
    EXPECT_EQ(folder.S.EepromStatus, MemoryStatus::NotFound);
}

TEST_F(Buffers, FailedParseLeavesBufferEmptyAndUnusable)
{
    RecordedSession r(0);
    r.S.FlashFile = hexFile(QStringLiteral("good.hex"), Bytes(64), 0);
    LoadMemoryFiles(r.S, true, false);
    ASSERT_TRUE(r.S.Buttons.FlashProgram);

    const QByteArray broken[] = {
        QByteArray(":10000000") + Bytes(32, '1') + "\n:1X0010000\n",      // bad header digit
        QByteArray(":020000040040BA\n:01001000AA45\n"),                   // beyond the address space
        QByteArray(":02000000GG1122\n"),                                  // bad data pair, found by the usage count
    };
    for (const QByteArray& text : broken) {
        SCOPED_TRACE(text.constData());
        r.S.FlashFile = WriteFile(Dir, QStringLiteral("bad.hex"), text);
        EXPECT_THROW(LoadMemoryFiles(r.S, true, false), KavritoError);
        EXPECT_FALSE(r.S.FlashBuffer.Loaded);
        EXPECT_TRUE(r.S.FlashBuffer.Invalid);
        EXPECT_EQ(r.S.FlashBuffer.count(), 0);
        EXPECT_FALSE(r.S.Buttons.FlashProgram);
        EXPECT_FALSE(r.S.Buttons.FlashVerify);
        // A good load afterwards works again.
        r.S.FlashFile = hexFile(QStringLiteral("good.hex"), Bytes(64), 0);
        LoadMemoryFiles(r.S, true, false);
        EXPECT_TRUE(r.S.Buttons.FlashProgram);
    }
}

TEST_F(Buffers, EmptyBuffersDisableEverythingButErase)
{
    RecordedSession r(0);
    UpdateButtonStates(r.S);
    const ButtonStates none;
    EXPECT_EQ(std::memcmp(&r.S.Buttons, &none, sizeof none), 0);
    const UsageBar flash = FlashUsageBar(r.S, 496);
    EXPECT_FALSE(flash.HasBar);
    EXPECT_FALSE(flash.CaptionRed);
    EXPECT_EQ(flash.Caption, QStringLiteral("Flash Memory (0%)"));
}

TEST_F(Buffers, UsageBarGeometry)
{
    RecordedSession r(0);
    r.S.FlashFile = hexFile(QStringLiteral("a.hex"), Bytes(2560), 0);
    r.S.EepromFile = hexFile(QStringLiteral("a.eep"), Bytes(4096), 0);
    LoadMemoryFiles(r.S, true, true);
    const UsageBar flash = FlashUsageBar(r.S, 496);
    EXPECT_TRUE(flash.HasBar);
    EXPECT_EQ(std::tuple(flash.Left, flash.Top, flash.Right, flash.Bottom), std::tuple(1, 1, 8, 13));
    EXPECT_EQ(flash.Caption, QStringLiteral("Flash Memory (2.0%)"));
    const UsageBar eeprom = EepromUsageBar(r.S, 496);
    EXPECT_EQ(std::tuple(eeprom.Left, eeprom.Top, eeprom.Right, eeprom.Bottom), std::tuple(1, 19, 493, 31));
    EXPECT_EQ(eeprom.Caption, QStringLiteral("Eeprom Memory (100.0%)"));
    EXPECT_EQ(eeprom.CaptionTop, 18);
}

TEST_F(Buffers, TargetChangeRechecksTheSameFile)
{
    RecordedSession r(1);
    r.S.FlashFile = hexFile(QStringLiteral("big.hex"), Bytes(16), 0x30000);
    LoadMemoryFiles(r.S, true, false);
    EXPECT_FALSE(r.S.FlashBuffer.Invalid);
    SelectModul(r.S.CurrentModul, 0);
    LoadMemoryFiles(r.S, true, false);
    EXPECT_TRUE(r.S.FlashBuffer.Invalid);
    EXPECT_TRUE(r.Main.text().contains(QStringLiteral("Data allocated above Flash End Address (0x1FFFF)")));
}

TEST_F(Buffers, CopyFileWholeIsByteForByte)
{
    const QByteArray content = "\x00\x01 odd bytes\r\n:00000001FF\r\n";
    const QString source = WriteFile(Dir, QStringLiteral("src.hex"), content);
    const QString target = WriteFile(Dir, QStringLiteral("dst.hex"), "old content that is longer than the new one.....");
    CopyFileWhole(source, target);
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), content);
    EXPECT_THROW(CopyFileWhole(Dir.filePath(QStringLiteral("missing")), target), FileError);
}

// A copy that does not fit fails with the system's reason and leaves no
// file, the small one that stays in a write buffer as the large one.
TEST_F(Buffers, CopyFileWholeOntoAFullFileSystem)
{
    const SmallFileSystem small(Dir.filePath(QStringLiteral("small")));
    if (!small.mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    ASSERT_TRUE(small.fill(0));
    for (const int size : {13, 64 * 1024}) {
        SCOPED_TRACE(size);
        const QString source = WriteFile(Dir, QStringLiteral("source.hex"), QByteArray(size, ':'));
        try {
            CopyFileWhole(source, Dir.filePath(QStringLiteral("small/copy.hex")));
            ADD_FAILURE() << "no error";
        } catch (const FileError& e) {
            EXPECT_TRUE(e.message().endsWith(QLatin1String("No space left on device"))) << e.message().toStdString();
        }
        EXPECT_EQ(small.files(), QStringList{QStringLiteral("fill")});
    }
}

}  // namespace

// A BASCOM-AVR program's EEPROM file is binary unless the program asks for
// Intel HEX; beside its .bas it is read from address 0 as it is.
TEST_F(Buffers, BinaryEepromBesideABascomProgram)
{
    const QByteArray bytes("\x11\x22\x00\xFF\x3A\x0D\x0A\x44\x55\x66", 10);
    const struct {
        const char* Name;
        bool Source;       // a .bas beside it
        QByteArray Text;
        QString Said;      // the line after the file name
        int Used;          // EEPROM pages with data
    } cases[] = {
        {"binary beside a program", true, bytes, QStringLiteral("binary EEPROM file, 10 bytes"), 2},
        {"Intel HEX beside a program", true, MakeHex(bytes, 0), QString(), 2},
        {"binary without a program", false, bytes,
         QStringLiteral("Warning: this is a raw binary file; Kavrito reads Intel HEX: `avr-objcopy -I binary -O ihex` makes one"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QTemporaryDir dir;
        if (c.Source)
            WriteFile(dir, QStringLiteral("clock.bas"), "$regfile = \"m128def.dat\"\r\n");
        RecordedSession r(0);
        r.S.EepromFile = WriteFile(dir, QStringLiteral("clock.eep"), c.Text);
        LoadMemoryFiles(r.S, false, true);
        const QStringList lines = r.Main.lines();
        ASSERT_GE(lines.size(), 3);
        EXPECT_EQ(lines[2], c.Said) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(r.S.EepromPagesUsed, c.Used);
        if (c.Used > 0) {
            uint8_t read[10] = {};
            r.S.EepromBuffer.getBytesByAdress(read, 10, 0);
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(read), 10), bytes);
        }
    }
}
