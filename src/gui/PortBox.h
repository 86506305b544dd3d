#pragma once

#include "bootloader/SerialPorts.h"

#include <QComboBox>
#include <QLineEdit>

#include <functional>
#include <vector>

struct Session;

// The port box's text field. While the user edits, it is a plain line edit
// with the whole name; otherwise it shows the port in the box's tint, and a
// name too long for it (/dev/serial/by-id/...) keeps its start and its end.
class PortLineEdit : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;
    // The text as it is painted at the field's present width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // The editor's entries, then the box's actions ("Type a port...").
    void contextMenuEvent(QContextMenuEvent* event) override;
};

// ComboBox_ComPort: the machine's serial ports, refilled at every drop-down,
// and below them the recent network ports; the session's port name stays
// listed even when the port is gone. A port the list does not offer (a
// by-id name, a path, a network port) is typed into the box.
class PortComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit PortComboBox(Session& session, QWidget* parent = nullptr);
    // Replaces the items with the system's ports (sorted) plus the session's
    // port name, then the recent network ports, and selects the session's
    // port; the field shows its name.
    void fill();
    // The ports the system lists; tests replace it.
    std::function<std::vector<SerialPortEntry>()> EnumeratePorts;

    void showPopup() override;
    void hidePopup() override;

    // The plain port name of a row (the value used and stored); empty for
    // the line between the local and the network ports.
    QString portAt(int index) const;
    // The port's name as the field paints it at its width.
    QString shownText() const;
    int indexOfPort(const QString& name) const;
    // What the field holds, trimmed, when the user typed something that is
    // not the session's port yet; empty otherwise.
    QString pendingName() const;
    // Shows the session's port in the field again (a typed name that was
    // refused, or Escape).
    void showSessionPort();

signals:
    // The user ended an edit (Enter, or the focus left the box) with a name
    // that is not the session's port. Nothing is checked or taken yet.
    void portTyped(const QString& name);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void fillItems();
    Session& m_s;
    PortLineEdit* m_edit = nullptr;
    bool m_filling = false;
};
