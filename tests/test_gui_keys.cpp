// The window by keyboard alone: Tab in reading order over every control, the
// menu entries and the links acted on by key, the six jobs by their keys
// against the virtual board, the about panel by F1 and Escape, Ctrl+Q, and
// no key given twice. Offscreen.
#include "Dialogs.h"
#include "Keys.h"
#include "LogView.h"
#include "MainWindow.h"
#include "TestSupport.h"
#include "TestWindow.h"
#include "VirtualBoard.h"
#include "WidgetLookup.h"

#include "app/Settings.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

namespace {

class KeysEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "test_gui_keys";
        static char* argv[] = {name, nullptr};
        App = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { App.reset(); }
    std::unique_ptr<QApplication> App;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new KeysEnvironment);

// Where the desktop would open a link.
class LinkRecorder : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> Opened;
public slots:
    void open(const QUrl& url) { Opened.push_back(url); }
};

bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 120000)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// A key as a user types it: to the control with the focus, or the window.
void Type(QWidget& window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus && focus->window() == &window ? focus : &window, static_cast<Qt::Key>(key), modifiers);
}

class Keyboard : public ::testing::Test {
protected:
    QTemporaryDir Config;
    QTemporaryDir Files;
    OpenAnswers Dialog;

    std::unique_ptr<MainWindow> open(const QString& port = QString())
    {
        auto w = OpenTestWindow(Config.path(), Files.path(), Files.path(), port, &Dialog);
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        QApplication::setActiveWindow(w.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(w.get()));
        return w;
    }
    void loadBoth(MainWindow& w)
    {
        Dialog.OpenAnswer = WriteFile(Files, QStringLiteral("app.hex"), MakeHex(QByteArray(300, 0x5A), 0));
        Control<QPushButton>(w, "SpeedButton_A_LoadFlashMemory")->click();
        Dialog.OpenAnswer = WriteFile(Files, QStringLiteral("data.eep"), MakeHex(QByteArray(16, 3), 0));
        Control<QPushButton>(w, "SpeedButton_A_LoadEepromMemory")->click();
    }
    static void focus(QWidget* w)
    {
        w->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == w; }, 2000));
    }
};

QString Name(const QWidget* w)
{
    for (const QWidget* named = w; named; named = named->parentWidget())
        if (!named->objectName().isEmpty())
            return named->objectName() + (named == w ? QString() : QStringLiteral(" (inside)"));
    return QStringLiteral("?");
}

// True when `next` comes after `at` as one reads a page: further right on
// the same row, lower down, or at the top of a column further right.
bool ReadsAfter(const QRect& at, const QRect& next)
{
    const bool sameRow = at.top() < next.bottom() && next.top() < at.bottom();
    if (sameRow)
        return next.center().x() > at.center().x();
    return next.top() > at.top() || next.left() >= at.right() - 2;
}

TEST_F(Keyboard, TabGoesOverEveryControlOnceFromTheTopLeftToTheBottomRight)
{
    auto w = open();
    loadBoth(*w);
    auto* first = Control<QWidget>(*w, "Label_MainMenu1");
    focus(first);
    std::vector<QWidget*> chain{first};
    for (int i = 0; i < 100; ++i) {
        Type(*w, Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        ASSERT_NE(now, nullptr);
        if (now == first)
            break;
        chain.push_back(now);
    }
    ASSERT_EQ(QApplication::focusWidget(), first) << "Tab does not come round";
    // Every control a user can reach is in the round once.
    const QList<QWidget*> all = w->findChildren<QWidget*>();
    std::vector<QWidget*> reachable;
    std::copy_if(all.begin(), all.end(), std::back_inserter(reachable), [&](const QWidget* c) {
        return c->isVisible() && c->isEnabled() && (c->focusPolicy() & Qt::TabFocus) && !c->focusProxy() &&
               c->window() == w.get();
    });
    for (QWidget* c : reachable)
        EXPECT_EQ(std::count(chain.begin(), chain.end(), c), 1) << Name(c).toStdString();
    EXPECT_EQ(chain.size(), reachable.size());
    for (const char* name : {"Label_MainMenu2", "ComboBox_ComPort", "RichEdit1", "SpeedButton_A_FlashErase"})
        EXPECT_EQ(std::count(chain.begin(), chain.end(), Control<QWidget>(*w, name)), 1) << name;
    // In reading order.
    for (size_t i = 1; i < chain.size(); ++i) {
        const QRect at(chain[i - 1]->mapTo(w.get(), QPoint(0, 0)), chain[i - 1]->size());
        const QRect next(chain[i]->mapTo(w.get(), QPoint(0, 0)), chain[i]->size());
        EXPECT_TRUE(ReadsAfter(at, next)) << Name(chain[i - 1]).toStdString() << " before " << Name(chain[i]).toStdString();
    }
}

TEST_F(Keyboard, TheMenuEntriesTheAboutPanelAndItsLinksWorkByKey)
{
    LinkRecorder links;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &links, "open");
    auto w = open();
    auto* memoryView = Control<QWidget>(*w, "Panel_MemoryView");
    auto* programming = Control<QWidget>(*w, "Panel_Programming");
    focus(Control<QWidget>(*w, "Label_MainMenu2"));
    Type(*w, Qt::Key_Space);
    EXPECT_TRUE(memoryView->isVisible());
    focus(Control<QWidget>(*w, "Label_MainMenu1"));
    Type(*w, Qt::Key_Return);
    EXPECT_TRUE(programming->isVisible());

    // F1 brings the about panel with the focus on its OK button; Escape
    // gives the focus back where it was.
    auto* before = Control<QWidget>(*w, "ComboBox_RecentFlashFile");
    focus(before);
    Type(*w, Qt::Key_F1);
    auto* about = Control<QWidget>(*w, "Panel_About");
    ASSERT_TRUE(about->isVisible());
    EXPECT_FALSE(programming->isVisible()); // nothing to reach under it
    EXPECT_EQ(QApplication::focusWidget(), Control<QWidget>(*w, "SpeedButton_About_OK"));
    for (const char* name : {"Label_ForumLink", "Label_CompanyLink", "Label_SupportSectionLink"}) {
        SCOPED_TRACE(name);
        auto* link = Control<QLabel>(*w, name);
        focus(link);
        links.Opened.clear();
        Type(*w, Qt::Key_Enter, Qt::KeypadModifier);
        ASSERT_EQ(links.Opened.size(), 1u);
        EXPECT_EQ(links.Opened[0], QUrl(link->property("url").toString()));
    }
    Type(*w, Qt::Key_Escape);
    EXPECT_FALSE(about->isVisible());
    EXPECT_TRUE(programming->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), before);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

TEST_F(Keyboard, EachJobHasAKeyThatActsOnlyWhereItsButtonCanBeUsed)
{
    struct JobKey {
        int Key;
        Qt::KeyboardModifiers Modifiers;
        const char* Button;
        const char* Heading;
    };
    const JobKey jobs[] = {
        {Qt::Key_F5, Qt::NoModifier, "SpeedButton_A_FlashProgram", "PROGRAM FLASH MEMORY"},
        {Qt::Key_F6, Qt::NoModifier, "SpeedButton_A_FlashVerify", "VERIFY FLASH MEMORY"},
        {Qt::Key_F5, Qt::ShiftModifier, "SpeedButton_A_EepromProgram", "PROGRAM EEPROM MEMORY"},
        {Qt::Key_F6, Qt::ShiftModifier, "SpeedButton_A_EepromVerify", "VERIFY EEPROM MEMORY"},
        {Qt::Key_F7, Qt::NoModifier, "SpeedButton_A_FlashErase", "ERASE FLASH MEMORY"},
        {Qt::Key_F7, Qt::ShiftModifier, "SpeedButton_A_EepromErase", "ERASE EEPROM MEMORY"},
    };
    BoardOptions bo;
    VirtualBoard board(bo);
    ASSERT_TRUE(board.start());
    auto w = open(board.devicePath());
    LogView* log = w->mainLog();
    auto heading = [&] { return log->plainLog().section(QLatin1Char('\n'), 0, 0); };

    // Without an image the program key finds its button greyed.
    log->clear();
    Type(*w, Qt::Key_F5);
    QTest::qWait(200);
    EXPECT_FALSE(w->jobRunning());
    EXPECT_EQ(log->plainLog(), QString());

    loadBoth(*w);
    for (const JobKey& job : jobs) {
        SCOPED_TRACE(job.Button);
        EXPECT_EQ(Control<QAbstractButton>(*w, job.Button)->shortcut(), QKeySequence(QKeyCombination(job.Modifiers, static_cast<Qt::Key>(job.Key))));
        log->clear();
        Type(*w, job.Key, job.Modifiers);
        ASSERT_TRUE(WaitFor([&] { return !w->jobRunning() && heading() == QLatin1String(job.Heading); }))
            << heading().toStdString();
        EXPECT_TRUE(Dialog.Errors.isEmpty()) << Dialog.Errors.join(QLatin1Char('\n')).toStdString();
    }
    // On the memory view the job buttons are out of sight, and so are their keys.
    QTest::mouseClick(Control<QLabel>(*w, "Label_MainMenu2"), Qt::LeftButton);
    log->clear();
    Type(*w, Qt::Key_F7);
    QTest::qWait(200);
    EXPECT_FALSE(w->jobRunning());
    EXPECT_EQ(log->plainLog(), QString());
}

TEST_F(Keyboard, CtrlQClosesTheWindowAsAskedAndSavesItsSettings)
{
    auto w = open();
    Type(*w, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(WaitFor([&] { return !w->isVisible(); }, 5000));
    EXPECT_FALSE(SettingsFile(nullptr, Config.path()).readBool(QStringLiteral("System"), QStringLiteral("FirstStart"), true));
}

TEST_F(Keyboard, NoKeyIsGivenTwiceAndTheStopKeyIsKeptFree)
{
    auto w = open();
    std::map<QString, QStringList> owners;
    auto note = [&](const QKeySequence& key, const QString& owner) {
        if (!key.isEmpty())
            owners[key.toString(QKeySequence::PortableText)] << owner;
    };
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
        note(b->shortcut(), b->objectName());
    for (QAction* a : w->findChildren<QAction*>())
        note(a->shortcut(), a->objectName());
    for (QShortcut* s : w->findChildren<QShortcut*>())
        note(s->key(), s->parent()->objectName());
    for (const auto& [key, who] : owners)
        EXPECT_EQ(who.size(), 1) << key.toStdString() << ": " << who.join(QStringLiteral(", ")).toStdString();
    for (const char* key : {"F5", "F6", "F7", "Shift+F5", "Shift+F6", "Shift+F7", "F1", "Esc", "Ctrl+Q"})
        EXPECT_EQ(owners.count(QLatin1String(key)), 1u) << key;
    // Kept for the job panel's Stop button, and for nothing else.
    EXPECT_EQ(QKeySequence(Keys::StopJob).toString(QKeySequence::PortableText), QStringLiteral("Ctrl+."));
    if (const auto stop = owners.find(QStringLiteral("Ctrl+.")); stop != owners.end()) {
        EXPECT_TRUE(stop->second.value(0).contains(QLatin1String("Stop"))) << stop->second.value(0).toStdString();
    }
}

}  // namespace

#include "test_gui_keys.moc"
