#include "Pictures.h"

#include "memory/MicroModul.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace Pictures {

namespace {

QPixmap Blank(int w, int h)
{
    QPixmap p(w, h);
    // A new QPixmap has undefined pixels, so without this fill the parts a picture leaves
    // unpainted would show garbage.
    p.fill(Qt::transparent);
    return p;
}

}  // namespace

QColor BoardColour(int row)
{
    // The first boards' colours are the ones users know them by.
    static const QColor kKnown[] = {
        QColor(18, 96, 58), QColor(16, 80, 120), QColor(92, 40, 112),
        QColor(120, 40, 70), QColor(30, 100, 100), QColor(40, 44, 52),
    };
    if (row < 0)
        return kKnown[0];
    if (row < static_cast<int>(std::size(kKnown)))
        return kKnown[row];
    // A further board is as dark as those, its hue 137 degrees on from the
    // board before's: neighbours differ plainly, and as 137 and 360 share no
    // divisor, no hue comes twice before row 366.
    return QColor(QColor::fromHsv(row * 137 % 360, 190, 110).rgb());
}

QPixmap Board(int row)
{
    QPixmap pix(250, 100);
    pix.fill(Qt::white);
    if (row < 0 || row >= kModulCount)
        return pix;
    const ModulRow& m = kModulTable[static_cast<size_t>(row)];
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);

    // The board with its mounting holes.
    const QRectF board(6, 10, 150, 80);
    const QColor colour = BoardColour(row);
    p.setPen(QPen(colour.darker(140), 1.5));
    p.setBrush(colour);
    p.drawRoundedRect(board, 6, 6);
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    for (const QPointF c : {board.topLeft() + QPointF(7, 7), board.topRight() + QPointF(-7, 7),
                            board.bottomLeft() + QPointF(7, -7), board.bottomRight() + QPointF(-7, -7)})
        p.drawEllipse(c, 3, 3);

    // Pin headers along both long edges.
    p.setBrush(QColor(212, 175, 55));
    for (int i = 0; i < 14; ++i) {
        p.drawRect(QRectF(22 + i * 8.5, 14, 4, 4));
        p.drawRect(QRectF(22 + i * 8.5, 82, 4, 4));
    }
    // USB connector.
    p.setBrush(QColor(190, 190, 198));
    p.setPen(QPen(QColor(120, 120, 128), 1));
    p.drawRect(QRectF(0, 38, 18, 24));

    // The chip: a QFP for the AVRs and XMEGAs, a darker one for the ARM.
    const QRectF chip(62, 28, 44, 44);
    p.setPen(QPen(QColor(200, 200, 200), 1));
    for (int i = 0; i < 8; ++i) {
        const double o = chip.left() + 5 + i * 4.8;
        p.drawLine(QPointF(o, chip.top() - 4), QPointF(o, chip.top()));
        p.drawLine(QPointF(o, chip.bottom()), QPointF(o, chip.bottom() + 4));
        const double v = chip.top() + 5 + i * 4.8;
        p.drawLine(QPointF(chip.left() - 4, v), QPointF(chip.left(), v));
        p.drawLine(QPointF(chip.right(), v), QPointF(chip.right() + 4, v));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(m.AvrFamily ? QColor(30, 30, 34) : QColor(12, 12, 60));
    p.drawRect(chip);
    p.setBrush(QColor(70, 70, 76));
    p.drawEllipse(chip.topLeft() + QPointF(6, 6), 2.5, 2.5);
    p.setPen(QColor(220, 220, 220));
    const std::vector<BoardText> texts = BoardTexts(row);
    p.setFont(texts[0].Font);
    p.drawText(texts[0].Box, Qt::AlignCenter, texts[0].Text);

    // Reset button and power LED.
    p.setBrush(QColor(60, 60, 60));
    p.drawRect(QRectF(124, 30, 14, 14));
    p.setBrush(QColor(200, 40, 40));
    p.drawEllipse(QPointF(131, 37), 4, 4);
    p.setBrush(QColor(80, 255, 120));
    p.drawEllipse(QPointF(131, 62), 3, 3);

    // Names beside the board.
    for (size_t i = 1; i < texts.size(); ++i) {
        p.setPen(i == 1 ? QColor(30, 30, 30) : QColor(90, 90, 90));
        p.setFont(texts[i].Font);
        p.drawText(texts[i].Box, Qt::AlignLeft | Qt::AlignVCenter, texts[i].Text);
    }
    return pix;
}

// The order of the entries is a contract with Board, which draws the first on the chip and the
// others beside the board. The fonts are measured here rather than while painting, so the layout
// can be had without a picture.
std::vector<BoardText> BoardTexts(int row)
{
    if (row < 0 || row >= kModulCount)
        return {};
    const ModulRow& m = kModulTable[static_cast<size_t>(row)];
    // Each text in its box, its font made smaller until the whole text fits.
    auto widest = [](const QFont& font, const QString& text) {
        qreal width = 0;
        // horizontalAdvance measures text as a single line, so a label with a break is split and
        // its widest line counts.
        for (const QString& line : text.split(QLatin1Char('\n')))
            width = std::max(width, QFontMetricsF(font).horizontalAdvance(line));
        return width;
    };
    auto fitted = [&widest](const QRectF& box, int pixelSize, bool bold, const QString& text) {
        QFont font;
        font.setBold(bold);
        font.setPixelSize(pixelSize);
        // Shrinks by one pixel per round and stops at 5 pixels whatever the width then is. Only
        // the width is tested; the height has to suit the box from the start size.
        while (font.pixelSize() > 5 && widest(font, text) > box.width())
            font.setPixelSize(font.pixelSize() - 1);
        return BoardText{box, font, text};
    };
    const QString chip = QString::fromLatin1(m.MicrocontrollerName);
    // The chip's own label breaks before the part number when it is too
    // long for one line ("ATxmega" over "128A1U").
    const QRectF chipBox(63, 28, 42, 44);
    QString label = chip;
    // The comma expression sets the size before it measures. The 6 must match the start size given
    // to fitted for the chip label below, or the break is decided for a different font.
    if (QFont small; small.setPixelSize(6), widest(small, chip) > chipBox.width()) {
        // Index of the first digit, 7 for "ATxmega128A1U". A name without digits gives its full
        // length and one that starts with a digit gives 0; both stay on one line, as a break there
        // would leave an empty line.
        const qsizetype digit = std::distance(chip.begin(), std::find_if(chip.begin(), chip.end(),
                                                                         [](QChar c) { return c.isDigit(); }));
        if (digit > 0 && digit < chip.size())
            label = chip.left(digit) + QLatin1Char('\n') + chip.mid(digit);
    }
    return {
        fitted(chipBox, 6, false, label),
        fitted(QRectF(162, 22, 86, 24), 14, true, QString::fromLatin1(m.ModulName)),
        fitted(QRectF(164, 48, 84, 18), 11, false, chip),
        fitted(QRectF(164, 64, 84, 18), 11, false, QStringLiteral("%1 KB Flash").arg(m.FlashSize / 1024)),
    };
}

// Callers cast a status enum to this index, so the case numbers must follow the enum's values. An
// index outside 0 to 3 ends in the grey chevron.
QPixmap StatusIcon(int index)
{
    QPixmap pix = Blank(16, 16);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    switch (index) {
    case 0: { // green tick
        p.setPen(QPen(QColor(0, 150, 60), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath tick;
        tick.moveTo(3, 8.5);
        tick.lineTo(6.5, 12);
        tick.lineTo(13, 4);
        p.drawPath(tick);
        break;
    }
    case 1: // red exclamation mark
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(215, 30, 30));
        p.drawEllipse(QRectF(1, 1, 14, 14));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(7, 3.5, 2, 6.5), 1, 1);
        p.drawEllipse(QRectF(7, 11, 2, 2));
        break;
    case 2: // magnifying glass
        p.setPen(QPen(QColor(70, 90, 120), 2));
        p.setBrush(QColor(200, 225, 250));
        p.drawEllipse(QRectF(2, 2, 8.5, 8.5));
        p.setPen(QPen(QColor(70, 90, 120), 2.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(9.8, 9.8), QPointF(14, 14));
        break;
    case 3: { // grey circular arrows
        p.setPen(QPen(QColor(130, 130, 130), 1.8));
        // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock. The
        // arcs cover 30 to 180 and 210 to 360 degrees, which leaves two gaps of 30 degrees.
        p.drawArc(QRectF(2.5, 2.5, 11, 11), 30 * 16, 150 * 16);
        p.drawArc(QRectF(2.5, 2.5, 11, 11), 210 * 16, 150 * 16);
        p.setBrush(QColor(130, 130, 130));
        p.setPen(Qt::NoPen);
        // The arrowheads sit at the starts of the two arcs. The second is the first turned by half
        // a circle around (8, 8), so (12.5, 1.5) becomes (3.5, 14.5).
        p.drawPolygon(QPolygonF({QPointF(12.5, 1.5), QPointF(15, 6), QPointF(10, 5.5)}));
        p.drawPolygon(QPolygonF({QPointF(3.5, 14.5), QPointF(1, 10), QPointF(6, 10.5)}));
        break;
    }
    default: // grey chevron: no file
        p.setPen(QPen(QColor(150, 150, 150), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(5, 3), QPointF(11, 8), QPointF(5, 13)}));
        break;
    }
    return pix;
}

QPixmap BusyFrame(int frame)
{
    QPixmap pix = Blank(32, 32);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // For frame 2, dot 2 has age 0 and is opaque, dot 1 has age 1 and alpha 0.89, and dot 3 has
    // age (2 - 3 + 8) % 8 = 7 and alpha 0.23. The added 8 keeps the remainder from going negative
    // for frames 0 to 7.
    for (int i = 0; i < 8; ++i) {
        // The dot `frame` is the head; the others fade behind it.
        const int age = (frame - i + 8) % 8;
        // Dot 0 stands at twelve o'clock; since y grows downwards, rising angles run clockwise in
        // steps of 45 degrees.
        const double angle = i * M_PI / 4 - M_PI / 2;
        QColor c(43, 149, 255);
        c.setAlphaF(1.0 - age * 0.11);
        p.setBrush(c);
        const double r = age == 0 ? 3.6 : 2.8;
        p.drawEllipse(QPointF(16 + 11 * std::cos(angle), 16 + 11 * std::sin(angle)), r, r);
    }
    return pix;
}

QPixmap Splash()
{
    QPixmap pix(480, 140);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 480, 140);
    g.setColorAt(0, QColor(10, 60, 110));
    g.setColorAt(1, QColor(20, 120, 170));
    p.fillRect(pix.rect(), g);
    p.setPen(QPen(QColor(255, 255, 255, 40), 1));
    // Starts at -140 because each line leans 140 pixels to the right on its way up; starting at 0
    // would leave the upper left corner without stripes.
    for (int x = -140; x < 480; x += 18)
        p.drawLine(x, 140, x + 140, 0);
    p.drawPixmap(22, 30, AppIcon(64));
    QFont title = p.font();
    title.setPixelSize(40);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRectF(104, 18, 360, 50), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Kavrito"));
    return pix;
}

QPixmap MenuLine(int width, const QColor& fade)
{
    QPixmap pix(std::max(width, 1), 2);
    QPainter p(&pix);
    QLinearGradient g(0, 0, width, 0);
    g.setColorAt(0, QColor(43, 149, 255));
    g.setColorAt(1, fade);
    p.fillRect(pix.rect(), g);
    return pix;
}

QPixmap MenuArrow()
{
    QPixmap pix = Blank(16, 8);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(43, 149, 255));
    p.drawPolygon(QPolygonF({QPointF(2, 8), QPointF(8, 1), QPointF(14, 8)}));
    return pix;
}

QPixmap MenuSeparator()
{
    QPixmap pix = Blank(16, 25);
    QPainter p(&pix);
    p.setPen(QColor(200, 210, 220));
    p.drawLine(8, 5, 8, 20);
    return pix;
}

QPixmap UpdateIcon()
{
    QPixmap pix = Blank(12, 12);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 160, 70));
    p.drawEllipse(QRectF(0, 0, 12, 12));
    p.setBrush(Qt::white);
    // Seven points trace an upward arrow: the tip at y = 2, the head down to 6.5 and a stem 2.4
    // wide down to 10.
    p.drawPolygon(QPolygonF({QPointF(6, 2), QPointF(10, 6.5), QPointF(7.2, 6.5), QPointF(7.2, 10), QPointF(4.8, 10),
                             QPointF(4.8, 6.5), QPointF(2, 6.5)}));
    return pix;
}

QPixmap AppIcon(int size)
{
    QPixmap pix = Blank(size, size);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    // Everything below is laid out on a 64 x 64 grid and scaled to the wanted size, pen widths
    // included: at size 32 the 3-wide legs come out 1.5 wide.
    p.scale(size / 64.0, size / 64.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(18, 96, 58));
    p.drawRoundedRect(QRectF(4, 4, 56, 56), 10, 10);
    p.setBrush(QColor(30, 30, 34));
    p.drawRect(QRectF(18, 18, 28, 28));
    p.setPen(QPen(QColor(212, 175, 55), 3));
    for (int i = 0; i < 4; ++i) {
        // The legs stand at 22, 28.5, 35 and 41.5, within the chip's span of 18 to 46.
        const double o = 22 + i * 6.5;
        p.drawLine(QPointF(o, 10), QPointF(o, 18));
        p.drawLine(QPointF(o, 46), QPointF(o, 54));
        p.drawLine(QPointF(10, o), QPointF(18, o));
        p.drawLine(QPointF(46, o), QPointF(54, o));
    }
    p.setPen(QPen(QColor(43, 149, 255), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(25, 33), QPointF(30, 38), QPointF(40, 26)}));
    return pix;
}

}  // namespace Pictures
