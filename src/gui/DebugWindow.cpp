#include "DebugWindow.h"

#include "LogView.h"
#include "ScreenPlacement.h"

#include <QCloseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace {

// Small enough to leave room for the main window's controls, large enough
// for a trace line and the Clear Log button.
constexpr QSize kSmallest(300, 240);

}  // namespace

DebugWindow::DebugWindow(QWidget* mainWindow, std::function<bool()> keepOpen, const QList<const QWidget*>& keepVisible)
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
        // As high as the main window; where the screen is too small for both
        // side by side, the window manager would pull it over the job
        // buttons: it goes where they and the progress bar stay in sight.
        resize(width(), mainWindow->height());
        QList<QRect> keep;
        for (const QWidget* w : keepVisible)
            keep << QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
        const QMargins margins = FrameMarginsOf(this);
        const QRect frame = PlaceBeside(mainWindow->frameGeometry(), size().grownBy(margins),
                                        kSmallest.grownBy(margins), AvailableArea(mainWindow), keep);
        resize(frame.size().shrunkBy(margins));
        move(frame.topLeft());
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
