// The COM PORT box as a user types into it: a name taken when the user
// presses Enter or leaves the box, a bad one refused with its reason while
// the last good port stays, the recent network ports in the settings file
// and in the box's list, the reset choice a plain TCP port allows, and a
// job through the real ser2net on a port typed into the box. Offscreen,
// real widgets, keys as QTest types them.
#include "Dialogs.h"
#include "LogView.h"
#include "MainWindow.h"
#include "NetworkHarness.h"
#include "PortBox.h"
#include "TestSupport.h"
#include "TestWindow.h"
#include "VirtualBoard.h"
#include "WidgetLookup.h"

#include "app/RecentPorts.h"
#include "app/Settings.h"
#include "bootloader/NetworkPortName.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QContextMenuEvent>

#include <gtest/gtest.h>

#include <memory>

namespace {

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "test_gui_ports";
        static char* argv[] = {name, nullptr};
        App = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { App.reset(); }
    std::unique_ptr<QApplication> App;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// Answers the dialogs as a test sets them and keeps the error boxes' texts.
class PortAnswers : public Dialogs {
public:
    QString OpenAnswer;
    QString TextAnswer;
    QStringList Errors;
    QString getOpenFileName(QWidget*, const QString&, const QString&, const QString&) override { return OpenAnswer; }
    QString getText(QWidget*, const QString&, const QString&, const QString&) override { return TextAnswer; }
    void information(QWidget*, const QString&, const QString&) override {}
    bool question(QWidget*, const QString&, const QString&) override { return false; }
    void error(QWidget*, const QString& text) override { Errors << text; }
};

const std::vector<SerialPortEntry> kLocalPorts{{"ttyS0", {}, {}, {}, {}},
                                               {"ttyUSB0", "FT232R USB UART", "FTDI", "0403:6001", "A50285BI"}};

class Ports : public ::testing::Test {
protected:
    QTemporaryDir Config;
    QTemporaryDir Files;
    PortAnswers Answers;

    // The window shown and active, its box listing kLocalPorts.
    std::unique_ptr<MainWindow> open(const QString& port = QString())
    {
        auto w = OpenTestWindow(Config.path(), Files.path(), Files.path(), port, &Answers);
        PortComboBox* b = box(*w);
        b->EnumeratePorts = [] { return kLocalPorts; };
        b->fill();
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        QApplication::setActiveWindow(w.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(w.get()));
        return w;
    }
    static PortComboBox* box(MainWindow& w) { return Control<PortComboBox>(w, "ComboBox_ComPort"); }
    // Clicks into the box, replaces its text with `text` as typed keys, and
    // ends with `end` (Enter, Tab, Escape) unless it is 0.
    static void type(MainWindow& w, const QString& text, int end)
    {
        PortComboBox* b = box(w);
        b->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return b->hasFocus(); }, 2000));
        QTest::keyClick(b, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(b, Qt::Key_Delete);
        QTest::keyClicks(b, text);
        if (end != 0)
            QTest::keyClick(b, static_cast<Qt::Key>(end));
    }
    SettingsFile settings() const { return SettingsFile(nullptr, Config.path()); }
    static QString logged(const MainWindow& w)
    {
        w.mainLog()->flush();
        return w.mainLog()->plainLog();
    }
};

QStringList Items(const PortComboBox* b)
{
    QStringList names;
    for (int i = 0; i < b->count(); ++i)
        names << (b->portAt(i).isEmpty() ? QStringLiteral("--") : b->portAt(i));
    return names;
}

// ---- a typed name is taken ----

TEST_F(Ports, ANameTypedIntoTheBoxIsTakenOnEnterOrWhenTheFocusLeavesAndKeptAsTheUsersChoice)
{
    struct Case {
        const char* Name;
        const char* Typed;
        int End;
        bool Network;
    };
    const Case cases[] = {
        {"by-id name, Enter", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", Qt::Key_Return, false},
        {"full path, Tab", "/dev/ttyACM3", Qt::Key_Tab, false},
        {"rfc2217, Enter", "rfc2217://bench-pi.local:4001", Qt::Key_Enter, true},
        {"socket, Tab", "socket://192.168.7.20:3002", Qt::Key_Tab, true},
        {"net with spaces around, Enter", "  net:[fd00::7]:3003  ", Qt::Key_Return, true},
        {"a listed port by name", "ttyUSB0", Qt::Key_Return, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(settings().FilePath());
        auto w = open(QStringLiteral("ttyGiven9")); // --port for this run only
        const QString name = QString::fromLatin1(c.Typed).trimmed();
        type(*w, QString::fromLatin1(c.Typed), c.End);
        EXPECT_EQ(w->session().ComPortName, name);
        EXPECT_EQ(box(*w)->portAt(box(*w)->currentIndex()), name);
        EXPECT_EQ(box(*w)->toolTip(), name);
        EXPECT_EQ(box(*w)->lineEdit()->text(), name);
        EXPECT_EQ(w->session().NetworkPorts.Ports, c.Network ? QStringList{name} : QStringList{});
        EXPECT_FALSE(logged(*w).contains(QStringLiteral("not taken")));
        EXPECT_TRUE(w->close());
        // Stored at the close although --port was given: the user chose it.
        EXPECT_EQ(settings().readString(QStringLiteral("Interface"), QStringLiteral("ComPort"), QString()), name);
        EXPECT_EQ(settings().readString(QStringLiteral("RecentNetworkPorts"), QStringLiteral("NetworkPort_0"), QString()),
                  c.Network ? name : QString());
    }
    EXPECT_TRUE(Answers.Errors.isEmpty()) << Answers.Errors.join('|').toStdString();
}

TEST_F(Ports, ABadNameIsRefusedWithItsReasonAndTheLastGoodPortStays)
{
    struct Case {
        const char* Typed;
        int End;
    };
    const Case cases[] = {
        {"rfc2217://bench-pi", Qt::Key_Return},
        {"socket://:4000", Qt::Key_Tab},
        {"net:bench:99999", Qt::Key_Return},
        {"rfc2217://[::1:4000", Qt::Key_Tab},
        {"socket://bench pi:4000", Qt::Key_Return},
    };
    auto w = open(QStringLiteral("ttyS0"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Typed);
        const QString typed = QString::fromLatin1(c.Typed);
        QString reason;
        NetworkPort ignored;
        ASSERT_FALSE(ParseNetworkPort(typed, ignored, reason));
        type(*w, typed, c.End);
        EXPECT_EQ(w->session().ComPortName, QStringLiteral("ttyS0"));
        EXPECT_EQ(box(*w)->lineEdit()->text(), QStringLiteral("ttyS0"));
        EXPECT_EQ(box(*w)->pendingName(), QString());
        EXPECT_TRUE(logged(*w).contains(QStringLiteral("Port %1 not taken: %2. The port stays ttyS0.").arg(typed, reason)))
            << logged(*w).toStdString();
        EXPECT_TRUE(w->session().NetworkPorts.Ports.isEmpty());
    }
    EXPECT_TRUE(Answers.Errors.isEmpty()) << Answers.Errors.join('|').toStdString();
    // An emptied box and Escape give the last good port back without a word.
    w->mainLog()->clear();
    type(*w, QString(), Qt::Key_Return);
    type(*w, QStringLiteral("ttyNEW1"), Qt::Key_Escape);
    EXPECT_EQ(box(*w)->lineEdit()->text(), QStringLiteral("ttyS0"));
    QTest::keyClick(box(*w), Qt::Key_Tab);
    EXPECT_EQ(w->session().ComPortName, QStringLiteral("ttyS0"));
    EXPECT_EQ(logged(*w), QString());
    EXPECT_TRUE(w->close());
    EXPECT_EQ(settings().readString(QStringLiteral("RecentNetworkPorts"), QStringLiteral("NetworkPort_0"), QStringLiteral("none")),
              QStringLiteral("none"));
}

TEST_F(Ports, AJobKeyWhileANameIsBeingTypedTakesItFirstOrStartsNothing)
{
    VirtualBoard board(BoardOptions{});
    ASSERT_TRUE(board.start());
    auto w = open(QStringLiteral("ttyS0"));
    Answers.OpenAnswer = WriteFile(Files, QStringLiteral("app.hex"), MakeHex(QByteArray(300, 0x5A), 0));
    Control<QPushButton>(*w, "SpeedButton_A_LoadFlashMemory")->click();

    // A bad name and F5: refused, and no job runs on the old port.
    type(*w, QStringLiteral("socket://bench:0"), 0);
    QTest::keyClick(box(*w), Qt::Key_F5);
    QTest::qWait(200);
    EXPECT_FALSE(w->jobRunning());
    EXPECT_EQ(board.countFrames('S'), 0);
    EXPECT_TRUE(logged(*w).contains(QStringLiteral("Port socket://bench:0 not taken: port 0 is out of range")))
        << logged(*w).toStdString();
    EXPECT_EQ(w->session().ComPortName, QStringLiteral("ttyS0"));

    // A bad name, then the job's button clicked: the click takes the focus
    // from the box, which refuses the name; the job does not run on the old port.
    type(*w, QStringLiteral("socket://bench:0"), 0);
    QPushButton* program = Control<QPushButton>(*w, "SpeedButton_A_FlashProgram");
    program->setFocus(Qt::MouseFocusReason);
    QTest::mouseClick(program, Qt::LeftButton);
    QTest::qWait(200);
    EXPECT_FALSE(w->jobRunning());
    EXPECT_EQ(board.countFrames('S'), 0);
    EXPECT_TRUE(logged(*w).contains(QStringLiteral("No job started: choose the port first.")))
        << logged(*w).toStdString();

    const auto programmed = [&](VirtualBoard& on) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return logged(*w).contains(QStringLiteral("was successful.")); }, 120000))
            << logged(*w).toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w->jobRunning(); }, 120000));
        EXPECT_EQ(w->session().ComPortName, on.devicePath());
        EXPECT_EQ(on.flash().left(300), QByteArray(300, 0x5A));
    };
    // The board's path and F5: the job is for the typed port.
    type(*w, board.devicePath(), 0);
    QTest::keyClick(box(*w), Qt::Key_F5);
    programmed(board);

    // A field the program filled is nothing typed: with the session's port
    // set elsewhere, the job keeps to it.
    VirtualBoard other(BoardOptions{});
    ASSERT_TRUE(other.start());
    w->mainLog()->clear();
    w->session().ComPortName = other.devicePath();
    QTest::keyClick(box(*w), Qt::Key_F5);
    programmed(other);
    EXPECT_TRUE(Answers.Errors.isEmpty()) << Answers.Errors.join('|').toStdString();
}

// ---- the box's look and its menu ----

TEST_F(Ports, TheFieldShowsTheWholeNameWhileEditedAndItsMiddleElidedOtherwise)
{
    const QString port = QStringLiteral("/dev/serial/by-id/usb-Silicon_Labs_CP2102N_USB_to_UART_Bridge_Controller_"
                                        "7c2f8b1e9a4de81190c3a2b1c4d5e6f7-if00-port0");
    auto w = open(port);
    PortComboBox* b = box(*w);
    // Wide enough for the telling part of a by-id name.
    EXPECT_GE(b->width(), 300);
    w->setFocus();
    ASSERT_FALSE(b->hasFocus());
    EXPECT_TRUE(b->shownText().contains(QChar(0x2026)));
    EXPECT_TRUE(b->shownText().startsWith(QStringLiteral("/dev/serial/by-id/usb"))) << b->shownText().toStdString();
    EXPECT_TRUE(b->shownText().endsWith(QStringLiteral("-if00-port0"))) << b->shownText().toStdString();
    b->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return b->hasFocus(); }, 2000));
    EXPECT_EQ(b->shownText(), port);
    QTest::keyClick(b, Qt::Key_Tab);
    EXPECT_FALSE(b->hasFocus());
    EXPECT_TRUE(b->shownText().contains(QChar(0x2026)));
    EXPECT_EQ(b->toolTip(), port);
}

TEST_F(Ports, TheFieldsMenuKeepsTypeAPortWhichTakesItsAnswer)
{
    auto w = open(QStringLiteral("ttyS0"));
    QLineEdit* field = box(*w)->lineEdit();
    // The right button on the field opens its menu: the editor's entries
    // and "Type a port...".
    QStringList entries;
    QAction* type = nullptr;
    QTimer reader;
    reader.setSingleShot(true);
    QObject::connect(&reader, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* a : menu->actions()) {
            entries << a->text();
            if (a->text() == QStringLiteral("Type a port..."))
                type = a;
        }
        menu->close();
    });
    reader.start(100);
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), field->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(field, &click);
    ASSERT_NE(type, nullptr) << entries.join('|').toStdString();
    EXPECT_TRUE(entries.filter(QStringLiteral("Paste")).size() == 1) << entries.join('|').toStdString();
    Answers.TextAnswer = QStringLiteral("rfc2217://lab-7:4000");
    type->trigger();
    EXPECT_EQ(w->session().ComPortName, QStringLiteral("rfc2217://lab-7:4000"));
    // A bad answer is said in a box, as the dialog's answers are.
    Answers.TextAnswer = QStringLiteral("rfc2217://lab-7");
    type->trigger();
    ASSERT_EQ(Answers.Errors.size(), 1);
    EXPECT_TRUE(Answers.Errors.front().startsWith(QStringLiteral("no port number after the host")))
        << Answers.Errors.front().toStdString();
    EXPECT_EQ(w->session().ComPortName, QStringLiteral("rfc2217://lab-7:4000"));
    // Off the field, the box's own menu has it.
    EXPECT_EQ(box(*w)->contextMenuPolicy(), Qt::ActionsContextMenu);
    EXPECT_TRUE(box(*w)->actions().contains(type));
}

// ---- the recent network ports ----

TEST(RecentNetworkPorts, KeepsFiveWellFormedNamesMostRecentFirst)
{
    RecentNetworkPorts recent;
    EXPECT_FALSE(recent.add(QStringLiteral("ttyUSB0")));
    EXPECT_FALSE(recent.add(QStringLiteral("rfc2217://bench")));
    for (int n = 1; n <= 6; ++n)
        EXPECT_TRUE(recent.add(QStringLiteral("rfc2217://pi-%1:4000").arg(n)));
    EXPECT_EQ(recent.Ports, (QStringList{"rfc2217://pi-6:4000", "rfc2217://pi-5:4000", "rfc2217://pi-4:4000",
                                         "rfc2217://pi-3:4000", "rfc2217://pi-2:4000"}));
    // One already listed moves to the head in its new spelling.
    EXPECT_TRUE(recent.add(QStringLiteral("RFC2217://PI-3:4000")));
    EXPECT_EQ(recent.Ports, (QStringList{"RFC2217://PI-3:4000", "rfc2217://pi-6:4000", "rfc2217://pi-5:4000",
                                         "rfc2217://pi-4:4000", "rfc2217://pi-2:4000"}));
}

TEST_F(Ports, TheRecentNetworkPortsHaveTheirOwnKeysAndComeBelowTheLocalPortsInTheList)
{
    // A file from before the list: it loads, and the box lists the local ports only.
    settings().WriteIniValue(QStringLiteral("Interface"), QStringLiteral("ComPort"), QStringLiteral("ttyS0"));
    {
        auto w = open();
        EXPECT_TRUE(w->session().NetworkPorts.Ports.isEmpty());
        EXPECT_EQ(Items(box(*w)), (QStringList{"ttyS0", "ttyUSB0"}));
        for (int n = 1; n <= 6; ++n)
            type(*w, QStringLiteral("socket://rack-%1:3000").arg(n), Qt::Key_Return);
        type(*w, QStringLiteral("/dev/ttyACM0"), Qt::Key_Return); // a local port joins no list
        // Typed as it is listed, it moves to the head; the list shows the
        // new order when it opens.
        type(*w, QStringLiteral("socket://rack-4:3000"), Qt::Key_Return);
        EXPECT_EQ(w->session().ComPortName, QStringLiteral("socket://rack-4:3000"));
        box(*w)->showPopup();
        box(*w)->hidePopup();
        EXPECT_EQ(Items(box(*w)), (QStringList{"ttyS0", "ttyUSB0", "--", "socket://rack-4:3000",
                                               "socket://rack-6:3000", "socket://rack-5:3000", "socket://rack-3:3000",
                                               "socket://rack-2:3000"}));
        EXPECT_TRUE(w->close());
    }
    SettingsFile ini = settings();
    const QString section = QStringLiteral("RecentNetworkPorts");
    EXPECT_EQ(ini.readString(section, QStringLiteral("NetworkPort_0"), QString()), QStringLiteral("socket://rack-4:3000"));
    EXPECT_EQ(ini.readString(section, QStringLiteral("NetworkPort_4"), QString()), QStringLiteral("socket://rack-2:3000"));
    EXPECT_EQ(ini.readString(section, QStringLiteral("NetworkPort_5"), QStringLiteral("none")), QStringLiteral("none"));
    // An entry edited by hand into no network port is dropped; the rest load.
    ini.WriteIniValue(section, QStringLiteral("NetworkPort_1"), QStringLiteral("rfc2217://no-port"));
    {
        auto w = open();
        EXPECT_EQ(w->session().NetworkPorts.Ports,
                  (QStringList{"socket://rack-4:3000", "socket://rack-5:3000", "socket://rack-3:3000", "socket://rack-2:3000"}));
        // Chosen from the list (the keys move over the line between the groups).
        PortComboBox* b = box(*w);
        b->setFocus(Qt::MouseFocusReason);
        b->setCurrentIndex(b->indexOfPort(QStringLiteral("ttyUSB0")));
        QTest::keyClick(b, Qt::Key_Down);
        EXPECT_EQ(w->session().ComPortName, QStringLiteral("socket://rack-4:3000"));
        EXPECT_EQ(b->lineEdit()->text(), QStringLiteral("socket://rack-4:3000"));
        EXPECT_TRUE(w->close());
        // A shorter list leaves no stale entries behind.
        EXPECT_EQ(settings().readString(section, QStringLiteral("NetworkPort_4"), QStringLiteral("none")), QStringLiteral("none"));
    }
}

// ---- the reset choice over a plain TCP port ----

TEST_F(Ports, APlainTcpPortGreysTheResetChoicesWithTheReasonAndALocalPortBringsTheChoiceBack)
{
    const char* const names[] = {"RadioButton_ResetNone", "CheckBox_ResetBoard", "CheckBox_ResetTouch"};
    const ResetLine lines[] = {ResetLine::None, ResetLine::DtrRts, ResetLine::Touch1200};
    auto w = open(QStringLiteral("ttyS0"));
    auto button = [&](int i) { return Control<QRadioButton>(*w, names[i]); };
    QTest::mouseClick(button(1), Qt::LeftButton);
    ASSERT_EQ(w->session().Connect.AutoReset, ResetLine::DtrRts);
    const QString normalTip = button(1)->toolTip();

    struct Case {
        const char* Port;
        bool Greyed;
    };
    const Case cases[] = {
        {"socket://bench:3000", true}, {"rfc2217://bench:4000", false}, {"net:bench:3001", true}, {"ttyUSB0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Port);
        type(*w, QLatin1String(c.Port), Qt::Key_Return);
        ASSERT_EQ(w->session().ComPortName, QLatin1String(c.Port));
        NetworkPort port;
        QString ignored;
        ParseNetworkPort(QLatin1String(c.Port), port, ignored);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(names[i]);
            EXPECT_EQ(button(i)->isEnabled(), !c.Greyed);
            // Greyed: None is shown and used; otherwise the user's choice.
            EXPECT_EQ(button(i)->isChecked(), i == (c.Greyed ? 0 : 1));
            if (c.Greyed && i > 0) {
                const QString why = NetworkResetProblem(port, lines[i]);
                EXPECT_EQ(button(i)->toolTip(), why.left(1).toUpper() + why.mid(1));
            }
        }
        EXPECT_EQ(w->session().Connect.AutoReset, c.Greyed ? ResetLine::None : ResetLine::DtrRts);
        if (c.Greyed) {
            EXPECT_TRUE(button(0)->toolTip().contains(QStringLiteral("no modem lines"))) << button(0)->toolTip().toStdString();
        } else {
            EXPECT_EQ(button(1)->toolTip(), normalTip);
        }
    }
    // Closed over a plain TCP port, the file keeps the user's choice; the
    // next start greys it again, and a local port gets it back.
    type(*w, QStringLiteral("socket://bench:3000"), Qt::Key_Return);
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(settings().readBool(QStringLiteral("Interface"), QStringLiteral("ResetBoard"), false));
    w = open();
    EXPECT_FALSE(button(1)->isEnabled());
    EXPECT_TRUE(button(0)->isChecked());
    EXPECT_EQ(w->session().Connect.AutoReset, ResetLine::None);
    PortComboBox* b = box(*w);
    b->setCurrentIndex(b->indexOfPort(QStringLiteral("ttyS0")));
    EXPECT_TRUE(button(1)->isEnabled());
    EXPECT_TRUE(button(1)->isChecked());
    EXPECT_EQ(w->session().Connect.AutoReset, ResetLine::DtrRts);
}

// ---- through the real ser2net ----

TEST_F(Ports, PortsTypedIntoTheBoxProgramTheBoardThroughSer2netAndAPlainTcpOneUsesNoReset)
{
    SKIP_WITHOUT_SER2NET();
    VirtualBoard telnetBoard(BoardOptions{});
    VirtualBoard tcpBoard(BoardOptions{});
    QString error;
    ASSERT_TRUE(telnetBoard.start(&error)) << error.toStdString();
    ASSERT_TRUE(tcpBoard.start(&error)) << error.toStdString();
    Ser2netServer server;
    ASSERT_TRUE(server.start({{telnetBoard.devicePath(), Ser2netServer::Kind::Rfc2217, 0},
                              {tcpBoard.devicePath(), Ser2netServer::Kind::Tcp, 0}},
                             &error))
        << error.toStdString();
    const QString rfc2217 = server.url(0);
    const QString tcp = server.url(1);

    auto w = open(QStringLiteral("ttyS0"));
    w->session().Connect.TimeoutMs = 20000; // a fault must not leave the test waiting for ever
    const QByteArray image(700, 0x3C);
    Answers.OpenAnswer = WriteFile(Files, QStringLiteral("app.hex"), MakeHex(image, 0));
    Control<QPushButton>(*w, "SpeedButton_A_LoadFlashMemory")->click();
    // The DTR/RTS pulse goes over RFC 2217 (ser2net in front of a
    // pseudo-terminal does not confirm it; the job goes on).
    QTest::mouseClick(Control<QRadioButton>(*w, "CheckBox_ResetBoard"), Qt::LeftButton);

    const auto program = [&] {
        w->mainLog()->clear();
        QTest::mouseClick(Control<QPushButton>(*w, "SpeedButton_A_FlashProgram"), Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w->jobRunning() && !logged(*w).isEmpty(); }, 120000));
        return logged(*w);
    };

    type(*w, rfc2217, Qt::Key_Return);
    ASSERT_EQ(w->session().ComPortName, rfc2217);
    EXPECT_TRUE(Control<QRadioButton>(*w, "CheckBox_ResetBoard")->isEnabled());
    EXPECT_EQ(w->session().Connect.AutoReset, ResetLine::DtrRts);
    QString log = program();
    EXPECT_TRUE(log.contains(QStringLiteral("Programming Flash Memory was successful."))) << log.toStdString();
    EXPECT_EQ(telnetBoard.flash().left(image.size()), image);

    // A plain TCP port: the resets are greyed and the job uses none (the
    // core refuses a DTR/RTS pulse there).
    type(*w, tcp, Qt::Key_Tab);
    ASSERT_EQ(w->session().ComPortName, tcp);
    EXPECT_FALSE(Control<QRadioButton>(*w, "CheckBox_ResetBoard")->isEnabled());
    EXPECT_TRUE(Control<QRadioButton>(*w, "RadioButton_ResetNone")->isChecked());
    log = program();
    EXPECT_TRUE(log.contains(QStringLiteral("Programming Flash Memory was successful."))) << log.toStdString();
    EXPECT_EQ(tcpBoard.flash().left(image.size()), image);
    EXPECT_EQ(w->session().NetworkPorts.Ports, (QStringList{tcp, rfc2217}));

    // Nobody at a port: the suggestions speak of the server, not of USB.
    type(*w, QStringLiteral("socket://127.0.0.1:%1").arg(FreeLoopbackPort()), Qt::Key_Return);
    log = program();
    EXPECT_TRUE(log.contains(QStringLiteral("Can not connect to Bootloader!"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Check the server on 127.0.0.1"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("USB"))) << log.toStdString();
    // Typed and well formed, it heads the list all the same.
    EXPECT_EQ(w->session().NetworkPorts.Ports.mid(1), (QStringList{tcp, rfc2217}));

    // Back on a local port, the user's reset again.
    type(*w, QStringLiteral("ttyS0"), Qt::Key_Return);
    EXPECT_TRUE(Control<QRadioButton>(*w, "CheckBox_ResetBoard")->isChecked());
    EXPECT_EQ(w->session().Connect.AutoReset, ResetLine::DtrRts);
    EXPECT_TRUE(Answers.Errors.isEmpty()) << Answers.Errors.join('|').toStdString();
}

}  // namespace
