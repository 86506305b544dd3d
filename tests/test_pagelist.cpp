#include "Errors.h"
#include "memory/HexContainer.h"
#include "memory/PageList.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

THexContainer ImageWithLines(int lines, int dataLine, const char* pairs)
{
    THexContainer image;
    image.Lines.resize(static_cast<size_t>(lines));
    if (dataLine >= 0) {
        THexLine& l = image.Lines[static_cast<size_t>(dataLine)];
        l.Count = static_cast<uint8_t>(std::strlen(pairs) / 2);
        std::memcpy(l.Pairs, pairs, std::strlen(pairs));
        l.HasData = true;
    }
    return image;
}

QString Cell(const TPageList& list, int page, int cell)
{
    return QString::fromLatin1(list.Pages[static_cast<size_t>(page)].Data.data() + 2 * cell, 2);
}

TEST(PageList, CreatePagesForFirstTarget)
{
    TPageList flash;
    flash.createPages(0x20000 / 256, 256);
    EXPECT_EQ(flash.PageCount, 512);
    EXPECT_EQ(flash.Pages.size(), 512u);
    EXPECT_EQ(flash.Pages[0].cellCount(), 256);
    EXPECT_EQ(Cell(flash, 511, 255), QStringLiteral("FF"));
}

TEST(PageList, FillFitsExactlyAndFailsOneLineBeyond)
{
    TPageList list;
    list.createPages(4, 8); // 32 bytes: two lines
    THexContainer exact = ImageWithLines(2, 1, "00112233445566778899AABBCCDDEEFF");
    EXPECT_TRUE(list.fillFromContainer(exact, 0));
    EXPECT_EQ(Cell(list, 3, 7), QStringLiteral("FF"));
    EXPECT_EQ(Cell(list, 2, 0), QStringLiteral("00"));

    list.createPages(4, 8);
    THexContainer beyond = ImageWithLines(3, 2, "AA");
    try {
        list.fillFromContainer(beyond, 0);
        FAIL() << "no error";
    } catch (const ListError& e) {
        EXPECT_EQ(e.message(), QString::fromUtf8("Die Daten passen nicht in den gewählten Controller!\r\nBitte wählen Sie einen anderen!"));
    }
}

TEST(PageList, EmptyImageLeavesFF)
{
    TPageList list;
    list.createPages(2, 8);
    EXPECT_TRUE(list.fillFromContainer(THexContainer(), 0));
    EXPECT_EQ(Cell(list, 1, 7), QStringLiteral("FF"));
}

TEST(PageList, StartOffsetSkipsCells)
{
    TPageList list;
    list.createPages(8, 8);
    THexContainer image = ImageWithLines(1, 0, "A1B2");
    list.fillFromContainer(image, 20);
    EXPECT_EQ(Cell(list, 2, 3), QStringLiteral("FF"));
    EXPECT_EQ(Cell(list, 2, 4), QStringLiteral("A1"));
    EXPECT_EQ(Cell(list, 2, 5), QStringLiteral("B2"));

    try {
        list.fillFromContainer(image, 65);
        FAIL() << "no error";
    } catch (const ListError& e) {
        EXPECT_EQ(e.message(), QString::fromUtf8("Die Startposition liegt außerhalb des Flashspeichers!\r\nLaufende Operation wird abgebrochen!"));
    }
}

}  // namespace
