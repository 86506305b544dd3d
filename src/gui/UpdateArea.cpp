#include "UpdateArea.h"

#include "LogView.h"
#include "MainWindow.h"
#include "Pictures.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {

const QColor kLinkColour(0x2B, 0x95, 0xFF);

QGridLayout* GridHolding(QLayout* layout, QWidget* widget)
{
    if (!layout)
        return nullptr;
    if (auto* grid = qobject_cast<QGridLayout*>(layout); grid && grid->indexOf(widget) >= 0)
        return grid;
    for (int i = 0; i < layout->count(); ++i) {
        if (QGridLayout* found = GridHolding(layout->itemAt(i)->layout(), widget))
            return found;
    }
    return nullptr;
}

}  // namespace

UpdateArea::UpdateArea(MainWindow* window, bool startedFromIde)
    : QObject(window), m_window(window), m_update(*this)
{
    setObjectName(QStringLiteral("UpdateArea"));
    m_update.StartedFromIde = startedFromIde;
    m_update.ServerFileProvider = [this] { return UpdateFileUrl(ReadUpdateServer(m_window->settings())); };
    m_update.OpenUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    m_update.Busy = [this] { return m_window->session().Busy(); };

    QFont bold = m_window->Label_About_NewProgramVersion->font();
    bold.setBold(true);
    m_window->Label_About_NewProgramVersion->setFont(bold);

    QLabel* link = m_window->Label_About_UpdateLink;
    m_link = link;
    QPalette pal = link->palette();
    pal.setColor(QPalette::WindowText, kLinkColour);
    link->setPalette(pal);
    link->setCursor(Qt::PointingHandCursor);
    link->installEventFilter(this);
    placeLinkPicture();

    connect(m_window->SpeedButton_PA_SearchUpdates, &QPushButton::clicked, this,
            &UpdateArea::SpeedButton_PA_SearchUpdatesClick);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(500);
    connect(Timer1, &QTimer::timeout, this, &UpdateArea::Timer1Timer);
    Timer1->start();
}

void UpdateArea::placeLinkPicture()
{
    QLabel* link = m_window->Label_About_UpdateLink;
    Image_About_UpdateLink = new QLabel(link->parentWidget());
    Image_About_UpdateLink->setObjectName(QStringLiteral("Image_About_UpdateLink"));
    Image_About_UpdateLink->setPixmap(Pictures::UpdateIcon());
    Image_About_UpdateLink->setFixedSize(12, 12);
    Image_About_UpdateLink->hide();
    QWidget* holder = link->parentWidget();
    QGridLayout* grid = holder ? GridHolding(holder->layout(), link) : nullptr;
    if (!grid)
        return;
    int row = 0, column = 0, rowSpan = 1, columnSpan = 1;
    grid->getItemPosition(grid->indexOf(link), &row, &column, &rowSpan, &columnSpan);
    delete grid->takeAt(grid->indexOf(link));
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(Image_About_UpdateLink);
    line->addWidget(link, 1);
    grid->addLayout(line, row, column, rowSpan, columnSpan);
}

void UpdateArea::setLinkOpener(std::function<void(const QUrl&)> opener)
{
    m_update.OpenUrl = std::move(opener);
}

void UpdateArea::Timer1Timer()
{
    m_update.UpdateTimerTick();
}

void UpdateArea::SpeedButton_PA_SearchUpdatesClick()
{
    m_update.CheckForUpdate();
}

void UpdateArea::Label_About_UpdateLinkClick()
{
    m_update.OpenUpdateLink();
}

bool UpdateArea::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_link) {
        auto* link = m_link;
        if (event->type() == QEvent::MouseButtonRelease) {
            Label_About_UpdateLinkClick();
        } else if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
            QFont f = link->font();
            f.setUnderline(event->type() == QEvent::Enter);
            link->setFont(f);
        }
    }
    return QObject::eventFilter(watched, event);
}

void UpdateArea::appendUpdateLog(const QString& text)
{
    if (auto* log = qobject_cast<LogView*>(m_window->RichEdit_About))
        log->append(LogEntry{fsNone, LogColor::Black, 0, text, true});
}

void UpdateArea::setConnectStatus(const QString& text)
{
    m_window->Label_About_ConnectStatus->setText(text);
    m_window->Label_About_ConnectStatus->repaint();
}

void UpdateArea::setNewVersionText(const QString& text)
{
    m_window->Label_About_NewProgramVersion->setText(text);
}

void UpdateArea::setUpdateText(const QString& text)
{
    m_window->Label_About_UpdateText->setText(text);
}

void UpdateArea::setUpdateLink(const QString& text, const QString& toolTip)
{
    m_window->Label_About_UpdateLink->setText(text);
    m_window->Label_About_UpdateLink->setToolTip(toolTip);
}

void UpdateArea::setUpdateLinkPictureVisible(bool visible)
{
    Image_About_UpdateLink->setVisible(visible);
}

void UpdateArea::setStatusIconVisible(bool visible)
{
    m_window->Image_StatusPanel_ProgramUpdate->setVisible(visible);
}

void UpdateArea::setStatusIconToolTip(const QString& text)
{
    m_window->Image_StatusPanel_ProgramUpdate->setToolTip(text);
}

bool UpdateArea::searchUpdatesTicked() const
{
    return m_window->CheckBox_PA_SearchUpdates->isChecked();
}
