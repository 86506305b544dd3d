/*
 * Drives a two-tab memory page from HEX text to painted pixels. A test starts a session for a
 * target row, writes HEX text to a temporary file, loads it into the session's flash or EEPROM
 * buffer and refreshes the page, whose grid models then answer from that buffer. Results are read
 * from the models' text and background roles, from grabbed images of the viewports, and from the
 * page's focus columns and status text. Painting, clicking and keys need the page shown, and one
 * QApplication lives around all the tests.
 */
#include "HexGridModel.h"
#include "MemoryView.h"
#include "TestSupport.h"
#include "memory/MemoryBuffers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QSet>
#include <QShortcut>
#include <QTabWidget>
#include <QTemporaryDir>

#include <initializer_list>
#include <memory>
#include <vector>

namespace {

// Widgets need a QApplication, so this creates one before the first test runs and destroys it
// after the last.
class WidgetAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // QApplication keeps a reference to argc and uses argv for its whole life, so these must
        // outlive SetUp; locals on the stack would dangle.
        static int argc = 1;
        static char name[] = "test_memoryview";
        static char* argv[] = {name, nullptr};
        App = std::make_unique<QApplication>(argc, argv);
    }
    // Gone before the program's static objects are torn down.
    void TearDown() override { App.reset(); }
    std::unique_ptr<QApplication> App;
};

// Initialising this constant registers the environment before main runs the tests. GoogleTest
// takes ownership of the object, so nothing here deletes it.
const auto* const kAppEnvironment = ::testing::AddGlobalTestEnvironment(new WidgetAppEnvironment);

const QColor kSilver(192, 192, 192);
const QColor kRed(255, 0, 0);

using Shade = HexGridModel::Shade;

// HEX text of several blocks: every block but the last loses its end record.
QByteArray Blocks(std::initializer_list<QByteArray> blocks)
{
    static const QByteArray kEnd(":00000001FF\r\n");
    QByteArray out;
    // Two blocks that each end in the end record become data, data, end. An end record left in the
    // middle would mark the end of the file before the later blocks.
    for (const QByteArray& b : blocks)
        out += b.endsWith(kEnd) ? b.left(b.size() - kEnd.size()) : b;
    return out + kEnd;
}

// A session with its buffers loaded from HEX text, and the page that shows them.
class MemoryViewTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order: the view first, then the session it was built on,
    // then the directory with the files. Keep this order when adding fields.
    QTemporaryDir Dir;
    std::unique_ptr<RecordedSession> R;
    std::unique_ptr<MemoryView> View;

    // Must come first in every test, since the load helpers and the model accessors dereference R
    // and View.
    void start(int targetRow)
    {
        R = std::make_unique<RecordedSession>(targetRow);
        View = std::make_unique<MemoryView>(R->S);
        View->resize(900, 600);
    }
    // The buffer is loaded without the view's involvement, so refresh is what makes the grid
    // follow it. The name matters only where a test needs a second file beside the first.
    void loadFlash(const QByteArray& hex, const QString& name = QStringLiteral("a.hex"))
    {
        LoadFlashBuffer(R->S, WriteFile(Dir, name, hex));
        View->refresh();
    }
    void loadEeprom(const QByteArray& hex)
    {
        LoadEepromBuffer(R->S, WriteFile(Dir, QStringLiteral("a.eep"), hex));
        View->refresh();
    }
    HexGridModel& flash() { return *View->vst_Flash->hexModel(); }
    HexGridModel& eeprom() { return *View->vst_Eeprom->hexModel(); }

    static QString text(const HexGridModel& m, int row, int column)
    {
        return m.data(m.index(row, column), Qt::DisplayRole).toString();
    }
    // A role without a brush would yield the default brush, whose colour is black, so a cell
    // expected in window() must normally supply that colour itself.
    static QColor background(const HexGridModel& m, int row, int column)
    {
        return m.data(m.index(row, column), Qt::BackgroundRole).value<QBrush>().color();
    }
    static QColor window() { return QApplication::palette().color(QPalette::Base); }
    static QColor highlight() { return QApplication::palette().color(QPalette::Highlight); }

    // The colour the grid really painted near the top left corner of a cell.
    static QColor painted(HexGridView* grid, int row, int column)
    {
        const QModelIndex index = grid->model()->index(row, column);
        // A cell outside the viewport has no pixels in the grab, so scroll first and let pending
        // layout and paint events run before taking the image.
        grid->scrollTo(index);
        QApplication::processEvents();
        const QImage image = grid->viewport()->grab().toImage();
        const QRect r = grid->visualRect(index);
        // One pixel in from the corner reads the cell's background, away from the character drawn
        // in it.
        return image.pixelColor(r.topLeft() + QPoint(1, 1));
    }

    // Every colour the grid really painted inside a cell; for a cell the grid
    // does not have, inside its whole viewport.
    static QSet<QRgb> paintedColours(HexGridView* grid, int row, int column)
    {
        const QModelIndex index = grid->model()->index(row, column);
        if (index.isValid())
            grid->scrollTo(index);
        QApplication::processEvents();
        const QImage image = grid->viewport()->grab().toImage();
        // A cell can be cut off at the viewport's edge; intersecting with the image keeps the loop
        // from reading pixels outside it.
        const QRect r = index.isValid() ? grid->visualRect(index) & image.rect() : image.rect();
        QSet<QRgb> colours;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x)
                colours.insert(image.pixel(x, y));
        }
        return colours;
    }

    static void click(HexGridView* grid, int row, int column)
    {
        const QModelIndex index = grid->model()->index(row, column);
        grid->scrollTo(index);
        QApplication::processEvents();
        // Taken after the scroll, because visualRect is in viewport coordinates and changes with
        // the scroll position.
        const QPointF at = grid->visualRect(index).center();
        QMouseEvent press(QEvent::MouseButtonPress, at, grid->viewport()->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        // The held-buttons argument is NoButton here: a release reports the state after the button
        // went up, whereas the press includes the left button.
        QMouseEvent release(QEvent::MouseButtonRelease, at, grid->viewport()->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        // The viewport receives a scroll area's mouse events. sendEvent delivers at once and does
        // not take ownership, so events on the stack are fine.
        QApplication::sendEvent(grid->viewport(), &press);
        QApplication::sendEvent(grid->viewport(), &release);
    }

    static void key(QWidget* target, int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent press(QEvent::KeyPress, k, modifiers);
        QKeyEvent release(QEvent::KeyRelease, k, modifiers);
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
    }
};

TEST_F(MemoryViewTest, LayoutHeadersWidthsFontAndNoSelection)
{
    start(0);
    for (HexGridView* grid : {View->vst_Flash, View->vst_Eeprom}) {
        const QAbstractItemModel* m = grid->model();
        // 34 columns: the address in 0, bytes in 1 to 16, a gap in 17 and characters in 18 to 33.
        // A byte's character is therefore always 17 columns to its right, which the other tests
        // rely on.
        ASSERT_EQ(m->columnCount(), 34);
        QStringList headers;
        for (int c = 0; c < 34; ++c)
            headers << m->headerData(c, Qt::Horizontal).toString();
        EXPECT_EQ(headers, (QStringList{"Address", "00", "01", "02", "03", "04", "05", "06", "07", "08", "09",
                                        "0A", "0B", "0C", "0D", "0E", "0F", "", "A", "S", "C", "I", "I", "", "",
                                        "", "", "", "", "", "", "", "", ""}));
        const QHeaderView* h = grid->horizontalHeader();
        std::vector<int> widths;
        for (int c = 0; c < 34; ++c)
            widths.push_back(h->sectionSize(c));
        // 80 for the address, 16 times 26 for bytes, 20 for the gap and 16 times 19 for
        // characters, 820 in total.
        std::vector<int> expected{80};
        expected.insert(expected.end(), 16, 26);
        expected.push_back(20);
        expected.insert(expected.end(), 16, 19);
        EXPECT_EQ(widths, expected);
        EXPECT_TRUE(h->sectionsMovable());
        EXPECT_EQ(h->sectionResizeMode(5), QHeaderView::Interactive);
        EXPECT_TRUE(h->isVisible() || !grid->isVisible());
        EXPECT_EQ(grid->selectionMode(), QAbstractItemView::NoSelection);
        EXPECT_EQ(grid->font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
        EXPECT_EQ(m->rowCount(), 0);
    }
    EXPECT_EQ(View->vst_Flash->objectName(), "vst_Flash");
    EXPECT_EQ(View->vst_Eeprom->objectName(), "vst_Eeprom");
    EXPECT_EQ(View->PageControl_MemoryView->tabText(0), "Flash Memory");
    EXPECT_EQ(View->PageControl_MemoryView->tabText(1), "Eeprom Memory");
    // -1 stands for no focused cell, in both grids and for both halves of a row.
    EXPECT_EQ(View->FlashFocusHexColumn(), -1);
    EXPECT_EQ(View->FlashFocusAsciiColumn(), -1);
    EXPECT_EQ(View->EepromFocusHexColumn(), -1);
    EXPECT_EQ(View->EepromFocusAsciiColumn(), -1);
}

TEST_F(MemoryViewTest, CellTextsOfBytesCharactersEmptyRowsAndAddresses)
{
    start(0);
    // Line 0: the character boundaries; line 1 untouched; data at 0x40000 makes row 0x4000.
    const QByteArray bytes("\x41\x7B\x20\x7C\x21\x7F\x80\xFF\x00\x30\x5A\x61\x7A\x1F\x22\x3F", 16);
    loadFlash(Blocks({MakeHex(bytes, 0), MakeHex("\x12", 0x40000)}));
    ASSERT_EQ(flash().rowCount(), 0x4001);
    ASSERT_EQ(flash().rowCount(), R->S.FlashBuffer.count());

    QStringList hex, chars;
    for (int c = 1; c <= 16; ++c)
        hex << text(flash(), 0, c);
    for (int c = 18; c <= 33; ++c)
        chars << text(flash(), 0, c);
    EXPECT_EQ(hex, (QStringList{"41", "7B", "20", "7C", "21", "7F", "80", "FF", "00", "30", "5A", "61", "7A", "1F",
                                "22", "3F"}));
    // The dots fix the limits of what is shown as a character: 0x20 and 0x7C give a dot while 0x21
    // and 0x7B show themselves, so a space is a dot too.
    EXPECT_EQ(chars, (QStringList{"A", "{", ".", ".", "!", ".", ".", ".", ".", "0", "Z", "a", "z", ".", "\"", "?"}));
    EXPECT_EQ(text(flash(), 0, 17), "");

    // A row whose line holds no data.
    for (int c = 1; c <= 16; ++c) {
        // Columns c and c + 17 are the byte and its character. Silver sets this row apart from one
        // that really holds FF bytes.
        EXPECT_EQ(text(flash(), 1, c), "FF") << c;
        EXPECT_EQ(text(flash(), 1, c + 17), ".") << c;
        EXPECT_EQ(background(flash(), 1, c), kSilver) << c;
        EXPECT_EQ(background(flash(), 1, c + 17), kSilver) << c;
    }
    EXPECT_EQ(background(flash(), 1, 0), window());
    EXPECT_EQ(background(flash(), 1, 17), window());

    EXPECT_EQ(text(flash(), 0, 0), "000000");
    // The address is the row times 16 in six hex digits: 0x1F0 gives 001F00.
    EXPECT_EQ(text(flash(), 0x1F0, 0), "001F00");
    EXPECT_EQ(text(flash(), 0x4000, 0), "040000");
    EXPECT_EQ(text(flash(), 0x4000, 1), "12");
    // The block supplied one byte for this line; the rest of the line reads as FF.
    EXPECT_EQ(text(flash(), 0x4000, 2), "FF");
}

TEST_F(MemoryViewTest, PairsThatAreNotHexadecimalShowQuestionMarksAndPaint)
{
    start(0);
    // The parser keeps data pairs as they stand; "zz" and "4G" fail only when read.
    loadFlash(":04000000zz414G6bFF\r\n:00000001FF\r\n");
    EXPECT_EQ(text(flash(), 0, 1), "??");
    EXPECT_EQ(text(flash(), 0, 2), "41");
    EXPECT_EQ(text(flash(), 0, 3), "??");
    // The text is shown in the file's own case: 6b stays lower case, and its value still gives the
    // character k in column 21.
    EXPECT_EQ(text(flash(), 0, 4), "6b");
    EXPECT_EQ(text(flash(), 0, 18), ".");
    EXPECT_EQ(text(flash(), 0, 19), "A");
    EXPECT_EQ(text(flash(), 0, 20), ".");
    EXPECT_EQ(text(flash(), 0, 21), "k");

    View->show();
    EXPECT_NO_THROW(painted(View->vst_Flash, 0, 1));
    // An unreadable pair still counts as data, so the cell keeps the window colour and not the
    // silver of an empty line.
    EXPECT_EQ(painted(View->vst_Flash, 0, 1), window());
    ASSERT_TRUE(View->gotoAddress(QStringLiteral("0")));
    EXPECT_TRUE(View->statusText().contains(QStringLiteral("??"))) << View->statusText().toStdString();
}

// One byte placed at Address, in flash or EEPROM, for the given target row, and the shade its line
// must get.
struct AreaCase {
    const char* Name;
    int Target;
    bool Flash;
    uint32_t Address;
    Shade Expected;
};

class AreaColours : public MemoryViewTest, public ::testing::WithParamInterface<AreaCase> {};

TEST_P(AreaColours, LinesWithDataOutsideTheAllowedAreaAreRed)
{
    const AreaCase& c = GetParam();
    start(c.Target);
    if (c.Flash)
        loadFlash(MakeHex("\x55", c.Address));
    else
        loadEeprom(MakeHex("\x55", c.Address));
    const HexGridModel& m = c.Flash ? flash() : eeprom();
    // 16 bytes to a row: 0x1EFF0 lands in row 0x1EFF.
    const int row = static_cast<int>(c.Address / 16);
    // Stops the test before it asks for cells of a missing row. It also shows that data beyond the
    // memory, such as 0x20000, still gets a row.
    ASSERT_LT(row, m.rowCount());
    const QColor expected = c.Expected == Shade::OutsideArea ? kRed : window();
    // First and last column of the byte half and of the character half; the shade covers the line,
    // though not the address and the gap.
    for (int column : {1, 16, 18, 33})
        EXPECT_EQ(background(m, row, column), expected) << column;
    EXPECT_EQ(background(m, row, 0), window());
    EXPECT_EQ(background(m, row, 17), window());
    EXPECT_EQ(m.lineShade(row), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    MemoryView, AreaColours,
    ::testing::Values(AreaCase{"Row0FlashInApplication", 0, true, 0x1EFF0, Shade::Window},
                      AreaCase{"Row0FlashInBootloader", 0, true, 0x1F000, Shade::OutsideArea},
                      AreaCase{"Row0FlashBeyondFlash", 0, true, 0x20000, Shade::OutsideArea},
                      AreaCase{"Row5FlashAtZero", 5, true, 0x0, Shade::OutsideArea},
                      AreaCase{"Row5FlashBelowStart", 5, true, 0x47F0, Shade::OutsideArea},
                      AreaCase{"Row5FlashAtStart", 5, true, 0x4800, Shade::Window},
                      AreaCase{"Row0EepromLastLine", 0, false, 0xFF0, Shade::Window},
                      AreaCase{"Row0EepromBeyond", 0, false, 0x1000, Shade::OutsideArea}),
    [](const ::testing::TestParamInfo<AreaCase>& info) { return std::string(info.param.Name); });

TEST_F(MemoryViewTest, MisplacedLinesOfRow0AreRedInThePaintedGrid)
{
    start(0);
    // 32 bytes from 0x1EFE0 fill rows 0x1EFE and 0x1EFF, the last allowed ones. The byte at
    // 0x1F100 lands in row 0x1F10, and the rows between stay without data.
    loadFlash(Blocks({MakeHex(QByteArray(32, '\x11'), 0x1EFE0), MakeHex("\x22", 0x1F100)}));
    EXPECT_TRUE(R->S.FlashBuffer.Invalid);
    View->show();
    HexGridView* grid = View->vst_Flash;
    EXPECT_EQ(painted(grid, 0x1EFE, 3), window());
    EXPECT_EQ(painted(grid, 0x1EFF, 20), window());
    // This row lies outside the allowed area as well, but it has no data, so it is silver: red is
    // for misplaced data.
    EXPECT_EQ(painted(grid, 0x1F00, 3), kSilver);
    EXPECT_EQ(painted(grid, 0x1F10, 3), kRed);
    EXPECT_EQ(painted(grid, 0x1F10, 30), kRed);
    EXPECT_EQ(painted(grid, 0x1F10, 0), window());
    EXPECT_EQ(painted(grid, 0x1F10, 17), window());
}

TEST_F(MemoryViewTest, ClickFocusesByteAndItsCharacterAddressAndGapRefuse)
{
    start(0);
    loadFlash(MakeHex(QByteArray(64, '\x41'), 0));
    View->show();
    HexGridView* grid = View->vst_Flash;

    // Column 6 is byte 5, so row 2 gives address 2 * 16 + 5 = 0x25, and the character is in column
    // 6 + 17 = 23.
    click(grid, 2, 6);
    EXPECT_EQ(View->FlashFocusHexColumn(), 6);
    EXPECT_EQ(View->FlashFocusAsciiColumn(), 23);
    EXPECT_EQ(View->EepromFocusHexColumn(), -1);
    for (int column = 0; column < 34; ++column) {
        const bool lit = column == 6 || column == 23;
        EXPECT_EQ(background(flash(), 2, column), lit ? highlight() : window()) << column;
    }
    EXPECT_EQ(background(flash(), 1, 6), window());
    EXPECT_EQ(painted(grid, 2, 6), highlight());
    EXPECT_EQ(painted(grid, 2, 23), highlight());
    EXPECT_EQ(painted(grid, 2, 7), window());
    EXPECT_EQ(View->statusText(), "Address 0x000025  Value 0x41 = 65  'A'");

    // A refused click must leave the current index and both focus columns where the earlier click
    // put them.
    for (int refused : {0, 17}) {
        click(grid, 3, refused);
        EXPECT_EQ(grid->currentIndex(), flash().index(2, 6)) << refused;
        EXPECT_EQ(View->FlashFocusHexColumn(), 6);
        EXPECT_EQ(View->FlashFocusAsciiColumn(), 23);
    }

    // A character cell names the same byte.
    click(grid, 1, 30);
    // 30 - 17 = 13, the byte that belongs to the clicked character.
    EXPECT_EQ(View->FlashFocusHexColumn(), 13);
    EXPECT_EQ(View->FlashFocusAsciiColumn(), 30);
    EXPECT_EQ(background(flash(), 1, 13), highlight());
    EXPECT_EQ(background(flash(), 2, 6), window());

    // The keyboard steps over the gap and stops before the address column.
    click(grid, 1, 16);
    key(grid, Qt::Key_Right);
    EXPECT_EQ(grid->currentIndex().column(), 18);
    key(grid, Qt::Key_Left);
    EXPECT_EQ(grid->currentIndex().column(), 16);
    click(grid, 1, 1);
    key(grid, Qt::Key_Left);
    EXPECT_EQ(grid->currentIndex().column(), 1);
    key(grid, Qt::Key_Home);
    // Home would normally go to column 0; the address column refuses focus, so the cell stays at
    // 1.
    EXPECT_EQ(grid->currentIndex().column(), 1);
}

TEST_F(MemoryViewTest, ReloadClearAndTargetChangeAreSeenWithoutCopies)
{
    start(5);
    loadFlash(MakeHex(QByteArray(16, '\x41'), 0x4800));
    const int rowsRow5 = flash().rowCount();
    // The rows span the whole 0x20000 bytes of flash although the file holds 16 bytes, so row
    // 0x480 can be addressed directly.
    EXPECT_EQ(rowsRow5, 0x20000 / 16);
    EXPECT_EQ(background(flash(), 0x480, 1), window());
    EXPECT_EQ(text(flash(), 0x480, 1), "41");

    // The grid reads the buffer itself: a change to a line shows at the next ask.
    R->S.FlashBuffer.Lines[0x480].Pairs[0] = '7';
    R->S.FlashBuffer.Lines[0x480].Pairs[1] = 'B';
    EXPECT_EQ(text(flash(), 0x480, 1), "7B");
    EXPECT_EQ(text(flash(), 0x480, 18), "{");

    // Target change: the same image is now misplaced only by the new geometry.
    SelectModul(R->S.CurrentModul, 4);  // 32 KiB of flash
    // Loading again from the stored file name resizes the buffer to the new target: 0x8000 / 16 =
    // 0x800 rows, which still includes row 0x480.
    LoadFlashBuffer(R->S, R->S.FlashBuffer.FileName);
    View->refresh();
    EXPECT_EQ(flash().rowCount(), R->S.FlashBuffer.count());
    EXPECT_EQ(flash().rowCount(), 0x8000 / 16);
    EXPECT_EQ(background(flash(), 0x480, 1), window());
    SelectModul(R->S.CurrentModul, 5);
    View->refresh();
    // The file has no data at address 0, so the row is silver even though it lies below row 5's
    // start at 0x4800.
    EXPECT_EQ(background(flash(), 0, 1), kSilver);
    loadFlash(MakeHex(QByteArray(16, '\x42'), 0), QStringLiteral("b.hex"));
    EXPECT_EQ(text(flash(), 0, 1), "42");
    // Now the same row holds data below 0x4800, and silver turns to red.
    EXPECT_EQ(background(flash(), 0, 1), kRed);

    // Focus survives a reload that keeps its row, and goes with a clear.
    View->show();
    click(View->vst_Flash, 0, 3);
    loadFlash(MakeHex(QByteArray(16, '\x43'), 0), QStringLiteral("b.hex"));
    // The focus colour wins over the red that this row otherwise shows.
    EXPECT_EQ(background(flash(), 0, 3), highlight());
    EXPECT_EQ(text(flash(), 0, 3), "43");
    ClearFlashBuffer(R->S);
    View->refresh();
    EXPECT_EQ(flash().rowCount(), 0);
    // With no rows left, the focus and the status text that named its byte must both go.
    EXPECT_EQ(flash().FocusRow(), -1);
    EXPECT_EQ(View->statusText(), "");
    // The empty grid paints nothing but its background.
    EXPECT_EQ(paintedColours(View->vst_Flash, 0, 0), QSet<QRgb>{window().rgb()});
}

TEST_F(MemoryViewTest, RowsTheBufferNoLongerHasPaintEmpty)
{
    start(0);
    loadFlash(MakeHex(QByteArray(16, '\x41'), 0));
    View->show();
    // A load logs (and so paints) before the grid hears of the shorter buffer.
    R->S.FlashBuffer.Lines.resize(3);
    // The model still reports its old row count, so index(100, 1) is valid while the buffer holds
    // 3 lines. Data requests must check the buffer's own count, or they would read past its end.
    EXPECT_EQ(text(flash(), 100, 1), "");
    EXPECT_EQ(background(flash(), 100, 1), window());
    // A row the buffer lost paints as background only; one it has, with its byte in ink.
    EXPECT_EQ(paintedColours(View->vst_Flash, 100, 1), QSet<QRgb>{window().rgb()});
    // More than one colour means that a character was drawn over the background.
    EXPECT_GT(paintedColours(View->vst_Flash, 0, 1).size(), 1);
    // The paint noticed the shorter buffer; the rows follow on the next turn.
    QApplication::processEvents();
    EXPECT_EQ(flash().rowCount(), 3);
    ClearFlashBuffer(R->S);
    // repaint paints at once, so the grid meets the empty buffer here; the row count is checked
    // after the events that follow have run.
    View->vst_Flash->viewport()->repaint();
    QApplication::processEvents();
    EXPECT_EQ(flash().rowCount(), 0);
}

TEST_F(MemoryViewTest, GoToAddressFocusesTheByteAndNamesIt)
{
    start(0);
    loadFlash(MakeHex(QByteArray("\x00\x01\x02\x03\x04\x7B", 6), 0x1F00));
    View->show();
    // Each spelling is read as hexadecimal, with or without a prefix or suffix, and surrounding
    // blanks are ignored.
    for (const char* typed : {"1F05", "0x1f05", "$1F05", "1F05h", " 001F05 "}) {
        // Moves the focus away first, so that a spelling that does nothing cannot pass on the
        // position left by the previous one.
        View->vst_Flash->setCurrentIndex(flash().index(0, 1));
        ASSERT_TRUE(View->gotoAddress(QString::fromLatin1(typed))) << typed;
        // 0x1F05 / 16 is row 0x1F0, and the remainder 5 plus the address column gives column 6.
        EXPECT_EQ(View->vst_Flash->currentIndex(), flash().index(0x1F0, 6)) << typed;
    }
    EXPECT_EQ(View->FlashFocusAsciiColumn(), 23);
    EXPECT_EQ(View->statusText(), "Address 0x001F05  Value 0x7B = 123  '{'");

    // Read as hex, this is one past the last address of 0x2000 rows: 0x2000 * 16 = 0x20000.
    EXPECT_FALSE(View->gotoAddress(QStringLiteral("20000")));
    EXPECT_EQ(View->statusText(), "Address 0x020000 is not in the image (0x000000 to 0x01FFFF)");
    EXPECT_FALSE(View->gotoAddress(QStringLiteral("xyz")));
    // Neither the address out of range nor the unreadable text may move the focus.
    EXPECT_EQ(View->vst_Flash->currentIndex(), flash().index(0x1F0, 6));

    // The EEPROM tab jumps in its own grid; with nothing loaded there is nowhere to go.
    View->PageControl_MemoryView->setCurrentIndex(1);
    EXPECT_FALSE(View->gotoAddress(QStringLiteral("10")));
    EXPECT_EQ(View->statusText(), "Address 0x000010 is not in the image: nothing is loaded");

    // Ctrl+G leads to the address box, Return back into the grid at the byte.
    View->PageControl_MemoryView->setCurrentIndex(0);
    QShortcut* goTo = View->findChild<QShortcut*>();
    ASSERT_NE(goTo, nullptr);
    EXPECT_EQ(goTo->key(), QKeySequence(QStringLiteral("Ctrl+G")));
    EXPECT_EQ(goTo->context(), Qt::WindowShortcut); // wherever the focus was when the page came forward
    // Emitting the signal directly tests its connection without relying on the window system to
    // activate the window and deliver the shortcut.
    emit goTo->activated();
    // The page's focusWidget names the child that last asked for focus, so this holds even when
    // the window is not active.
    EXPECT_EQ(View->focusWidget(), View->Edit_GotoAddress);
    View->Edit_GotoAddress->setText(QStringLiteral("10"));
    key(View->Edit_GotoAddress, Qt::Key_Return);
    // 10 is read as 0x10, the first byte of row 1.
    EXPECT_EQ(View->vst_Flash->currentIndex(), flash().index(1, 1));
}

}  // namespace
