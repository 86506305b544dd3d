/*
 * Shows a fixed-size picture with a version line and a status line, centred on the primary screen.
 * The constructor installs the window as an event filter on the whole application, and the filter
 * closes it when a dialog or modal window shows. Closing also deletes the object, so it must be
 * made with new, and a holder needs a pointer that notices the deletion.
 */
#include "Splash.h"

#include "Pictures.h"
#include "Version.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QScreen>

Splash::Splash() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("SplashDlg"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(480, 140);
    auto* picture = new QLabel(this);
    picture->setPixmap(Pictures::Splash());
    picture->setGeometry(rect());
    auto label = [this](int x, int y) {
        auto* l = new QLabel(this);
        QFont f = l->font();
        f.setPixelSize(13);
        l->setFont(f);
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, Qt::white);
        l->setPalette(pal);
        l->move(x, y);
        l->resize(360, 16);
        return l;
    };
    m_version = label(107, 70);
    m_version->setObjectName(QStringLiteral("lbl_Version"));
    m_version->setText(QStringLiteral("Version %1.%2.%3 Build: %4")
                           .arg(kavrito::kVersionMajor)
                           .arg(kavrito::kVersionMinor)
                           .arg(kavrito::kVersionRelease)
                           .arg(kavrito::kVersionBuild));
    m_status = label(107, 86);
    m_status->setObjectName(QStringLiteral("lbl_Status"));
    // On a 1920x1080 screen at the origin the centres are (959, 539) and (239, 69), so the corner
    // lands at (720, 470).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
    qApp->installEventFilter(this);
}

bool Splash::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && watched != this) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w->isWindow() && (qobject_cast<QDialog*>(w) || w->isModal())) {
            // Closing only schedules the deletion, so the object is still valid for the return
            // below.
            qApp->removeEventFilter(this);
            close();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Splash::SetSplashStatus(const QString& text)
{
    m_status->setText(text);
    // Painted at once, since the main event loop may not be running yet.
    m_status->repaint();
    QCoreApplication::processEvents();
}
