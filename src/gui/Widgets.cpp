#include "Widgets.h"

#include "Colours.h"
#include "Pictures.h"
#include "Session.h"
#include "memory/MemoryBuffers.h"
#include "memory/MicroModul.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>
#include <QTabBar>

#include <algorithm>
#include <utility>

namespace {

class BoardDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const bool selected = option.state & QStyle::State_Selected;
        p->fillRect(option.rect, selected ? option.palette.highlight() : QBrush(Qt::white));
        const int row = index.row();
        if (row >= 0 && row < kModulCount)
            p->drawPixmap(option.rect.topLeft(), Pictures::Board(row));
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {250, 98}; }
};

}  // namespace

TargetComboBox::TargetComboBox(QWidget* parent) : QComboBox(parent)
{
    auto* view = new QListView(this);
    view->setUniformItemSizes(true);
    setView(view);
    setItemDelegate(new BoardDelegate(this));
    // Styles that open the list as a menu (Fusion among them) ignore the
    // visible-row limit unless told otherwise.
    setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
    setMaxVisibleItems(3);
    // One entry per table row, in the table's order: the entry's index is
    // the row the window selects. The name is for keyboard search and
    // screen readers; the delegate paints the picture over it.
    for (const ModulRow& row : kModulTable)
        addItem(QLatin1String(row.ModulName));
}

void TargetComboBox::hidePopup()
{
    // Qt also calls this when the box itself is hidden (the window closing);
    // only a list that was open closes up.
    const bool open = view()->isVisible();
    QComboBox::hidePopup();
    if (open)
        emit closedUp();
}

QSize WholeTabsWidget::minimumSizeHint() const
{
    QSize hint = QTabWidget::minimumSizeHint();
    // The row starts where the style puts it and needs every tab's full size.
    QStyleOptionTabWidgetFrame option;
    initStyleOption(&option);
    const QRect bar = style()->subElementRect(QStyle::SE_TabWidgetTabBar, &option, this);
    hint.setWidth(std::max(hint.width(), std::max(bar.left(), 0) + tabBar()->sizeHint().width() + 2));
    return hint;
}

void PathLabel::setPath(const QString& path)
{
    setText(path);
    setToolTip(path);
}

QSize PathLabel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

QString PathLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

void PathLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(contentsRect(), static_cast<int>(alignment()), shownText());
}

QSize TargetComboBox::sizeHint() const
{
    return {260, 104};
}

void TargetComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    opt.currentText.clear();
    opt.currentIcon = QIcon();
    p.drawComplexControl(QStyle::CC_ComboBox, opt);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
    p.fillRect(field, Qt::white);
    if (currentIndex() >= 0)
        p.drawPixmap(field.topLeft() + QPoint(0, (field.height() - 100) / 2), Pictures::Board(currentIndex()));
}

UsageBarsWidget::UsageBarsWidget(const Session& session, QWidget* parent) : QWidget(parent), m_s(session)
{
    setObjectName(QStringLiteral("PaintBox_Memory"));
    setMinimumHeight(33);
}

void UsageBarsWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int w = width();
    // Read during a job too, while the window is locked: the bars keep the
    // colours of the enabled state.
    const QPalette& pal = palette();
    const QColor paper = pal.color(QPalette::Active, QPalette::Base);
    const QColor text = pal.color(QPalette::Active, QPalette::Text);
    // The frames stand out from the window as a control's edge must (3:1).
    p.setPen(Colours::Readable(pal.color(QPalette::Active, QPalette::Dark), pal.color(QPalette::Active, QPalette::Window), 3.0));
    p.setBrush(paper);
    // Rectangles exclude their right and bottom edges.
    p.drawRect(QRect(QPoint(0, 0), QPoint(w - 2, 13)));
    p.drawRect(QRect(QPoint(0, 18), QPoint(w - 2, 31)));
    const UsageBar bars[2] = {FlashUsageBar(m_s, w), EepromUsageBar(m_s, w)};
    // The bars' blue and green, as light or as dark as it takes for 10:1
    // with the caption over them: room for the red caption to stay red. The
    // caption lies over the bar and its empty part.
    const QColor fills[2] = {Colours::Readable(QColor(160, 198, 239), text, 10.0),
                             Colours::Readable(QColor(99, 220, 202), text, 10.0)};
    for (int i = 0; i < 2; ++i) {
        const UsageBar& b = bars[i];
        if (b.HasBar && b.Right > b.Left) {
            p.setPen(Qt::NoPen);
            p.setBrush(fills[i]);
            p.drawRect(QRect(QPoint(b.Left, b.Top), QPoint(b.Right - 1, b.Bottom - 1)));
        }
        p.setPen(Colours::ReadableOnBoth(b.CaptionRed ? QColor(255, 0, 0) : text, paper, fills[i]));
        const int tw = p.fontMetrics().horizontalAdvance(b.Caption);
        p.drawText(QRect((w - tw) / 2, b.CaptionTop, tw + 2, 14), Qt::AlignLeft | Qt::AlignVCenter, b.Caption);
    }
}

HeadingLabel::HeadingLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
}

void HeadingLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QColor band = Colours::HeadingBand(palette());
    p.fillRect(rect(), band);
    QPalette pal = palette();
    if (isEnabled())
        pal.setColor(QPalette::WindowText, Colours::Readable(pal.color(QPalette::WindowText), band));
    style()->drawItemText(&p, contentsRect(), QStyle::visualAlignment(layoutDirection(), alignment()), pal, isEnabled(),
                          text(), QPalette::WindowText);
}

ActionLabel::ActionLabel(const QString& text, Kind kind, QWidget* parent) : QLabel(text, parent), m_kind(kind)
{
    // Reached by Tab; a click acts without taking the focus from where the
    // user works, as a tool button's does.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
}

void ActionLabel::setCurrent(bool current)
{
    m_current = current;
    update();
}

void ActionLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QPalette pal = palette();
    const bool hovered = underMouse();
    if (m_kind == Kind::Link || (hovered && !m_current))
        pal.setColor(QPalette::WindowText, Colours::LinkInk(palette()));
    QFont f = font();
    f.setUnderline(m_kind == Kind::Link && (hovered || hasFocus()));
    p.setFont(f);
    const QRect area = contentsRect();
    const int flags = QStyle::visualAlignment(layoutDirection(), alignment());
    style()->drawItemText(&p, area, flags, pal, isEnabled(), text(), QPalette::WindowText);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = style()->itemTextRect(QFontMetrics(f), area, flags, isEnabled(), text()).adjusted(-3, -1, 3, 1) & rect();
        focus.backgroundColor = pal.color(QPalette::Window);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
    }
}

void ActionLabel::keyPressEvent(QKeyEvent* event)
{
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    const int key = event->key();
    if (plain && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        event->accept();
        if (!event->isAutoRepeat())
            emit activated();
        return;
    }
    QLabel::keyPressEvent(event);
}

void ActionLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QLabel::mousePressEvent(event);
        return;
    }
    m_pressed = true;
    event->accept();
}

void ActionLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QLabel::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    // A press that leaves the label before its release is taken back.
    if (std::exchange(m_pressed, false) && rect().contains(event->position().toPoint()))
        emit activated();
}

void ActionLabel::enterEvent(QEnterEvent* event)
{
    QLabel::enterEvent(event);
    update();
}

void ActionLabel::leaveEvent(QEvent* event)
{
    QLabel::leaveEvent(event);
    update();
}

BandLine::BandLine(QWidget* band, int top) : QWidget(band)
{
    setGeometry(0, top, band->width(), 2);
    band->installEventFilter(this);
}

bool BandLine::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(0, y(), parentWidget()->width(), height());
    return QWidget::eventFilter(watched, event);
}

void BandLine::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawPixmap(0, 0, Pictures::MenuLine(width(), Colours::HeadingBand(palette())));
}
