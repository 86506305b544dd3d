#pragma once

#include <QWidget>

class LogView;
class QPushButton;

// TFormDebug: the protocol trace beside the main window. Closing it destroys it.
class DebugWindow : public QWidget {
    Q_OBJECT
public:
    // Placed flush against the right side of `mainWindow`.
    explicit DebugWindow(QWidget* mainWindow);

    LogView* Log() const { return m_log; }

private:
    LogView* m_log;
    QPushButton* m_clear;
};
