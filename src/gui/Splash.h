#pragma once

#include <QWidget>

class QLabel;

// TSplashDlg: the picture with the version and a status line while starting.
// It stays on top, so it closes as soon as a dialog or message box of the
// start shows: nothing the user must answer may lie hidden under it.
class Splash : public QWidget {
    Q_OBJECT
public:
    Splash();
    void SetSplashStatus(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* m_version;
    QLabel* m_status;
};
