#include "ConnectDialog.h"

#include "Pictures.h"
#include "Session.h"

#include <QLabel>
#include <QPushButton>

ConnectDialog::ConnectDialog(Session& session, QWidget* mainWindow)
    : QDialog(mainWindow, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      m_session(session), m_mainWindow(mainWindow)
{
    setObjectName(QStringLiteral("FormDialog1"));
    setWindowTitle(QStringLiteral("Connecting to bootloader ..."));
    setFixedSize(420, 228);
    setModal(false);

    auto* band = new QWidget(this);
    band->setGeometry(0, 0, 421, 45);
    // The band is paper, in the palette's own pair for it.
    band->setAutoFillBackground(true);
    band->setBackgroundRole(QPalette::Base);

    m_picture = new QLabel(band);
    m_picture->setObjectName(QStringLiteral("Image_Process"));
    m_picture->setGeometry(12, 5, 32, 32);
    m_title = new QLabel(QStringLiteral("Connecting to bootloader ..."), band);
    m_title->setObjectName(QStringLiteral("Label2"));
    m_title->setForegroundRole(QPalette::Text);
    QFont big = m_title->font();
    big.setPointSize(12);
    m_title->setFont(big);
    m_title->setGeometry(60, 8, 340, 26);

    m_text = new QLabel(QStringLiteral("Please reset the microcontroller module to activate the bootloader!"), this);
    m_text->setObjectName(QStringLiteral("Label1"));
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_text->setGeometry(60, 57, 293, 88);

    m_abort = new QPushButton(QStringLiteral("Abort"), this);
    m_abort->setObjectName(QStringLiteral("SpeedButton1"));
    m_abort->setGeometry(300, 180, 101, 33);
    connect(m_abort, &QPushButton::clicked, this, &ConnectDialog::abort);

    m_timer.setInterval(200);
    connect(&m_timer, &QTimer::timeout, this, &ConnectDialog::tick);
    m_timer.start();
    tick();
}

void ConnectDialog::abort()
{
    m_session.Stop.request();
    closePrompt();
}

void ConnectDialog::reject()
{
    abort();
}

void ConnectDialog::tick()
{
    if (m_frame > 7)
        m_frame = 0;
    m_picture->setPixmap(Pictures::BusyFrame(m_frame));
    m_picture->repaint();
    ++m_frame;
}

void ConnectDialog::showPrompt()
{
    if (m_mainWindow) {
        const QRect main = m_mainWindow->frameGeometry();
        move(main.left() + (main.width() - frameGeometry().width()) / 2,
             main.top() + (main.height() - frameGeometry().height()) / 2);
    }
    setWindowTitle(QStringLiteral("Kavrito Message"));
    m_title->setText(QStringLiteral("Connecting to Bootloader ..."));
    m_text->setText(promptText());
    m_abort->setText(QStringLiteral("Abort"));
    QDialog::show();
    raise();
}

void ConnectDialog::closePrompt()
{
    hide();
    m_otherBoard.clear();
}

void ConnectDialog::showOtherBoard(const QString& text)
{
    m_otherBoard = text;
    m_text->setText(promptText());
}

QString ConnectDialog::promptText() const
{
    const QString reset = QStringLiteral("To start Bootloader please press Reset Button.");
    if (m_otherBoard.isEmpty())
        return reset;
    // Another board answers: pressing its reset button would not help.
    return m_otherBoard.left(1).toUpper() + m_otherBoard.mid(1) +
           QStringLiteral(". Choose that board's target, or connect the right board and press its Reset Button.");
}
