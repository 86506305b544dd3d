/*
 * Checks how TPageList lays a hex image out as pages of two-character cells. Small tests pin the
 * page count, the FF filling, the start offset and the two error texts with hand-made images. The
 * last test drives fillFromContainer with pseudo-random images and compares it with WalkFill, a
 * plain cell-by-cell model. CellsOf copies the list's state into the model before the fill and
 * reads it again afterwards, so both begin from the same cells.
 */
#include "Errors.h"
#include "memory/HexContainer.h"
#include "memory/PageList.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A negative dataLine gives lines without any data. Count is half the text length, since two
// characters make one cell: "A1B2" gives 2.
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
    // 0x20000 is 131072 bytes, and 131072 / 256 gives 512 pages, so 511 is the last valid index.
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
    // The data sits in the third line, which would begin at cell 32, one past the last cell of 4 *
    // 8.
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
    // Start 20 with 8 cells per page is 2 * 8 + 4, so the first pair lands in page 2, cell 4.
    list.fillFromContainer(image, 20);
    EXPECT_EQ(Cell(list, 2, 3), QStringLiteral("FF"));
    EXPECT_EQ(Cell(list, 2, 4), QStringLiteral("A1"));
    EXPECT_EQ(Cell(list, 2, 5), QStringLiteral("B2"));

    try {
        // The list has 64 cells, so 65 lies beyond even the position just behind the last one.
        list.fillFromContainer(image, 65);
        FAIL() << "no error";
    } catch (const ListError& e) {
        EXPECT_EQ(e.message(), QString::fromUtf8("Die Startposition liegt außerhalb des Flashspeichers!\r\nLaufende Operation wird abgebrochen!"));
    }
}

// The fill as a walk over every cell, one position at a time: what the page
// list's own fill must leave behind, whatever shortcuts it takes.
struct CellWalk {
    std::vector<std::string> Cells; // page by page, two characters per cell
    bool Thrown = false;
    QString Message;
};

CellWalk WalkFill(std::vector<std::string> cells, int pageSize, const THexContainer& image, int start)
{
    CellWalk w;
    w.Cells = std::move(cells);
    const int pages = static_cast<int>(w.Cells.size());
    int page = 0;
    int cell = 0;
    auto advance = [&] {
        if (++cell >= pageSize) {
            cell = 0;
            ++page;
        }
    };
    try {
        for (int i = 0; i < start; ++i) {
            // Tested before each write, so a start equal to the cell count passes here and fails
            // only when an image line follows.
            if (page >= pages)
                throw ListError(QStringLiteral("start"));
            w.Cells[static_cast<size_t>(page)].replace(static_cast<size_t>(2 * cell), 2, "FF");
            advance();
        }
        for (int l = 0; l < image.count(); ++l) {
            for (int p = 0; p < 16; ++p) {
                if (page >= pages)
                    throw ListError(QStringLiteral("fit"));
                w.Cells[static_cast<size_t>(page)].replace(static_cast<size_t>(2 * cell), 2, image.line(l).pairAt(p), 2);
                advance();
                // Pages may end in the middle of a line. With one page of 8 cells, the first line
                // fills it and its other 8 pairs are dropped without an error; a second line
                // throws.
                if (page >= pages)
                    break;
            }
        }
    } catch (const ListError& e) {
        w.Thrown = true;
        w.Message = e.message();
    }
    return w;
}

std::vector<std::string> CellsOf(const TPageList& list)
{
    std::vector<std::string> out;
    for (const TPage& p : list.Pages)
        out.emplace_back(p.Data.data(), static_cast<size_t>(2 * p.cellCount()));
    return out;
}

TEST(PageList, FillLeavesWhatACellByCellWalkLeaves)
{
    // The fixed seed repeats the same images on each run, so a failing round can be run again. The
    // low 8 bits are dropped because they repeat quickly in this kind of generator.
    uint32_t x = 7;
    auto next = [&](uint32_t n) {
        x = x * 1103515245u + 12345u;
        return (x >> 8) % n;
    };
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        const int pageSize = static_cast<int>(std::array{8, 16, 24, 64}[next(4)]);
        const int pageCount = static_cast<int>(next(6));
        TPageList list;
        list.createPages(pageCount, pageSize);
        // Two fills in a row: the second finds cells the first has written.
        for (int fill = 0; fill < 2; ++fill) {
            THexContainer image;
            // Gives from no line up to two more than fit: 48 cells hold 3 lines, and next(6)
            // yields 0 to 5.
            image.Lines.resize(next(pageCount * pageSize / 16 + 3));
            for (uint32_t n = next(4); n > 0 && image.count() > 0; --n) {
                THexLine& l = image.Lines[next(static_cast<uint32_t>(image.count()))];
                l.Count = static_cast<uint8_t>(1 + next(16));
                for (int p = 0; p < 2 * l.Count; ++p)
                    l.Pairs[p] = "0123456789ABCDEF"[next(16)];
                l.HasData = true;
            }
            const int start = static_cast<int>(next(3) == 0 ? next(40) : 0);
            const CellWalk expected = WalkFill(CellsOf(list), pageSize, image, start);
            bool thrown = false;
            try {
                EXPECT_TRUE(list.fillFromContainer(image, start));
            } catch (const ListError& e) {
                thrown = true;
                EXPECT_TRUE(e.message().startsWith(expected.Message == QStringLiteral("start")
                                                       ? QStringLiteral("Die Startposition")
                                                       : QStringLiteral("Die Daten passen nicht")));
            }
            EXPECT_EQ(thrown, expected.Thrown);
            // Compared after a throw as well, so the cells written before the error must match
            // too.
            EXPECT_EQ(CellsOf(list), expected.Cells);
        }
    }
}

}  // namespace
