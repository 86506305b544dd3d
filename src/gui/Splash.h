#pragma once

#include <QWidget>

class QLabel;

// TSplashDlg: the picture with the version and a status line while starting.
class Splash : public QWidget {
    Q_OBJECT
public:
    Splash();
    void SetSplashStatus(const QString& text);

private:
    QLabel* m_version;
    QLabel* m_status;
};
