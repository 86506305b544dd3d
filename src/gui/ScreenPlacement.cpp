#include "ScreenPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace {

// Waits for the first exposure of a window, when the window manager has put
// its frame around it, and then corrects the window's place once; with a fit
// it goes on following the window's screen.
class FirstExposure : public QObject {
public:
    FirstExposure(QWidget* window, std::function<void()> fit)
        : QObject(window), m_window(window), m_fit(std::move(fit))
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Show && m_window->windowHandle() && !m_watching) {
            m_watching = true;
            m_window->windowHandle()->installEventFilter(this);
        } else if (watched == m_window->windowHandle() && event->type() == QEvent::Expose &&
                   m_window->windowHandle()->isExposed()) {
            m_window->windowHandle()->removeEventFilter(this);
            m_window->removeEventFilter(this);
            if (!m_fit) {
                correct();
                deleteLater();
                return false;
            }
            m_fit();
            correct();
            connect(m_window->windowHandle(), &QWindow::screenChanged, this, [this](QScreen* screen) {
                follow(screen);
                m_fit();
            });
            follow(m_window->windowHandle()->screen());
        }
        return false;
    }

private:
    void follow(QScreen* screen)
    {
        disconnect(m_area);
        if (screen)
            m_area = connect(screen, &QScreen::availableGeometryChanged, this, [this] { m_fit(); });
    }

    void correct()
    {
        const QRect area = AvailableArea(m_window);
        if (area.isEmpty())
            return;
        const QRect frame = m_window->frameGeometry();
        if (area.contains(frame))
            return;
        // Too tall or too wide for the area: give up inner size first, down
        // to the window's minimum, itself no larger than the room.
        const QSize extra = frame.size() - m_window->size();
        const QSize room = area.size() - extra;
        m_window->setMinimumSize(m_window->minimumSize().boundedTo(room));
        const QSize inner(std::max(std::min(m_window->width(), room.width()), m_window->minimumWidth()),
                          std::max(std::min(m_window->height(), room.height()), m_window->minimumHeight()));
        if (inner != m_window->size())
            m_window->resize(inner);
        const QRect placed = FrameInside(QRect(frame.topLeft(), inner + extra), area);
        m_window->move(placed.topLeft());
    }

    QWidget* m_window;
    std::function<void()> m_fit;
    QMetaObject::Connection m_area;
    bool m_watching = false;
};

}  // namespace

QMargins FrameMarginsOf(const QWidget* window)
{
    if (const QWindow* handle = window->windowHandle(); handle && handle->isVisible()) {
        const QMargins known = handle->frameMargins();
        if (!known.isNull())
            return known;
    }
    // Not framed yet: a border on every side and a title bar on top, as the
    // style draws them; the correction after the first exposure uses the
    // real ones.
    const int border = window->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, window);
    const int title = window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
    return {border, title + border, border, border};
}

QRect FrameInside(QRect frame, const QRect& area)
{
    if (frame.right() > area.right())
        frame.moveRight(area.right());
    if (frame.bottom() > area.bottom())
        frame.moveBottom(area.bottom());
    if (frame.left() < area.left())
        frame.moveLeft(area.left());
    if (frame.top() < area.top())
        frame.moveTop(area.top());
    return frame;
}

QRect AvailableArea(const QWidget* window)
{
    const QScreen* screen = window && window->isVisible() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void KeepFrameOnScreenWhenShown(QWidget* window, std::function<void()> fit)
{
    // The window owns it; without a fit it ends itself after its one correction.
    new FirstExposure(window, std::move(fit));
}

QRect PlaceBeside(const QRect& main, QSize wanted, QSize minimum, const QRect& area, const QList<QRect>& keepVisible)
{
    const QSize size(std::min(wanted.width(), area.width()), std::min(wanted.height(), area.height()));
    const int right = area.right() - main.right();
    const int left = main.left() - area.left();
    const int below = area.bottom() - main.bottom();
    const int above = main.top() - area.top();
    // Beside: top-aligned with the main window, as wide as the side allows.
    auto beside = [&](bool onRight, int width) {
        QRect frame(0, main.top(), width, size.height());
        if (onRight)
            frame.moveLeft(main.right() + 1);
        else
            frame.moveRight(main.left() - 1);
        return FrameInside(frame, area);
    };
    if (right >= size.width())
        return beside(true, size.width());
    if (left >= size.width())
        return beside(false, size.width());
    const bool rightWider = right >= left;
    if (std::max(right, left) >= minimum.width())
        return beside(rightWider, std::max(right, left));
    // Above or below: left-aligned with the main window, as high as the room allows.
    if (std::max(above, below) >= minimum.height()) {
        QRect frame(main.left(), 0, size.width(), std::min(size.height(), std::max(above, below)));
        if (below >= above)
            frame.moveTop(main.bottom() + 1);
        else
            frame.moveBottom(main.top() - 1);
        return FrameInside(frame, area);
    }
    // Over the main window, from the area's top down to the first control
    // that must stay in sight, on the side with more room.
    int top = area.bottom() + 1;
    for (const QRect& r : keepVisible)
        top = std::min(top, r.top());
    QRect frame(0, area.top(), size.width(), std::max(minimum.height(), std::min(size.height(), top - area.top())));
    if (rightWider)
        frame.moveRight(area.right());
    else
        frame.moveLeft(area.left());
    return FrameInside(frame, area);
}
