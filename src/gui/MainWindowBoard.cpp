// The window's Board menu: what kavrito-cli does beyond the six job buttons
// (both memories in one connection, reading a board back into a file) and
// saving the logs as plain text.
#include "MainWindow.h"

#include "DebugWindow.h"
#include "Dialogs.h"
#include "Keys.h"
#include "LogView.h"
#include "MonitorWindow.h"
#include "WriteWhole.h"

#include "memory/HexWriter.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

// Needs m_monitor to exist already: its after-programming action is fetched while the menu is
// built, not when an entry is clicked.
void MainWindow::buildBoardMenu()
{
    QMenu* menu = menuBar()->addMenu(QStringLiteral("&Board"));
    menu->setObjectName(QStringLiteral("Menu_Board"));
    // An empty QKeySequence leaves the entry without a shortcut. With the window as the
    // connection's context object, the slot no longer runs once the window is gone.
    const auto add = [&](const QString& text, const char* name, const QKeySequence& key, auto slot) {
        QAction* a = menu->addAction(text);
        a->setObjectName(QLatin1String(name));
        a->setShortcut(key);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    add(QStringLiteral("Program Flash + Eeprom"), "Action_ProgramBoth", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P),
        [this] { runJob(ProgramFlashAndEepromJob, QStringLiteral("Program Flash + Eeprom")); });
    menu->addSeparator();
    add(QStringLiteral("Port..."), "Action_TypePort", QKeySequence(), [this] { typePort(); });
    menu->addSeparator();
    add(QStringLiteral("Read Flash..."), "Action_ReadFlash", QKeySequence(), [this] { readBoard(true); });
    add(QStringLiteral("Read Eeprom..."), "Action_ReadEeprom", QKeySequence(), [this] { readBoard(false); });
    menu->addSeparator();
    add(QStringLiteral("Serial Monitor"), "Action_SerialMonitor", QKeySequence(Keys::SerialMonitor),
        [this] { m_monitor->open(); });
    menu->addAction(m_monitor->afterProgrammingAction());
    menu->addSeparator();
    add(QStringLiteral("Save Log..."), "Action_SaveLog", QKeySequence(), [this] { saveLog(m_log); });
    // m_debug is looked up at the click, not when the menu is built. Being a QPointer it reads
    // null after the debug window is destroyed, and the entry then does nothing.
    add(QStringLiteral("Save Trace..."), "Action_SaveTrace", QKeySequence(), [this] {
        if (m_debug)
            saveLog(m_debug->Log());
    });
}

// The button is made without a parent, so the caller has to put it into a layout or widget that
// takes ownership.
QPushButton* MainWindow::buildProgramBothButton()
{
    SpeedButton_A_Program = new QPushButton(QStringLiteral("Program Flash + Eeprom"));
    SpeedButton_A_Program->setObjectName(QStringLiteral("SpeedButton_A_Program"));
    SpeedButton_A_Program->setToolTip(QStringLiteral("Both memories in one connection and one reset"));
    connect(SpeedButton_A_Program, &QPushButton::clicked, this,
            [this] { runJob(ProgramFlashAndEepromJob, SpeedButton_A_Program->text()); });
    return SpeedButton_A_Program;
}

// Only asks for the name and starts the job; the file is written later by m_afterJob, when the
// outcome has arrived.
void MainWindow::readBoard(bool flash)
{
    // m_afterJob has a single place: a second read getting past here would replace the work a
    // running job still has to do at its end.
    if (m_s.Busy())
        return;
    const QString target = askImageFileName(
        flash, flash ? QStringLiteral("Read Flash Memory into ...") : QStringLiteral("Read Eeprom Memory into ..."));
    if (target.isEmpty())
        return;
    // The file appears only after a complete read; a folder that cannot
    // take it is found out before the board is touched.
    const QFileInfo where(QFileInfo(target).absolutePath());
    // For /home/u/out.hex the folder tested is /home/u; one that does not exist fails isDir().
    if (!where.isDir() || !where.isWritable()) {
        m_dialogs->error(this, QStringLiteral("Cannot write %1: the folder %2 cannot be written.")
                                   .arg(target, QDir::toNativeSeparators(where.filePath())));
        return;
    }
    // Set before the job starts so that it is in place whenever the job ends. It captures by value
    // because readBoard has returned by then.
    m_afterJob = [this, flash, target](const JobOutcome& outcome) {
        // After a failed job nothing is written, so a file already at that name keeps its content.
        if (!outcome.succeeded())
            return;
        const TMicroModul& m = m_s.CurrentModul;
        const QByteArray text = FormatIntelHex(outcome.ReadBack, flash ? static_cast<uint32_t>(m.FlashStartAdress) : 0u,
                                               flash ? m.FlashPageSize : m.EepromPageSize, false);
        // An empty text means success; otherwise the return below skips both the "Saved in" line
        // and the question.
        const QString problem = WriteWhole(target, text);
        if (!problem.isEmpty()) {
            m_dialogs->error(this, QStringLiteral("Cannot write %1: %2").arg(target, problem));
            return;
        }
        m_s.Log.LogLine(fsNone, LogColor::Black, QStringLiteral("Saved in %1").arg(QDir::toNativeSeparators(target)));
        if (m_dialogs->question(this, QStringLiteral("Read ..."),
                                QStringLiteral("Load the file into the memory view (as the %1 image)?")
                                    .arg(flash ? QStringLiteral("flash") : QStringLiteral("EEPROM")))) {
            (flash ? m_s.FlashFile : m_s.EepromFile) = target;
            // Loads just the memory that was read: (true, false) for flash, (false, true) for
            // EEPROM. The file name has to be set first.
            loadMemoryFiles(flash, !flash);
        }
    };
    runJob(flash ? ReadFlashJob : ReadEepromJob, flash ? QStringLiteral("Read Flash") : QStringLiteral("Read Eeprom"));
    // runJob may return without starting, for example when a typed port is refused. Left in place,
    // the function would run after the next job and write that job's outcome into this target.
    if (!jobRunning())
        m_afterJob = nullptr;
}

void MainWindow::saveLog(LogView* log)
{
    if (!log)
        return;
    const QString target = m_dialogs->getSaveFileName(this, QStringLiteral("Save Log as ..."), QDir::homePath(),
                                                      QStringLiteral("Text File (*.txt)|*.txt|All Files (*.*)|*.*"),
                                                      QStringLiteral(".txt"));
    if (target.isEmpty())
        return;
    // The text is taken after the dialog has closed, so it is the log as it stands then.
    const QString problem = WriteWhole(target, log->plainLog().toUtf8());
    if (!problem.isEmpty())
        m_dialogs->error(this, QStringLiteral("Cannot write %1: %2").arg(target, problem));
}
