#include "DebugWindow.h"

#include "LogView.h"
#include "ScreenPlacement.h"

#include <QCloseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

DebugWindow::DebugWindow(QWidget* mainWindow, std::function<bool()> keepOpen)
    : QWidget(nullptr, Qt::Window), m_keepOpen(std::move(keepOpen))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("FormDebug"));
    setWindowTitle(QStringLiteral("Debug Log"));
    resize(592, 490);

    m_log = new LogView(this);
    m_log->setObjectName(QStringLiteral("RichEdit1"));
    m_log->append(LogEntry{0, 0, 0, QStringLiteral("Debug Window"), true});
    m_clear = new QPushButton(QStringLiteral("Clear Log"), this);
    m_clear->setObjectName(QStringLiteral("Button1"));
    m_clear->setFixedSize(107, 25);
    connect(m_clear, &QPushButton::clicked, m_log, [this] { m_log->clear(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(m_log, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_clear);
    row->addSpacing(17);
    layout->addLayout(row);

    if (mainWindow) {
        // Beside the main window on its right, else on its left, else as far
        // right as the area allows; the frame stays on the area in any case.
        resize(width(), mainWindow->height());
        const QRect area = AvailableArea(mainWindow);
        const QRect main = mainWindow->frameGeometry();
        const QMargins margins = FrameMarginsOf(this);
        QRect frame(QPoint(main.right() + 1, main.top()), size().grownBy(margins));
        if (frame.right() > area.right() && main.left() - frame.width() >= area.left())
            frame.moveRight(main.left() - 1);
        move(FrameInside(frame, area).topLeft());
    }
    KeepFrameOnScreenWhenShown(this);
}

void DebugWindow::closeEvent(QCloseEvent* event)
{
    if (m_keepOpen && m_keepOpen()) {
        m_closeAsked = true;
        hide();
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void DebugWindow::closeIfAsked()
{
    if (std::exchange(m_closeAsked, false))
        close();
}
