#pragma once

#include <QAbstractItemDelegate>
#include <QFont>
#include <QHash>
#include <QStaticText>

// Paints the cells of a hex grid: the background the model picks and the
// cell's text, nothing else (no selection, no focus frame, no style calls).
// Byte and character texts are laid out once and then drawn from a cache,
// so a repaint of a screenful of rows costs little more than the fills.
class HexGridDelegate : public QAbstractItemDelegate {
    Q_OBJECT
public:
    using QAbstractItemDelegate::QAbstractItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Gap between a left-aligned text (the address) and the cell's left edge.
    static constexpr int kTextMargin = 4;

private:
    const QStaticText& cachedText(const char* text, int length, const QFont& font) const;

    mutable QHash<quint32, QStaticText> m_texts;
    mutable QFont m_cacheFont;
};
