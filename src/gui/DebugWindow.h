#pragma once

#include <QWidget>

#include <functional>

class LogView;
class QPushButton;

// TFormDebug: the protocol trace beside the main window. Closing it destroys
// it, except while `keepOpen` says so (a job writes its trace): it then only
// hides until closeIfAsked().
class DebugWindow : public QWidget {
    Q_OBJECT
public:
    // Placed beside `mainWindow` where the screen has the room, else where
    // it hides none of `keepVisible` (controls of the main window).
    explicit DebugWindow(QWidget* mainWindow, std::function<bool()> keepOpen = {},
                         const QList<const QWidget*>& keepVisible = {});

    LogView* Log() const { return m_log; }
    // Does the close that was asked for while it had to stay.
    void closeIfAsked();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    LogView* m_log;
    QPushButton* m_clear;
    std::function<bool()> m_keepOpen;
    bool m_closeAsked = false;
};
