#include "HexGridDelegate.h"

#include "Colours.h"
#include "HexGridModel.h"

#include <QFontMetrics>
#include <QPainter>

const QStaticText& HexGridDelegate::cachedText(const char* text, int length, const QFont& font) const
{
    if (font != m_cacheFont) {
        m_texts.clear();
        m_cacheFont = font;
    }
    quint32 key = static_cast<quint32>(length) << 16;
    for (int i = 0; i < length; ++i)
        key |= static_cast<quint32>(static_cast<unsigned char>(text[i])) << (8 * i);
    auto it = m_texts.find(key);
    if (it == m_texts.end()) {
        QStaticText st(QString::fromLatin1(text, length));
        st.setTextFormat(Qt::PlainText);
        st.setPerformanceHint(QStaticText::AggressiveCaching);
        st.prepare(QTransform(), font);
        it = m_texts.insert(key, st);
    }
    return *it;
}

void HexGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The delegate serves the hex grids only, so the model is always ours.
    const auto* model = static_cast<const HexGridModel*>(index.model());
    const int row = index.row();
    const int column = index.column();
    const HexGridModel::Shade shade = model->cellShade(row, column);
    const QRect& r = option.rect;
    painter->fillRect(r, HexGridModel::shadeColour(shade, option.palette));

    char text[8];
    const int length = model->cellChars(row, column, text);
    if (length == 0)
        return;
    QColor ink = option.palette.color(shade == HexGridModel::Shade::Focus ? QPalette::HighlightedText : QPalette::Text);
    // The shades without data and outside the area are the program's own:
    // on them the palette's text turns as dark or as light as it takes for
    // small digits (7:1, black on the red).
    if (shade == HexGridModel::Shade::NoData || shade == HexGridModel::Shade::OutsideArea)
        ink = Colours::Readable(ink, HexGridModel::shadeColour(shade, option.palette), 7.0);
    if (painter->pen().color() != ink)
        painter->setPen(ink);
    // The cached layouts are bound to the cell font.
    if (painter->font() != option.font)
        painter->setFont(option.font);

    if (length > 2) {
        // Addresses change with every row; they are not worth a cache entry.
        const QFontMetrics fm(option.font);
        const QString s = QString::fromLatin1(text, length);
        const bool clip = fm.horizontalAdvance(s) + kTextMargin > r.width();
        if (clip) {
            painter->save();
            painter->setClipRect(r, Qt::IntersectClip);
        }
        painter->drawText(QPointF(r.x() + kTextMargin, r.y() + (r.height() - fm.height()) / 2 + fm.ascent()), s);
        if (clip)
            painter->restore();
        return;
    }

    const QStaticText& st = cachedText(text, length, option.font);
    const QSizeF size = st.size();
    const QPointF at(r.x() + (r.width() - size.width()) / 2, r.y() + (r.height() - size.height()) / 2);
    if (size.width() > r.width()) {
        painter->save();
        painter->setClipRect(r, Qt::IntersectClip);
        painter->drawStaticText(QPointF(r.x(), at.y()), st);
        painter->restore();
    } else {
        painter->drawStaticText(at, st);
    }
}

QSize HexGridDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QFontMetrics fm(option.font);
    const int chars = index.column() == HexGridModel::kAddressColumn ? 6 : 2;
    return {fm.horizontalAdvance(QLatin1Char('0')) * chars + 2 * kTextMargin, fm.height() + 4};
}
