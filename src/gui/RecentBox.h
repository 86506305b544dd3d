#pragma once

#include <QComboBox>

// A recent-file list: a path too long for the closed box keeps its start and
// its file name and loses its middle, as the drop-down's rows do; the box's
// tool tip and each row's are the whole path.
class RecentBox : public QComboBox {
    Q_OBJECT
public:
    explicit RecentBox(QWidget* parent = nullptr);
    // The selected entry as the closed box paints it at its width.
    QString shownText() const;
    // The box's tool tip follows a selection the user makes; one set while
    // the box's signals were blocked is followed here.
    void refreshToolTip();

protected:
    void paintEvent(QPaintEvent* event) override;
};
