// The project tabs of the main window: load buttons, recent lists, tab
// switches, the Arduino tab, dropped files and the reload of changed images.
#include "MainWindow.h"

#include "Dialogs.h"
#include "LogView.h"
#include "Pictures.h"
#include "Widgets.h"

#include "app/Settings.h"
#include "memory/MemoryBuffers.h"
#include "projects/ProjectResolvers.h"
#include "projects/RecentList.h"

#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

namespace {

struct OpenDialogTexts {
    const char* Title;
    const char* Filter;
    const char* Key;
};

const OpenDialogTexts& OpenDialogOf(int kind)
{
    static const OpenDialogTexts dialogs[] = {
        {"Open Flash Hex File ...", "Flash Hex File (*.hex)|*.hex|All Files (*.*)|*.*", "RecentDirFlash"},
        {"Open Eeprom Hex File ...", "Eeprom Hex File (*.eep)|*.eep|All Files (*.*)|*.*", "RecentDirEeprom"},
        {"Open AtmelStudio Project File ...",
         "AtmelStudio C/C++ Project File (*.cproj)|*.cproj|AtmelStudio Assembler Project File (*.asmproj)|*.asmproj|"
         "All Files (*.*)|*.*",
         "RecentDirAtmelStudio"},
        {"Open AtmelStudio Project File ...",
         "AtmelStudio Assembler Project File (*.asmproj)|*.asmproj|AtmelStudio C/C++ Project File (*.cproj)|*.cproj|"
         "All Files (*.*)|*.*",
         "RecentDirAtmelStudio"},
        {"Open Bascom File ...", "BascomAVR File (*.bas)|*.bas|All Files (*.*)|*.*", "RecentDirBascom"},
        {"Open LunaAVR Project File ...", "LunaAVR Project File (*.luna)|*.luna|All Files (*.*)|*.*", "RecentDirLunaAVR"},
    };
    return dialogs[kind];
}

QStringList Items(const QComboBox* list)
{
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->itemText(i);
    return items;
}

}  // namespace

void MainWindow::connectProjectTabs()
{
    setAcceptDrops(true);
    const std::pair<QPushButton*, ProjectKind> buttons[] = {
        {SpeedButton_A_LoadFlashMemory, ProjectKind::Flash},
        {SpeedButton_A_LoadEepromMemory, ProjectKind::Eeprom},
        {SpeedButton_LoadAtmelStudioProject, ProjectKind::AtmelStudio},
        {SpeedButton_LoadAtmelStudioProjectAsm, ProjectKind::AtmelStudioAsm},
        {SpeedButton_LoadBascomProject, ProjectKind::Bascom},
        {SpeedButton_LoadLunaProject, ProjectKind::Luna},
    };
    for (const auto& [button, kind] : buttons)
        connect(button, &QPushButton::clicked, this, [this, k = kind] { busyGuarded([&] { loadButtonClick(k); }); });
    const std::pair<QComboBox*, ProjectKind> lists[] = {
        {ComboBox_RecentFlashFile, ProjectKind::Flash},
        {ComboBox_RecentEepromFile, ProjectKind::Eeprom},
        {ComboBox_AtmelStudioProjects, ProjectKind::AtmelStudio},
        {ComboBox_BascomProject, ProjectKind::Bascom},
        {ComboBox_LunaProject, ProjectKind::Luna},
    };
    for (const auto& [list, kind] : lists)
        connect(list, &QComboBox::activated, this, [this, k = kind] { busyGuarded([&] { recentListChange(k); }); });
    for (QRadioButton* b : {RadioButton_Debug, RadioButton_Release})
        connect(b, &QRadioButton::clicked, this, [this] { busyGuarded([this] { RadioGroup_AtmelStudioConfigurationClick(); }); });
    connect(PageControl_Projects, &QTabWidget::currentChanged, this,
            [this](int index) { busyGuarded([&] { PageControl_ProjectsChange(index); }); });
    connect(SpeedButton_RefreshArduinoSketches, &QPushButton::clicked, this,
            [this] { busyGuarded([this] { SpeedButton_RefreshArduinoSketchesClick(); }); });
    connect(ComboBox_Arduino, &QComboBox::activated, this, [this] { busyGuarded([this] { ComboBox_ArduinoChange(); }); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            requestReload();
    });
    showArduinoTab();
}

void MainWindow::refreshDisplay()
{
    ShowStatusPictures();
    UpdateButtonStates();
}

void MainWindow::emptyCurrentFiles()
{
    m_s.FlashFile.clear();
    m_s.EepromFile.clear();
    ClearFlashBuffer(m_s);
    ClearEepromBuffer(m_s);
}

void MainWindow::emptyCurrentFilesAndLog()
{
    emptyCurrentFiles();
    m_s.FlashStatus = m_s.EepromStatus = MemoryStatus::NoFile;
    m_s.Log.ClearMain();
}

void MainWindow::addRecentEntry(QComboBox* list, const QString& entry)
{
    QStringList items = Items(list);
    AddRecentEntry(items, entry);
    const QSignalBlocker block(list);
    list->clear();
    list->addItems(items);
    list->setCurrentIndex(0);
}

QComboBox* MainWindow::recentList(ProjectKind kind) const
{
    switch (kind) {
    case ProjectKind::Flash:
        return ComboBox_RecentFlashFile;
    case ProjectKind::Eeprom:
        return ComboBox_RecentEepromFile;
    case ProjectKind::Bascom:
        return ComboBox_BascomProject;
    case ProjectKind::Luna:
        return ComboBox_LunaProject;
    default:
        return ComboBox_AtmelStudioProjects;
    }
}

bool MainWindow::resolveProject(ProjectKind kind, const QString& path)
{
    QString flash;
    QString eeprom;
    bool ok = false;
    switch (kind) {
    case ProjectKind::AtmelStudio:
    case ProjectKind::AtmelStudioAsm:
        ok = ResolveAtmelStudioProject(m_s, path, configurationIndex(), flash, eeprom);
        break;
    case ProjectKind::Bascom:
        ok = ResolveBascomProgram(m_s, path, flash, eeprom);
        break;
    case ProjectKind::Luna:
        ok = ResolveLunaProject(m_s, path, flash, eeprom);
        break;
    default:
        break;
    }
    if (ok) {
        m_s.FlashFile = flash;
        m_s.EepromFile = eeprom;
    }
    return ok;
}

void MainWindow::loadButtonClick(ProjectKind kind)
{
    const OpenDialogTexts& texts = OpenDialogOf(static_cast<int>(kind));
    const QString options = QStringLiteral("ProgramOptions");
    const QString key = QLatin1String(texts.Key);
    const QString folder = m_settings->readString(options, key, QDir::homePath());
    const QString chosen =
        m_dialogs->getOpenFileName(this, QLatin1String(texts.Title), folder, QLatin1String(texts.Filter));
    if (!chosen.isEmpty()) {
        m_settings->WriteIniValue(options, key, QDir::toNativeSeparators(QFileInfo(chosen).absolutePath() + QLatin1Char('/')));
        switch (kind) {
        case ProjectKind::Flash:
            m_s.FlashFile = chosen;
            addRecentEntry(ComboBox_RecentFlashFile, chosen);
            LoadMemoryFiles(true, false);
            break;
        case ProjectKind::Eeprom:
            m_s.EepromFile = chosen;
            addRecentEntry(ComboBox_RecentEepromFile, chosen);
            LoadMemoryFiles(false, true);
            break;
        default: {
            QComboBox* list = recentList(kind);
            if (resolveProject(kind, chosen)) {
                addRecentEntry(list, chosen);
                LoadMemoryFiles(true, true);
            } else {
                emptyCurrentFiles();
            }
            break;
        }
        }
    }
    refreshDisplay();
}

void MainWindow::recentListChange(ProjectKind kind)
{
    switch (kind) {
    case ProjectKind::Flash:
        addRecentEntry(ComboBox_RecentFlashFile, ComboBox_RecentFlashFile->currentText());
        m_s.FlashFile = ComboBox_RecentFlashFile->currentText();
        LoadMemoryFiles(true, false);
        break;
    case ProjectKind::Eeprom:
        addRecentEntry(ComboBox_RecentEepromFile, ComboBox_RecentEepromFile->currentText());
        m_s.EepromFile = ComboBox_RecentEepromFile->currentText();
        LoadMemoryFiles(false, true);
        break;
    default: {
        QComboBox* list = recentList(kind);
        const QString path = list->currentText();
        addRecentEntry(list, path);
        if (resolveProject(kind, path))
            LoadMemoryFiles(true, true);
        else
            emptyCurrentFiles();
        break;
    }
    }
    refreshDisplay();
}

void MainWindow::RadioGroup_AtmelStudioConfigurationClick()
{
    if (ComboBox_AtmelStudioProjects->currentIndex() < 0)
        return;
    if (resolveProject(ProjectKind::AtmelStudio, ComboBox_AtmelStudioProjects->currentText()))
        LoadMemoryFiles(true, true);
    else
        emptyCurrentFiles();
    refreshDisplay();
}

void MainWindow::PageControl_ProjectsChange(int index)
{
    switch (index) {
    case 0:
        m_s.FlashFile = ComboBox_RecentFlashFile->currentIndex() >= 0 ? ComboBox_RecentFlashFile->currentText() : QString();
        m_s.EepromFile =
            ComboBox_RecentEepromFile->currentIndex() >= 0 ? ComboBox_RecentEepromFile->currentText() : QString();
        LoadMemoryFiles(!m_s.FlashFile.isEmpty(), !m_s.EepromFile.isEmpty());
        if (m_s.FlashFile.isEmpty()) {
            m_s.FlashStatus = MemoryStatus::NoFile;
            ClearFlashBuffer(m_s);
            m_s.Log.ClearMain();
        }
        if (m_s.EepromFile.isEmpty()) {
            m_s.EepromStatus = MemoryStatus::NoFile;
            ClearEepromBuffer(m_s);
            m_s.Log.ClearMain();
        }
        break;
    case 1:
    case 2: {
        QComboBox* list = index == 1 ? ComboBox_AtmelStudioProjects : ComboBox_BascomProject;
        const ProjectKind kind = index == 1 ? ProjectKind::AtmelStudio : ProjectKind::Bascom;
        if (list->currentIndex() >= 0 && resolveProject(kind, list->currentText()))
            LoadMemoryFiles(true, true);
        else
            emptyCurrentFilesAndLog();
        break;
    }
    case 3:
        if (ComboBox_Arduino->currentIndex() >= 0)
            ComboBox_ArduinoChange();
        else
            emptyCurrentFilesAndLog();
        break;
    case 4:
        if (ComboBox_LunaProject->currentIndex() < 0)
            emptyCurrentFilesAndLog();
        else if (resolveProject(ProjectKind::Luna, ComboBox_LunaProject->currentText()))
            LoadMemoryFiles(true, true);
        else
            emptyCurrentFiles(); // the resolver's red line stays visible
        break;
    default:
        break;
    }
    refreshDisplay();
}

void MainWindow::showArduinoTab()
{
    Label_ArduinoLoadSketches->setText(ArduinoTab.Label);
    Image_ArduinoSketchStatus->setPixmap(Pictures::StatusIcon(static_cast<int>(ArduinoTab.SketchStatus)));
}

void MainWindow::SpeedButton_RefreshArduinoSketchesClick()
{
    ArduinoTab.Sketches = Items(ComboBox_Arduino);
    RefreshArduinoSketches(m_s, ArduinoFolders, ArduinoTab);
    {
        // Without preferences the old list stays; either way nothing is selected.
        const QSignalBlocker block(ComboBox_Arduino);
        ComboBox_Arduino->clear();
        ComboBox_Arduino->addItems(ArduinoTab.Sketches);
        ComboBox_Arduino->setCurrentIndex(-1);
    }
    showArduinoTab();
    m_log->flush();
    refreshDisplay();
}

void MainWindow::ComboBox_ArduinoChange()
{
    ArduinoTab.Sketches = Items(ComboBox_Arduino);
    const BusyScope busy(m_s);
    try {
        SelectArduinoSketch(m_s, ArduinoFolders, ComboBox_Arduino->currentText(), ArduinoTab);
    } catch (...) {
        refreshDisplay();
        throw;
    }
    showArduinoTab();
    m_log->flush();
    refreshDisplay();
}

void MainWindow::ReloadChangedFiles()
{
    requestReload();
}

void MainWindow::reloadChangedFilesNow()
{
    auto due = [](const QString& path, const THexContainer& buffer) {
        if (path.isEmpty())
            return false;
        if (!QFileInfo::exists(path) || !buffer.Loaded || buffer.Invalid)
            return true;
        return FileDateOf(path) > buffer.FileDate;
    };
    const bool flash = due(m_s.FlashFile, m_s.FlashBuffer);
    const bool eeprom = due(m_s.EepromFile, m_s.EepromBuffer);
    LoadMemoryFiles(flash, eeprom);
    if (flash && eeprom)
        m_s.Log.LogLine(fsNone, LogColor::Black, QStringLiteral("New Files: Flash and Eeprom Memory"));
    else if (flash)
        m_s.Log.LogLine(fsNone, LogColor::Black, QStringLiteral("New File: Flash Memory"));
    else if (eeprom)
        m_s.Log.LogLine(fsNone, LogColor::Black, QStringLiteral("New File: Eeprom Memory"));
    m_log->flush();
    refreshDisplay();
}

bool MainWindow::openDroppedFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const BusyScope busy(m_s);
    const QString ext = QFileInfo(path).suffix().toLower();
    struct Target {
        const char* Ext;
        int Tab;
        ProjectKind Kind;
    };
    static const Target targets[] = {
        {"hex", 0, ProjectKind::Flash},         {"eep", 0, ProjectKind::Eeprom},   {"cproj", 1, ProjectKind::AtmelStudio},
        {"asmproj", 1, ProjectKind::AtmelStudio}, {"bas", 2, ProjectKind::Bascom}, {"luna", 4, ProjectKind::Luna},
    };
    for (const Target& t : targets) {
        if (ext != QLatin1String(t.Ext))
            continue;
        {
            const QSignalBlocker block(PageControl_Projects);
            PageControl_Projects->setCurrentIndex(t.Tab);
        }
        QComboBox* list = recentList(t.Kind);
        if (t.Kind == ProjectKind::Flash || t.Kind == ProjectKind::Eeprom) {
            // As chosen in the tab's open dialog.
            (t.Kind == ProjectKind::Flash ? m_s.FlashFile : m_s.EepromFile) = path;
            addRecentEntry(list, path);
            LoadMemoryFiles(t.Kind == ProjectKind::Flash, t.Kind == ProjectKind::Eeprom);
        } else if (resolveProject(t.Kind, path)) {
            addRecentEntry(list, path);
            LoadMemoryFiles(true, true);
        } else {
            emptyCurrentFiles();
        }
        refreshDisplay();
        return true;
    }
    return false;
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls() && !m_s.Busy())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    if (m_s.Busy())
        return;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            busyGuarded([&] { openDroppedFile(url.toLocalFile()); });
            break;
        }
    }
}
