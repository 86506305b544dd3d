#include "UpdateArea.h"

#include "LogView.h"
#include "Pictures.h"
#include "Widgets.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {

template <typename W>
W* Named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

}  // namespace

UpdateArea::UpdateArea(const Hooks& hooks, QWidget* parent)
    : QWidget(parent), m_statusIcon(hooks.StatusIcon), m_update(*this)
{
    setObjectName(QStringLiteral("UpdateArea"));
    m_update.StartedFromIde = hooks.StartedFromIde;
    m_update.ServerFileProvider = hooks.ServerFile;
    m_update.Busy = hooks.Busy;
    m_update.CheckRunningChanged = hooks.CheckRunning;
    m_update.OpenUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };

    CheckBox_PA_SearchUpdates = Named(new QCheckBox(QStringLiteral("Search for Updates")), "CheckBox_PA_SearchUpdates");
    SpeedButton_PA_SearchUpdates = Named(new QPushButton(QStringLiteral("Search now")), "SpeedButton_PA_SearchUpdates");
    Label_About_NewProgramVersion = Named(new QLabel, "Label_About_NewProgramVersion");
    QFont bold = Label_About_NewProgramVersion->font();
    bold.setBold(true);
    Label_About_NewProgramVersion->setFont(bold);
    Label_About_UpdateText = Named(new QLabel, "Label_About_UpdateText");
    Label_About_ConnectStatus = Named(new QLabel, "Label_About_ConnectStatus");
    Label_About_UpdateLink = Named(new ActionLabel(QString(), ActionLabel::Kind::Link), "Label_About_UpdateLink");
    Label_About_UpdateLink->setFocusPolicy(Qt::NoFocus); // until it has a link to follow
    connect(Label_About_UpdateLink, &ActionLabel::activated, this, &UpdateArea::Label_About_UpdateLinkClick);
    Image_About_UpdateLink = Named(new QLabel, "Image_About_UpdateLink");
    Image_About_UpdateLink->setPixmap(Pictures::UpdateIcon());
    Image_About_UpdateLink->setFixedSize(12, 12);
    Image_About_UpdateLink->hide();
    RichEdit_About = Named(new LogView, "RichEdit_About");
    RichEdit_About->setMaximumHeight(90);
    RichEdit_About->setVisible(hooks.StartedFromIde);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(CheckBox_PA_SearchUpdates, 0, 0);
    grid->addWidget(SpeedButton_PA_SearchUpdates, 0, 1);
    grid->addWidget(Label_About_ConnectStatus, 1, 0, 1, 2);
    grid->addWidget(Label_About_NewProgramVersion, 2, 0, 1, 2);
    grid->addWidget(Label_About_UpdateText, 3, 0, 1, 2);
    auto* link = new QHBoxLayout;
    link->setContentsMargins(0, 0, 0, 0);
    link->addWidget(Image_About_UpdateLink);
    link->addWidget(Label_About_UpdateLink, 1);
    grid->addLayout(link, 4, 0, 1, 2);
    grid->addWidget(RichEdit_About, 5, 0, 1, 3);
    grid->setColumnStretch(2, 1);

    connect(SpeedButton_PA_SearchUpdates, &QPushButton::clicked, this, &UpdateArea::SpeedButton_PA_SearchUpdatesClick);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(500);
    connect(Timer1, &QTimer::timeout, this, &UpdateArea::Timer1Timer);
    Timer1->start();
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

void UpdateArea::appendUpdateLog(const QString& text)
{
    RichEdit_About->append(LogEntry{fsNone, LogColor::Black, 0, text, true});
}

void UpdateArea::setConnectStatus(const QString& text)
{
    Label_About_ConnectStatus->setText(text);
    Label_About_ConnectStatus->repaint();
}

void UpdateArea::setNewVersionText(const QString& text)
{
    Label_About_NewProgramVersion->setText(text);
}

void UpdateArea::setUpdateText(const QString& text)
{
    Label_About_UpdateText->setText(text);
}

void UpdateArea::setUpdateLink(const QString& text, const QString& toolTip)
{
    Label_About_UpdateLink->setText(text);
    Label_About_UpdateLink->setToolTip(toolTip);
    Label_About_UpdateLink->setFocusPolicy(text.isEmpty() ? Qt::NoFocus : Qt::TabFocus);
}

void UpdateArea::setUpdateLinkPictureVisible(bool visible)
{
    Image_About_UpdateLink->setVisible(visible);
}

void UpdateArea::setStatusIconVisible(bool visible)
{
    if (m_statusIcon)
        m_statusIcon->setVisible(visible);
}

void UpdateArea::setStatusIconToolTip(const QString& text)
{
    if (m_statusIcon)
        m_statusIcon->setToolTip(text);
}

bool UpdateArea::searchUpdatesTicked() const
{
    return CheckBox_PA_SearchUpdates->isChecked();
}
