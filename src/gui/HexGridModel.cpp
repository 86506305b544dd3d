#include "HexGridModel.h"

#include "HexDigits.h"

#include "Errors.h"
#include "Session.h"

#include <QBrush>
#include <QGuiApplication>
#include <QPalette>

namespace {

const QColor kNoDataColour(192, 192, 192);
const QColor kOutsideAreaColour(255, 0, 0);

}  // namespace

int HexPairValue(const char* pair) noexcept
{
    const int high = HexDigitValue(static_cast<unsigned char>(pair[0]));
    const int low = HexDigitValue(static_cast<unsigned char>(pair[1]));
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

HexGridModel::HexGridModel(const Session& session, HexGridMemory memory, QObject* parent)
    : QAbstractTableModel(parent), m_s(session), m_memory(memory)
{
}

const THexContainer& HexGridModel::buffer() const
{
    return m_memory == HexGridMemory::Flash ? m_s.FlashBuffer : m_s.EepromBuffer;
}

int HexGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int HexGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

void HexGridModel::syncRowCount()
{
    const int lines = buffer().count();
    if (lines > m_rows) {
        beginInsertRows(QModelIndex(), m_rows, lines - 1);
        m_rows = lines;
        endInsertRows();
    } else if (lines < m_rows) {
        beginRemoveRows(QModelIndex(), lines, m_rows - 1);
        m_rows = lines;
        endRemoveRows();
    }
    if (m_focusRow >= m_rows)
        m_focusRow = -1;
}

int HexGridModel::cellChars(int row, int column, char* out) const noexcept
{
    if (column == kAddressColumn) {
        // "%.6x" of the row's first byte address; the largest image ends at 0x40000F.
        uint32_t address = static_cast<uint32_t>(row) * 16u;
        for (int i = 5; i >= 0; --i) {
            out[i] = kUpperHexDigits[address & 0xF];
            address >>= 4;
        }
        return 6;
    }
    if (column == kGapColumn || column < 0 || column >= kColumnCount)
        return 0;
    const THexContainer& b = buffer();
    // The buffer may already be shorter than the rows the view still knows
    // (a load writes its log, and so paints, before the grid is told).
    if (row < 0 || row >= b.count())
        return 0;
    const bool hexCell = column < kGapColumn;
    const char* pair = b.line(row).pairAt(hexCell ? column - 1 : column - kFirstCharColumn);
    const int value = HexPairValue(pair);
    if (hexCell) {
        out[0] = value < 0 ? '?' : pair[0];
        out[1] = value < 0 ? '?' : pair[1];
        return 2;
    }
    out[0] = value >= 33 && value <= 123 ? static_cast<char>(value) : '.';
    return 1;
}

QString HexGridModel::vst_FlashGetText(int row, int column) const
{
    char text[8];
    const int length = cellChars(row, column, text);
    return QString::fromLatin1(text, length);
}

HexGridModel::Shade HexGridModel::cellShade(int row, int column) const noexcept
{
    if (column == kAddressColumn || column == kGapColumn)
        return Shade::Window;
    if (row == m_focusRow && (column == m_focusHex || column == m_focusAscii) && row < buffer().count())
        return Shade::Focus;
    return lineShade(row);
}

HexGridModel::Shade HexGridModel::lineShade(int row) const noexcept
{
    const THexContainer& b = buffer();
    if (row < 0 || row >= b.count())
        return Shade::Window;
    const THexLine& line = b.line(row);
    if (!line.HasData)
        return Shade::NoData;
    // A line with data always carries its address; a blank one reads as 0.
    const int a = line.Adress < 0 ? 0 : line.Adress;
    const TMicroModul& m = m_s.CurrentModul;
    const bool outside = m_memory == HexGridMemory::Flash
        ? a > m.FlashSize - 1 || a > m.FlashEndAdress || a < m.FlashStartAdress
        : a > m.EepromSize - 1;
    return outside ? Shade::OutsideArea : Shade::Window;
}

QColor HexGridModel::shadeColour(Shade shade, const QPalette& palette)
{
    switch (shade) {
    case Shade::NoData:
        return kNoDataColour;
    case Shade::OutsideArea:
        return kOutsideAreaColour;
    case Shade::Focus:
        return palette.color(QPalette::Highlight);
    case Shade::Window:
        break;
    }
    return palette.color(QPalette::Base);
}

void HexGridModel::vst_FlashFocusChanged(int row, int column)
{
    if (row >= 0 && column >= 1 && column < kGapColumn) {
        m_focusHex = column;
        m_focusAscii = column + 17;
    } else if (row >= 0 && column >= kFirstCharColumn && column < kColumnCount) {
        m_focusHex = column - 17;
        m_focusAscii = column;
    } else {
        m_focusHex = -1;
        m_focusAscii = -1;
    }
    m_focusRow = m_focusHex < 0 ? -1 : row;
}

QVariant HexGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    // Nothing may escape into the view's paint code.
    try {
        switch (role) {
        case Qt::DisplayRole:
            return vst_FlashGetText(index.row(), index.column());
        case Qt::BackgroundRole:
            return QBrush(vst_FlashBeforeCellPaint(index.row(), index.column(), QGuiApplication::palette()));
        case Qt::ForegroundRole:
            if (cellShade(index.row(), index.column()) == Shade::Focus)
                return QBrush(QGuiApplication::palette().color(QPalette::HighlightedText));
            return {};
        case Qt::TextAlignmentRole:
            return QVariant::fromValue<Qt::Alignment>(
                index.column() == kAddressColumn ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
        default:
            return {};
        }
    } catch (const KavritoError&) {
        return role == Qt::DisplayRole ? QVariant(QStringLiteral("??")) : QVariant();
    }
}

QVariant HexGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumnCount)
        return {};
    static const char* const kAscii[] = {"A", "S", "C", "I", "I"};
    if (section == kAddressColumn)
        return QStringLiteral("Address");
    if (section < kGapColumn)
        return QStringLiteral("%1").arg(section - 1, 2, 16, QLatin1Char('0')).toUpper();
    if (section >= kFirstCharColumn && section < kFirstCharColumn + 5)
        return QString::fromLatin1(kAscii[section - kFirstCharColumn]);
    return QString();
}

Qt::ItemFlags HexGridModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}
