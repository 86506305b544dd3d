#include "MainWindow.h"

#include "ConnectDialog.h"
#include "DebugWindow.h"
#include "DesktopSignals.h"
#include "Dialogs.h"
#include "LogView.h"
#include "MemoryView.h"
#include "MonitorWindow.h"
#include "Pictures.h"
#include "PortBox.h"
#include "ToolTips.h"
#include "UpdateArea.h"
#include "Version.h"
#include "Widgets.h"

#include "Errors.h"
#include "app/Settings.h"
#include "bootloader/OstrelBootloader.h"
#include "jobs/LogSinkSwap.h"
#include "jobs/ProgManager.h"
#include "memory/MemoryBuffers.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Sets the enabled state of `panel`'s controls but for `keep` and the
// widgets that hold it (a disabled parent would disable `keep` too).
void SetEnabledBeside(QWidget* panel, bool enabled, const QWidget* keep)
{
    for (QWidget* child : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child == keep)
            continue;
        if (child->isAncestorOf(keep))
            SetEnabledBeside(child, enabled, keep);
        else
            child->setEnabled(enabled);
    }
}

bool IsUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

QString Hex6(int value)
{
    return QStringLiteral("0x") + QString::asprintf("%.6X", static_cast<unsigned>(value));
}

}  // namespace

QString VersionText()
{
    return QStringLiteral("Version: %1.%2.%3 Build: %4")
        .arg(kavrito::kVersionMajor)
        .arg(kavrito::kVersionMinor)
        .arg(kavrito::kVersionRelease)
        .arg(kavrito::kVersionBuild);
}

MainWindow::MainWindow(const MainWindowOptions& options, QWidget* parent) : QMainWindow(parent), m_options(options)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Kavrito"));
    setWindowIcon(QIcon(Pictures::AppIcon(64)));
    if (m_options.ProgramFolder.isEmpty())
        m_options.ProgramFolder = QCoreApplication::applicationDirPath();
    if (m_options.DialogProvider) {
        m_dialogs = m_options.DialogProvider;
    } else {
        m_ownDialogs = std::make_unique<Dialogs>();
        m_dialogs = m_ownDialogs.get();
    }
    m_settings = std::make_unique<SettingsFile>(this, m_options.ConfigRoot);
    m_arduinoFolders = ArduinoPlaces::Default();

    // Queued, so that the deferred work runs from the event loop and never
    // inside the scope's last handler.
    m_afterBusy.setSingleShot(true);
    m_afterBusy.setInterval(0);
    connect(&m_afterBusy, &QTimer::timeout, this, &MainWindow::afterBusy);
    m_s.BusyEnded = [this] { m_afterBusy.start(); };

    ApplyToolTipSettings();
    m_monitor = std::make_unique<MonitorWindow>(*m_settings, *m_dialogs, this, [this] { return m_s.ComPortName; });
    buildUi();
    const SettingsFile::ReportBatch oneReportPerStart(*m_settings);
    selectMainPage(0); // no entry active yet: layoutMainMenu brings the programmer page forward
    loadSettings();
    for (QComboBox* list : m_recentBoxes)
        list->setCurrentIndex(-1);
    ComboBox_Arduino->setCurrentIndex(-1);
    updateButtonStates();
    SelectModul(m_s.CurrentModul, ComboBox_Target->currentIndex());
    guarded([this] { showModulPicture(); }); // an unreadable picture is reported, the start goes on
    showModulInfo();
    // Placed once the controls hold their texts, which the minimum width
    // depends on.
    placeWindow();
    setStatusText(VersionText() + (m_options.StartedFromIde ? QStringLiteral(" IDE") : QString()));
    Label_About_ProgramVersion->setText(VersionText());
    showAboutTexts();
    SpeedButton_SaveFlashFileAs->setEnabled(false);
    SpeedButton_SaveEepromFileAs->setEnabled(false);
    showStatusPictures();

    m_connect = new ConnectDialog(m_s, this);
    m_runner = std::make_unique<JobRunner>(m_s, JobFrontend{this, m_connect->Prompt(), this, m_monitor->taker()});
    m_monitor->keepInSight({findChild<QWidget*>(QStringLiteral("Panel4")), ProgressBar1});
    connect(m_runner.get(), &JobRunner::finished, this, &MainWindow::jobFinished);
    connect(m_runner.get(), &JobRunner::finished, this, &MainWindow::notePortUsed);
    buildDesktopSignals();
    createDebugWindow(false);
    connectProjectTabs();
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow()
{
    qApp->removeEventFilter(this);
    // A field that loses the focus while the window goes asks nothing of it.
    ComboBox_ComPort->disconnect(this);
    // A job still running writes to the windows below: it ends first.
    m_runner.reset();
    // Its progress leaves the task bar with the window.
    if (m_desktopPercent >= 0)
        m_desktop->progress(0, false);
    if (m_debug)
        delete m_debug.data();
    m_s.Log.Debug = nullptr;
}

void MainWindow::selectMainPage(int entry)
{
    if (entry == 1 || entry == 2) {
        Label_MainMenu1->setProperty("tag", entry == 1 ? 1 : 0);
        Label_MainMenu2->setProperty("tag", entry == 2 ? 1 : 0);
        Pages->setCurrentWidget(entry == 1 ? Panel_Programming : Panel_MemoryView);
    }
    layoutMainMenu();
}

void MainWindow::layoutMainMenu()
{
    if (Label_MainMenu1->property("tag").toInt() != 1 && Label_MainMenu2->property("tag").toInt() != 1) {
        selectMainPage(1);
        return;
    }
    ActionLabel* active = Label_MainMenu1->property("tag").toInt() == 1 ? Label_MainMenu1 : Label_MainMenu2;
    ActionLabel* other = active == Label_MainMenu1 ? Label_MainMenu2 : Label_MainMenu1;
    QFont f = active->font();
    f.setBold(true);
    active->setFont(f);
    active->setCurrent(true);
    f = other->font();
    f.setBold(false);
    other->setFont(f);
    other->setCurrent(false);

    auto textWidth = [](QLabel* l) { return QFontMetrics(l->font()).horizontalAdvance(l->text()); };
    Label_MainMenu1->move(Image_Menu_Separator1->x() + 16, Label_MainMenu1->y());
    Label_MainMenu1->setFixedWidth(textWidth(Label_MainMenu1) + 32);
    Image_Menu_Separator2->move(Label_MainMenu1->x() + Label_MainMenu1->width(), Image_Menu_Separator2->y());
    Label_MainMenu2->move(Image_Menu_Separator2->x() + 16, Label_MainMenu2->y());
    Label_MainMenu2->setFixedWidth(textWidth(Label_MainMenu2) + 32);
    Image_Menu_Separator3->move(Label_MainMenu2->x() + Label_MainMenu2->width(), Image_Menu_Separator3->y());
    Image_MenuArrow->move(active->x() + active->width() / 2 - 8, Image_MenuArrow->y());
}

void MainWindow::showModulInfo()
{
    const TMicroModul& m = m_s.CurrentModul;
    Label_A_Info_AppStart->setText(Hex6(m.FlashStartAdress));
    Label_A_Info_AppEnd->setText(Hex6(m.FlashEndAdress));
    Label_A_Info_AppSize->setText(QStringLiteral("%1 Byte").arg(m.ApplicationSize()));
    Label_A_Info_EepromStart->setText(Hex6(0));
    Label_A_Info_EepromEnd->setText(Hex6(m.EepromSize - 1));
    Label_A_Info_EepromSize->setText(QStringLiteral("%1 Byte").arg(m.EepromSize));

    MessageLog& log = m_s.Log;
    log.DebugMessage(fsBold, LogColor::Black, QStringLiteral("MicroModul:"));
    const QString lines[] = {
        QStringLiteral("ModulName: %1").arg(m.ModulName),
        QStringLiteral("MicrocontrollerName: %1").arg(m.MicrocontrollerName),
        QStringLiteral("BootloaderIdentifier: %1").arg(m.BootloaderIdentifier),
        QStringLiteral("FlashSize: %1 Byte").arg(m.FlashSize),
        QStringLiteral("FlashPageSize: %1 Byte").arg(m.FlashPageSize),
        QStringLiteral("FlashStartAdress: %1").arg(Hex6(m.FlashStartAdress)),
        QStringLiteral("FlashEndAdress: %1").arg(Hex6(m.FlashEndAdress)),
        QStringLiteral("FlashRowPages: %1").arg(m.FlashRowPages),
        QStringLiteral("(Application Size: %1 Byte)").arg(m.ApplicationSize()),
        QStringLiteral("EepromSize: %1 Byte").arg(m.EepromSize),
        QStringLiteral("EepromPageSize: %1 Byte").arg(m.EepromPageSize),
        QString(),
    };
    for (const QString& line : lines)
        log.DebugMessage(fsNone, LogColor::Black, line);
    fitMinimumSize();
}

void MainWindow::showModulPicture()
{
    const QString path = QDir(m_options.ProgramFolder).filePath(QStringLiteral("image_") + m_s.CurrentModul.ModulName +
                                                                QStringLiteral("_main.jpg"));
    if (!QFileInfo::exists(path)) {
        Image_ModulImageMain->hide();
        return;
    }
    QImageReader reader(path, "jpg");
    const QImage image = reader.read();
    if (image.isNull())
        throw FileError(QStringLiteral("Cannot read file \"%1\". %2").arg(QDir::toNativeSeparators(path), reader.errorString()));
    Image_ModulImageMain->setPixmap(QPixmap::fromImage(image).scaled(400, 300, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    Image_ModulImageMain->show();
}

void MainWindow::targetChanged()
{
    SelectModul(m_s.CurrentModul, ComboBox_Target->currentIndex());
    // A picture that cannot be read is reported once the images have been
    // checked against the new target: it must not leave them checked
    // against the old one.
    QString pictureError;
    try {
        showModulPicture();
    } catch (const KavritoError& e) {
        pictureError = e.message();
    }
    showModulInfo();
    loadMemoryFiles(!m_s.FlashFile.isEmpty(), !m_s.EepromFile.isEmpty());
    if (m_s.FlashFile.isEmpty() && m_s.EepromFile.isEmpty()) {
        ForgetBothImages(m_s, true);
        showStatusPictures();
    }
    if (!pictureError.isEmpty())
        throw FileError(pictureError);
}

void MainWindow::loadMemoryFiles(bool flash, bool eeprom)
{
    const BusyScope busy(m_s);
    try {
        ::LoadMemoryFiles(m_s, flash, eeprom);
    } catch (...) {
        showStatusPictures();
        updateButtonStates();
        throw;
    }
    showStatusPictures();
    updateButtonStates();
    m_log->flush();
}

void MainWindow::showStatusPictures()
{
    Image_StatusFlashMemory->setPixmap(Pictures::StatusIcon(static_cast<int>(m_s.FlashStatus)));
    Image_StatusEepromMemory->setPixmap(Pictures::StatusIcon(static_cast<int>(m_s.EepromStatus)));
    Label_FlashFile->setPath(m_s.FlashFile);
    Label_EepromFile->setPath(m_s.EepromFile);
    m_memoryView->refresh();
}

void MainWindow::updateButtonStates()
{
    ::UpdateButtonStates(m_s);
    const ButtonStates& b = m_s.Buttons;
    SpeedButton_A_FlashProgram->setEnabled(b.FlashProgram);
    SpeedButton_A_FlashVerify->setEnabled(b.FlashVerify);
    SpeedButton_SaveFlashFileAs->setEnabled(b.FlashSaveAs);
    SpeedButton_A_EepromProgram->setEnabled(b.EepromProgram);
    SpeedButton_A_EepromVerify->setEnabled(b.EepromVerify);
    SpeedButton_SaveEepromFileAs->setEnabled(b.EepromSaveAs);
    PaintBox_Memory->update();
}

void MainWindow::setStatusText(const QString& text)
{
    StaticText_StatusBar->setText(text);
}

void MainWindow::showAboutTexts()
{
    Label_About_AboutUs->setText(QStringLiteral(
        "Kavrito is a free programming tool for microcontroller systems, made by developers for developers and "
        "makers.\n\n"
        "It programs, verifies and erases the flash and EEPROM memory of CORVEX boards through their serial "
        "bootloader, straight from the HEX files of your Atmel Studio, BASCOM-AVR, LunaAVR or Arduino project.\n\n"
        "Questions, ideas and bug reports are welcome in our forum and in the Kavrito support section."));
    Label_ThermsOfUse->setText(QStringLiteral(
        "This software is provided \"as is\", without warranty of any kind, express or implied. In no event shall "
        "the authors be liable for any claim, damages or other liability, including damage to hardware or loss of "
        "data, arising from the use of this software."));
}

void MainWindow::showAbout()
{
    if (jobRunning() || m_sheet->currentWidget() == Panel_About)
        return;
    m_focusBeforeAbout = QApplication::focusWidget();
    m_sheet->setCurrentWidget(Panel_About);
    SpeedButton_About_OK->setFocus(Qt::OtherFocusReason);
}

void MainWindow::hideAbout()
{
    m_sheet->setCurrentIndex(0);
    if (m_focusBeforeAbout && m_focusBeforeAbout->isVisible())
        m_focusBeforeAbout->setFocus(Qt::OtherFocusReason);
}

QString MainWindow::askImageFileName(bool flash, const QString& title)
{
    const QString options = QStringLiteral("ProgramOptions");
    const QString folder = m_settings->readString(options, QStringLiteral("RecentSaveDir"), QDir::homePath());
    const QString target = m_dialogs->getSaveFileName(
        this, title, folder,
        flash ? QStringLiteral("Flash Memory File (*.hex)|*.hex|All Files (*.*)|*.*")
              : QStringLiteral("Eeprom Memory File (*.eep)|*.eep|All Files (*.*)|*.*"),
        flash ? QStringLiteral(".hex") : QStringLiteral(".eep"));
    if (!target.isEmpty())
        m_settings->WriteIniValue(options, QStringLiteral("RecentSaveDir"),
                                  QDir::toNativeSeparators(QFileInfo(target).absolutePath() + QLatin1Char('/')));
    return target;
}

void MainWindow::saveFileAs(bool flash)
{
    const QString source = flash ? m_s.FlashFile : m_s.EepromFile;
    const QString target = askImageFileName(
        flash, flash ? QStringLiteral("Save Flash Memory File as ...") : QStringLiteral("Save Eeprom Memory File as ..."));
    if (target.isEmpty())
        return;
    if (!QFileInfo::exists(source)) {
        m_dialogs->information(this, QStringLiteral("Save File ..."), QStringLiteral("File not found"));
        return;
    }
    if (QFileInfo::exists(target) &&
        !m_dialogs->question(this, QStringLiteral("Save File ..."),
                             QStringLiteral("the file already exists - do you want to replace the existing file?")))
        return;
    guarded([&] { CopyFileWhole(source, target); });
}

void MainWindow::guarded(const std::function<void()>& action)
{
    try {
        action();
    } catch (const KavritoError& e) {
        m_log->flush();
        m_dialogs->error(this, e.message());
    } catch (const std::exception& e) {
        m_log->flush();
        m_dialogs->error(this, QString::fromLocal8Bit(e.what()));
    }
}

void MainWindow::busyGuarded(const std::function<void()>& action)
{
    guarded([&] {
        const BusyScope busy(m_s);
        action();
    });
}

void MainWindow::requestReload()
{
    if (m_s.Busy()) {
        m_reloadDue = true;
        return;
    }
    m_reloadDue = false;
    if (!m_closing)
        busyGuarded([this] { reloadChangedFilesNow(); });
}

void MainWindow::requestClose(int signal)
{
    // A logout does not wait for the user: an open file dialog or message
    // box is cancelled, a connect prompt aborted, a transfer ended after
    // its current page; then the window closes and saves.
    for (int guard = 0; guard < 8; ++guard) {
        auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!modal || !modal->isVisible())
            break;
        modal->reject();
    }
    if (m_s.Busy()) {
        m_closeDue = true;
        if (jobRunning() && signal != 0)
            m_closeSignal = signal;
        m_runner->requestStop();
        return;
    }
    m_closeDue = false;
    close();
}

void MainWindow::requestOpen(const QStringList& files)
{
    m_filesDue += files;
    if (!m_s.Busy())
        afterBusy();
}

namespace {

// The main log as work that must keep what the log holds sees it (deferred
// until a job's end, or a later file of one hand-over): a load report goes
// below, after an empty line, and never wipes it.
class BelowTranscript : public LogSink {
public:
    explicit BelowTranscript(LogSink* log) : Log(log) {}
    void append(const LogEntry& entry) override { Log->append(entry); }
    void clear() override { Log->append(LogEntry{fsNone, LogColor::Black, 0, QString(), true}); }

private:
    LogSink* Log;
};

}  // namespace

void MainWindow::afterBusy()
{
    if (m_s.Busy())
        return; // another scope began meanwhile; its end comes back here
    BelowTranscript below(m_s.Log.Main);
    const bool belowJob = std::exchange(m_jobJustEnded, false) && m_s.Log.Main;
    const LogSinkSwap swap(m_s.Log, belowJob ? &below : m_s.Log.Main, m_s.Log.Debug);
    while (!m_filesDue.isEmpty() && !m_s.Busy() && !m_closing) {
        const QString file = m_filesDue.takeFirst();
        bool opened = false;
        busyGuarded([&] { opened = openDroppedFile(file); });
        // Files handed over together (a start's flash and EEPROM file)
        // report one below the other: the next load keeps this one's report.
        if (opened && swap.main() && m_s.Log.Main == swap.main())
            m_s.Log.Main = &below;
    }
    if (m_reloadDue)
        requestReload();
    if (m_closeDue && !m_s.Busy())
        requestClose();
}

void MainWindow::setPanelsEnabled(bool enabled)
{
    for (QWidget* w : {Panel_MainMenu, Panel_TargetSystem, Panel_MemoryView, Panel_About})
        w->setEnabled(enabled);
    // The log stays readable during a job: scrolled, selected, copied.
    SetEnabledBeside(Panel_Programming, enabled, m_log);
    About1->setEnabled(enabled);
}

void MainWindow::setBusyCursor(bool busy)
{
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
}

void MainWindow::showError(const QString& text)
{
    m_dialogs->error(this, text);
}

void MainWindow::createDebugWindow(bool show)
{
    // Closed by the window manager while a job runs, it only hides; the close
    // is done once the job has ended.
    m_debug = new DebugWindow(this, [this] { return jobRunning(); },
                              {findChild<QWidget*>(QStringLiteral("Panel4")), ProgressBar1});
    LogSink* const trace = m_debug->Log();
    m_s.Log.Debug = trace;
    connect(m_debug, &QObject::destroyed, this, [this, trace] {
        // During a job the runner holds the trace: it drops it there.
        if (m_runner)
            m_runner->withdrawSink(trace);
        else if (m_s.Log.Debug == trace)
            m_s.Log.Debug = nullptr;
        m_debugWindowOn = false;
    });
    if (show) {
        m_debug->show();
        activateWindow();
    }
}

void MainWindow::toggleDebugWindow()
{
    if (!QFileInfo::exists(QDir(m_options.ProgramFolder).filePath(QStringLiteral("TraceGate"))))
        return;
    m_debugWindowOn = !m_debugWindowOn;
    if (m_debugWindowOn) {
        if (!m_debug)
            createDebugWindow(true);
    } else if (m_debug) {
        delete m_debug.data();
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (m_s.Busy() && IsUserInput(event->type()) && !passesWhileBusy(watched, event)) {
        // While a job or load runs, no click or key may start a handler
        // inside it; only other windows (the connect prompt, dialogs) take input.
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && (w->window() == this || (m_debug && w->window() == m_debug.data())))
            return true;
    }
    switch (event->type()) {
    case QEvent::ToolTip: {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w->window() == this && ShowToolTip(w, static_cast<QHelpEvent*>(event)))
            return true;
        break;
    }
    case QEvent::KeyPress: {
        // The window sees every key first, before the focused control (its
        // first receiver); the key still reaches that control.
        auto* w = qobject_cast<QWidget*>(watched);
        QWidget* focus = QApplication::focusWidget();
        if (w && w->window() == this && w == (focus && focus->window() == this ? focus : this)) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Home && (key->modifiers() & Qt::ControlModifier) && !key->isAutoRepeat())
                toggleDebugWindow();
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        if (watched == Image_StatusPanel_ProgramUpdate)
            showAbout();
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // An update check does not hold the window; a job does, until the user
    // says to stop it. A close asked for by a signal or after such an answer
    // comes back here once the job has ended.
    if (jobRunning() && !m_closeDue && askStopAndClose()) {
        m_closeDue = true;
        m_runner->requestStop();
    }
    if (jobRunning() || m_s.Busy()) {
        event->ignore();
        return;
    }
    m_closing = true;
    ForgetBothImages(m_s, false);
    if (m_debug) {
        m_s.Log.Debug = nullptr;
        delete m_debug.data();
    }
    saveSettings();
    m_monitor->closeWithMainWindow();
    event->accept();
}
