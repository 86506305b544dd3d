// The window reads on a light and on a dark desktop: every text the window
// paints, every kind of log line, the port box and the usage bars (also
// while a job locks the window), the memory grids' shades, and a desktop
// that turns dark while the window is open. Offscreen; the contrast is
// measured on the painted pixels with the formula of the Web Content
// Accessibility Guidelines, written out here again.
#include "Dialogs.h"
#include "LogView.h"
#include "MainWindow.h"
#include "MemoryView.h"
#include "TestSupport.h"
#include "WidgetLookup.h"

#include "Colours.h"
#include "jobs/MessageLog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

class LookEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "test_gui_look";
        static char* argv[] = {name, nullptr};
        App = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { App.reset(); }
    std::unique_ptr<QApplication> App;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LookEnvironment);

double Channel(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& c)
{
    return 0.2126 * Channel(c.red() / 255.0) + 0.7152 * Channel(c.green() / 255.0) + 0.0722 * Channel(c.blue() / 255.0);
}

double Contrast(const QColor& a, const QColor& b)
{
    const double x = Luminance(a);
    const double y = Luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// What a reader sees in a patch of pixels: the commonest colour is the
// background, the one that stands out most from it the ink (glyphs have
// pixels of full cover).
struct Ink {
    QColor Background;
    QColor Text;
    double Ratio = 1;
};

Ink InkOf(const QImage& patch)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < patch.height(); ++y)
        for (int x = 0; x < patch.width(); ++x)
            ++counts[patch.pixel(x, y) | 0xFF000000u];
    Ink ink;
    int most = 0;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it.value() > most) {
            most = it.value();
            ink.Background = QColor::fromRgb(it.key());
        }
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (const double r = Contrast(QColor::fromRgb(it.key()), ink.Background); r > ink.Ratio) {
            ink.Ratio = r;
            ink.Text = QColor::fromRgb(it.key());
        }
    return ink;
}

// The part of a control where its text is painted.
QRect TextArea(QWidget* w)
{
    if (auto* box = qobject_cast<QCheckBox*>(w)) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        return box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
    }
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        return combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    }
    return w->rect();
}

Ink InkOf(QWidget* w)
{
    return InkOf(w->grab(TextArea(w)).toImage().convertToFormat(QImage::Format_RGB32));
}

// A dark desktop's palette: light text on dark grey, grey text when disabled.
QPalette DarkPalette()
{
    QPalette dark(QColor(53, 53, 53));
    dark.setColor(QPalette::Base, QColor(36, 36, 36));
    dark.setColor(QPalette::AlternateBase, QColor(45, 45, 45));
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::Link, QColor(42, 130, 218));
    dark.setColor(QPalette::ToolTipText, Qt::white);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(QPalette::Disabled, role, QColor(127, 127, 127));
    dark.setColor(QPalette::Disabled, QPalette::Base, QColor(53, 53, 53));
    return dark;
}

struct Desktop {
    const char* Name;
    QPalette (*Palette)();
};

const Desktop kDesktops[] = {
    {"light", [] { return QApplication::style()->standardPalette(); }},
    {"dark", DarkPalette},
};

class NoDialogs : public Dialogs {
public:
    QString OpenAnswer;
    QString getOpenFileName(QWidget*, const QString&, const QString&, const QString&) override { return OpenAnswer; }
    void information(QWidget*, const QString&, const QString&) override {}
    void error(QWidget*, const QString&) override {}
};

class Look : public ::testing::TestWithParam<Desktop> {
protected:
    QTemporaryDir Config;
    QTemporaryDir Files;
    NoDialogs Answers;
    QPalette Before;

    void SetUp() override
    {
        Before = QApplication::palette();
        QApplication::setPalette(GetParam().Palette());
    }
    void TearDown() override { QApplication::setPalette(Before); }

    std::unique_ptr<MainWindow> open()
    {
        MainWindowOptions o;
        o.ConfigRoot = Config.path();
        o.ProgramFolder = Files.path();
        o.DialogProvider = &Answers;
        auto w = std::make_unique<MainWindow>(o);
        w->arduinoFolders().PreferencesFile = Files.filePath(QStringLiteral("no-preferences.txt"));
        w->arduinoFolders().Ide2CliConfig = Files.filePath(QStringLiteral("no-cli.yaml"));
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        return w;
    }
    void load(MainWindow& w, const char* button, const QString& name, const QByteArray& hex)
    {
        Answers.OpenAnswer = WriteFile(Files, name, hex);
        Control<QPushButton>(w, button)->click();
    }
    void loadBoth(MainWindow& w)
    {
        load(w, "SpeedButton_A_LoadFlashMemory", QStringLiteral("app.hex"), MakeHex(QByteArray(600, 0x5A), 0));
        load(w, "SpeedButton_A_LoadEepromMemory", QStringLiteral("data.eep"), MakeHex(QByteArray(16, 1), 0));
    }
};

const char* const kTexts[] = {
    // menu band
    "Label_MainMenu1", "Label_MainMenu2", "Label_ComPort", "ComboBox_ComPort", "CheckBox_ResetBoard",
    "CheckBox_ResetTouch",
    // files, target and its address table
    "Label_FlashFile", "Label_EepromFile", "Panel8", "Label_A_Info_AppStart", "Label_A_Info_AppEnd",
    "Label_A_Info_AppSize", "Label_A_Info_EepromStart", "Label_A_Info_EepromEnd", "Label_A_Info_EepromSize",
    // write options and job panel
    "Panel_WriteOptions", "CheckBox_SkipBlankPages", "CheckBox_WriteChangedPages", "Panel6", "Panel7",
    "CheckBox_A_FlashVerify", "CheckBox_A_EraseEntireFlash", "CheckBox_A_EepromVerify",
    "CheckBox_A_EraseEntireEeprom",
};

TEST_P(Look, EveryTextOfTheWindowStandsOutFromItsBackground)
{
    auto w = open();
    loadBoth(*w);
    // "Skip blank pages after erase" is greyed until an erase is ticked; a
    // greyed control is drawn as the desktop greys it.
    Control<QCheckBox>(*w, "CheckBox_A_EraseEntireFlash")->setChecked(true);
    QTest::qWait(50);
    for (const char* name : kTexts) {
        SCOPED_TRACE(name);
        const Ink ink = InkOf(Control<QWidget>(*w, name));
        EXPECT_GE(ink.Ratio, 4.5) << ink.Text.name().toStdString() << " on " << ink.Background.name().toStdString();
    }
    // The captions of the address table have no names.
    int captions = 0;
    for (QLabel* label : Control<QWidget>(*w, "Panel_Info")->findChildren<QLabel*>()) {
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_GE(InkOf(label).Ratio, 4.5);
        ++captions;
    }
    EXPECT_EQ(captions, 11);

    w->showAbout();
    QTest::qWait(50);
    for (const char* name : {"Label_AboutUs", "Label_About_AboutUs", "Label_About_ProgramVersion", "Label_ForumLink",
                             "Label_CompanyLink", "Label_SupportSectionLink", "CheckBox_PA_SearchUpdates"}) {
        SCOPED_TRACE(name);
        EXPECT_GE(InkOf(Control<QWidget>(*w, name)).Ratio, 4.5);
    }
}

TEST_P(Look, EveryKindOfLogLineReadsInAShadeOfItsOwnHue)
{
    struct Kind {
        const char* Name;
        QRgb Colour;
    };
    const Kind kinds[] = {{"black", LogColor::Black}, {"green", LogColor::Green}, {"red", LogColor::Red},
                          {"olive", LogColor::Olive}, {"blue", LogColor::Blue},   {"grey", LogColor::Grey}};
    auto w = open();
    LogView* log = w->mainLog();
    log->clear();
    for (const Kind& k : kinds)
        w->session().Log.LogLine(fsBold, k.Colour, QStringLiteral("Program Flash Memory ... %1").arg(QLatin1String(k.Name)));
    log->flush();
    QTest::qWait(50);
    // As the reader sees it, and while a job locks the window.
    WindowLock& lock = *w;
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked" : "enabled");
        lock.setPanelsEnabled(!locked);
        QTest::qWait(20);
        const QImage shown = log->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QColor background = shown.pixelColor(shown.width() - 2, shown.height() - 2);
        QTextBlock block = log->document()->begin();
        for (const Kind& k : kinds) {
            SCOPED_TRACE(k.Name);
            ASSERT_TRUE(block.isValid());
            ASSERT_TRUE(block.text().endsWith(QLatin1String(k.Name)));
            const QColor ink = block.begin().fragment().charFormat().foreground().color();
            EXPECT_GE(Contrast(ink, background), 4.5) << ink.name().toStdString() << " on " << background.name().toStdString();
            const QColor core = QColor::fromRgb(k.Colour);
            if (core.hsvSaturation() > 0) {
                EXPECT_NEAR(ink.hslHueF(), core.hslHueF(), 0.02) << ink.name().toStdString();
                EXPECT_GT(ink.hslSaturationF(), 0.5f);
            } else {
                EXPECT_LT(ink.hslSaturationF(), 0.1f) << ink.name().toStdString();
            }
            // The painted line reaches it too.
            const QRect at = log->cursorRect(QTextCursor(block));
            const QRect line(0, at.top(), shown.width() - 1, at.height());
            EXPECT_GE(InkOf(shown.copy(line)).Ratio, 4.5);
            block = block.next();
        }
    }
    lock.setPanelsEnabled(true);
}

TEST_P(Look, TheUsageCaptionsReadOverTheBarAndBesideItWhileAJobLocksTheWindow)
{
    struct Case {
        const char* Name;
        int Target;
        int Bytes;
        uint32_t Address;
    };
    const Case cases[] = {
        {"caption beside a short bar", 0, 600, 0},
        {"caption over a long bar", 0, 110000, 0},
        {"red caption of an image beyond the flash", 4, 64, 0x10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto w = open();
        auto* target = Control<QComboBox>(*w, "ComboBox_Target");
        target->setCurrentIndex(c.Target);
        emit target->activated(c.Target);
        load(*w, "SpeedButton_A_LoadFlashMemory", QStringLiteral("usage.hex"), MakeHex(QByteArray(c.Bytes, 0x5A), c.Address));
        auto* bars = Control<QWidget>(*w, "PaintBox_Memory");
        WindowLock& lock = *w;
        lock.setPanelsEnabled(false);
        QTest::qWait(20);
        // The flash caption, centred in the upper bar.
        const QImage image = bars->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect caption(image.width() / 2 - 60, 1, 120, 12);
        const Ink ink = InkOf(image.copy(caption));
        EXPECT_GE(ink.Ratio, 4.5) << ink.Text.name().toStdString() << " on " << ink.Background.name().toStdString();
        if (c.Address) {
            // Still red, not a washed-out pink.
            EXPECT_GT(ink.Text.hsvSaturation(), 80) << ink.Text.name().toStdString();
            EXPECT_LT(std::min(ink.Text.hslHue(), 360 - ink.Text.hslHue()), 10) << ink.Text.name().toStdString();
        }
        lock.setPanelsEnabled(true);
    }
}

TEST_P(Look, TheMemoryGridsTextReadsOnEveryShade)
{
    auto w = open();
    // A line in the bootloader's area (red) after one that holds no data.
    QByteArray hex = MakeHex(QByteArray(32, 0x11), 0x1EFE0);
    hex.chop(hex.size() - hex.lastIndexOf(":00000001FF"));
    hex += MakeHex(QByteArray(16, 0x22), 0x1F100);
    load(*w, "SpeedButton_A_LoadFlashMemory", QStringLiteral("misplaced.hex"), hex);
    QTest::mouseClick(Control<QLabel>(*w, "Label_MainMenu2"), Qt::LeftButton);
    auto* grid = Control<HexGridView>(*w, "vst_Flash");
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid->isVisible(); }, 2000));
    for (const int row : {0x1EFE, 0x1F00, 0x1F10}) {
        SCOPED_TRACE(row);
        const QModelIndex cell = grid->model()->index(row, 3);
        grid->scrollTo(cell);
        QTest::qWait(20);
        const Ink ink = InkOf(grid->viewport()->grab(grid->visualRect(cell)).toImage().convertToFormat(QImage::Format_RGB32));
        EXPECT_GE(ink.Ratio, 4.5) << ink.Text.name().toStdString() << " on " << ink.Background.name().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, Look, ::testing::ValuesIn(kDesktops),
                         [](const ::testing::TestParamInfo<Desktop>& info) { return std::string(info.param.Name); });

// A desktop switched to its dark style while the window is open: what the
// window painted in its own colours follows, the log lines already shown too.
TEST(LookSwitch, AWindowOpenedOnALightDesktopFollowsItIntoTheDark)
{
    const QPalette before = QApplication::palette();
    QApplication::setPalette(QApplication::style()->standardPalette());
    QTemporaryDir config;
    NoDialogs answers;
    MainWindowOptions o;
    o.ConfigRoot = config.path();
    o.ProgramFolder = config.path();
    o.DialogProvider = &answers;
    auto w = std::make_unique<MainWindow>(o);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    w->mainLog()->clear();
    w->session().Log.LogLine(fsBold, LogColor::Blue, QStringLiteral("FLASH MEMORY INFO"));
    w->mainLog()->flush();
    QApplication::setPalette(DarkPalette());
    QTest::qWait(50);
    for (const char* name : {"Panel8", "Panel7", "Label_MainMenu2", "ComboBox_ComPort", "CheckBox_A_FlashVerify"}) {
        SCOPED_TRACE(name);
        EXPECT_GE(InkOf(Control<QWidget>(*w, name)).Ratio, 4.5);
    }
    const QColor ink = w->mainLog()->document()->begin().begin().fragment().charFormat().foreground().color();
    EXPECT_GE(Contrast(ink, DarkPalette().color(QPalette::Base)), 4.5) << ink.name().toStdString();
    w.reset();
    QApplication::setPalette(before);
}

// The program's own formula against known figures, and its shades.
TEST(ContrastFormula, GivesTheKnownFiguresAndShadesThatReachTheMinimum)
{
    EXPECT_NEAR(Colours::ContrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(Colours::ContrastRatio(QColor(0xFF, 0, 0), Qt::white), 4.00, 0.005);
    EXPECT_NEAR(Colours::ContrastRatio(QColor(0x80, 0x80, 0), Qt::white), 4.20, 0.005);
    EXPECT_NEAR(Colours::ContrastRatio(QColor(0x80, 0x80, 0x80), Qt::white), Colours::ContrastRatio(Qt::white, QColor(0x80, 0x80, 0x80)), 1e-12);
    const QColor inks[] = {Qt::black, Qt::white, QColor(0xFF, 0, 0), QColor(0, 0x80, 0), QColor(0x80, 0x80, 0),
                           QColor(0, 0, 0xFF), QColor(0x80, 0x80, 0x80), QColor(0x2B, 0x95, 0xFF)};
    const QColor backgrounds[] = {Qt::white, QColor(239, 239, 239), QColor(160, 198, 239), QColor(118, 118, 118),
                                  QColor(53, 53, 53), QColor(36, 36, 36), Qt::black};
    for (const QColor& ink : inks)
        for (const QColor& background : backgrounds) {
            SCOPED_TRACE((ink.name() + QStringLiteral(" on ") + background.name()).toStdString());
            const QColor shade = Colours::Readable(ink, background);
            EXPECT_GE(Contrast(shade, background), 4.5) << shade.name().toStdString();
            if (Contrast(ink, background) >= 4.5) {
                EXPECT_EQ(shade, ink);
            } else if (ink.hsvSaturation() > 0) {
                EXPECT_NEAR(shade.hslHueF(), ink.hslHueF(), 0.02) << shade.name().toStdString();
            }
        }
}

}  // namespace
