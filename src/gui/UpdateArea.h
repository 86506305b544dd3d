#pragma once

#include "app/WebUpdate.h"

#include <QTimer>
#include <QWidget>

#include <functional>

class ActionLabel;
class LogView;
class QCheckBox;
class QLabel;
class QPushButton;

// The about panel's update area: its own controls (the search switch and
// button, the result texts, the update link and the update log), the update
// check against them, Timer1 (the delayed automatic check and the blinking of
// the status-bar icon) and the update link.
class UpdateArea : public QWidget, public UpdateView {
    Q_OBJECT
public:
    struct Hooks {
        QLabel* StatusIcon = nullptr;          // the status bar's update icon, owned by the window
        std::function<QUrl()> ServerFile;      // asked before each check
        std::function<bool()> Busy;            // no automatic check while true
        std::function<void(bool)> CheckRunning; // a check started (true) or ended (false)
        bool StartedFromIde = false;
    };
    explicit UpdateArea(const Hooks& hooks, QWidget* parent = nullptr);

    WebUpdate& update() { return m_update; }
    QCheckBox* searchSwitch() const { return CheckBox_PA_SearchUpdates; }
    QTimer* Timer1 = nullptr;

    // Tests replace the desktop's link opener.
    void setLinkOpener(std::function<void(const QUrl&)> opener);

    void Timer1Timer();
    void SpeedButton_PA_SearchUpdatesClick();
    void Label_About_UpdateLinkClick();

private:
    // UpdateView
    void appendUpdateLog(const QString& text) override;
    void setConnectStatus(const QString& text) override;
    void setNewVersionText(const QString& text) override;
    void setUpdateText(const QString& text) override;
    void setUpdateLink(const QString& text, const QString& toolTip) override;
    void setUpdateLinkPictureVisible(bool visible) override;
    void setStatusIconVisible(bool visible) override;
    void setStatusIconToolTip(const QString& text) override;
    bool searchUpdatesTicked() const override;

    QLabel* m_statusIcon;
    QCheckBox* CheckBox_PA_SearchUpdates = nullptr;
    QPushButton* SpeedButton_PA_SearchUpdates = nullptr;
    QLabel* Label_About_NewProgramVersion = nullptr;
    QLabel* Label_About_ConnectStatus = nullptr;
    ActionLabel* Label_About_UpdateLink = nullptr;
    QLabel* Image_About_UpdateLink = nullptr;
    QLabel* Label_About_UpdateText = nullptr;
    LogView* RichEdit_About = nullptr;
    WebUpdate m_update;
};
