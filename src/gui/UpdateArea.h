#pragma once

#include "app/WebUpdate.h"

#include <QObject>
#include <QTimer>

#include <functional>

class MainWindow;
class QLabel;

// The about panel's update area: runs the update check against the window's
// controls, drives Timer1 (the delayed automatic check and the blinking of
// the status-bar icon) and opens the update link.
class UpdateArea : public QObject, public UpdateView {
    Q_OBJECT
public:
    UpdateArea(MainWindow* window, bool startedFromIde);

    TWebUpdate& update() { return m_update; }
    QTimer* Timer1 = nullptr;
    QLabel* Image_About_UpdateLink = nullptr;

    // Tests replace the desktop's link opener.
    void setLinkOpener(std::function<void(const QUrl&)> opener);

    void Timer1Timer();
    void SpeedButton_PA_SearchUpdatesClick();
    void Label_About_UpdateLinkClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeLinkPicture();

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

    MainWindow* m_window;
    // The watched link label, kept here: its events still arrive while the
    // window is being torn down and its fields are gone.
    QLabel* m_link = nullptr;
    TWebUpdate m_update;
};
