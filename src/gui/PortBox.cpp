#include "PortBox.h"

#include "Colours.h"
#include "Session.h"
#include "bootloader/NetworkPortName.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include <algorithm>
#include <memory>

namespace {

// The closed box stands out in a tint of the highlight, its name in the
// button's text colour made readable on it.
struct PortInk {
    QColor Tint;
    QColor Text;
};

PortInk PortColours(const QPalette& palette)
{
    const QColor tint = Colours::Mix(palette.color(QPalette::Button), palette.color(QPalette::Highlight), 0.4);
    return {tint, Colours::Readable(palette.color(QPalette::ButtonText), tint)};
}

QString NetworkPortToolTip(const QString& name)
{
    NetworkPort port;
    QString problem;
    if (!ParseNetworkPort(name, port, problem))
        return name;
    return port.How == NetworkPort::Kind::Rfc2217
               ? QStringLiteral("%1: a port on another machine (RFC 2217: the line and its reset go over the network)").arg(name)
               : QStringLiteral("%1: a port on another machine (plain TCP: no line control, no reset)").arg(name);
}

}  // namespace

QString PortLineEdit::shownText() const
{
    if (hasFocus())
        return text();
    // QLineEdit keeps two pixels on either side of its text.
    const QRect area = contentsRect().marginsRemoved(textMargins()).adjusted(2, 0, -2, 0);
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
}

void PortLineEdit::paintEvent(QPaintEvent* event)
{
    if (hasFocus()) {
        QLineEdit::paintEvent(event);
        return;
    }
    // Not edited: the port as the closed box shows it. Locked during a job,
    // it is grey like every other control.
    QPainter p(this);
    QColor background = palette().color(QPalette::Base);
    QColor ink = palette().color(QPalette::Text);
    if (isEnabled()) {
        const PortInk c = PortColours(palette());
        background = c.Tint;
        ink = c.Text;
    }
    p.fillRect(rect(), background);
    p.setPen(ink);
    const QRect area = contentsRect().marginsRemoved(textMargins()).adjusted(2, 0, -2, 0);
    p.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

void PortLineEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // The box around the field changes with it, from the tint to an editor's colours.
    if (parentWidget())
        parentWidget()->update();
}

void PortLineEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    setCursorPosition(0);
    if (parentWidget())
        parentWidget()->update();
}

void PortLineEdit::contextMenuEvent(QContextMenuEvent* event)
{
    const std::unique_ptr<QMenu> menu(createStandardContextMenu());
    if (parentWidget() && !parentWidget()->actions().isEmpty()) {
        menu->addSeparator();
        menu->addActions(parentWidget()->actions());
    }
    menu->exec(event->globalPos());
}

PortComboBox::PortComboBox(Session& session, QWidget* parent)
    : QComboBox(parent), EnumeratePorts(ListSerialPorts), m_s(session)
{
    setEditable(true);
    m_edit = new PortLineEdit(this);
    setLineEdit(m_edit);
    // Qt gives an editable box's field no menu of its own; this one has the
    // editor's entries and the box's.
    m_edit->setContextMenuPolicy(Qt::DefaultContextMenu);
    // Items are chosen from the list or typed whole: a typed name becomes no
    // item, and no completion runs ahead of the typing (the list's texts
    // carry descriptions that are no part of a port's name).
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    // Room for the telling part of a /dev/serial/by-id/ name; the list is
    // as wide as its longest entry.
    setFixedWidth(std::max(300, fontMetrics().averageCharWidth() * 44));
    // Off the text field, the right button gives the box's own entries.
    setContextMenuPolicy(Qt::ActionsContextMenu);
    // Whatever way the selection moves (the list, the wheel, the arrow keys),
    // the port shown is the port the jobs open and the settings keep.
    connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
        const QString name = portAt(index);
        if (m_filling || name.isEmpty())
            return;
        m_s.ComPortName = name;
        showSessionPort();
    });
    connect(m_edit, &QLineEdit::editingFinished, this, [this] {
        if (m_filling)
            return;
        const QString typed = pendingName();
        if (!typed.isEmpty())
            emit portTyped(typed);
        else if (m_edit->text() != m_s.ComPortName)
            showSessionPort();
    });
}

QString PortComboBox::portAt(int index) const
{
    return itemData(index).toString();
}

int PortComboBox::indexOfPort(const QString& name) const
{
    return findData(name);
}

QString PortComboBox::pendingName() const
{
    // Only what the user typed: the field's text set by the program (the
    // session's port, an item chosen) is never "modified".
    if (!m_edit->isModified())
        return {};
    const QString typed = m_edit->text().trimmed();
    return typed == m_s.ComPortName ? QString() : typed;
}

void PortComboBox::showSessionPort()
{
    m_edit->setText(m_s.ComPortName);
    m_edit->setCursorPosition(0);
    // The closed box may show a long name shortened; the tip has it whole.
    setToolTip(m_s.ComPortName);
    update();
}

void PortComboBox::fillItems()
{
    std::vector<SerialPortEntry> ports = EnumeratePorts();
    const QString& current = m_s.ComPortName;
    QStringList remote = m_s.NetworkPorts.Ports;
    if (IsNetworkPortName(current)) {
        if (!remote.contains(current))
            remote.prepend(current);
    } else if (std::none_of(ports.begin(), ports.end(), [&](const SerialPortEntry& p) { return p.Name == current; })) {
        ports.push_back(SerialPortEntry{current, {}, {}, {}, {}});
    }
    std::sort(ports.begin(), ports.end(),
              [](const SerialPortEntry& a, const SerialPortEntry& b) { return a.Name < b.Name; });
    m_filling = true;
    clear();
    int widest = 0;
    for (const SerialPortEntry& port : ports) {
        // The list says what the system knows of a port; the value used and
        // stored stays its plain name.
        addItem(PortDisplayText(port), port.Name);
        setItemData(count() - 1, PortToolTip(port), Qt::ToolTipRole);
        widest = std::max(widest, fontMetrics().horizontalAdvance(PortDisplayText(port)));
    }
    // The ports on other machines below the machine's own.
    if (!remote.isEmpty() && count() > 0)
        insertSeparator(count());
    for (const QString& name : remote) {
        addItem(name, name);
        setItemData(count() - 1, NetworkPortToolTip(name), Qt::ToolTipRole);
        widest = std::max(widest, fontMetrics().horizontalAdvance(name));
    }
    view()->setMinimumWidth(widest + 32);
    m_filling = false;
}

QString PortComboBox::shownText() const
{
    return m_edit->shownText();
}

void PortComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // The frame and the arrow share the field's tint while it is not
    // edited; an edited field has the editor's own colours.
    if (isEnabled() && !m_edit->hasFocus()) {
        const PortInk c = PortColours(palette());
        option.palette.setColor(QPalette::Button, c.Tint);
        option.palette.setColor(QPalette::Base, c.Tint);
        option.palette.setColor(QPalette::ButtonText, c.Text);
    }
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
}

void PortComboBox::keyPressEvent(QKeyEvent* event)
{
    // Escape gives up what was typed.
    if (event->key() == Qt::Key_Escape && m_edit->text() != m_s.ComPortName) {
        showSessionPort();
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}

void PortComboBox::focusInEvent(QFocusEvent* event)
{
    QComboBox::focusInEvent(event);
    // A sheet too large for the window scrolls to the control with the
    // focus, but to a text field's cursor only: the whole box comes into
    // view here.
    for (QWidget* p = parentWidget(); p; p = p->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(p)) {
            if (area->widget() && area->widget()->isAncestorOf(this)) {
                const QPoint centre = mapTo(area->widget(), rect().center());
                area->ensureVisible(centre.x(), centre.y(), width() / 2 + 1, height() / 2 + 1);
            }
            break;
        }
    }
}

void PortComboBox::fill()
{
    fillItems();
    setCurrentIndex(indexOfPort(m_s.ComPortName));
    // The index may have been the one the refill chose already.
    showSessionPort();
}

void PortComboBox::showPopup()
{
    // A name typed and not taken yet is taken (or refused) first; the list
    // then shows what the system has now.
    const QString typed = pendingName();
    if (!typed.isEmpty())
        emit portTyped(typed);
    fill();
    QComboBox::showPopup();
}

void PortComboBox::hidePopup()
{
    // Qt also calls this when the box itself is hidden (the window closing);
    // only a list that was open matters.
    const bool open = view()->isVisible();
    QComboBox::hidePopup();
    if (open && portAt(currentIndex()).isEmpty())
        fill();
}
