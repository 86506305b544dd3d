// The main window tells the truth about itself: start-up errors in front of
// the splash, frames on the screen, the smaller controls (Ctrl+G, status
// pictures and lists, the port box, the target list, the tabs), the
// single-instance socket in the user's private folder, and an accessible form
// of the memory grids that a tree walk can afford. Offscreen, on a 1024 x 768
// screen.
#include "Dialogs.h"
#include "LogView.h"
#include "MainWindow.h"
#include "MemoryView.h"
#include "Pictures.h"
#include "ScreenEnvironment.h"
#include "SingleInstance.h"
#include "Splash.h"
#include "TestSupport.h"
#include "WidgetLookup.h"
#include "PortBox.h"
#include "Widgets.h"

#include "app/Settings.h"
#include "memory/MicroModul.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QLockFile>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Drives the real main window in-process and judges it by what a user would see: session state,
// widget geometry, focus and grabbed pixels. One global environment builds the application before
// the first test. The fixture then gives each test its own temporary folders and a window opened
// on them, with file questions answered by a stub. Tests find controls by object name, click them
// or call requestOpen(), and check directly or poll while events run. The socket tests extend the
// fixture by redirecting two environment variables and putting them back afterwards.
constexpr QSize kScreen(1024, 768);

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ScreenEnvironment(kScreen, "test_gui_window"));

// Answers the file dialogs and records the message boxes.
class RecordingDialogs : public Dialogs {
public:
    // The path given back for each file question until a test changes it; set it before clicking a
    // load button.
    QString OpenAnswer;
    QStringList Seen;
    QString getOpenFileName(QWidget*, const QString&, const QString&, const QString&) override { return OpenAnswer; }
    // Returns at once instead of opening a modal box, whose event loop would block the test with
    // nobody there to answer.
    void information(QWidget*, const QString& caption, const QString& text) override
    {
        Seen << QStringLiteral("info: ") + caption + QStringLiteral(": ") + text;
    }
    void error(QWidget*, const QString& text) override { Seen << QStringLiteral("error: ") + text; }
};

bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    // Polls the condition while processing events, so timers, sockets and window changes move on
    // in the meantime. It returns as soon as the condition holds, and false once the time is up.
    return QTest::qWaitFor(condition, timeoutMs);
}

QImage ImageOf(const QLabel* label)
{
    // QImage comparison also takes the pixel format into account, so both sides of a comparison
    // are brought to ARGB32 first.
    return label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
}

class Window : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so these folders start empty and
    // settings do not pass from one test to the next.
    QTemporaryDir Config;
    QTemporaryDir Files;
    QTemporaryDir ProgramFolder;
    // The window receives a pointer to this object. Windows are locals of the test body and so are
    // destroyed before the fixture's members.
    RecordingDialogs Answers;

    // Builds the window without showing it; tests that need focus, painting or geometry call
    // showActive() afterwards. Without a dialogs argument the recording stub answers.
    std::unique_ptr<MainWindow> open(const QString& port = QString(), Dialogs* dialogs = nullptr)
    {
        MainWindowOptions o;
        o.ConfigRoot = Config.path();
        o.ProgramFolder = ProgramFolder.path();
        o.PortOverride = port;
        o.DialogProvider = dialogs ? dialogs : &Answers;
        auto w = std::make_unique<MainWindow>(o);
        // Both paths name files that nothing here creates, so an Arduino installation on the
        // machine running the tests cannot influence the result.
        w->arduinoFolders().PreferencesFile = Files.filePath(QStringLiteral("no-preferences.txt"));
        w->arduinoFolders().Ide2CliConfig = Files.filePath(QStringLiteral("no-cli.yaml"));
        return w;
    }
    // Shown, active and framed.
    static void showActive(QWidget& w)
    {
        // The window has to be exposed before it can be active, hence two waits in this order. A
        // failed ASSERT ends only this helper, not the test that called it.
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        QApplication::setActiveWindow(&w);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    }
    // Opens the same folder that open() passes as ConfigRoot, so values written before open() are
    // the ones the window starts from.
    SettingsFile settings() { return SettingsFile(nullptr, Config.path()); }
    QString hexFile(const QString& name, int bytes, uint32_t address = 0)
    {
        // Fills the image with 0x5A, the value the accessibility test later expects to read back
        // as the cell text "5A".
        return WriteFile(Files, name, MakeHex(QByteArray(bytes, 0x5A), address));
    }
};

// ---- an error at start ----

TEST_F(Window, AStartErrorBoxIsInFrontOfTheSplashAndNamesTheFile)
{
    const QString picture = WriteFile(ProgramFolder, QStringLiteral("image_CORVEX-A_main.jpg"), "not a JPEG picture");
    // Turns null if the splash is deleted elsewhere, so the check in the timer and the delete at
    // the end hold in either case.
    QPointer<Splash> splash = new Splash;
    splash->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(splash.data()));

    // The real message box, answered once it is up.
    QString boxText;
    // Three states: empty means no box ever appeared, otherwise whether the splash was still
    // visible beside it. A plain bool could not tell a missing box from a hidden splash.
    std::optional<bool> splashShownWithBox;
    // The box runs its own event loop inside open(), so the code after open() cannot answer it. A
    // timer keeps firing in that nested loop and can.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // No box yet, or one not on the screen yet: the next tick, 20 ms later, looks again.
        if (!box || !box->isVisible())
            return;
        boxText = box->text();
        splashShownWithBox = splash && splash->isVisible();
        box->accept();
    });
    answer.start(20);
    // Declared before the window that uses it, so it is destroyed after it.
    Dialogs realDialogs;
    auto w = open(QString(), &realDialogs);
    answer.stop();
    ASSERT_TRUE(splashShownWithBox.has_value()) << "no message box";
    EXPECT_FALSE(*splashShownWithBox);
    EXPECT_TRUE(boxText.contains(QDir::toNativeSeparators(picture))) << boxText.toStdString();
    delete splash.data();
}

// ---- frames on the screen ----

TEST_F(Window, EveryFrameStaysOnTheAvailableArea)
{
    struct Case {
        const char* Name;
        std::optional<QRect> Stored; // left, top, width, height; none: the first start
    };
    // The second case overhangs on the right (300 + 1200 = 1500 > 1024) and is taller than the
    // screen (800 > 768). The third starts at 768 - 580 = 188, so its 580 rows end exactly at the
    // edge and leave nothing for frame margins. The fourth would fit by size, but its corner is
    // off the screen.
    const Case cases[] = {
        {"first start", std::nullopt},
        {"saved on a larger screen", QRect(300, 400, 1200, 800)},
        {"saved flush with the bottom", QRect(20, kScreen.height() - 580, 950, 580)},
        {"saved above and left of the screen", QRect(-60, -40, 960, 600)},
    };
    QFile marker(ProgramFolder.filePath(QStringLiteral("TraceGate")));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Shows that the screen configuration took effect; on another screen size the cases above
    // would not test what they say.
    ASSERT_EQ(area.size(), kScreen);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Drops whatever the previous case stored, so the first-start case and the stored ones do
        // not affect each other.
        QFile::remove(settings().FilePath());
        if (c.Stored) {
            // Lives only in this block, so it is gone before open() creates the window.
            SettingsFile ini = settings();
            ini.WriteIniValue(QStringLiteral("System"), QStringLiteral("FirstStart"), false);
            ini.WriteIniValue(QStringLiteral("System"), QStringLiteral("WindowLeft"), c.Stored->x());
            ini.WriteIniValue(QStringLiteral("System"), QStringLiteral("WindowTop"), c.Stored->y());
            ini.WriteIniValue(QStringLiteral("System"), QStringLiteral("WindowWidth"), c.Stored->width());
            ini.WriteIniValue(QStringLiteral("System"), QStringLiteral("WindowHeight"), c.Stored->height());
        }
        auto w = open();
        showActive(*w);
        ASSERT_NE(w->frameGeometry(), w->geometry()) << "the offscreen frame is missing";
        // Waited for rather than checked once, since the position can still change while events
        // are processed after showing.
        EXPECT_TRUE(WaitFor([&] { return area.contains(w->frameGeometry()); }, 5000))
            << w->frameGeometry().x() << "," << w->frameGeometry().y() << " "
            << w->frameGeometry().width() << "x" << w->frameGeometry().height();
        // Guards against fitting the frame by shrinking the window too far: the client area must
        // still be at least 950 x 580.
        EXPECT_GE(w->width(), 950);
        EXPECT_GE(w->height(), 580);
        // The debug window: created hidden at the start, toggled on (the
        // hidden one stays), off (destroyed) and on (a new one, shown).
        for (int i = 0; i < 3; ++i)
            w->toggleDebugWindow();
        ASSERT_NE(w->debugWindow(), nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w->debugWindow()));
        EXPECT_TRUE(WaitFor([&] { return area.contains(w->debugWindow()->frameGeometry()); }, 5000))
            << w->debugWindow()->frameGeometry().x() << "," << w->debugWindow()->frameGeometry().y();
        EXPECT_TRUE(w->close());
    }
}

// ---- smaller faults ----

TEST_F(Window, CtrlGWorksRightAfterSwitchingToTheMemoryView)
{
    auto w = open();
    showActive(*w);
    auto* memoryView = Control<MemoryView>(*w, "MemoryView");
    auto* box = Control<QLineEdit>(*w, "Edit_GotoAddress");
    // Where the focus may be when the user clicks "Memory View": on a
    // control of the menu band, or on the programming page itself (the
    // target list's close-up puts it there).
    for (QWidget* focus : {static_cast<QWidget*>(Control<QRadioButton>(*w, "CheckBox_ResetBoard")),
                           Control<QWidget>(*w, "Panel_Programming")}) {
        SCOPED_TRACE(focus->objectName().toStdString());
        QTest::mouseClick(Control<QLabel>(*w, "Label_MainMenu1"), Qt::LeftButton);
        focus->setFocus();
        ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == focus; }, 2000));
        QTest::mouseClick(Control<QLabel>(*w, "Label_MainMenu2"), Qt::LeftButton);
        ASSERT_TRUE(memoryView->isVisible());
        QWidget* receiver = QApplication::focusWidget() ? QApplication::focusWidget() : w.get();
        QTest::keyClick(receiver, Qt::Key_G, Qt::ControlModifier);
        EXPECT_EQ(QApplication::focusWidget(), box);
    }
    // On the programming page the key belongs to the page's controls.
    QTest::mouseClick(Control<QLabel>(*w, "Label_MainMenu1"), Qt::LeftButton);
    Control<QRadioButton>(*w, "CheckBox_ResetBoard")->setFocus();
    QTest::keyClick(Control<QRadioButton>(*w, "CheckBox_ResetBoard"), Qt::Key_G, Qt::ControlModifier);
    EXPECT_NE(QApplication::focusWidget(), box);
}

TEST_F(Window, AProjectThatFailsLeavesPicturesLabelsAndListsAsTheBuffersAre)
{
    auto w = open();
    // The reference picture, converted the same way as in ImageOf() so that the two compare pixel
    // by pixel.
    const QImage noFile = Pictures::StatusIcon(static_cast<int>(MemoryStatus::NoFile)).toImage().convertToFormat(QImage::Format_ARGB32);
    auto* recentEeprom = Control<QComboBox>(*w, "ComboBox_RecentEepromFile");
    // An EEPROM image chosen in the first tab, then a BASCOM file without
    // "$regfile" and a flash image handed over by second starts.
    const QString eeprom = WriteFile(Files, QStringLiteral("data.eep"), MakeHex(QByteArray(8, 3), 0));
    Answers.OpenAnswer = eeprom;
    // click() runs the connected slots before it returns, so the results are checked without
    // waiting. On a disabled button it does nothing, and the assertions after it would fail.
    Control<QPushButton>(*w, "SpeedButton_A_LoadEepromMemory")->click();
    ASSERT_EQ(w->session().EepromStatus, MemoryStatus::Loaded);
    ASSERT_EQ(recentEeprom->currentText(), eeprom);
    Answers.OpenAnswer = hexFile(QStringLiteral("app.hex"), 64);
    Control<QPushButton>(*w, "SpeedButton_A_LoadFlashMemory")->click();
    ASSERT_EQ(w->session().FlashStatus, MemoryStatus::Loaded);

    w->requestOpen({WriteFile(Files, QStringLiteral("broken.bas"), "' no register file\r\n")});
    // The failed project still brings its own tab to the front; the flash image opened later
    // switches back to tab 0.
    EXPECT_EQ(Control<QTabWidget>(*w, "PageControl_Projects")->currentIndex(), 2);
    EXPECT_TRUE(w->mainLog()->plainLog().contains(QStringLiteral("No Bascom File")));
    for (const char* name : {"Image_StatusFlashMemory", "Image_StatusEepromMemory"})
        EXPECT_EQ(ImageOf(Control<QLabel>(*w, name)), noFile) << name; // no tick beside an empty label
    EXPECT_EQ(Control<PathLabel>(*w, "Label_FlashFile")->text(), QString());
    EXPECT_EQ(Control<PathLabel>(*w, "Label_EepromFile")->text(), QString());
    EXPECT_FALSE(Control<QPushButton>(*w, "SpeedButton_A_FlashProgram")->isEnabled());

    const QString flash = hexFile(QStringLiteral("next.hex"), 32);
    w->requestOpen({flash});
    EXPECT_EQ(Control<QTabWidget>(*w, "PageControl_Projects")->currentIndex(), 0);
    EXPECT_EQ(w->session().FlashStatus, MemoryStatus::Loaded);
    EXPECT_EQ(Control<QComboBox>(*w, "ComboBox_RecentFlashFile")->currentText(), flash);
    // The EEPROM image was forgotten with the project: its list names none.
    EXPECT_EQ(w->session().EepromFile, QString());
    // An index of -1 means no entry is selected although the list still has items, which is why
    // the item at 0 is checked separately.
    EXPECT_EQ(recentEeprom->currentIndex(), -1);
    EXPECT_EQ(recentEeprom->currentText(), QString());
    EXPECT_EQ(recentEeprom->itemText(0), eeprom); // still in the list, only not shown
    EXPECT_EQ(ImageOf(Control<QLabel>(*w, "Image_StatusEepromMemory")), noFile);
}

TEST_F(Window, ThePortBoxLooksLockedDuringAJobAndShortensLongNamesInTheMiddle)
{
    const QString port = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    auto w = open(port);
    showActive(*w);
    auto* box = Control<PortComboBox>(*w, "ComboBox_ComPort");
    // The tool tip carries the full name, so shortening the visible text loses nothing for the
    // user.
    EXPECT_EQ(box->toolTip(), port);
    const QString shown = box->shownText();
    EXPECT_LT(shown.size(), port.size());
    // U+2026 is the single ellipsis character. With both ends checked as well, the cut must lie in
    // the middle: the text begins with "/dev" and ends with "rt0".
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/dev"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("rt0"))) << shown.toStdString();

    // The share of the box painted in the active colours (shades of blue;
    // the style draws the blue as a gradient).
    auto activeShare = [&] {
        const QImage image = box->grab().toImage();
        int blue = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Compares channels instead of exact colours, so a gradient still counts. A grey
                // pixel has equal red and blue, a difference of 0, and never counts.
                blue += c.blue() - c.red() > 30 ? 1 : 0;
            }
        return static_cast<double>(blue) / (image.width() * image.height());
    };
    EXPECT_GT(activeShare(), 0.25);
    // A job locks the window through its lock, as every job does.
    WindowLock& lock = *w;
    lock.setPanelsEnabled(false);
    EXPECT_FALSE(box->isEnabled());
    EXPECT_FALSE(Control<QPushButton>(*w, "SpeedButton_A_FlashErase")->isEnabled());
    // An exact comparison of doubles works here because a count of zero blue pixels divided by the
    // area is exactly 0.0.
    EXPECT_EQ(activeShare(), 0.0);
    lock.setPanelsEnabled(true);
    EXPECT_GT(activeShare(), 0.25);
}

TEST_F(Window, TheTargetListShowsThreeBoardsAndEveryNameWhole)
{
    auto w = open();
    showActive(*w);
    auto* target = Control<TargetComboBox>(*w, "ComboBox_Target");
    target->showPopup();
    QWidget* popup = target->view()->window();
    ASSERT_TRUE(WaitFor([&] { return popup->isVisible(); }, 2000));
    // With 98 pixels to a board, the view must offer at least 3 * 98 = 294 and the whole popup
    // must stay below 4 * 98 = 392: three boards fit, a fourth does not.
    EXPECT_GE(target->view()->viewport()->height(), 3 * 98);
    EXPECT_LT(popup->height(), 4 * 98);
    target->hidePopup();

    for (int row = 0; row < kModulCount; ++row) {
        // The row doubles as the index into kModulTable, so the order of the board pictures and
        // that of the table must agree.
        const std::vector<Pictures::BoardText> texts = Pictures::BoardTexts(row);
        ASSERT_EQ(texts.size(), 4u);
        EXPECT_EQ(texts[2].Text, QLatin1String(kModulTable[static_cast<size_t>(row)].MicrocontrollerName));
        // The chip label may be broken over several lines, so the line breaks are removed before
        // it is compared with the name.
        EXPECT_EQ(QString(texts[0].Text).remove(QLatin1Char('\n')), texts[2].Text); // the chip's own label
        for (const Pictures::BoardText& t : texts) {
            SCOPED_TRACE(t.Text.toStdString());
            EXPECT_TRUE(QRectF(0, 0, 250, 100).contains(t.Box));
            const QStringList lines = t.Text.split(QLatin1Char('\n'));
            // Measures each line in the font the text is drawn with; the height check below
            // multiplies the line height by the number of lines.
            for (const QString& line : lines)
                EXPECT_LE(QFontMetricsF(t.Font).horizontalAdvance(line), t.Box.width()) << t.Font.pixelSize();
            EXPECT_LE(QFontMetricsF(t.Font).height() * lines.size(), t.Box.height());
            // Sets a floor, so that a text cannot be made to fit by shrinking it without limit.
            EXPECT_GE(t.Font.pixelSize(), 5);
        }
    }
}

// The target list is the target table: one entry per row in the table's
// order, each painted as its row's board and selecting that row when clicked.
TEST_F(Window, TheTargetListHasOneEntryPerTableRowInTableOrder)
{
    auto w = open();
    showActive(*w);
    auto* target = Control<TargetComboBox>(*w, "ComboBox_Target");
    ASSERT_EQ(target->count(), kModulCount);
    QAbstractItemView* view = target->view();
    // From the last row up, so that every click changes the target.
    for (int row = kModulCount - 1; row >= 0; --row) {
        const ModulRow& m = kModulTable[static_cast<size_t>(row)];
        SCOPED_TRACE(m.ModulName);
        EXPECT_EQ(target->itemText(row), QLatin1String(m.ModulName));
        target->showPopup();
        ASSERT_TRUE(WaitFor([&] { return view->isVisible(); }, 2000));
        const QModelIndex index = target->model()->index(row, 0);
        view->scrollTo(index);
        const QRect item = view->visualRect(index);
        ASSERT_TRUE(view->viewport()->rect().contains(item));
        const QRect picture(0, 0, std::min(item.width(), 250), item.height());
        EXPECT_EQ(view->viewport()->grab(item).toImage().copy(picture).convertToFormat(QImage::Format_RGB32),
                  Pictures::Board(row).toImage().copy(picture).convertToFormat(QImage::Format_RGB32));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
        ASSERT_TRUE(WaitFor([&] { return !view->isVisible(); }, 2000));
        EXPECT_EQ(target->currentIndex(), row);
        EXPECT_EQ(w->session().CurrentModul.ModulName, QLatin1String(m.ModulName));
        EXPECT_EQ(w->session().CurrentModul.FlashEndAdress, m.FlashEndAdress);
    }
}

// Each board is painted in a colour of its own, a row beyond today's table too.
TEST(BoardPictures, EveryRowHasAColourOfItsOwn)
{
    std::vector<QRgb> seen;
    for (int row = 0; row < kModulCount + 24; ++row) {
        SCOPED_TRACE(row);
        const QColor colour = Pictures::BoardColour(row);
        ASSERT_TRUE(colour.isValid());
        EXPECT_EQ(std::count(seen.begin(), seen.end(), colour.rgb()), 0);
        seen.push_back(colour.rgb());
        // A spot of bare board, left of the chip and clear of the pins.
        if (row < kModulCount) {
            EXPECT_EQ(Pictures::Board(row).toImage().pixel(40, 50), colour.rgb());
        }
    }
}

TEST_F(Window, EveryProjectTabCaptionIsWholeAtTheMinimumWidth)
{
    auto w = open();
    showActive(*w);
    w->resize(w->minimumSize());
    ASSERT_TRUE(WaitFor([&] { return w->size() == w->minimumSize(); }, 2000));
    // Lets layout work still queued after the resize finish before the tabs are measured.
    QTest::qWait(50);
    EXPECT_LE(w->frameGeometry().width(), kScreen.width());
    auto* tabs = Control<QTabWidget>(*w, "PageControl_Projects");
    QTabBar* bar = tabs->tabBar();
    // QTabBar shows its scroll arrows, which are QToolButton children, when the tabs do not fit in
    // the row; hidden ones mean that they do.
    for (QToolButton* scroll : bar->findChildren<QToolButton*>())
        EXPECT_FALSE(scroll->isVisible()) << "the tab row scrolls";
    for (int i = 0; i < bar->count(); ++i) {
        SCOPED_TRACE(bar->tabText(i).toStdString());
        // QRect::right() is left + width - 1, so a tab from 0 with a width of 100 ends at 99. The
        // last allowed pixel is therefore width - 1.
        EXPECT_LE(bar->tabRect(i).right(), bar->width() - 1);
        EXPECT_GE(bar->tabRect(i).width(), bar->fontMetrics().horizontalAdvance(bar->tabText(i)));
    }
}

// ---- the single-instance socket ----

class PrivateSocket : public Window {
protected:
    void SetUp() override
    {
        m_runtime = qgetenv("XDG_RUNTIME_DIR");
        // qgetenv() gives an empty value for an unset variable too. The flag records the
        // difference, so TearDown() can unset a variable instead of leaving it set but empty.
        m_hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        m_cache = qgetenv("XDG_CACHE_HOME");
        m_hadCache = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
        // Moves the fallback folder into a temporary one, so the user's own cache is not touched.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(Cache.path()));
    }
    // The environment belongs to the whole process, and later tests would inherit the changes.
    // GoogleTest also calls this after a failed assertion in the test body.
    void TearDown() override
    {
        if (m_hadRuntime)
            qputenv("XDG_RUNTIME_DIR", m_runtime);
        else
            qunsetenv("XDG_RUNTIME_DIR");
        if (m_hadCache)
            qputenv("XDG_CACHE_HOME", m_cache);
        else
            qunsetenv("XDG_CACHE_HOME");
    }
    QTemporaryDir Runtime;
    QTemporaryDir Cache;

private:
    QByteArray m_runtime;
    QByteArray m_cache;
    bool m_hadRuntime = false;
    bool m_hadCache = false;
};

TEST_F(PrivateSocket, ASecondStartHandsItsFilesOverThroughThePrivateFolderOnly)
{
    // The process id keeps test runs going on at the same time from meeting under one name.
    const QString key = QStringLiteral("kavrito-private-%1").arg(QCoreApplication::applicationPid());
    // Another user's server (here a folder nobody can replace) has the name
    // in the shared temporary folder.
    const QString shared = QDir(QDir::tempPath()).filePath(key);
    // The subfolder keeps the folder from being empty, so neither a plain file removal nor rmdir
    // can clear the name for a socket.
    ASSERT_TRUE(QDir().mkpath(shared + QStringLiteral("/taken")));
    struct Case {
        const char* Name;
        bool Runtime; // XDG_RUNTIME_DIR set to a private folder
        int RuntimeMode;
    };
    // Only the first case may use the runtime folder. Mode 0755 lets others read and enter it, so
    // the third case must fall back to the cache folder just like the second, where the variable
    // is unset.
    const Case cases[] = {
        {"in XDG_RUNTIME_DIR", true, 0700},
        {"without XDG_RUNTIME_DIR", false, 0},
        {"XDG_RUNTIME_DIR open to others", true, 0755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Runtime) {
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(Runtime.path()));
            QFile::setPermissions(Runtime.path(), c.RuntimeMode == 0700
                                                      ? QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                      : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                            QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                                            QFileDevice::ReadOther | QFileDevice::ExeOther);
        } else {
            qunsetenv("XDG_RUNTIME_DIR");
        }
        const QString expected = c.Runtime && c.RuntimeMode == 0700 ? Runtime.path()
                                                                     : Cache.filePath(QStringLiteral("kavrito-runtime"));
        // Declared before the two instances, so it is destroyed after them; the callbacks of the
        // first one refer to it. Both instances are gone at the end of the round, which frees the
        // key for the next case.
        auto w = open();
        SingleInstance first(key);
        ASSERT_EQ(first.acquire().Start, SingleInstance::Role::First);
        EXPECT_TRUE(first.listening());
        EXPECT_EQ(QFileInfo(first.serverPath()).absolutePath(), QFileInfo(expected).absoluteFilePath());
        EXPECT_TRUE(QFileInfo::exists(first.serverPath()));
        // Masks out the group and other bits; the result must be empty, so nobody but the owner
        // may read, write or enter the folder.
        EXPECT_EQ(QFileInfo(expected).permissions() &
                      (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                       QFileDevice::WriteOther | QFileDevice::ExeOther),
                  QFileDevice::Permissions());
        first.Open = [&](const QStringList& files) { w->requestOpen(files); };
        int raised = 0;
        first.Raise = [&] { ++raised; };

        const QString flash = hexFile(QStringLiteral("handed.hex"), 32);
        SingleInstance second(key);
        EXPECT_EQ(second.acquire({flash}).Start, SingleInstance::Role::HandedOver);
        // The first instance lives in this same thread and reacts once events are processed, hence
        // the wait. The session checks that follow rely on Open having run by the time Raise is
        // called.
        EXPECT_TRUE(WaitFor([&] { return raised == 1; }, 5000));
        EXPECT_EQ(w->session().FlashFile, flash);
        EXPECT_EQ(w->session().FlashStatus, MemoryStatus::Loaded);
    }
    // This folder lies in the shared temporary directory, outside the fixture's own folders, so it
    // has to be removed by hand.
    QDir(shared).removeRecursively();
}

TEST_F(PrivateSocket, AStartThatCannotReachTheRunningOneSaysWhyAndRunsAlone)
{
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(Runtime.path()));
    const QString key = QStringLiteral("kavrito-unreachable-%1").arg(QCoreApplication::applicationPid());
    // A running instance of ours holds the lock but serves nobody.
    QLockFile held(QDir(Runtime.path()).filePath(key + QStringLiteral(".lock")));
    ASSERT_TRUE(held.tryLock(0));
    SingleInstance second(key);
    const SingleInstance::Outcome outcome = second.acquire({hexFile(QStringLiteral("mine.hex"), 16)});
    EXPECT_EQ(outcome.Start, SingleInstance::Role::Alone);
    // The reason must name the socket path that was tried, so that the message tells the user
    // where to look.
    EXPECT_TRUE(outcome.Reason.contains(QDir(Runtime.path()).filePath(key))) << outcome.Reason.toStdString();
}

// ---- the memory grids' accessible form ----

// Visits every node under `node` the way a tree walker does; stops at `cap`.
void Walk(QAccessibleInterface* node, int& visited, int& cells, int cap)
{
    // Tested before counting, so visited never exceeds cap. Reaching cap exactly tells the caller
    // that the walk was cut short.
    if (!node || visited >= cap)
        return;
    ++visited;
    if (node->role() == QAccessible::Cell)
        ++cells;
    const int count = node->childCount();
    // The loop tests the cap too; otherwise a node with very many children would still be asked
    // for each of them after the limit.
    for (int i = 0; i < count && visited < cap; ++i)
        Walk(node->child(i), visited, cells, cap);
}

TEST_F(Window, AnAccessibilityWalkOverAFullImageCostsAScreenOfCells)
{
    auto w = open();
    auto* target = Control<TargetComboBox>(*w, "ComboBox_Target");
    target->setCurrentIndex(1); // CORVEX-B, the largest flash
    // QComboBox emits activated() for a user's choice but not for setCurrentIndex(), so the test
    // emits it to trigger the same handling.
    emit target->activated(1);
    // The end address is inclusive, hence the + 1: addresses 0 to 255 make 256 bytes, which is 16
    // rows of 16.
    const int size = kModulTable[1].FlashEndAdress - kModulTable[1].FlashStartAdress + 1;
    Answers.OpenAnswer = hexFile(QStringLiteral("full.hex"), size);
    Control<QPushButton>(*w, "SpeedButton_A_LoadFlashMemory")->click();
    ASSERT_EQ(w->session().FlashStatus, MemoryStatus::Loaded);
    showActive(*w);
    QTest::mouseClick(Control<QLabel>(*w, "Label_MainMenu2"), Qt::LeftButton);
    auto* grid = Control<HexGridView>(*w, "vst_Flash");
    // The grid's rows cover the whole flash, the bootloader's area included.
    const int rows = grid->hexModel()->buffer().count();
    ASSERT_GE(rows, size / 16);
    ASSERT_TRUE(WaitFor([&] { return grid->isVisible() && grid->hexModel()->rowCount() == rows; }, 5000));

    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(grid);
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table->tableInterface(), nullptr);
    EXPECT_EQ(table->tableInterface()->rowCount(), rows);
    EXPECT_EQ(table->tableInterface()->columnCount(), 34);
    // Any cell on request, far outside the view too.
    QAccessibleInterface* last = table->tableInterface()->cellAt(size / 16 - 1, 16);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->text(QAccessible::Name), QStringLiteral("5A"));
    EXPECT_EQ(last->tableCellInterface()->rowIndex(), size / 16 - 1);

    // The whole window walked as a client walks it: the grid adds the cells
    // of the rows in view, not the image's 16,000 rows.
    const int shownRows = grid->rowAt(grid->viewport()->height() - 1) - grid->rowAt(0) + 1;
    ASSERT_GT(shownRows, 0);
    // Far above a screenful, yet below what a grid exposing its whole image would reach: 16,000
    // rows of 34 columns are 544,000 cells, which would run into the cap and fail the check on
    // visited.
    constexpr int kCap = 200000;
    int visited = 0;
    int cells = 0;
    QElapsedTimer walk;
    walk.start();
    Walk(QAccessible::queryAccessibleInterface(w.get()), visited, cells, kCap);
    const qint64 walkMs = walk.elapsed();
    QElapsedTimer paint;
    paint.start();
    (void)grid->grab();
    // The times are only recorded, not checked, since they depend on the machine; the node counts
    // are the firm limits.
    RecordProperty("walk_ms", static_cast<int>(walkMs));
    RecordProperty("grid_paint_ms", static_cast<int>(paint.elapsed()));
    EXPECT_LT(visited, kCap);
    // The extra row allows for one that is partly in view. With 25 rows shown the limit is 2 * 26
    // * 34 = 1768 cells.
    EXPECT_LE(cells, 2 * (shownRows + 1) * 34); // both grids' rows in view at most
    // Without this, a grid that exposes no cells at all would pass the limit above.
    EXPECT_GT(cells, 0);
    QAccessibleInterface* first = table->child(0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->tableCellInterface(), nullptr);
    // Child 0 is the first cell in view, not the first of the table, so its row follows the scroll
    // position.
    EXPECT_EQ(first->tableCellInterface()->rowIndex(), grid->rowAt(0));
    EXPECT_EQ(table->indexOfChild(first), 0);

    // Cells are not kept: asking for many more than a screen lets the early
    // ones go, and asking again makes a fresh one.
    const QAccessible::Id early = QAccessible::uniqueId(table->tableInterface()->cellAt(0, 1));
    // Asks for 300 * 34 = 10,200 other cells, none of them in row 0, so the early cell is not
    // requested again and has to give way.
    for (int row = 100; row < 400; ++row)
        for (int column = 0; column < 34; ++column)
            ASSERT_NE(table->tableInterface()->cellAt(row, column), nullptr);
    EXPECT_EQ(QAccessible::accessibleInterface(early), nullptr);
    EXPECT_EQ(table->tableInterface()->cellAt(0, 1)->text(QAccessible::Name), QStringLiteral("5A"));
}

}  // namespace
