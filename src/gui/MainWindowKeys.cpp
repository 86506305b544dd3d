// The window by keyboard: the Tab order and the shortcuts.
#include "MainWindow.h"

#include "Keys.h"
#include "PortBox.h"
#include "Widgets.h"

#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>

namespace {

struct JobKey {
    const char* Button;
    QKeyCombination Key;
};

constexpr JobKey kJobKeys[] = {
    {"SpeedButton_A_FlashProgram", Keys::ProgramFlash},   {"SpeedButton_A_FlashVerify", Keys::VerifyFlash},
    {"SpeedButton_A_FlashErase", Keys::EraseFlash},       {"SpeedButton_A_EepromProgram", Keys::ProgramEeprom},
    {"SpeedButton_A_EepromVerify", Keys::VerifyEeprom},   {"SpeedButton_A_EepromErase", Keys::EraseEeprom},
};

}  // namespace

void MainWindow::buildKeys()
{
    // The controls are made column by column; in the menu band the port box
    // comes before the reset choices left of it. Tab goes from the top left
    // to the bottom right as one reads.
    setTabOrder(Label_MainMenu1, Label_MainMenu2);
    setTabOrder(Label_MainMenu2, RadioButton_ResetNone);
    setTabOrder(RadioButton_ResetNone, CheckBox_ResetBoard);
    setTabOrder(CheckBox_ResetBoard, CheckBox_ResetTouch);
    setTabOrder(CheckBox_ResetTouch, ComboBox_ComPort);

    // A button's own shortcut acts only while the button can be seen and
    // used: not on the memory view, not while it is greyed, not during a job
    // (the window then takes no input at all).
    for (const JobKey& job : kJobKeys) {
        auto* button = Panel_Programming->findChild<QPushButton*>(QLatin1String(job.Button));
        const QKeySequence key(job.Key);
        button->setShortcut(key);
        button->setToolTip(QStringLiteral("Shortcut: %1").arg(key.toString(QKeySequence::NativeText)));
    }

    About1->setShortcut(QKeySequence(Keys::About));
    // Escape while the about panel is shown; the panel hides the main view,
    // so the key is the panel's alone.
    auto* closeAbout = new QShortcut(QKeySequence(Keys::CloseAbout), Panel_About);
    connect(closeAbout, &QShortcut::activated, this, &MainWindow::hideAbout);
    // A close request like the window manager's: closeEvent decides.
    auto* quit = new QShortcut(QKeySequence(Keys::Quit), this);
    connect(quit, &QShortcut::activated, this, &QWidget::close);
}
