// The project tabs of the main window: load buttons, recent lists, tab
// switches, the Arduino tab, dropped files and the reload of changed images.
#include "MainWindow.h"

#include "Dialogs.h"
#include "LogView.h"
#include "Pictures.h"
#include "RecentBox.h"
#include "Widgets.h"

#include "app/Settings.h"
#include "memory/MemoryBuffers.h"
#include "projects/ProjectDevice.h"
#include "projects/ProjectKinds.h"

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

#include <algorithm>

namespace {

// Copies the entries in display order, so that the Arduino functions can be handed the list as the
// user sees it.
QStringList Items(const QComboBox* list)
{
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->itemText(i);
    return items;
}

}  // namespace

// User actions are wired through busyGuarded. The combo boxes use activated and the radio buttons
// clicked, which code that changes the selection does not emit, while the tab widget's
// currentChanged also fires for changes made by code.
void MainWindow::connectProjectTabs()
{
    setAcceptDrops(true);
    for (const ProjectKindInfo& k : ProjectKinds()) {
        for (size_t b = 0; b < k.LoadButtons.size(); ++b) {
            if (QPushButton* button = m_loadButtons[static_cast<size_t>(k.Kind)][b])
                connect(button, &QPushButton::clicked, this, [this, kind = k.Kind, assembler = k.LoadButtons[b].Assembler] {
                    // Kind and assembler flag are copied into the handler because the loop
                    // variables are gone by the time of a click.
                    busyGuarded([&] { loadButtonClick(kind, assembler); });
                });
        }
        // activated also fires when the entry already shown is picked again, so picking it opens
        // it anew.
        connect(recentBox(k.Kind), &QComboBox::activated, this,
                [this, kind = k.Kind] { busyGuarded([&] { recentListChange(kind); }); });
    }
    for (QRadioButton* b : {RadioButton_Debug, RadioButton_Release})
        connect(b, &QRadioButton::clicked, this, [this] { busyGuarded([this] { configurationChanged(); }); });
    connect(PageControl_Projects, &QTabWidget::currentChanged, this,
            [this](int index) { busyGuarded([&] { projectTabChanged(index); }); });
    connect(SpeedButton_RefreshArduinoSketches, &QPushButton::clicked, this,
            [this] { busyGuarded([this] { refreshArduinoClicked(); }); });
    connect(ComboBox_Arduino, &QComboBox::activated, this, [this] { busyGuarded([this] { arduinoSketchChosen(); }); });
    // Returning to the program, for instance after a build in another one, asks for a reload.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            requestReload();
    });
    showArduinoTab();
}

// The enum's value is the array index, so each project kind needs its own slot in m_recentBoxes.
QComboBox* MainWindow::recentBox(ProjectKind kind) const
{
    return m_recentBoxes[static_cast<size_t>(kind)];
}

void MainWindow::showRecentLists()
{
    for (const ProjectKindInfo& k : ProjectKinds()) {
        QComboBox* box = recentBox(k.Kind);
        const QSignalBlocker block(box);
        box->clear();
        box->addItems(m_s.Recent.of(k.Kind));
    }
}

void MainWindow::refreshDisplay()
{
    // On the image tab the lists show what is loaded: an entry the buffers
    // no longer hold (forgotten by a project, say) is shown no more.
    if (PageControl_Projects->currentIndex() == KindInfo(ProjectKind::Flash).Tab) {
        for (const auto& [box, file] : {std::pair{recentBox(ProjectKind::Flash), &m_s.FlashFile},
                                        std::pair{recentBox(ProjectKind::Eeprom), &m_s.EepromFile}}) {
            const QSignalBlocker block(box);
            box->setCurrentIndex(file->isEmpty() ? -1 : box->findText(*file, Qt::MatchExactly | Qt::MatchCaseSensitive));
        }
    }
    // The lists' selections were set with their signals blocked.
    for (RecentBox* box : findChildren<RecentBox*>())
        box->refreshToolTip();
    showStatusPictures();
    updateButtonStates();
}

void MainWindow::emptyCurrentFilesAndLog()
{
    ForgetBothImages(m_s, true);
}

// Rebuilds the box from the stored list instead of inserting one row, so the two cannot drift
// apart. Selecting row 0 relies on Recent.add putting the entry at the head.
void MainWindow::addRecentEntry(ProjectKind kind, const QString& entry)
{
    m_s.Recent.add(kind, entry);
    QComboBox* box = recentBox(kind);
    const QSignalBlocker block(box);
    box->clear();
    box->addItems(m_s.Recent.of(kind));
    box->setCurrentIndex(0);
}

void MainWindow::openEntry(ProjectKind kind, const QString& path, bool listedAlready)
{
    // A chosen project joins its list only once it resolves; an entry picked
    // from the list moves to its head in any case.
    if (listedAlready || IsImageKind(kind))
        addRecentEntry(kind, path);
    if (IsImageKind(kind)) {
        const bool flash = kind == ProjectKind::Flash;
        (flash ? m_s.FlashFile : m_s.EepromFile) = path;
        loadMemoryFiles(flash, !flash);
    } else if (resolveProject(kind, path)) {
        if (!listedAlready)
            addRecentEntry(kind, path);
        loadMemoryFiles(true, true);
    } else {
        unresolved(kind, true);
    }
}

void MainWindow::unresolved(ProjectKind kind, bool keepReport)
{
    // Nothing of the project is loaded, so its list shows nothing chosen:
    // a list that still named the project would say otherwise.
    ForgetBothImages(m_s, !keepReport);
    QComboBox* box = recentBox(kind);
    const QSignalBlocker block(box);
    box->setCurrentIndex(-1);
}

void MainWindow::forgetImage(bool flash)
{
    (flash ? m_s.FlashFile : m_s.EepromFile).clear();
    (flash ? m_s.FlashStatus : m_s.EepromStatus) = MemoryStatus::NoFile;
    if (flash)
        ClearFlashBuffer(m_s);
    else
        ClearEepromBuffer(m_s);
}

// Resolves into local strings and stores them in the session only on success, so a failed attempt
// leaves the current file names as they were and the caller decides whether to forget them. A kind
// without a resolver counts as failed.
bool MainWindow::resolveProject(ProjectKind kind, const QString& path)
{
    const ProjectKindInfo& k = KindInfo(kind);
    QString flash;
    QString eeprom;
    if (!k.Resolve || !k.Resolve(m_s, path, configurationIndex(), flash, eeprom))
        return false;
    m_s.FlashFile = flash;
    m_s.EepromFile = eeprom;
    return true;
}

void MainWindow::loadButtonClick(ProjectKind kind, bool assemblerProject)
{
    const ProjectKindInfo& k = KindInfo(kind);
    const QString options = QStringLiteral("ProgramOptions");
    const QString key = QLatin1String(k.DialogFolderKey);
    const QString folder = m_settings->readString(options, key, QDir::homePath());
    // A kind without an assembler filter falls back to its normal one.
    const char* filter = assemblerProject && k.DialogFilterAsm ? k.DialogFilterAsm : k.DialogFilter;
    const QString chosen =
        m_dialogs->getOpenFileName(this, QLatin1String(k.DialogTitle), folder, QLatin1String(filter));
    if (!chosen.isEmpty()) {
        // The folder is saved before the file is opened, so it is remembered even when the project
        // does not resolve. For "/work/demo/a.hex" the stored value is "/work/demo/", with the
        // separators of the platform.
        m_settings->WriteIniValue(options, key, QDir::toNativeSeparators(QFileInfo(chosen).absolutePath() + QLatin1Char('/')));
        openEntry(kind, chosen, false);
    }
    refreshDisplay();
}

void MainWindow::recentListChange(ProjectKind kind)
{
    openEntry(kind, recentBox(kind)->currentText(), true);
    refreshDisplay();
}

void MainWindow::configurationChanged()
{
    QComboBox* box = recentBox(ProjectKind::AtmelStudio);
    if (box->currentIndex() < 0)
        return;
    if (resolveProject(ProjectKind::AtmelStudio, box->currentText()))
        loadMemoryFiles(true, true);
    else
        unresolved(ProjectKind::AtmelStudio, true);
    refreshDisplay();
}

void MainWindow::projectTabChanged(int index)
{
    // The tab's shown entry decides; without one the images are forgotten.
    auto shown = [this](ProjectKind kind) {
        QComboBox* box = recentBox(kind);
        return box->currentIndex() >= 0 ? box->currentText() : QString();
    };
    if (index == KindInfo(ProjectKind::Flash).Tab) {
        m_s.FlashFile = shown(ProjectKind::Flash);
        m_s.EepromFile = shown(ProjectKind::Eeprom);
        loadMemoryFiles(!m_s.FlashFile.isEmpty(), !m_s.EepromFile.isEmpty());
        for (const bool flash : {true, false}) {
            if ((flash ? m_s.FlashFile : m_s.EepromFile).isEmpty()) {
                forgetImage(flash);
                m_s.Log.ClearMain();
            }
        }
    } else if (index == kArduinoTab) {
        if (ComboBox_Arduino->currentIndex() >= 0)
            arduinoSketchChosen();
        else
            emptyCurrentFilesAndLog();
    } else {
        for (const ProjectKindInfo& k : ProjectKinds()) {
            if (k.Tab != index || IsImageKind(k.Kind))
                continue;
            const QString path = shown(k.Kind);
            if (path.isEmpty())
                emptyCurrentFilesAndLog();
            else if (resolveProject(k.Kind, path))
                loadMemoryFiles(true, true);
            else
                unresolved(k.Kind, k.KeepReportWhenUnresolved); // a kept report: the resolver's red line stays
        }
    }
    refreshDisplay();
}

// The status is cast straight to a picture number, so its enum values must match the cases of
// Pictures::StatusIcon.
void MainWindow::showArduinoTab()
{
    Label_ArduinoLoadSketches->setText(m_arduinoTab.Label);
    Image_ArduinoSketchStatus->setPixmap(Pictures::StatusIcon(static_cast<int>(m_arduinoTab.SketchStatus)));
}

void MainWindow::refreshArduinoClicked()
{
    // The shown entries are handed over first, because the refresh may leave the list as it is and
    // the box is then filled from it again.
    m_arduinoTab.Sketches = Items(ComboBox_Arduino);
    RefreshArduinoSketches(m_s, m_arduinoFolders, m_arduinoTab);
    {
        // Without preferences the old list stays; either way nothing is selected.
        const QSignalBlocker block(ComboBox_Arduino);
        ComboBox_Arduino->clear();
        ComboBox_Arduino->addItems(m_arduinoTab.Sketches);
        // Filling an empty combo box can select its first entry, which would look like a chosen
        // sketch that was not loaded.
        ComboBox_Arduino->setCurrentIndex(-1);
    }
    showArduinoTab();
    m_log->flush();
    refreshDisplay();
}

void MainWindow::arduinoSketchChosen()
{
    m_arduinoTab.Sketches = Items(ComboBox_Arduino);
    const BusyScope busy(m_s);
    // On an exception the display is brought in line with whatever the selection had changed so
    // far, and the exception goes on to the caller. projectTabChanged also calls this method, and
    // its own closing refresh is skipped in that case.
    try {
        SelectArduinoSketch(m_s, m_arduinoFolders, ComboBox_Arduino->currentText(), m_arduinoTab);
    } catch (...) {
        refreshDisplay();
        throw;
    }
    showArduinoTab();
    m_log->flush();
    refreshDisplay();
}

void MainWindow::reloadChangedFiles()
{
    requestReload();
}

// Does the actual reload, while reloadChangedFiles merely requests one. Both memories are judged
// before anything is loaded, so loading one cannot alter the answer for the other.
void MainWindow::reloadChangedFilesNow()
{
    auto due = [](const QString& path, const THexContainer& buffer) {
        if (path.isEmpty())
            return false;
        // A vanished file is due as well, so that the load can deal with its absence. A buffer
        // that is not loaded or is invalid is tried again whatever its date.
        if (!QFileInfo::exists(path) || !buffer.Loaded || buffer.Invalid)
            return true;
        // Only a strictly newer file counts: with a buffer dated 10:00, a file of 10:05 is due and
        // one of 10:00 is not.
        return FileDateOf(path) > buffer.FileDate;
    };
    const bool flash = due(m_s.FlashFile, m_s.FlashBuffer);
    const bool eeprom = due(m_s.EepromFile, m_s.EepromBuffer);
    loadMemoryFiles(flash, eeprom);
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
    const ProjectKindInfo* k = KindOfSuffix(QFileInfo(path).suffix());
    if (!k)
        return false;
    const BusyScope busy(m_s);
    const bool tabChanges = PageControl_Projects->currentIndex() != k->Tab;
    {
        const QSignalBlocker block(PageControl_Projects);
        PageControl_Projects->setCurrentIndex(k->Tab);
    }
    // The other image came from the tab left behind (a project's, a
    // sketch's): it is not the new tab's, as after a tab change by hand. A
    // project brings both of its own anyway.
    if (tabChanges && IsImageKind(k->Kind))
        forgetImage(k->Kind != ProjectKind::Flash);
    // As chosen in the tab's open dialog.
    openEntry(k->Kind, path, false);
    refreshDisplay();
    return true;
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls() && !m_s.Busy())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    // Checked again here because work may have begun after the drag entered the window.
    if (m_s.Busy())
        return;
    // The first local file of the drop is opened.
    const QList<QUrl> urls = event->mimeData()->urls();
    const auto file = std::find_if(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
    // A drop that holds only web addresses has no local file and is ignored.
    if (file != urls.end())
        busyGuarded([&] { openDroppedFile(file->toLocalFile()); });
}

QString MainWindow::frontProjectDevice() const
{
    const int tab = PageControl_Projects->currentIndex();
    // The sketch's build folder holds both images.
    if (tab == kArduinoTab) {
        const QString image = m_s.FlashFile.isEmpty() ? m_s.EepromFile : m_s.FlashFile;
        return image.isEmpty() ? QString() : ArduinoBuildDevice(QFileInfo(image).absolutePath());
    }
    for (const ProjectKindInfo& k : ProjectKinds()) {
        if (k.Tab != tab || IsImageKind(k.Kind))
            continue;
        // The project chosen in the tab's list is the one whose images are loaded.
        const QComboBox* box = recentBox(k.Kind);
        if (box->currentIndex() >= 0)
            return ProjectDevice(k.Kind, box->currentText());
    }
    return {};
}
