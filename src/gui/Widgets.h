#pragma once

#include <QComboBox>
#include <QLabel>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QWidget>

struct Session;

// ComboBox_Target: a board picture for each row of the target table, in
// fixed 98-pixel rows, three at a time.
class TargetComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TargetComboBox(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // ComboBox_TargetCloseUp's hook.
    void hidePopup() override;

signals:
    void closedUp();

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A tab widget whose captions are never cut: its minimum width holds the
// whole tab row, whatever the font.
class WholeTabsWidget : public QTabWidget {
    Q_OBJECT
public:
    using QTabWidget::QTabWidget;
    QSize minimumSizeHint() const override;
};

// A file path label: a path too long for the label keeps its start and its
// end and loses its middle; text() and the tool tip stay the whole path.
class PathLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    void setPath(const QString& path);
    QSize minimumSizeHint() const override;
    // The text as it is painted at the label's present width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// PaintBox_Memory: the flash and EEPROM usage bars.
class UsageBarsWidget : public QWidget {
    Q_OBJECT
public:
    explicit UsageBarsWidget(const Session& session, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {496, 33}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const Session& m_s;
};

// A heading (Panel8, Panel6, ...): bold text on a band of Colours::HeadingBand.
class HeadingLabel : public QLabel {
    Q_OBJECT
public:
    explicit HeadingLabel(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A label that acts as a button, the menu entries and the links: a click,
// or Enter, Return or Space while it has the focus (Tab reaches it),
// activates it. A link is in Colours::LinkInk and underlined under the
// mouse or with the focus; a menu entry takes that colour under the mouse
// while it is not the current one.
class ActionLabel : public QLabel {
    Q_OBJECT
public:
    enum class Kind { Link, MenuEntry };
    ActionLabel(const QString& text, Kind kind, QWidget* parent = nullptr);
    // A menu entry that is the current one shows no hover colour.
    void setCurrent(bool current);

signals:
    void activated();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Kind m_kind;
    bool m_current = false;
    bool m_pressed = false;
};

// Image_MenuLine: the line under the menu band, as wide as the band, from
// the program's blue into the band's background.
class BandLine : public QWidget {
    Q_OBJECT
public:
    BandLine(QWidget* band, int top);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
