#pragma once

#include "HexGridModel.h"

#include <QTableView>
#include <QTimer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QTabWidget;
struct Session;

// One hex grid (vst_Flash or vst_Eeprom): 34 columns over its buffer, one row
// per 16-byte line, a single focused cell and nothing selected. The address
// and gap columns refuse the focus.
class HexGridView : public QTableView {
    Q_OBJECT
public:
    HexGridView(const Session& session, HexGridMemory memory, QWidget* parent = nullptr);

    HexGridModel* hexModel() const { return m_model; }

    // Focuses the hex cell of the byte at `address` and scrolls it into view;
    // false when the grid has no row for it.
    bool focusAddress(int address);
    // Byte address of the focused cell, or -1.
    int focusedAddress() const;

    static int columnWidth(int column);

signals:
    void focusedByteChanged();

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void paintEvent(QPaintEvent* event) override;

private:
    HexGridModel* m_model;
    QTimer m_rowSync;
};

// The memory-view page's content: the tabs "Flash Memory" and "Eeprom Memory"
// (PageControl_MemoryView) with their grids, an address box (Ctrl+G) above
// and a status line below that names the focused byte.
class MemoryView : public QWidget {
    Q_OBJECT
public:
    explicit MemoryView(const Session& session, QWidget* parent = nullptr);

    // Call after every load, clear or target change: the grids take the
    // buffers' new row counts and ask for every visible cell again.
    void refresh();

    // Jumps to a hexadecimal address ("1F05", "0x1F05", "$1F05", "1F05h") in
    // the grid of the current tab; false (and a hint in the status line) when
    // the text is no address or the image has no such byte.
    bool gotoAddress(const QString& text);

    HexGridView* currentGrid() const;
    QString statusText() const;

    int FlashFocusHexColumn() const { return vst_Flash->hexModel()->FocusHexColumn(); }
    int FlashFocusAsciiColumn() const { return vst_Flash->hexModel()->FocusAsciiColumn(); }
    int EepromFocusHexColumn() const { return vst_Eeprom->hexModel()->FocusHexColumn(); }
    int EepromFocusAsciiColumn() const { return vst_Eeprom->hexModel()->FocusAsciiColumn(); }

    QTabWidget* PageControl_MemoryView = nullptr;
    HexGridView* vst_Flash = nullptr;
    HexGridView* vst_Eeprom = nullptr;
    QLineEdit* Edit_GotoAddress = nullptr;
    QLabel* Label_MemoryViewStatus = nullptr;

private:
    void showFocusedByte();
    void focusAddressBox();

    const Session& m_s;
};
