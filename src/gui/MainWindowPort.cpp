// The window's port: the COM PORT box that takes a typed port in place, the
// dialog of Board > Port..., the recent network ports, and the reset choice
// as the kind of port allows it.
#include "MainWindow.h"

#include "Dialogs.h"
#include "PortBox.h"

#include "bootloader/NetworkPortName.h"

#include <QAction>
#include <QButtonGroup>
#include <QLabel>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// The plain TCP port `name` names, if it names one.
bool PlainTcpPort(const QString& name, NetworkPort& port)
{
    QString notNetwork;
    return IsNetworkPortName(name) && ParseNetworkPort(name, port, notNetwork) &&
           port.How == NetworkPort::Kind::RawTcp;
}

// What a reset button's tool tip says: what the way does, or, over a plain
// TCP port, why it cannot (the core's own words).
QString ResetToolTip(ResetLine line, const NetworkPort* plainTcp)
{
    if (plainTcp) {
        if (line == ResetLine::None)
            return QStringLiteral("A plain TCP port (socket:// or net:) has no modem lines: start the bootloader with "
                                  "the board's reset button");
        const QString why = NetworkResetProblem(*plainTcp, line);
        return why.left(1).toUpper() + why.mid(1);
    }
    switch (line) {
    case ResetLine::DtrRts:
        // Boards that reset on a DTR or RTS pulse need no press of their button.
        return QStringLiteral("Pulse DTR and RTS to start the bootloader, for boards that reset on them");
    case ResetLine::Touch1200:
        // Boards whose application runs their own USB port (SAMD21 on the
        // common Arduino core) enter their bootloader when the port is
        // opened at 1200 bit/s and closed; their port then comes back.
        return QStringLiteral(
            "Open the port at 1200 bit/s and close it to start the bootloader, for boards with their own USB port");
    default:
        return QStringLiteral("Start the bootloader with the board's reset button");
    }
}

}  // namespace

QWidget* MainWindow::buildPortBox(const QFont& captionFont)
{
    auto* caption = new QLabel(QStringLiteral("COM PORT"), Panel_MainMenu);
    caption->setObjectName(QStringLiteral("Label_ComPort"));
    caption->setFont(captionFont);
    ComboBox_ComPort = new PortComboBox(m_s, Panel_MainMenu);
    ComboBox_ComPort->setObjectName(QStringLiteral("ComboBox_ComPort"));
    // Picked from the list (or typed as a listed name is): the user's
    // choice, and a network port heads the recent ones (the list shows the
    // new order when it opens next).
    connect(ComboBox_ComPort, &QComboBox::activated, this, [this] {
        m_portChosen = true;
        m_s.NetworkPorts.add(m_s.ComPortName);
    });
    connect(ComboBox_ComPort, &QComboBox::currentIndexChanged, this, [this] { followPortKind(); });
    connect(ComboBox_ComPort, &PortComboBox::portTyped, this, &MainWindow::portTypedInBox);
    // The dialog stays in the box's menu, for a name easier to paste there.
    auto* type = new QAction(QStringLiteral("Type a port..."), ComboBox_ComPort);
    type->setObjectName(QStringLiteral("Action_TypePortInBox"));
    connect(type, &QAction::triggered, this, &MainWindow::typePort);
    ComboBox_ComPort->addAction(type);
    auto* box = new QWidget(Panel_MainMenu);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 2, 0, 0);
    layout->setSpacing(1);
    layout->addWidget(caption);
    layout->addWidget(ComboBox_ComPort);
    return box;
}

QString MainWindow::takePort(const QString& typed)
{
    const QString name = typed.trimmed();
    if (name.isEmpty())
        return QStringLiteral("no port named");
    // The reset chosen is no reason to refuse a port: over a plain TCP port
    // the window uses none (followPortKind).
    QString problem = PortNameProblem(name, ResetLine::None);
    if (!problem.isEmpty())
        return problem;
    // A typed port is the user's choice, kept in the settings as a chosen one.
    m_s.ComPortName = name;
    m_portChosen = true;
    m_s.NetworkPorts.add(name);
    ComboBox_ComPort->fill();
    followPortKind();
    return {};
}

void MainWindow::typePort()
{
    if (m_s.Busy())
        return;
    const QString typed =
        m_dialogs
            ->getText(this, QStringLiteral("Port"),
                      QStringLiteral("A port's name or path (ttyUSB0, /dev/serial/by-id/...), or a port on another machine "
                                     "(rfc2217://HOST:PORT, socket://HOST:PORT):"),
                      m_s.ComPortName)
            .trimmed();
    if (typed.isEmpty())
        return;
    const QString problem = takePort(typed);
    if (!problem.isEmpty())
        m_dialogs->error(this, problem);
}

void MainWindow::portTypedInBox(const QString& name)
{
    if (m_s.Busy() || m_closing)
        return;
    const QString problem = takePort(name);
    if (problem.isEmpty())
        return;
    ComboBox_ComPort->showSessionPort();
    m_portRefused.start();
    m_s.Log.LogLine(fsNone, LogColor::Red,
                    QStringLiteral("Port %1 not taken: %2. The port stays %3.").arg(name, problem, m_s.ComPortName));
}

bool MainWindow::takePendingPort()
{
    // The click on a job button took the focus from a refused name: the
    // user meant the job for that port, not for the one the box went back to.
    constexpr qint64 kClickAfterRefusalMs = 1500;
    if (m_portRefused.isValid() && m_portRefused.elapsed() < kClickAfterRefusalMs) {
        m_portRefused.invalidate();
        m_s.Log.LogLine(fsNone, LogColor::Red, QStringLiteral("No job started: choose the port first."));
        return false;
    }
    const QString typed = ComboBox_ComPort->pendingName();
    if (typed.isEmpty())
        return true;
    portTypedInBox(typed);
    m_portRefused.invalidate();
    return m_s.ComPortName == typed;
}

void MainWindow::followPortKind()
{
    // Called while the band is being built too.
    if (!RadioButton_ResetNone)
        return;
    NetworkPort port;
    const bool plainTcp = PlainTcpPort(m_s.ComPortName, port);
    const ResetLine used = plainTcp ? ResetLine::None : m_resetChoice;
    const std::pair<QRadioButton*, ResetLine> buttons[] = {{RadioButton_ResetNone, ResetLine::None},
                                                           {CheckBox_ResetBoard, ResetLine::DtrRts},
                                                           {CheckBox_ResetTouch, ResetLine::Touch1200}};
    // Showing what is used is no choice of the user's.
    const QSignalBlocker quiet(RadioButton_ResetNone->group());
    for (const auto& [button, line] : buttons) {
        button->setEnabled(!plainTcp);
        button->setToolTip(ResetToolTip(line, plainTcp ? &port : nullptr));
        if (line == used)
            button->setChecked(true);
    }
    m_s.Connect.AutoReset = used;
}

void MainWindow::resetChosen()
{
    m_resetChoice = CheckBox_ResetTouch->isChecked()   ? ResetLine::Touch1200
                    : CheckBox_ResetBoard->isChecked() ? ResetLine::DtrRts
                                                       : ResetLine::None;
    followPortKind();
}

void MainWindow::chooseReset(ResetLine line)
{
    m_resetChoice = line;
    followPortKind();
}

void MainWindow::notePortUsed(const JobOutcome& outcome)
{
    // Only network ports get in; the list shows the new order at once.
    if (outcome.succeeded() && m_s.NetworkPorts.add(outcome.Port))
        ComboBox_ComPort->fill();
}
