// Where the window opens and how small it may be, and the settings it
// restores at start and keeps at close.
#include "MainWindow.h"

#include "ConnectDialog.h"
#include "DebugWindow.h"
#include "Dialogs.h"
#include "LogView.h"
#include "MemoryView.h"
#include "MonitorWindow.h"
#include "Pictures.h"
#include "PortBox.h"
#include "ScreenPlacement.h"
#include "ToolTips.h"
#include "UpdateArea.h"
#include "Version.h"
#include "Widgets.h"

#include "Errors.h"
#include "app/Settings.h"
#include "app/SettingsKeys.h"
#include "bootloader/OstrelBootloader.h"
#include "jobs/ProgManager.h"
#include "memory/MemoryBuffers.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

QSize MainWindow::naturalMinimumSize() const
{
    const QSize sheet = m_sheet->minimumSizeHint();
    const int bars = menuBar()->sizeHint().height() + statusBar()->sizeHint().height();
    return {std::max(kMinWidth, sheet.width()), std::max(kMinHeight, sheet.height() + bars)};
}

void MainWindow::fitMinimumSize()
{
    // A font wider than ours must not cut a control (a tab caption, an
    // address): the natural size grows to what the layout needs, measured
    // with the style's sizes and the texts the controls hold now.
    // Until the window is shown, layouts hear nothing of new texts: every
    // control and layout is asked afresh.
    ensurePolished();
    const QList<QWidget*> controls = findChildren<QWidget*>();
    for (QWidget* control : controls)
        control->updateGeometry();
    for (QWidget* control : controls)
        if (control->layout())
            control->layout()->invalidate();
    if (layout())
        layout()->invalidate();
    // A window larger than its screen could not be made small enough to be
    // seen whole (a small screen, or one scaled up: 2x on 1920 x 1080 leaves
    // 960 x 540); there the sheet scrolls instead.
    const QRect area = AvailableArea(this);
    QSize minimum = naturalMinimumSize();
    if (!area.isEmpty())
        minimum = minimum.boundedTo(area.size().shrunkBy(FrameMarginsOf(this)));
    setMinimumSize(minimum);
}

void MainWindow::placeWindow()
{
    // The stored place is the frame's top-left corner and the inner size. The
    // whole frame, title bar included, must lie on the available area; the
    // frame counted here is a guess until the window manager has framed the
    // window, and the correction after the first exposure uses the real one.
    const QRect area = AvailableArea(nullptr);
    const QMargins margins = FrameMarginsOf(this);
    QSize size = minimumSize();
    QPoint corner;
    if (m_settings->readBool(QStringLiteral("System"), QStringLiteral("FirstStart"), true)) {
        corner = area.topLeft() + QPoint((area.width() - size.width() - margins.left() - margins.right()) / 2,
                                         (area.height() - size.height() - margins.top() - margins.bottom()) / 2);
    } else {
        corner = QPoint(m_settings->readInt(QStringLiteral("System"), QStringLiteral("WindowLeft"), -1),
                        m_settings->readInt(QStringLiteral("System"), QStringLiteral("WindowTop"), -1));
        // A size stored on a larger screen, or at another scale, shrinks to
        // the area; the minimum already fits it.
        size = QSize(m_settings->readInt(QStringLiteral("System"), QStringLiteral("WindowWidth"), -1),
                     m_settings->readInt(QStringLiteral("System"), QStringLiteral("WindowHeight"), -1))
                   .expandedTo(size);
        if (!area.isEmpty())
            size = size.boundedTo(area.size().shrunkBy(margins).expandedTo(minimumSize()));
    }
    resize(size);
    move(FrameInside(QRect(corner, size.grownBy(margins)), area).topLeft());
    // The minimum follows the room there is: inside the real frame, on
    // another screen, and when the desktop's panels or resolution change.
    KeepFrameOnScreenWhenShown(this, [this] { fitMinimumSize(); });
}

void MainWindow::loadSettings()
{
    const SettingsFile& ini = *m_settings;
    const QString system = QStringLiteral("System");
    const QString options = QLatin1String(SettingsKeys::ProgramOptions);

    const int tab = ini.readInt(system, QStringLiteral("PageControl_Projects"), 0);
    {
        const QSignalBlocker block(PageControl_Projects);
        PageControl_Projects->setCurrentIndex(tab > 4 ? 0 : tab);
    }
    m_s.ComPortName = ini.readString(QLatin1String(SettingsKeys::Interface), QLatin1String(SettingsKeys::ComPort), DefaultComPortName());
    if (!m_options.PortOverride.isEmpty())
        m_s.ComPortName = m_options.PortOverride;
    m_s.NetworkPorts.load(ini);
    ComboBox_ComPort->fill();
    // The choice is kept in the two keys of the check boxes it replaced; a
    // file with both (they excluded each other) takes the touch, as they did.
    const bool touch = ini.readBool(QLatin1String(SettingsKeys::Interface), QLatin1String(SettingsKeys::ResetTouch), false);
    const bool lines = ini.readBool(QLatin1String(SettingsKeys::Interface), QLatin1String(SettingsKeys::ResetBoard), false);
    chooseReset(touch ? ResetLine::Touch1200 : lines ? ResetLine::DtrRts : ResetLine::None);

    // A stored row outside the table selects the first board: an empty
    // descriptor must never reach a load or a job.
    const int row = ini.readInt(options, QLatin1String(SettingsKeys::MicrocontrollerModul), 0);
    ComboBox_Target->setCurrentIndex(row >= 0 && row < kModulCount ? row : 0);

    CheckBox_A_FlashVerify->setChecked(ini.readBool(options, QStringLiteral("VerifyFlash_AfterProgramming"), true));
    CheckBox_A_EepromVerify->setChecked(ini.readBool(options, QStringLiteral("VerifyEeprom_AfterProgramming"), true));
    CheckBox_A_EraseEntireFlash->setChecked(ini.readBool(options, QStringLiteral("EraseEntireFlashMemory"), false));
    CheckBox_A_EraseEntireEeprom->setChecked(ini.readBool(options, QStringLiteral("EraseEntireEepromMemory"), false));
    m_updateArea->searchSwitch()->setChecked(ini.readBool(options, QStringLiteral("ScanForUpdates"), true));
    m_s.Options = {CheckBox_A_EraseEntireFlash->isChecked(), CheckBox_A_FlashVerify->isChecked(),
                   CheckBox_A_EraseEntireEeprom->isChecked(), CheckBox_A_EepromVerify->isChecked()};
    CheckBox_SkipBlankPages->setChecked(ini.readBool(options, QStringLiteral("SkipBlankPagesAfterErase"), false));
    CheckBox_WriteChangedPages->setChecked(ini.readBool(options, QStringLiteral("WriteOnlyChangedPages"), false));
    m_s.Shortcuts = {CheckBox_SkipBlankPages->isChecked(), CheckBox_WriteChangedPages->isChecked()};
    greyOutExcludedOptions();

    m_s.Recent.load(ini);
    showRecentLists();
    for (int n = 0;; ++n) {
        const QString value = ini.readString(QStringLiteral("ArduinoSketchFiles"),
                                             QStringLiteral("ArduinoProject_") + QString::number(n), QString());
        if (value.isEmpty())
            break;
        ComboBox_Arduino->addItem(value);
    }
    int config = ini.readInt(QLatin1String(SettingsKeys::AtmelStudio), QLatin1String(SettingsKeys::Config), 0);
    if (config > 1)
        config = 0;
    // A negative index selects neither button, which an exclusive group
    // would not allow.
    QButtonGroup* group = RadioButton_Debug->group();
    group->setExclusive(false);
    RadioButton_Debug->setChecked(config == 0);
    RadioButton_Release->setChecked(config == 1);
    group->setExclusive(true);
    m_monitor->loadSettings();
}

void MainWindow::saveSettings()
{
    SettingsFile& ini = *m_settings;
    const SettingsFile::ReportBatch oneReportPerClose(ini);
    const QString system = QStringLiteral("System");
    const QString options = QLatin1String(SettingsKeys::ProgramOptions);
    ini.WriteIniValue(system, QStringLiteral("WindowLeft"), x());
    ini.WriteIniValue(system, QStringLiteral("WindowTop"), y());
    ini.WriteIniValue(system, QStringLiteral("WindowWidth"), width());
    ini.WriteIniValue(system, QStringLiteral("WindowHeight"), height());
    ini.WriteIniValue(system, QStringLiteral("FirstStart"), false);
    ini.WriteIniValue(system, QStringLiteral("PageControl_Projects"), PageControl_Projects->currentIndex());
    // A port given with --port is for this run only; one chosen in the window is kept.
    if (m_options.PortOverride.isEmpty() || m_portChosen)
        ini.WriteIniValue(QLatin1String(SettingsKeys::Interface), QLatin1String(SettingsKeys::ComPort), m_s.ComPortName);
    ini.WriteIniValue(options, QLatin1String(SettingsKeys::MicrocontrollerModul), ComboBox_Target->currentIndex());
    ini.WriteIniValue(options, QStringLiteral("VerifyFlash_AfterProgramming"), CheckBox_A_FlashVerify->isChecked());
    ini.WriteIniValue(options, QStringLiteral("VerifyEeprom_AfterProgramming"), CheckBox_A_EepromVerify->isChecked());
    m_s.Recent.save(ini);
    ini.EraseIniSection(QStringLiteral("ArduinoSketchFiles"));
    for (int n = 0; n < ComboBox_Arduino->count(); ++n)
        ini.WriteIniValue(QStringLiteral("ArduinoSketchFiles"), QStringLiteral("ArduinoProject_") + QString::number(n),
                          ComboBox_Arduino->itemText(n));
    ini.WriteIniValue(options, QStringLiteral("EraseEntireFlashMemory"), CheckBox_A_EraseEntireFlash->isChecked());
    ini.WriteIniValue(options, QStringLiteral("EraseEntireEepromMemory"), CheckBox_A_EraseEntireEeprom->isChecked());
    ini.WriteIniValue(options, QStringLiteral("ScanForUpdates"), m_updateArea->searchSwitch()->isChecked());
    ini.WriteIniValue(options, QStringLiteral("SkipBlankPagesAfterErase"), CheckBox_SkipBlankPages->isChecked());
    ini.WriteIniValue(options, QStringLiteral("WriteOnlyChangedPages"), CheckBox_WriteChangedPages->isChecked());
    ini.WriteIniValue(QLatin1String(SettingsKeys::AtmelStudio), QLatin1String(SettingsKeys::Config), configurationIndex());
    // The user's choice, also while a plain TCP port uses none.
    ini.WriteIniValue(QLatin1String(SettingsKeys::Interface), QLatin1String(SettingsKeys::ResetBoard), m_resetChoice == ResetLine::DtrRts);
    ini.WriteIniValue(QLatin1String(SettingsKeys::Interface), QLatin1String(SettingsKeys::ResetTouch), m_resetChoice == ResetLine::Touch1200);
    m_s.NetworkPorts.save(ini);
    m_monitor->saveSettings();
}

// The reverse of the button setup in loadSettings(): -1 stands for neither button, and once stored
// it restores that same state.
int MainWindow::configurationIndex() const
{
    return RadioButton_Debug->isChecked() ? 0 : RadioButton_Release->isChecked() ? 1 : -1;
}
