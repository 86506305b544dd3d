#pragma once

#include <QAbstractTableModel>
#include <QColor>

class QPalette;
struct Session;
class THexContainer;

// Which buffer a hex grid shows; it also picks the area check of the colours.
enum class HexGridMemory { Flash, Eeprom };

// The rows of one hex grid (vst_Flash or vst_Eeprom), answered straight from
// the session's buffer on every call: the model keeps no copy of the bytes,
// only the row count the view was last told and the grid's focus pair.
class HexGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kColumnCount = 34;
    static constexpr int kAddressColumn = 0;
    static constexpr int kGapColumn = 17;
    static constexpr int kFirstCharColumn = 18;

    // How a cell's background is chosen; the palette turns it into a colour.
    enum class Shade { Window, NoData, OutsideArea, Focus };

    HexGridModel(const Session& session, HexGridMemory memory, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Brings the row count to the buffer's line count, adding or removing rows
    // at the end so that a focus on a row that stays keeps its place.
    void syncRowCount();

    // Text of a cell. A pair that is not hexadecimal reads "??" and ".".
    QString vst_FlashGetText(int row, int column) const;
    // The same text as Latin-1 characters into `out` (room for 8); returns the
    // length. The paint path uses it to stay free of allocations.
    int cellChars(int row, int column, char* out) const noexcept;

    Shade cellShade(int row, int column) const noexcept;
    // The shade of a row's byte cells without the focus: no data, outside
    // the target's allowed area, or plain.
    Shade lineShade(int row) const noexcept;
    static QColor shadeColour(Shade shade, const QPalette& palette);
    // Background of a cell for the given palette.
    QColor vst_FlashBeforeCellPaint(int row, int column, const QPalette& palette) const
    {
        return shadeColour(cellShade(row, column), palette);
    }

    // Address and gap columns never take the focus.
    static bool vst_FlashFocusChanging(int newColumn) { return newColumn != kAddressColumn && newColumn != kGapColumn; }
    // Stores the focused row and the hex/character column pair of its byte;
    // a column outside the byte cells (or row -1) clears the pair.
    void vst_FlashFocusChanged(int row, int column);

    int FocusHexColumn() const { return m_focusHex; }
    int FocusAsciiColumn() const { return m_focusAscii; }
    int FocusRow() const { return m_focusRow; }

    const THexContainer& buffer() const;
    HexGridMemory memory() const { return m_memory; }

private:
    const Session& m_s;
    HexGridMemory m_memory;
    int m_rows = 0;
    int m_focusRow = -1;
    int m_focusHex = -1;
    int m_focusAscii = -1;
};

// Value of a pair of hexadecimal digits, or -1 when either is not one; the
// same digits HexToInt accepts, without the exception.
int HexPairValue(const char* pair) noexcept;
