#include "RecentBox.h"

#include <QAbstractItemView>
#include <QStyleOptionComboBox>
#include <QStylePainter>

RecentBox::RecentBox(QWidget* parent) : QComboBox(parent)
{
    setEditable(false);
    view()->setTextElideMode(Qt::ElideMiddle);
    // However the rows come (addItems, a refill), each carries its whole path.
    connect(model(), &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        for (int row = first; row <= last; ++row)
            setItemData(row, itemText(row), Qt::ToolTipRole);
    });
    connect(this, &QComboBox::currentIndexChanged, this, &RecentBox::refreshToolTip);
}

void RecentBox::refreshToolTip()
{
    setToolTip(currentIndex() >= 0 ? currentText() : QString());
}

QString RecentBox::shownText() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    return fontMetrics().elidedText(currentText(), Qt::ElideMiddle, field.width());
}

void RecentBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText = shownText();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
