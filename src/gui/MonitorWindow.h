#pragma once

#include "MonitorHandOver.h"

#include "monitor/MonitorSettings.h"
#include "monitor/MonitorText.h"
#include "monitor/SerialMonitor.h"

#include <QList>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class Dialogs;
class MonitorView;
class PathLabel;
class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class SendLine;
class SettingsFile;

// The "Serial Monitor" beside the main window: what the board sends, a line
// to send to it, and the monitor's settings (kept in the settings file's
// [SerialMonitor] section). Connect starts one SerialMonitor on the port the
// main window's COM PORT box has then; closing the window ends it.
//
// A job on the monitored port takes the line: the monitor lets it go before
// the job starts and takes it back after it. With "Monitor after
// programming" the job leaves the line open once it started the
// application, and the monitor reads it on from there, without a new open,
// so that nothing the application prints first is lost; the window then
// opens if it was closed.
class MonitorWindow : public QWidget {
    Q_OBJECT
public:
    // `chosenPort` gives the main window's port at the moment Connect is
    // pressed. Hidden until open().
    MonitorWindow(SettingsFile& settings, Dialogs& dialogs, QWidget* mainWindow, std::function<QString()> chosenPort);
    ~MonitorWindow() override;
    MonitorWindow(const MonitorWindow&) = delete;
    MonitorWindow& operator=(const MonitorWindow&) = delete;

    // Controls of the main window that the monitor, placed on a screen too
    // small for both side by side, leaves in sight (the job buttons).
    void keepInSight(const QList<const QWidget*>& controls) { m_keepVisible = controls; }
    // Shows the window (placed beside the main window the first time, or
    // where it was last), raised, with the focus on the send line.
    void open();
    // The main window closes (after its saveSettings()): the monitor ends.
    void closeWithMainWindow();
    // The [SerialMonitor] section, read and written with the main window's settings.
    void loadSettings();
    void saveSettings();

    // The main window's JobRunner hands kept lines to this.
    LineTaker* taker() { return &m_handOver; }
    // Before a job on `port` starts (the window's thread): a monitor on that
    // port lets the line go; with "Monitor after programming" the job's line
    // is to be handed over, and the speed it is to be kept at is returned
    // (the session's ConnectOptions::KeepLineAtBaud), else 0. `done` says
    // what the job does, for the view ("programmed with image app.hex").
    int beforeJob(const QString& port, const QString& done);
    // After the job (its finished()): the monitor reads the line the job
    // handed over, or opens the port again.
    void afterJob(const JobOutcome& outcome);

    // "Monitor after programming", for the Board menu.
    QAction* afterProgrammingAction() const { return m_afterProgrammingAction; }
    bool monitorAfterProgramming() const;
    const MonitorSettings& monitorSettings() const { return m_settings; }
    // Null while not connected.
    SerialMonitor* monitor() const { return m_monitor.get(); }
    MonitorView* view() const { return m_view; }
    // The connection's state as the window shows it.
    QString stateText() const;

    // What a batch of the monitor shows (its batch() signal).
    void showBatch(const MonitorBatch& batch);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildUi();
    // The controls' settings into m_settings, to the view's text and the monitor.
    void applySettings();
    void commitBaud();
    void connectClicked();
    // A new monitor on `port`, its signals wired; not started.
    void makeMonitor(const QString& port);
    // Ends the monitor and forgets it.
    void dropMonitor();
    void send(const QString& text);
    void copy();
    void saveText();
    void chooseLogFile();
    void setLogFile(const QString& path);
    void showStatus(const MonitorStatus& status);
    void showState(const QString& text, bool problem);
    // Enables what may be used now, the button's caption, the title.
    void updateControls();
    bool running() const;
    void place();

    SettingsFile& m_ini;
    Dialogs& m_dialogs;
    QWidget* m_main;
    std::function<QString()> m_chosenPort;
    QList<const QWidget*> m_keepVisible;

    MonitorSettings m_settings;
    std::optional<MonitorText> m_text;
    // Points at m_monitor while a job may hand it its line; a job has ended
    // before the window goes (the main window stops its runner first).
    MonitorHandOver m_handOver;
    // The one monitor; it is not dropped while a job runs.
    std::unique_ptr<SerialMonitor> m_monitor;
    // Counts the monitors made: the signals of one that was dropped change
    // nothing any more.
    int m_generation = 0;
    // The monitor runs (started, or given a job's line) and has not ended.
    bool m_active = false;

    // The job's side.
    bool m_jobRunning = false;
    bool m_releasedForJob = false; // the monitor let go of the line for it
    bool m_readiedForJob = false;  // a monitor made to take the job's line
    bool m_settingsDue = false;    // changed during the job, for the monitor
    bool m_closeAsked = false;     // closed during the job
    QString m_jobDone;

    // The stored place (frame's corner and inner size); empty: none yet.
    QRect m_stored;
    bool m_placed = false;
    QString m_stateText;
    bool m_stateProblem = false;

    QPushButton* m_connect = nullptr;
    QLabel* m_state = nullptr;
    QComboBox* m_baud = nullptr;
    QComboBox* m_ending = nullptr;
    QCheckBox* m_echo = nullptr;
    QCheckBox* m_hex = nullptr;
    QCheckBox* m_timestamps = nullptr;
    QCheckBox* m_autoscroll = nullptr;
    QLabel* m_holding = nullptr;
    MonitorView* m_view = nullptr;
    SendLine* m_sendLine = nullptr;
    QPushButton* m_send = nullptr;
    QPushButton* m_clear = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_save = nullptr;
    PathLabel* m_logFile = nullptr;
    QPushButton* m_chooseLog = nullptr;
    QPushButton* m_noLog = nullptr;
    QCheckBox* m_afterProgramming = nullptr;
    QAction* m_afterProgrammingAction = nullptr;
};

// True when the two names lead to the same port: the same name, or the same
// device (ttyUSB0 and /dev/ttyUSB0, a by-id name and its device).
bool SamePort(const QString& a, const QString& b);
