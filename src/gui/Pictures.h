#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QRectF>
#include <QString>

#include <vector>

// Every picture of the program, drawn in code so that nothing but the binary
// needs to be installed.
namespace Pictures {

// A target board as the target list shows it (250 x 100).
QPixmap Board(int row);
// The colour of table row `row`'s board: one of its own for any row.
QColor BoardColour(int row);
// The texts of a board picture: the chip's label, and beside the board the
// board's name, the chip's name and the flash size; each font is small
// enough for its whole text to fit its box.
struct BoardText {
    QRectF Box;
    QFont Font;
    QString Text;
};
std::vector<BoardText> BoardTexts(int row);
// The memory status icons (16 x 16): 0 loaded, 1 not usable, 2 not found,
// 3 circular arrows, 4 no file.
QPixmap StatusIcon(int index);
// Frame 0..7 of the busy animation (32 x 32).
QPixmap BusyFrame(int frame);
// The splash picture (480 x 140).
QPixmap Splash();
// The menu row's pieces; the line fades from the program's blue into `fade`.
QPixmap MenuLine(int width, const QColor& fade);
QPixmap MenuArrow();
QPixmap MenuSeparator();
// The small "new version" icon of the status bar (12 x 12).
QPixmap UpdateIcon();
// The application icon at a given size.
QPixmap AppIcon(int size);

}  // namespace Pictures
