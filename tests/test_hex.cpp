#include "Errors.h"
#include "TestSupport.h"
#include "memory/HexContainer.h"
#include "memory/HexWriter.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstring>
#include <utility>
#include <vector>

namespace {

class HexFile : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    THexContainer Image;

    THexRecordFaults load(const QByteArray& text)
    {
        return Image.loadFromHexFile(WriteFile(Dir, QStringLiteral("image.hex"), text));
    }
    QString message(const QByteArray& text)
    {
        try {
            load(text);
        } catch (const KavritoError& e) {
            return e.message();
        }
        return QString();
    }
};

TEST(HexToInt, ConvertsAndRejects)
{
    EXPECT_EQ(HexToInt(QString()), 0u);
    EXPECT_EQ(HexToInt(QStringLiteral("1f")), 31u);
    EXPECT_EQ(HexToInt(QStringLiteral("400000")), 0x400000u);
    EXPECT_EQ(HexToInt(QStringLiteral("123456789")), 0x23456789u); // wraps in 32 bits
    for (const char* bad : {"G", "1 ", "-1", "0x10", "\xc3\xbc"}) {
        SCOPED_TRACE(bad);
        try {
            HexToInt(QString::fromUtf8(bad));
            FAIL() << "no error";
        } catch (const HexConvertError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("No Hex-Number"));
        }
    }
}

TEST_F(HexFile, OnlyEndRecordGivesEmptyLoadedImage)
{
    load(":00000001FF\r\n");
    EXPECT_TRUE(Image.Loaded);
    EXPECT_EQ(Image.count(), 0);
}

TEST_F(HexFile, RecordAcrossLineBoundary)
{
    load(":10000800000102030405060708090A0B0C0D0E0FE0\r\n:00000001FF\r\n");
    ASSERT_EQ(Image.count(), 2);
    EXPECT_EQ(Image.line(0).Data(), QStringLiteral("FFFFFFFFFFFFFFFF0001020304050607"));
    EXPECT_EQ(Image.line(0).ByteCount(), QStringLiteral("10"));
    EXPECT_EQ(Image.line(1).Data(), QStringLiteral("08090A0B0C0D0E0F"));
    EXPECT_EQ(Image.line(1).ByteCount(), QStringLiteral("8"));
    EXPECT_EQ(Image.line(1).LineAdress(), QStringLiteral("10"));
    EXPECT_TRUE(Image.line(0).HasData);
    EXPECT_TRUE(Image.line(1).HasData);
    EXPECT_EQ(Image.line(1).getByteText(16), QStringLiteral("FF"));
    EXPECT_EQ(Image.line(1).getByteText(8), QStringLiteral("0F"));
}

TEST_F(HexFile, GapBetweenRecordsReadsFF)
{
    load(":0400000011223344AA\n:04000800AABBCCDDEE\n");
    ASSERT_EQ(Image.count(), 1);
    EXPECT_EQ(Image.line(0).ByteCount(), QStringLiteral("C"));
    EXPECT_EQ(Image.line(0).Data(), QStringLiteral("11223344FFFFFFFFAABBCCDD"));
}

TEST_F(HexFile, ExtendedSegmentAndLinearAddresses)
{
    for (const QByteArray& ext : {QByteArray(":020000021000EC\n"), QByteArray(":020000040001F9\n")}) {
        SCOPED_TRACE(ext.constData());
        load(ext + ":0100200042FF\n:00000001FF\n");
        ASSERT_EQ(Image.count(), 0x1002 + 1);
        EXPECT_TRUE(Image.line(0x1002).HasData);
        EXPECT_EQ(Image.line(0x1002).Data(), QStringLiteral("42"));
        EXPECT_FALSE(Image.line(2).HasData);
    }
}

TEST_F(HexFile, LowerCaseKeptWrongChecksumAndJunkLinesIgnored)
{
    load("; a comment\r\n\r\n:02000000abCd00\r\n:00000001FF\r\n:0100100011FF\r\n");
    ASSERT_EQ(Image.count(), 1);
    EXPECT_EQ(Image.line(0).Data(), QStringLiteral("abCd"));
    uint8_t b[2];
    EXPECT_TRUE(Image.getBytesByAdress(b, 2, 0));
    EXPECT_EQ(b[0], 0xAB);
    EXPECT_EQ(b[1], 0xCD);
}

TEST_F(HexFile, ShortRecordStoresOnlyPairsPresent)
{
    load(":100000001122334\n");
    ASSERT_EQ(Image.count(), 1);
    EXPECT_EQ(Image.line(0).Data(), QStringLiteral("112233")); // the odd digit is dropped
}

TEST_F(HexFile, AddressLimits)
{
    load(":020000040040BA\n:01000000AA55\n");
    EXPECT_EQ(Image.count(), 0x40001);
    EXPECT_TRUE(Image.line(0x40000).HasData);
    // A record that starts inside the last line and runs past it is cut.
    load(":020000040040BA\n:1400000000112233445566778899AABBCCDDEEFF0011223344\n");
    EXPECT_EQ(Image.line(0x40000).ByteCount(), QStringLiteral("10"));
    EXPECT_EQ(message(":02000004FF FFC\n:01000000AA55\n"), QStringLiteral("No Hex-Number"));
    // Above every memory: the historic line, then the file's highest address.
    const auto above = [](const char* highest) {
        return QStringLiteral("Fehler getItemByStartAdress\nThe highest address in this file is 0x%1: this image is not "
                              "for this target's memory.")
            .arg(QLatin1String(highest));
    };
    EXPECT_EQ(message(":020000040040BA\n:01001000AA45\n"), above("00400010"));
    EXPECT_EQ(message(":02000004FFFFFC\n:01000000AA55\n"), above("FFFF0000"));
    // An image for another processor (at 0x08000000): its last record counts.
    EXPECT_EQ(message(":020000040800F2\n:0400000011223344AA\n:04001000556677889A\n:00000001FF\n"), above("08000013"));
}

TEST_F(HexFile, MalformedFieldsRaiseNoHexNumber)
{
    for (const QByteArray& text : {QByteArray(":1G000000\n"), QByteArray(":0100Z00011\n"), QByteArray(":010000X011\n"),
                                   QByteArray(":02000004ZZZZ00\n")}) {
        SCOPED_TRACE(text.constData());
        EXPECT_EQ(message(text), QStringLiteral("No Hex-Number"));
    }
    // Data pairs are not converted while parsing; reading the byte out fails.
    load(":02000000GG11\n");
    uint8_t b[2];
    EXPECT_THROW(Image.getBytesByAdress(b, 2, 0), HexConvertError);
}

// The message stays the historic text; the line of the record goes with it.
TEST_F(HexFile, NoHexNumberKnowsItsLine)
{
    const struct {
        const char* Name;
        QByteArray Text;
        int Line;
    } headers[] = {
        {"byte count", ":0400000011223344AA\n:1G000000\n", 2},
        {"after CR LF and a comment", "; made by hand\r\n:0400000011223344AA\r\n\r\n:0100Z00011\r\n", 4},
        {"extended address after CR line ends", ":0400000011223344AA\r:02000004ZZZZ00\r", 2},
        {"binary bytes before a line that starts as a record", QByteArray("\x00\x7F\x01\n\n:\x03\x04", 8), 3},
    };
    for (const auto& c : headers) {
        SCOPED_TRACE(c.Name);
        try {
            load(c.Text);
            ADD_FAILURE() << "no error";
        } catch (const HexConvertError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("No Hex-Number"));
            EXPECT_EQ(e.line(), c.Line);
            EXPECT_EQ(e.located(), QStringLiteral("No Hex-Number (line %1)").arg(c.Line));
        }
    }
    // Data pairs are taken as they are: the load names the line whose bytes
    // cannot be read, not a record with a fault elsewhere.
    load(":04000000112233440F\n:02001000AA\n\n:02002000GG11CC\n:02003000ZZ11CC\n");
    EXPECT_EQ(Image.NotHexLine, 4);
    load(":0400000011223344AA\n:02001000AABBCC ; checked by hand\n");
    EXPECT_EQ(Image.NotHexLine, 0);
    EXPECT_EQ(HexConvertError(QStringLiteral("No Hex-Number")).located(), QStringLiteral("No Hex-Number"));
}

TEST_F(HexFile, ShortHeaderAndEmptyFile)
{
    load(":\n:0\n");
    EXPECT_EQ(Image.count(), 0);
    load("");
    EXPECT_TRUE(Image.Loaded);
    EXPECT_EQ(Image.count(), 0);
}

TEST_F(HexFile, LongLinesAndBinaryJunkStayBounded)
{
    QByteArray junk;
    for (int i = 0; i < 300000; ++i)
        junk.append(static_cast<char>((i * 131) & 0xFF));
    QByteArray longLine = ":01000000AA" + QByteArray(100000, '7') + "\n";
    // Binary junk may contain a ':' line start; it must end in an error or an image, nothing else.
    try {
        load(junk);
    } catch (const KavritoError&) {
    }
    load(longLine);
    ASSERT_EQ(Image.count(), 1);
    EXPECT_EQ(Image.line(0).Data(), QStringLiteral("AA"));
}

TEST_F(HexFile, ByteOrderMarkAtTheStartIsSkipped)
{
    // Losing the first record to the mark would put the data at 0x0000.
    for (const QByteArray& eol : {QByteArray("\r\n"), QByteArray("\n"), QByteArray("\r")}) {
        SCOPED_TRACE(eol.toHex().constData());
        const THexRecordFaults faults =
            load("\xEF\xBB\xBF:020000040001F9" + eol + ":01002000429D" + eol + ":00000001FF" + eol);
        ASSERT_EQ(Image.count(), 0x1002 + 1);
        EXPECT_TRUE(Image.line(0x1002).HasData);
        EXPECT_EQ(Image.line(0x1002).Data(), QStringLiteral("42"));
        EXPECT_FALSE(Image.line(2).HasData);
        EXPECT_EQ(faults.Count, 0);
    }
    // Anywhere else it is not a record start: that line is skipped as before.
    load(":040000001122334452\n\xEF\xBB\xBF:0100200042FF\n");
    EXPECT_EQ(Image.count(), 1);
}

struct FaultCase {
    const char* Name;
    QByteArray Text;
    int Count;
    int FirstLine;
};

TEST_F(HexFile, RecordFaultsAreCountedAndTheDataKept)
{
    const FaultCase cases[] = {
        {"sound records, lower case, comment, blank line, trailing blank",
         "; made by hand\r\n\r\n:02000000abcd86 \r\n:04000400112233444E\r\n:00000001FF\r\n", 0, 0},
        {"wrong checksum; CR LF counts as one line end",
         ":040000001122334452\r\n\r\n:04000400112233444F\r\n:00000001FF\r\n", 1, 3},
        {"byte count promises more than the line holds", ":040000001122334452\n:1000100011\n", 1, 2},
        {"line longer than its byte count", ":04000000112233445200\n", 1, 1},
        {"checksum missing", ":0400000011223344\n:00000001FF\n", 1, 1},
        {"data pair that is not hexadecimal", ":02000000GG11AA\n", 1, 1},
        {"short headers", ":\n:0\n", 2, 1},
        {"several, CR line ends", ":040000001122334452\r:0400040011223344FF\r:00000001FE\r", 2, 2},
        {"records after the end record are not read", ":00000001FF\n:0400000011223344FF\n", 0, 0},
        {"a whole line of 255 data bytes", ":FF000000" + QByteArray(510, '0') + "01\n", 0, 0},
        {"an overlong line", ":FF000000" + QByteArray(510, '0') + "0100\n", 1, 1},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const THexRecordFaults faults = load(c.Text);
        EXPECT_EQ(faults.Count, c.Count);
        EXPECT_EQ(faults.FirstLine, c.FirstLine);
        EXPECT_TRUE(Image.Loaded);
    }
    // Faulty records still write their data as read.
    load(":04000000112233440F\n:0300040055\n");
    ASSERT_EQ(Image.count(), 1);
    EXPECT_EQ(Image.line(0).Data(), QStringLiteral("1122334455"));
}

TEST_F(HexFile, MissingFileIsAFileError)
{
    EXPECT_THROW(Image.loadFromHexFile(Dir.filePath(QStringLiteral("nope.hex"))), FileError);
}

TEST(HexContainer, GetBytesReportsDataAndBounds)
{
    THexContainer image;
    image.initLines();
    THexLine& l = image.getItemByStartAdress(QStringLiteral("20"));
    std::memcpy(l.Pairs, "FFFF", 4);
    l.Count = 2;
    l.HasData = true;
    uint8_t b[16];
    EXPECT_TRUE(image.getBytesByAdress(b, 16, 0x20));
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_FALSE(image.getBytesByAdress(b, 16, 0x30));
    EXPECT_EQ(b[15], 0xFF);
    EXPECT_THROW(image.getItemByStartAdress(QStringLiteral("400010")), ListError);
    EXPECT_THROW(image.getBytesByAdress(b, 1, 0x400010), ListError);
}

TEST(HexContainer, FitToEndAdressPadsAndKeepsData)
{
    THexContainer image;
    image.initLines();
    image.Lines[3].HasData = true;
    while (image.count() > 4)
        image.Lines.pop_back();
    image.fitToEndAdress(0xFF); // k = 15
    ASSERT_EQ(image.count(), 16);
    EXPECT_EQ(image.line(15).LineAdress(), QString());
    EXPECT_EQ(image.line(15).ByteCount(), QString());
    EXPECT_EQ(image.line(2).ByteCount(), QStringLiteral("0"));

    image.Lines.resize(40);
    image.Lines[30].HasData = true;
    image.fitToEndAdress(0xFF);
    EXPECT_EQ(image.count(), 31); // data beyond the end stays, the blank tail goes
}

TEST(HexContainer, InitLinesPreparesTheWholeSpace)
{
    THexContainer image;
    image.initLines();
    ASSERT_EQ(image.count(), 262145);
    EXPECT_EQ(image.line(0).LineAdress(), QStringLiteral("0"));
    EXPECT_EQ(image.line(0x40000).LineAdress(), QStringLiteral("400000"));
    EXPECT_EQ(image.line(1).ByteCount(), QStringLiteral("0"));
    EXPECT_FALSE(image.line(1).HasData);
}

// The line list against a plain vector of lines: whatever is done to it, it
// reads line for line as the vector does, made chunks or not.
TEST(HexLines, BehaveAsAVectorOfLines)
{
    uint32_t x = 11;
    auto next = [&](uint32_t n) {
        x = x * 1103515245u + 12345u;
        return (x >> 8) % n;
    };
    auto same = [](const THexLine& a, const THexLine& b) {
        return a.Count == b.Count && a.HasData == b.HasData && a.Adress == b.Adress &&
               std::memcmp(a.Pairs, b.Pairs, 2u * a.Count) == 0;
    };
    HexLines lines;
    std::vector<THexLine> model;
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE(step);
        const size_t n = model.size();
        switch (next(8)) {
        case 0: { // prepared lines, as the parser appends them
            const size_t add = next(400);
            lines.appendFresh(add);
            for (size_t i = 0; i < add; ++i) {
                model.emplace_back();
                model.back().Adress = static_cast<int32_t>(16 * (n + i));
            }
            break;
        }
        case 1: { // blank padding, or a cut
            const size_t to = next(static_cast<uint32_t>(n + 400));
            lines.resize(to);
            model.resize(to);
            break;
        }
        case 2:
            if (n > 0) {
                lines.pop_back();
                model.pop_back();
            }
            break;
        case 3:
        case 4:
            if (n > 0) { // a record writes into a line
                const size_t i = next(static_cast<uint32_t>(n));
                for (THexLine* l : {&lines[i], &model[i]}) {
                    l->Pairs[0] = 'A';
                    l->Pairs[1] = static_cast<char>('0' + step % 10);
                    l->Count = 1;
                    l->HasData = true;
                }
            }
            break;
        case 5:
            if (n > 0) { // a reader asks for a line by reference
                const size_t i = next(static_cast<uint32_t>(n));
                EXPECT_TRUE(same(std::as_const(lines)[i], model[i]));
            }
            break;
        case 6: { // copies both ways
            const HexLines copy = lines;
            lines = copy;
            const std::vector<THexLine> whole = lines;
            ASSERT_EQ(whole.size(), model.size());
            for (size_t i = 0; i < n; ++i)
                ASSERT_TRUE(same(whole[i], model[i])) << i;
            lines = whole;
            break;
        }
        default:
            if (next(20) == 0) {
                lines.clear();
                model.clear();
            }
            break;
        }
        ASSERT_EQ(lines.size(), model.size());
        size_t end = 0;
        for (size_t i = 0; i < model.size(); ++i) {
            if (model[i].HasData)
                end = i + 1;
        }
        ASSERT_EQ(lines.endOfData(), end);
    }
    for (size_t i = 0; i < model.size(); ++i) {
        const THexLine* made = lines.made(i);
        if (made)
            EXPECT_TRUE(same(*made, model[i])) << i;
        else
            EXPECT_TRUE(!model[i].HasData && model[i].Count == 0) << i;
        EXPECT_TRUE(same(std::as_const(lines)[i], model[i])) << i;
    }
}

TEST(HexWriter, RecordsStayInTheirSegmentBlankPagesGoAndTheTextLoadsBack)
{
    struct Case {
        const char* Name;
        uint32_t Base;
        QByteArray Data;
        int PageSize;
        bool KeepBlank;
        QByteArray Text;
    };
    const QByteArray eight(8, '\x11');
    const Case cases[] = {
        {"across 64 KiB", 0xFFF8, eight + eight, 16, true,
         ":08FFF800111111111111111179\r\n:020000040001F9\r\n:08000000111111111111111170\r\n:00000001FF\r\n"},
        {"blank page left out", 0, QByteArray(16, '\xFF') + eight, 16, false,
         ":08001000111111111111111160\r\n:00000001FF\r\n"},
        {"blank page kept", 0, QByteArray(4, '\xFF'), 4, true, ":04000000FFFFFFFF00\r\n:00000001FF\r\n"},
        {"nothing", 0, QByteArray(), 16, false, ":00000001FF\r\n"},
        // Small pages (an 8-byte EEPROM page) still give 16-byte records;
        // a blank page between them ends the run.
        {"8-byte pages share records", 0, eight + eight + QByteArray(8, '\xFF') + eight, 8, false,
         ":1000000011111111111111111111111111111111E0\r\n:08001800111111111111111158\r\n:00000001FF\r\n"},
        {"a short last page", 0, eight + eight + QByteArray(4, '\x11'), 8, false,
         ":1000000011111111111111111111111111111111E0\r\n:0400100011111111A8\r\n:00000001FF\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QByteArray text = FormatIntelHex(c.Data, c.Base, c.PageSize, c.KeepBlank);
        EXPECT_EQ(text, c.Text);
        // What was written loads back, byte for byte, at its address.
        QTemporaryDir dir;
        const QString path = WriteFile(dir, QStringLiteral("back.hex"), text);
        THexContainer image;
        EXPECT_EQ(image.loadFromHexFile(path).Count, 0);
        for (qsizetype i = 0; i < c.Data.size(); ++i) {
            if (!c.KeepBlank && static_cast<uint8_t>(c.Data[i]) == 0xFF)
                continue;
            uint8_t byte = 0;
            ASSERT_TRUE(image.getBytesByAdress(&byte, 1, c.Base + static_cast<uint32_t>(i)));
            EXPECT_EQ(byte, static_cast<uint8_t>(c.Data[i])) << i;
        }
    }
}

}  // namespace
