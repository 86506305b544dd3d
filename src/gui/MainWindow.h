#pragma once

#include "Frontend.h"
#include "Session.h"
#include "jobs/JobProgress.h"
#include "jobs/JobRunner.h"
#include "projects/ArduinoSketches.h"
#include "projects/ProjectKinds.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>

class ConnectDialog;
class DesktopSignals;
#include "DebugWindow.h"
class Dialogs;
class LogView;
class MemoryView;
class MonitorWindow;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTabWidget;
class SettingsFile;
class UpdateArea;
class UsageBarsWidget;
class TargetComboBox;
class PortComboBox;
class PathLabel;
class ActionLabel;

struct MainWindowOptions {
    QString ConfigRoot;       // settings root folder; empty: the user's configuration folder
    QString PortOverride;     // --port: the port for this run
    bool StartedFromIde = false;
    QString ProgramFolder;    // where "TraceGate" and the target pictures lie; empty: the program's folder
    Dialogs* DialogProvider = nullptr; // null: the real dialogs
};

// TForm1, the main window. It owns the session (target, buffers, logs) and the
// job runner (whose worker makes each job's link), and is the front end the
// core reports to.
class MainWindow : public QMainWindow, public WindowLock, public ProgressSink, public MessageBoxSink {
    Q_OBJECT
public:
    explicit MainWindow(const MainWindowOptions& options = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    Session& session() { return m_s; }
    SettingsFile& settings() { return *m_settings; }
    LogView* mainLog() const { return m_log; }
    DebugWindow* debugWindow() const { return m_debug; }
    ConnectDialog* connectDialog() const { return m_connect; }
    MonitorWindow* monitorWindow() const { return m_monitor.get(); }
    // True from a job's start until its transcript has reached the window.
    bool jobRunning() const { return m_runner && m_runner->running(); }
    JobRunner& runner() { return *m_runner; }

    // Operations other parts of the window call.
    void showModulInfo();
    void setStatusText(const QString& text);
    void selectMainPage(int entry);
    void layoutMainMenu();
    void showAboutTexts();
    void updateButtonStates();
    void showStatusPictures();
    void loadMemoryFiles(bool flash, bool eeprom);
    void toggleDebugWindow();
    // The about panel in place of the main view, with the focus on its OK
    // button; hideAbout gives the focus back where it was.
    void showAbout();
    void hideAbout();

    // Runs a core action, showing an error that escapes it in a message box.
    void guarded(const std::function<void()>& action);
    // The same inside the session's busy scope; the message box comes after
    // the scope has ended.
    void busyGuarded(const std::function<void()>& action);
    // Deferred until no job and no load runs; runs at once otherwise.
    void requestReload();
    // Closes the window, or, while a job or load runs, as soon as it ends; a
    // running job is asked to stop (a logout or `kill` asks this way, with
    // its signal; a job it stopped is named on standard error).
    void requestClose(int signal = 0);
    // Asks the running job to stop after its current page (the Stop button).
    void stopJob();
    // Opens the files as if dropped, one after another; while a job or load
    // runs, as soon as it ends (a second start hands its files over this way).
    void requestOpen(const QStringList& files);
    // Reloads the images whose files changed on disk since their load; runs
    // on every activation of the application, deferred while a job or a load runs.
    void reloadChangedFiles();
    // Does what choosing the file in its tab does (.hex, .eep, .cproj, .cppproj, .asmproj, .bas, .luna).
    bool openDroppedFile(const QString& path);
    // Where the Arduino tab looks for sketches and builds; tests point it elsewhere.
    ArduinoPlaces& arduinoFolders() { return m_arduinoFolders; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // WindowLock, ProgressSink, MessageBoxSink
    void setPanelsEnabled(bool enabled) override;
    void setBusyCursor(bool busy) override;
    void setRange(int minimum, int maximum) override;
    void setPosition(int position) override;
    void setStep(const QString& step) override;
    void setPlan(const JobPlan& plan) override;
    void showError(const QString& text) override;

    void buildUi();
    QWidget* buildMenuBand();
    QWidget* buildResetChoice(const QFont& captionFont);
    QWidget* buildProgrammingPage();
    // The project tabs from the project-kind table; the Arduino tab by hand.
    QWidget* buildProjectTabs();
    // A kind's label, recent list, load buttons and extras from grid row
    // `row` on; returns the next free row.
    int addProjectKindRows(QGridLayout& grid, int row, const ProjectKindInfo& kind);
    QWidget* buildConfigurationChoice();
    void buildArduinoTab(QGridLayout* grid);
    QWidget* buildMemoryFilesPanel();
    QWidget* buildTargetPanel();
    QWidget* buildJobPanel();
    QWidget* buildWriteOptions();
    // Greys out the write options that do nothing with the others ticked:
    // the re-flash of changed pages when both memories are erased, blank
    // pages after erase when neither is, the flash's verify after its rewrite.
    void greyOutExcludedOptions();
    QWidget* buildMemoryViewPage();
    QWidget* buildTargetSystemPage();
    QWidget* buildAboutPanel();
    void buildStatusBar();
    // Tab order and shortcuts (MainWindowKeys.cpp).
    void buildKeys();
    void placeWindow();
    // The size below which the controls would be cut: the sheet's minimum
    // with the menu and status bars, at least kMinWidth x kMinHeight.
    QSize naturalMinimumSize() const;
    // The minimum size: the natural one, at most what the available area
    // of the window's screen leaves for it inside its frame; the sheet
    // scrolls below the natural size.
    void fitMinimumSize();
    void loadSettings();
    void saveSettings();
    void targetChanged();
    void showModulPicture();
    void saveFileAs(bool flash);
    // The save dialog for a memory's image file; the folder chosen is
    // remembered for the next. Empty when the user cancelled.
    QString askImageFileName(bool flash, const QString& title);
    // Starts the job beside the window; the window shows its transcript as
    // it comes and its image error, if any, at its end.
    // `name` is the job's button caption, for the line a signal's stop writes.
    void runJob(const Job& job, const QString& name = QString());
    // Before a job that writes, verifies or erases: when the front tab's
    // project names a device that is not the target's, asks whether to run
    // it anyway; false (after a line in the log) when the user said no.
    bool deviceConfirmed(const Job& job);
    // The device the front tab's project is built for (ProjectDevice.h);
    // empty when the tab holds no project or the project names none.
    QString frontProjectDevice() const;
    void jobFinished(const JobOutcome& outcome);
    // The Stop button beside the progress bar, shown while a job runs.
    QPushButton* buildStopButton();
    // The Board menu and the job panel's button for both memories at once.
    void buildBoardMenu();
    QPushButton* buildProgramBothButton();
    // Reads the memory into a file the user names (asked first), written
    // only after a complete read; then offers to show it.
    void readBoard(bool flash);
    // The log's text into a file the user names.
    void saveLog(LogView* log);
    // The port box (MainWindowPort.cpp): its caption and the box, which
    // takes a typed port in place.
    QWidget* buildPortBox(const QFont& captionFont);
    // A port the user types (a by-id name, a full path, a network port)
    // into the dialog of Board > Port... and the box's menu, checked before
    // it is taken.
    void typePort();
    // Checks a typed port's name and takes it as the user's choice (a
    // network port joins the recent ones); what is wrong with it otherwise,
    // and nothing changes.
    QString takePort(const QString& typed);
    // A name typed into the box: taken, or refused in the main log with the
    // box showing the last good port again.
    void portTypedInBox(const QString& name);
    // Before a job: a name still being typed in the box is taken first;
    // false when it was refused (the job does not start).
    bool takePendingPort();
    // The reset choice as the port allows it: a plain TCP port greys all
    // three with the reason and uses none; other ports use the user's choice.
    void followPortKind();
    // The user picked a reset (a radio button toggled).
    void resetChosen();
    // Sets the user's reset choice (the settings at start).
    void chooseReset(ResetLine line);
    // A job that worked over a network port puts it at the head of the
    // recent ones.
    void notePortUsed(const JobOutcome& outcome);
    // While busy: the event reads what is shown (scrolling, selecting,
    // copying the logs) or stops the job, and changes nothing else.
    bool passesWhileBusy(QObject* watched, QEvent* event) const;
    // The close request of a user during a job: true when the user chose to
    // stop the job and close once it has ended.
    bool askStopAndClose();
    // The Atmel Studio configuration: 0 Debug, 1 Release, -1 neither.
    int configurationIndex() const;
    // The work that waited for the busy scope to end.
    void afterBusy();
    void createDebugWindow(bool show);

    // Project tabs (ProjectTabs.cpp).
    void connectProjectTabs();
    void refreshDisplay();
    void emptyCurrentFilesAndLog();
    // A project of `kind` that did not resolve: both images forgotten (the
    // log with them unless `keepReport`), its list showing no entry.
    void unresolved(ProjectKind kind, bool keepReport);
    // Forgets one image: no file, no buffer, the no-file picture.
    void forgetImage(bool flash);
    QComboBox* recentBox(ProjectKind kind) const;
    // Fills the recent-list boxes from the session's lists.
    void showRecentLists();
    void addRecentEntry(ProjectKind kind, const QString& entry);
    // What choosing `path` of `kind` does: load the image, or resolve the
    // project and load both; the recent list follows.
    void openEntry(ProjectKind kind, const QString& path, bool listedAlready);
    bool resolveProject(ProjectKind kind, const QString& path);
    void loadButtonClick(ProjectKind kind, bool assemblerProject);
    void recentListChange(ProjectKind kind);
    void configurationChanged();
    void projectTabChanged(int index);
    void refreshArduinoClicked();
    void arduinoSketchChosen();
    void reloadChangedFilesNow();
    void showArduinoTab();

    // The window's smallest natural size.
    static constexpr int kMinWidth = 950;
    static constexpr int kMinHeight = 580;

    MainWindowOptions m_options;
    ArduinoPlaces m_arduinoFolders;
    ArduinoTabState m_arduinoTab;
    // The recent-list boxes and load buttons by project kind (null where a
    // kind has one button).
    std::array<QComboBox*, kProjectKindCount> m_recentBoxes{};
    std::array<std::array<QPushButton*, 2>, kProjectKindCount> m_loadButtons{};
    Session m_s;
    std::unique_ptr<SettingsFile> m_settings;
    std::unique_ptr<Dialogs> m_ownDialogs;
    Dialogs* m_dialogs = nullptr;
    // The serial monitor, which a job may hand its line to: made before the
    // runner and gone after it.
    std::unique_ptr<MonitorWindow> m_monitor;
    // Declared after the session, so that a running job is stopped and
    // waited for before the session goes. Made once the connect prompt is
    // there, which it hands to the jobs.
    std::unique_ptr<JobRunner> m_runner;
    QPointer<DebugWindow> m_debug;
    ConnectDialog* m_connect = nullptr;
    bool m_debugWindowOn = false;
    // The user chose a port in the window: it is stored even after --port.
    bool m_portChosen = false;
    // Since the box last refused a typed name: a job button clicked right
    // after it (the click that moved the focus out of the box) starts nothing.
    QElapsedTimer m_portRefused;
    // The reset the user chose; the session's AutoReset is what the port
    // allows of it.
    ResetLine m_resetChoice = ResetLine::None;
    bool m_closing = false;
    // Work that waits for the session's busy scope to end.
    bool m_reloadDue = false;
    bool m_closeDue = false;
    // Set when a job's transcript has just reached the log: the deferred
    // work that follows writes below it.
    bool m_jobJustEnded = false;
    // The running job's caption, and the signal that asked to close during
    // it (0: none).
    QString m_jobName;
    int m_closeSignal = 0;
    // What the window does with the running job's outcome, once (a read
    // writes its file).
    std::function<void(const JobOutcome&)> m_afterJob;
    // The running job's progress, on the clock that runs since its start.
    JobProgress m_progress;
    QElapsedTimer m_jobClock;
    // The task-bar entry and the notifications; the percent it shows (-1:
    // none), and whether it asks for the user.
    std::unique_ptr<DesktopSignals> m_desktop;
    int m_desktopPercent = -1;
    bool m_desktopUrgent = false;
    void buildDesktopSignals();
    // A job that ended while the user looked elsewhere: attention and a
    // notification with its outcome.
    void tellJobEnded(const JobOutcome& outcome, const QString& resultLine);
    // Writes the step, the job's share, the time gone and the time left on
    // the progress bar and the window title.
    void showProgress();
    QStringList m_filesDue;
    QTimer m_afterBusy; // runs afterBusy from the event loop

    // The window's controls, named as the rest of the program knows them;
    // tests find them by these object names.
    QStackedWidget* m_sheet = nullptr; // the main view and the about panel
    QPointer<QWidget> m_focusBeforeAbout;
    QWidget* Panel_MainMenu = nullptr;
    ActionLabel* Label_MainMenu1 = nullptr;
    ActionLabel* Label_MainMenu2 = nullptr;
    QLabel* Image_MenuArrow = nullptr;
    QLabel* Image_Menu_Separator1 = nullptr;
    QLabel* Image_Menu_Separator2 = nullptr;
    QLabel* Image_Menu_Separator3 = nullptr;
    PortComboBox* ComboBox_ComPort = nullptr;
    QPushButton* SpeedButton_Stop = nullptr;
    QPushButton* SpeedButton_A_Program = nullptr;
    // The way to start the bootloader: none, a DTR/RTS pulse, the 1200 bit/s
    // touch (radio buttons that kept their check boxes' names).
    QRadioButton* RadioButton_ResetNone = nullptr;
    QRadioButton* CheckBox_ResetBoard = nullptr;
    QRadioButton* CheckBox_ResetTouch = nullptr;
    QStackedWidget* Pages = nullptr;
    QWidget* Panel_Programming = nullptr;
    QWidget* Panel_MemoryView = nullptr;
    MemoryView* m_memoryView = nullptr; // the hex grids of the memory view page
    QWidget* Panel_TargetSystem = nullptr;
    QWidget* Panel_About = nullptr;
    QLabel* Image_ModulImageMain = nullptr;

    QTabWidget* PageControl_Projects = nullptr;
    QRadioButton* RadioButton_Debug = nullptr;
    QRadioButton* RadioButton_Release = nullptr;
    QComboBox* ComboBox_Arduino = nullptr;
    QPushButton* SpeedButton_RefreshArduinoSketches = nullptr;
    QLabel* Label_ArduinoLoadSketches = nullptr;
    QLabel* Image_ArduinoSketchStatus = nullptr;

    PathLabel* Label_FlashFile = nullptr;
    PathLabel* Label_EepromFile = nullptr;
    QLabel* Image_StatusFlashMemory = nullptr;
    QLabel* Image_StatusEepromMemory = nullptr;
    QPushButton* SpeedButton_SaveFlashFileAs = nullptr;
    QPushButton* SpeedButton_SaveEepromFileAs = nullptr;

    TargetComboBox* ComboBox_Target = nullptr;
    QLabel* Label_A_Info_AppStart = nullptr;
    QLabel* Label_A_Info_AppEnd = nullptr;
    QLabel* Label_A_Info_AppSize = nullptr;
    QLabel* Label_A_Info_EepromStart = nullptr;
    QLabel* Label_A_Info_EepromEnd = nullptr;
    QLabel* Label_A_Info_EepromSize = nullptr;

    LogView* m_log = nullptr; // RichEdit1
    UsageBarsWidget* PaintBox_Memory = nullptr;

    QPushButton* SpeedButton_A_FlashProgram = nullptr;
    QPushButton* SpeedButton_A_FlashVerify = nullptr;
    QPushButton* SpeedButton_A_FlashErase = nullptr;
    QCheckBox* CheckBox_A_FlashVerify = nullptr;
    QCheckBox* CheckBox_A_EraseEntireFlash = nullptr;
    QPushButton* SpeedButton_A_EepromProgram = nullptr;
    QPushButton* SpeedButton_A_EepromVerify = nullptr;
    QPushButton* SpeedButton_A_EepromErase = nullptr;
    QCheckBox* CheckBox_A_EepromVerify = nullptr;
    QCheckBox* CheckBox_A_EraseEntireEeprom = nullptr;
    QCheckBox* CheckBox_SkipBlankPages = nullptr;
    QCheckBox* CheckBox_WriteChangedPages = nullptr;

    QLabel* StaticText_StatusBar = nullptr;
    QLabel* Image_StatusPanel_ProgramUpdate = nullptr;
    QProgressBar* ProgressBar1 = nullptr;

    QLabel* Label_About_ProgramVersion = nullptr;
    QLabel* Label_About_AboutUs = nullptr;
    QLabel* Label_ThermsOfUse = nullptr;
    UpdateArea* m_updateArea = nullptr;
    QPushButton* SpeedButton_About_OK = nullptr;
    QAction* About1 = nullptr;
};

// The version text of the status bar and the about panel.
QString VersionText();
