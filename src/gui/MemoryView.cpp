/*
 * Shows the flash and EEPROM contents as hex grids and lets the user jump to an address.
 * MemoryView puts one HexGridView per memory on tabs, with an address box above and a status line
 * below. A focus move by mouse, key or typed address passes through the grid's selection model
 * into its HexGridModel; the grid then signals, and MemoryView rewrites the status line from the
 * model's focus and buffer. Each grid keeps its own focus, and the status line follows the grid on
 * the front tab. Row counts catch up with the buffers in refresh(), or through a timer started by
 * a paint that finds them out of step.
 */
#include "MemoryView.h"

#include "HexGridAccessible.h"
#include "HexGridDelegate.h"
#include "Session.h"

#include <QAccessible>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Starting widths in pixels, handed out by columnWidth(); the user can drag the columns to other
// widths.
constexpr int kAddressWidth = 80;
constexpr int kHexWidth = 26;
constexpr int kGapWidth = 20;
constexpr int kCharWidth = 19;

// Refuses a current index in the address and gap columns, whoever asks
// (mouse, keyboard or program), so the focus stays where it was.
class FocusSelectionModel : public QItemSelectionModel {
public:
    using QItemSelectionModel::QItemSelectionModel;

    // vst_FlashFocusChanging() answers whether a column may take the focus. An invalid index is
    // let through, since that is how the focus is cleared.
    void setCurrentIndex(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override
    {
        if (index.isValid() && !HexGridModel::vst_FlashFocusChanging(index.column()))
            return;
        QItemSelectionModel::setCurrentIndex(index, command);
    }
};

// Fixed pitch keeps the digits aligned; the grids, the address box and the status line share this
// font.
QFont GridFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(8);
    return font;
}

// A hexadecimal address as people type it; -1 when it is none.
qint64 ParseAddress(QString text)
{
    // One marker is removed at most: "0x1F0", "$1F0" and "1F0h" all give 496, while "0x10h" keeps
    // its h and is refused by the conversion.
    text = text.trimmed();
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text.remove(0, 2);
    else if (text.startsWith(QLatin1Char('$')))
        text.remove(0, 1);
    else if (text.endsWith(QLatin1Char('h'), Qt::CaseInsensitive))
        text.chop(1);
    // Eight digits are the most a 32-bit value can hold. The wider return type leaves -1 free as
    // the failure mark even for FFFFFFFF.
    if (text.isEmpty() || text.size() > 8)
        return -1;
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    return ok ? static_cast<qint64>(value) : -1;
}

// Pads with zeros but never cuts: 496 with six digits gives 0001F0. Callers add the 0x themselves,
// as toUpper() would capitalise its x.
QString Hex(qint64 value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

// The order of the setup counts: the font comes before the row height measured from it, the model
// before the column widths, and the final selection model before the connection to its signal.
HexGridView::HexGridView(const Session& session, HexGridMemory memory, QWidget* parent)
    : QTableView(parent), m_model(new HexGridModel(session, memory, this))
{
    InstallHexGridAccessibility();
    setObjectName(memory == HexGridMemory::Flash ? QStringLiteral("vst_Flash") : QStringLiteral("vst_Eeprom"));
    setFont(GridFont());
    setModel(m_model);
    // setModel() has created a standard selection model, and replacing it does not delete it. It
    // is freed once the view has let go of it.
    QItemSelectionModel* standard = selectionModel();
    setSelectionModel(new FocusSelectionModel(m_model, this));
    delete standard;
    setItemDelegate(new HexGridDelegate(this));

    // The current cell is what the grid tracks; there are no selected ranges.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the grid for the next control instead of walking through the cells.
    setTabKeyNavigation(false);
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

    // Every row has the same height and nothing measures rows: the header
    // keeps one default size, so a new row count costs no layout pass.
    QHeaderView* rows = verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    // Lowered so that a larger minimum from the style cannot override the row height set next.
    rows->setMinimumSectionSize(1);
    rows->setDefaultSectionSize(QFontMetrics(font()).height() + 5);

    QHeaderView* columns = horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->setSectionsMovable(true);
    columns->setHighlightSections(false);
    columns->setStretchLastSection(false);
    columns->setMinimumSectionSize(8);
    columns->setDefaultAlignment(Qt::AlignCenter);
    for (int c = 0; c < HexGridModel::kColumnCount; ++c)
        columns->resizeSection(c, columnWidth(c));

    // A zero interval fires once control is back in the event loop, after the running paint has
    // finished. The focus signal goes out as well, because the byte under the focus may have
    // changed or gone.
    m_rowSync.setSingleShot(true);
    m_rowSync.setInterval(0);
    connect(&m_rowSync, &QTimer::timeout, this, [this] {
        m_model->syncRowCount();
        viewport()->update();
        emit focusedByteChanged();
    });

    // An invalid index reports row -1, and its column is -1 too, so focusedAddress() then returns
    // -1 and the status line is cleared.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        m_model->vst_FlashFocusChanged(current.isValid() ? current.row() : -1, current.column());
        viewport()->update();
        emit focusedByteChanged();
    });
}

// Gives the starting width, not the one the user may have dragged. It hides the QTableView method
// of the same name, and it relies on the hex columns lying before the gap and the characters after
// it.
int HexGridView::columnWidth(int column)
{
    if (column == HexGridModel::kAddressColumn)
        return kAddressWidth;
    if (column < HexGridModel::kGapColumn)
        return kHexWidth;
    return column == HexGridModel::kGapColumn ? kGapWidth : kCharWidth;
}

// Sixteen bytes make a row and the hex cells start at column 1: address 499 (0x1F3) is row 31,
// column 3 + 1 = 4. An address outside the current rows changes nothing and returns false.
bool HexGridView::focusAddress(int address)
{
    if (address < 0 || address / 16 >= m_model->rowCount())
        return false;
    const QModelIndex target = m_model->index(address / 16, address % 16 + 1);
    setCurrentIndex(target);
    scrollTo(target, QAbstractItemView::PositionAtCenter);
    return true;
}

// The reverse of focusAddress(), read from the model: row 31, column 4 gives 31 * 16 + 4 - 1 =
// 499. Without a focused byte the result is -1.
int HexGridView::focusedAddress() const
{
    const int row = m_model->FocusRow();
    const int column = m_model->FocusHexColumn();
    return row < 0 || column < 1 ? -1 : row * 16 + column - 1;
}

QModelIndex HexGridView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex current = currentIndex();
    const QModelIndex next = QTableView::moveCursor(cursorAction, modifiers);
    if (!next.isValid() || HexGridModel::vst_FlashFocusChanging(next.column()))
        return next;
    // Step over a refused column in the direction of the move (in the order
    // the user has dragged the columns into), else the other way round.
    const QHeaderView* h = horizontalHeader();
    // With the focus at visual position 16 and the gap at 17, Right gives a first step of 1 and
    // tries 18; Left from 18 lands on 17 and tries 16. With no current cell, from is -1 and the
    // search starts to the right.
    const int from = current.isValid() ? h->visualIndex(current.column()) : -1;
    const int landed = h->visualIndex(next.column());
    const int first = landed >= from ? 1 : -1;
    // The second pass serves moves that run into the edge: Home can land on the address column at
    // the far left, where the only way on is back to the right.
    for (const int step : {first, -first}) {
        for (int visual = landed + step; visual >= 0 && visual < h->count(); visual += step) {
            const int logical = h->logicalIndex(visual);
            if (!h->isSectionHidden(logical) && HexGridModel::vst_FlashFocusChanging(logical))
                return m_model->index(next.row(), logical);
        }
    }
    // Reached when no visible column accepts the focus; the cell then stays put.
    return current;
}

void HexGridView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    // QTableView would name the focused cell by its place in the whole table;
    // the grid's accessible form counts the cells in view only.
    QAbstractItemView::currentChanged(current, previous); // NOLINT(bugprone-parent-virtual-call)
    // Nothing is announced while the keyboard focus is elsewhere, for instance in the address box.
    if (!QAccessible::isActive() || !current.isValid() || !hasFocus())
        return;
    // If the interface or its table part is missing, child stays -1 and no event is sent.
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(this);
    QAccessibleTableInterface* table = grid ? grid->tableInterface() : nullptr;
    const int child = table ? grid->indexOfChild(table->cellAt(current.row(), current.column())) : -1;
    if (child >= 0) {
        QAccessibleEvent event(this, QAccessible::Focus);
        event.setChild(child);
        QAccessible::updateAccessibility(&event);
    }
}

void HexGridView::paintEvent(QPaintEvent* event)
{
    // A buffer emptied or reloaded without a refresh() still ends up with the
    // right rows: the row count cannot change inside a paint, so right after.
    if (!m_rowSync.isActive() && m_model->rowCount() != m_model->buffer().count())
        m_rowSync.start();
    // This paint still uses the old row count; the timer corrects it and asks for another.
    QTableView::paintEvent(event);
}

// Widgets and layouts made here without a parent get one when they are added, so Qt frees them
// with this view.
MemoryView::MemoryView(const Session& session, QWidget* parent) : QWidget(parent), m_s(session)
{
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);

    auto* top = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("Go to address:"));
    Edit_GotoAddress = new QLineEdit;
    Edit_GotoAddress->setObjectName(QStringLiteral("Edit_GotoAddress"));
    Edit_GotoAddress->setFont(GridFont());
    Edit_GotoAddress->setPlaceholderText(QStringLiteral("hex (Ctrl+G)"));
    // Ten characters hold "0x" and the eight digits ParseAddress() accepts.
    Edit_GotoAddress->setMaxLength(10);
    Edit_GotoAddress->setFixedWidth(QFontMetrics(Edit_GotoAddress->font()).horizontalAdvance(QLatin1Char('0')) * 13);
    label->setBuddy(Edit_GotoAddress);
    top->addWidget(label);
    top->addWidget(Edit_GotoAddress);
    top->addStretch(1);
    v->addLayout(top);

    PageControl_MemoryView = new QTabWidget;
    PageControl_MemoryView->setObjectName(QStringLiteral("PageControl_MemoryView"));
    vst_Flash = new HexGridView(session, HexGridMemory::Flash);
    vst_Eeprom = new HexGridView(session, HexGridMemory::Eeprom);
    PageControl_MemoryView->addTab(vst_Flash, QStringLiteral("Flash Memory"));
    PageControl_MemoryView->addTab(vst_Eeprom, QStringLiteral("Eeprom Memory"));
    v->addWidget(PageControl_MemoryView, 1);

    Label_MemoryViewStatus = new QLabel;
    Label_MemoryViewStatus->setObjectName(QStringLiteral("Label_MemoryViewStatus"));
    Label_MemoryViewStatus->setFont(GridFont());
    Label_MemoryViewStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    v->addWidget(Label_MemoryViewStatus);

    // Wherever the focus was left when the page came forward: the shortcut
    // acts while the page is shown, and only then.
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_G), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &MemoryView::focusAddressBox);
    // After a successful jump the arrow keys carry on from the byte found. After a failed one the
    // focus stays in the box, so the text can be corrected.
    connect(Edit_GotoAddress, &QLineEdit::returnPressed, this, [this] {
        if (gotoAddress(Edit_GotoAddress->text()))
            currentGrid()->setFocus();
    });
    // Connected after the tabs are added and the status label exists, because adding the first tab
    // already changes the current page and showFocusedByte() writes to that label.
    connect(PageControl_MemoryView, &QTabWidget::currentChanged, this, &MemoryView::showFocusedByte);
    connect(vst_Flash, &HexGridView::focusedByteChanged, this, &MemoryView::showFocusedByte);
    connect(vst_Eeprom, &HexGridView::focusedByteChanged, this, &MemoryView::showFocusedByte);
}

// Call this after a buffer has changed. The row counts are synchronised before the status line is
// rewritten.
void MemoryView::refresh()
{
    for (HexGridView* grid : {vst_Flash, vst_Eeprom}) {
        grid->hexModel()->syncRowCount();
        grid->viewport()->update();
    }
    showFocusedByte();
}

// Falls back to the flash grid for any page other than the EEPROM one, so the result is never null
// once the grids exist.
HexGridView* MemoryView::currentGrid() const
{
    return PageControl_MemoryView->currentWidget() == vst_Eeprom ? vst_Eeprom : vst_Flash;
}

QString MemoryView::statusText() const
{
    return Label_MemoryViewStatus->text();
}

bool MemoryView::gotoAddress(const QString& text)
{
    HexGridView* grid = currentGrid();
    const qint64 address = ParseAddress(text);
    if (address < 0) {
        Label_MemoryViewStatus->setText(QStringLiteral("Not a hexadecimal address: %1").arg(text.trimmed()));
        return false;
    }
    const int rows = grid->hexModel()->rowCount();
    // The bound is checked in 64 bits before the cast, since a typed address can exceed an int.
    // Two rows hold 32 bytes, so 0x1F is accepted and 0x20 is refused with the range 0x000000 to
    // 0x00001F.
    if (address >= static_cast<qint64>(rows) * 16 || !grid->focusAddress(static_cast<int>(address))) {
        Label_MemoryViewStatus->setText(
            rows == 0 ? QStringLiteral("Address 0x%1 is not in the image: nothing is loaded").arg(Hex(address, 6))
                      : QStringLiteral("Address 0x%1 is not in the image (0x000000 to 0x%2)")
                            .arg(Hex(address, 6), Hex(static_cast<qint64>(rows) * 16 - 1, 6)));
        return false;
    }
    // Needed although a focus move already updates the line: jumping to the byte that has the
    // focus sends no signal, and an earlier error message would stay.
    showFocusedByte();
    return true;
}

void MemoryView::focusAddressBox()
{
    Edit_GotoAddress->setFocus(Qt::ShortcutFocusReason);
    // Selected so that typing replaces the previous address.
    Edit_GotoAddress->selectAll();
}

void MemoryView::showFocusedByte()
{
    const HexGridView* grid = currentGrid();
    const HexGridModel* model = grid->hexModel();
    const int address = grid->focusedAddress();
    const int row = model->FocusRow();
    // Checked against the buffer and not the model's row count, which can lag behind a buffer that
    // was just emptied; the focus row may then point past its end.
    if (address < 0 || row >= model->buffer().count()) {
        Label_MemoryViewStatus->clear();
        return;
    }
    const THexLine& line = model->buffer().line(row);
    const char* pair = line.pairAt(address % 16);
    // A negative value means the two characters are not a hex pair; they are then shown as they
    // stand.
    const int value = HexPairValue(pair);
    QString text = QStringLiteral("Address 0x%1  ").arg(Hex(address, 6));
    if (value < 0) {
        text += QStringLiteral("Value ?? (not hexadecimal: \"%1\")").arg(QString::fromLatin1(pair, 2));
    } else {
        text += QStringLiteral("Value 0x%1 = %2").arg(Hex(value, 2)).arg(value);
        // Covers 33 to 126, the visible ASCII characters: 65 reads "Value 0x41 = 65  'A'", while a
        // space or a control code gets no quoted character.
        if (value > 32 && value < 127)
            text += QStringLiteral("  '%1'").arg(QLatin1Char(static_cast<char>(value)));
    }
    // The shade belongs to the whole line of 16 bytes, so the note describes the line and not just
    // the focused byte.
    switch (model->lineShade(row)) {
    case HexGridModel::Shade::NoData:
        text += QStringLiteral("  (line holds no data)");
        break;
    case HexGridModel::Shade::OutsideArea:
        text += QStringLiteral("  (outside the allowed area of %1)").arg(m_s.CurrentModul.ModulName);
        break;
    default:
        break;
    }
    Label_MemoryViewStatus->setText(text);
}
