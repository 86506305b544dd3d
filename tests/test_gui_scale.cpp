// The window on the screen it gets: its frame on the available area at the
// first start and after any stored place, a minimum that fits, every control
// reachable at the smallest size (the sheet scrolls to each control Tab
// reaches), and a window that grows and maximises with its log. Offscreen,
// on the screen KAVRITO_TEST_SCREEN names as WIDTHxHEIGHT@SCALE in device
// pixels (1920x1080@2, 960 x 540 logical pixels, unless told); ctest runs it
// on several.
#include "Dialogs.h"
#include "LogView.h"
#include "MainWindow.h"
#include "MonitorWindow.h"
#include "TestSupport.h"
#include "WidgetLookup.h"

#include "app/Settings.h"

#include <QApplication>
#include <QFile>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

// Builds the one QApplication of this program on a made-up screen. Qt reads its platform plugin
// and scale factor while the QApplication is constructed, so SetUp writes the screen file and sets
// both environment variables first.
class ScreenEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const QString screen = qEnvironmentVariable("KAVRITO_TEST_SCREEN", QStringLiteral("1920x1080@2"));
        // Three captures: "1920x1080@2" gives 1920, 1080 and 2. The first two go into the screen
        // file as device pixels with a dpr of 1; the third becomes QT_SCALE_FACTOR, so the scale
        // is applied once. A text of another form ends SetUp here, before an application exists.
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral(R"(^(\d+)x(\d+)@([\d.]+)$)")).match(screen);
        ASSERT_TRUE(m.hasMatch()) << screen.toStdString();
        Config = std::make_unique<QTemporaryDir>();
        const QString file = Config->filePath(QStringLiteral("screen.json"));
        QFile json(file);
        ASSERT_TRUE(json.open(QIODevice::WriteOnly));
        json.write(QStringLiteral(R"({"windowFrameMargins": true, "screens": [{"name": "screen", "x": 0, "y": 0,
                                     "width": %1, "height": %2, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                       .arg(m.captured(1), m.captured(2))
                       .toUtf8());
        // Closed here so that the whole text is on disk when the platform plugin opens the file by
        // name.
        json.close();
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QFile::encodeName(file));
        qputenv("QT_SCALE_FACTOR", m.captured(3).toLatin1());
        // QApplication keeps references to argc and argv, so they are static and outlive this
        // function.
        static int argc = 1;
        static char name[] = "test_gui_scale";
        static char* argv[] = {name, nullptr};
        App = std::make_unique<QApplication>(argc, argv);
    }
    // The application goes while the test program is still running, not when GoogleTest deletes
    // its environments at exit.
    void TearDown() override { App.reset(); }
    std::unique_ptr<QTemporaryDir> Config;
    std::unique_ptr<QApplication> App;
};
// GoogleTest takes ownership. This line runs before main and only registers the object; the
// application appears later, in SetUp.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ScreenEnvironment);

// Swallows messages and errors, so that no modal box waits for an answer nobody gives.
class NoDialogs : public Dialogs {
public:
    void information(QWidget*, const QString&, const QString&) override {}
    void error(QWidget*, const QString&) override {}
};

QString Text(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

class Screen : public ::testing::Test {
protected:
    // A fresh folder for each test, so no test sees the settings of another.
    QTemporaryDir Config;
    NoDialogs Answers;
    // In logical pixels, as the widget geometry it is compared with. Reading it needs the
    // application, which exists by the time a fixture is constructed.
    const QRect Area = QGuiApplication::primaryScreen()->availableGeometry();

    // Returns the window shown and active; without an active window there is no focus widget for
    // the Tab test to follow. The window holds a pointer to Answers, so it must not outlive the
    // fixture. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    std::unique_ptr<MainWindow> open()
    {
        MainWindowOptions o;
        o.ConfigRoot = Config.path();
        o.ProgramFolder = Config.path();
        o.DialogProvider = &Answers;
        auto w = std::make_unique<MainWindow>(o);
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        QApplication::setActiveWindow(w.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(w.get()));
        return w;
    }
    // Polls for up to five seconds, since the frame may still change after the window is shown.
    // Title bar and borders count, and a frame flush with an edge is still inside.
    bool onArea(const QWidget& w) const
    {
        return QTest::qWaitFor([&] { return Area.contains(w.frameGeometry()); }, 5000);
    }
};

TEST_F(Screen, EveryFrameLiesOnTheAvailableAreaAndTheMinimumFitsIt)
{
    struct Case {
        const char* Name;
        std::optional<QRect> Stored;
    };
    // On the default 960 x 540 screen, the second case is too large both ways, the third starts
    // right of and below the screen, and the last would cover x from -300 to 689.
    const Case cases[] = {
        {"first start", std::nullopt},
        {"stored on a larger screen", QRect(200, 150, 1900, 1300)},
        {"stored beyond the right and bottom edges", QRect(2400, 1500, 990, 600)},
        {"stored above and left of the screen", QRect(-300, -200, 990, 600)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // No value from the case before may carry over into this one.
        QFile::remove(SettingsFile(nullptr, Config.path()).FilePath());
        if (c.Stored) {
            SettingsFile ini(nullptr, Config.path());
            const QString system = QStringLiteral("System");
            ini.WriteIniValue(system, QStringLiteral("FirstStart"), false);
            ini.WriteIniValue(system, QStringLiteral("WindowLeft"), c.Stored->x());
            ini.WriteIniValue(system, QStringLiteral("WindowTop"), c.Stored->y());
            ini.WriteIniValue(system, QStringLiteral("WindowWidth"), c.Stored->width());
            ini.WriteIniValue(system, QStringLiteral("WindowHeight"), c.Stored->height());
        }
        auto w = open();
        EXPECT_TRUE(onArea(*w)) << Text(w->frameGeometry()).toStdString() << " on " << Text(Area).toStdString();
        // What title bar and borders add. Minimum sizes are without the frame, so it is added
        // before comparing with the area.
        const QSize frame = w->frameGeometry().size() - w->size();
        EXPECT_LE(w->minimumWidth() + frame.width(), Area.width());
        EXPECT_LE(w->minimumHeight() + frame.height(), Area.height());
        // Where there is room, the minimum is the designed one.
        if (Area.width() - frame.width() >= 950) {
            EXPECT_GE(w->minimumWidth(), 950);
        }
        // Not met on the default screen, whose 540 is below 580 even without a frame. The width
        // check above applies there only if the frame takes 10 pixels or fewer.
        if (Area.height() - frame.height() >= 580) {
            EXPECT_GE(w->minimumHeight(), 580);
        }
        EXPECT_TRUE(w->close());
    }
}

TEST_F(Screen, AtTheSmallestSizeTabBringsEveryControlIntoViewAndTheProgressStaysInSight)
{
    auto w = open();
    w->resize(w->minimumSize());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->size() == w->minimumSize(); }, 2000));
    ASSERT_TRUE(onArea(*w));
    auto* scroll = Control<QScrollArea>(*w, "ScrollArea_Window");
    // In global coordinates and taken once: scrolling moves the sheet beneath the viewport, not
    // the viewport, so this stays valid while the window stays put.
    const QRect view(scroll->viewport()->mapToGlobal(QPoint(0, 0)), scroll->viewport()->size());
    EXPECT_TRUE(Area.contains(view)) << Text(view).toStdString();
    // Measured against the screen, before any Tab has scrolled the sheet.
    auto* progress = Control<QProgressBar>(*w, "ProgressBar1");
    EXPECT_TRUE(progress->isVisible());
    EXPECT_TRUE(Area.contains(QRect(progress->mapToGlobal(QPoint(0, 0)), progress->size())));

    QStringList seen;
    QWidget* first = Control<QWidget>(*w, "Label_MainMenu1");
    first->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == first; }, 2000));
    // Follows the focus until it is back at the first control; the bound ends the walk if the
    // chain does not return there.
    for (int i = 0; i < 100; ++i) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        if (i > 0 && focus == first)
            break;
        seen << focus->objectName();
        // The whole control, or of one larger than the view nearly as much as
        // the view holds.
        const QRect control(focus->mapToGlobal(QPoint(0, 0)), focus->size());
        const QRect shown = control & view;
        // In a view 500 wide, a control of 100 must show all 100, and one of 800 at least 480. A
        // control out of view gives an empty intersection and fails.
        EXPECT_TRUE(shown.width() >= std::min(control.width(), view.width() - 20) &&
                    shown.height() >= std::min(control.height(), view.height() - 20))
            << focus->objectName().toStdString() << " at " << Text(control).toStdString() << " in " << Text(view).toStdString();
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    // The walk checks just the controls it visits, so one that Tab skips would go unnoticed
    // without this list.
    for (const char* name : {"ComboBox_ComPort", "SpeedButton_A_FlashErase", "CheckBox_A_EraseEntireFlash",
                             "CheckBox_A_EraseEntireEeprom", "CheckBox_WriteChangedPages"})
        EXPECT_TRUE(seen.contains(QLatin1String(name))) << name;
}

TEST_F(Screen, TheWindowGrowsAndMaximisesAndItsLogWithIt)
{
    auto w = open();
    w->resize(w->minimumSize());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->size() == w->minimumSize(); }, 2000));
    // Gives the layout time to settle before the log is measured.
    QTest::qWait(50);
    const QSize smallLog = w->mainLog()->size();
    w->showMaximized();
    // Waits for state and size together, as the window can report itself maximised before its new
    // geometry arrives.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->isMaximized() && w->frameGeometry().size() == Area.size(); }, 5000))
        << Text(w->frameGeometry()).toStdString() << " on " << Text(Area).toStdString();
    QTest::qWait(50);
    EXPECT_EQ(w->frameGeometry().topLeft(), Area.topLeft());
    const QSize bigLog = w->mainLog()->size();
    // On a small screen the minimum may already fill the area, leaving the log no room to grow;
    // each direction is judged by itself.
    if (w->width() > w->minimumWidth()) {
        EXPECT_GT(bigLog.width(), smallLog.width());
    }
    if (w->height() > w->minimumHeight()) {
        EXPECT_GT(bigLog.height(), smallLog.height());
    }
    w->showNormal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->isMaximized(); }, 5000));
    // Larger than the old limit of 1200 x 800 where the screen has room.
    const QSize frame = w->frameGeometry().size() - w->size();
    // Each side is limited separately: a 1920 x 1080 area allows the full 1500 x 1000 if the frame
    // is at most 80 high, while 960 x 540 gives the area less the frame.
    const QSize large = QSize(1500, 1000).boundedTo(Area.size() - frame);
    w->resize(large);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->size() == large; }, 2000)) << w->width() << "x" << w->height();
}

TEST_F(Screen, TheSerialMonitorOpensOnTheAreaClearOfTheJobButtonsWithEveryControlWhole)
{
    auto w = open();
    MonitorWindow* m = w->monitorWindow();
    m->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m));
    EXPECT_TRUE(onArea(*m)) << Text(m->frameGeometry()).toStdString() << " on " << Text(Area).toStdString();
    for (const char* name : {"Panel4", "ProgressBar1"}) {
        const auto* keep = Control<QWidget>(*w, name);
        // Global coordinates again, because the two windows share no parent coordinates to compare
        // in.
        const QRect place(keep->mapToGlobal(QPoint(0, 0)), keep->size());
        EXPECT_FALSE(m->frameGeometry().intersects(place)) << name << " at " << Text(place).toStdString();
    }
    int controls = 0;
    for (const QWidget* c : m->findChildren<QWidget*>()) {
        // Keeps the visible Tab stops placed directly on the monitor window. Inner parts, such as
        // the line edit within a combo box, are left to the control that holds them.
        if (!c->isVisible() || !(c->focusPolicy() & Qt::TabFocus) || c->focusProxy() || c->parentWidget() != m)
            continue;
        ++controls;
        const QRect at(c->mapTo(m, QPoint(0, 0)), c->size());
        EXPECT_TRUE(m->rect().contains(at)) << c->objectName().toStdString() << " at " << Text(at).toStdString();
        // A control squeezed below its minimum hint would cut off its content though its rectangle
        // lies inside the window. A widget without a hint reports -1 and passes.
        EXPECT_GE(c->width(), c->minimumSizeHint().width()) << c->objectName().toStdString();
        EXPECT_GE(c->height(), c->minimumSizeHint().height()) << c->objectName().toStdString();
    }
    // Keeps the loop from passing because its filter matched few controls or none.
    EXPECT_GE(controls, 16);
}

}  // namespace
