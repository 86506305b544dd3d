#include "HexGridAccessible.h"

#include "HexGridModel.h"
#include "MemoryView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

#include <utility>

namespace {

constexpr int kColumns = HexGridModel::kColumnCount;
// More cells than a screen of rows holds; beyond it the made cells go.
constexpr qsizetype kKeptCells = 4096;

class GridCell : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    GridCell(HexGridView* view, int row, int column) : m_view(view), m_row(row), m_column(column) {}

    bool isValid() const override { return m_view && m_row < m_view->hexModel()->rowCount() && m_column < kColumns; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_view.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !isValid())
            return QString();
        return m_view->hexModel()->vst_FlashGetText(m_row, m_column);
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override
    {
        if (!isValid())
            return QRect();
        const QRect cell = m_view->visualRect(m_view->hexModel()->index(m_row, m_column));
        return QRect(m_view->viewport()->mapToGlobal(cell.topLeft()), cell.size());
    }
    QAccessible::Role role() const override { return QAccessible::Cell; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        const QModelIndex index = m_view->hexModel()->index(m_row, m_column);
        if (!m_view->viewport()->rect().intersects(m_view->visualRect(index)))
            state.invisible = state.offscreen = true;
        state.focusable = HexGridModel::vst_FlashFocusChanging(m_column);
        state.focused = m_view->hasFocus() && m_view->currentIndex() == index;
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::TableCellInterface ? static_cast<QAccessibleTableCellInterface*>(this) : nullptr;
    }

    bool isSelected() const override { return false; }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return m_column; }
    int rowIndex() const override { return m_row; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

private:
    QPointer<HexGridView> m_view;
    int m_row;
    int m_column;
};

class GridTable : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit GridTable(HexGridView* view) : QAccessibleWidget(view, QAccessible::Table) {}
    ~GridTable() override { dropCells(); }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // The children: the cells of the rows in view, row by row.
    int childCount() const override { return shownRows().second * kColumns; }
    QAccessibleInterface* child(int index) const override
    {
        const auto [first, count] = shownRows();
        if (index < 0 || index >= count * kColumns)
            return nullptr;
        return cellAt(first + index / kColumns, index % kColumns);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        auto* cell = child ? const_cast<QAccessibleInterface*>(child)->tableCellInterface() : nullptr;
        if (!cell || cell->table() != this)
            return -1;
        const auto [first, count] = shownRows();
        const int row = cell->rowIndex() - first;
        return row >= 0 && row < count ? row * kColumns + cell->columnIndex() : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QModelIndex index = grid()->indexAt(grid()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? cellAt(index.row(), index.column()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        const QModelIndex current = grid()->currentIndex();
        return grid()->hasFocus() && current.isValid() ? cellAt(current.row(), current.column()) : nullptr;
    }

    // The table: every row of the image, any cell on request.
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QString columnDescription(int column) const override
    {
        return grid()->hexModel()->headerData(column, Qt::Horizontal).toString();
    }
    QString rowDescription(int row) const override { return grid()->hexModel()->vst_FlashGetText(row, 0); }
    int columnCount() const override { return kColumns; }
    int rowCount() const override { return grid()->hexModel()->rowCount(); }
    int selectedCellCount() const override { return 0; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    QList<QAccessibleInterface*> selectedCells() const override { return {}; }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }

    QAccessibleInterface* cellAt(int row, int column) const override
    {
        if (row < 0 || row >= rowCount() || column < 0 || column >= kColumns)
            return nullptr;
        const quint64 key = (static_cast<quint64>(row) << 8) | static_cast<quint64>(column);
        if (const auto found = m_cells.constFind(key); found != m_cells.constEnd())
            if (QAccessibleInterface* cell = QAccessible::accessibleInterface(*found))
                return cell;
        if (m_cells.size() >= kKeptCells)
            dropCells();
        auto* cell = new GridCell(grid(), row, column);
        m_cells.insert(key, QAccessible::registerAccessibleInterface(cell));
        return cell;
    }
    void modelChange(QAccessibleTableModelChangeEvent*) override { dropCells(); }

private:
    HexGridView* grid() const { return static_cast<HexGridView*>(object()); }

    // First row in view and the number of rows in view.
    std::pair<int, int> shownRows() const
    {
        const int rows = rowCount();
        const int first = grid()->rowAt(0);
        if (rows == 0 || first < 0)
            return {0, 0};
        int last = grid()->rowAt(grid()->viewport()->height() - 1);
        if (last < 0)
            last = rows - 1;
        return {first, last - first + 1};
    }

    void dropCells() const
    {
        for (const QAccessible::Id id : std::as_const(m_cells))
            QAccessible::deleteAccessibleInterface(id);
        m_cells.clear();
    }

    mutable QHash<quint64, QAccessible::Id> m_cells;
};

QAccessibleInterface* GridFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("HexGridView"))
        if (auto* view = qobject_cast<HexGridView*>(object))
            return new GridTable(view);
    return nullptr;
}

}  // namespace

void InstallHexGridAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(GridFactory);
        return true;
    }();
    (void)installed;
}
