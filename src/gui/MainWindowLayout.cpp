// The window's controls and their places: menu band, pages, panels, tabs,
// about panel and status bar.
#include "MainWindow.h"
#include "jobs/JobTable.h"

#include "ConnectDialog.h"
#include "DebugWindow.h"
#include "Dialogs.h"
#include "LogView.h"
#include "MemoryView.h"
#include "Pictures.h"
#include "RecentBox.h"
#include "ToolTips.h"
#include "UpdateArea.h"
#include "Version.h"
#include "Widgets.h"

#include "Errors.h"
#include "app/Settings.h"
#include "bootloader/OstrelBootloader.h"
#include "jobs/ProgManager.h"
#include "memory/MemoryBuffers.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// A plain QLabel* picks this overload, because a non-template function wins over a template that
// fits equally well. Both overloads hand the widget back, so creating, naming and storing it fit
// in one expression.
QLabel* Named(QLabel* label, const char* name)
{
    label->setObjectName(QLatin1String(name));
    return label;
}

// Takes the other widget types and returns the same pointer type it was given, so a PathLabel or
// PortComboBox can go straight into its member without a cast. The names are more than labels for
// tests: buildJobPanel looks its buttons up by them, so renaming a widget can cut a connection.
template <typename W>
W* Named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// A 13-pixel band with bold text (the group headings).
QLabel* Heading(const QString& text, const char* name)
{
    auto* l = Named(new HeadingLabel(text), name);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    l->setContentsMargins(4, 0, 0, 0);
    return l;
}

QLabel* Link(const QString& text, const QString& url, const char* name)
{
    auto* l = Named(new ActionLabel(text, ActionLabel::Kind::Link), name);
    l->setProperty("url", url);
    QObject::connect(l, &ActionLabel::activated, l, [url] { QDesktopServices::openUrl(QUrl(url)); });
    return l;
}

}  // namespace

void MainWindow::buildUi()
{
    buildBoardMenu();
    About1 = menuBar()->addAction(QStringLiteral("About"));
    About1->setObjectName(QStringLiteral("About1"));
    connect(About1, &QAction::triggered, this, &MainWindow::showAbout);

    // The main view and the about panel share the sheet; on a screen too
    // small for the window's natural size the sheet scrolls, while the menu
    // bar and the status bar with the progress stay in view.
    m_sheet = new QStackedWidget;
    auto* main = new QWidget;
    auto* layout = new QVBoxLayout(main);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildMenuBand());
    Pages = Named(new QStackedWidget, "Pages");
    Panel_TargetSystem = buildTargetSystemPage();
    Panel_Programming = buildProgrammingPage();
    Panel_MemoryView = buildMemoryViewPage();
    Pages->addWidget(Panel_TargetSystem);
    Pages->addWidget(Panel_Programming);
    Pages->addWidget(Panel_MemoryView);
    layout->addWidget(Pages, 1);
    m_sheet->addWidget(main);
    auto* scroll = Named(new QScrollArea, "ScrollArea_Window");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus); // Tab goes to the controls, and the area scrolls to each
    scroll->setWidgetResizable(true);
    scroll->setWidget(m_sheet);
    setCentralWidget(scroll);

    buildStatusBar(); // before the about panel, whose update area drives the status bar's icon
    Panel_About = buildAboutPanel();
    m_sheet->addWidget(Panel_About);
    buildKeys();
}

QWidget* MainWindow::buildMenuBand()
{
    Panel_MainMenu = Named(new QWidget, "Panel_MainMenu");
    Panel_MainMenu->setFixedHeight(49);
    Named(new BandLine(Panel_MainMenu, 40), "Image_MenuLine");

    auto makeEntry = [this](const QString& text, const char* name, int entry) {
        auto* l = Named(new ActionLabel(text, ActionLabel::Kind::MenuEntry, Panel_MainMenu), name);
        QFont f = l->font();
        f.setPixelSize(13);
        l->setFont(f);
        l->setAlignment(Qt::AlignCenter);
        l->setFixedHeight(25);
        l->setProperty("tag", 0);
        connect(l, &ActionLabel::activated, this, [this, entry] { selectMainPage(entry); });
        return l;
    };
    auto makeSeparator = [this](const char* name) {
        auto* s = Named(new QLabel(Panel_MainMenu), name);
        s->setPixmap(Pictures::MenuSeparator());
        s->setFixedSize(16, 25);
        return s;
    };
    Image_Menu_Separator1 = makeSeparator("Image_Menu_Separator1");
    Image_Menu_Separator1->move(8, 10);
    Label_MainMenu1 = makeEntry(QStringLiteral("Programmer"), "Label_MainMenu1", 1);
    Label_MainMenu1->move(0, 10);
    Image_Menu_Separator2 = makeSeparator("Image_Menu_Separator2");
    Label_MainMenu2 = makeEntry(QStringLiteral("Memory View"), "Label_MainMenu2", 2);
    Label_MainMenu2->move(0, 10);
    Image_Menu_Separator3 = makeSeparator("Image_Menu_Separator3");
    for (QLabel* s : {Image_Menu_Separator2, Image_Menu_Separator3})
        s->move(0, 10);
    Image_MenuArrow = Named(new QLabel(Panel_MainMenu), "Image_MenuArrow");
    Image_MenuArrow->setPixmap(Pictures::MenuArrow());
    Image_MenuArrow->setFixedSize(16, 8);
    Image_MenuArrow->move(0, 36);

    // The captions' font: a label's, small and bold.
    QFont f = Image_MenuArrow->font();
    f.setPixelSize(8);
    f.setBold(true);
    QWidget* portBox = buildPortBox(f);
    auto* resets = buildResetChoice(f);
    auto* band = new QHBoxLayout(Panel_MainMenu);
    band->setContentsMargins(0, 0, 12, 8);
    band->addStretch(1);
    band->addWidget(resets);
    band->addSpacing(12);
    band->addWidget(portBox);
    return Panel_MainMenu;
}

// One way to start the bootloader, captioned as the port box is. The two
// ways keep the object names their check boxes had, for scripts.
QWidget* MainWindow::buildResetChoice(const QFont& captionFont)
{
    auto* box = Named(new QWidget(Panel_MainMenu), "Panel_ResetBoard");
    auto* caption = Named(new QLabel(QStringLiteral("RESET BOARD"), box), "Label_ResetBoard");
    caption->setFont(captionFont);
    // The tool tips follow the port (followPortKind): a plain TCP port can
    // do none of the resets that need the line.
    RadioButton_ResetNone = Named(new QRadioButton(QStringLiteral("None"), box), "RadioButton_ResetNone");
    CheckBox_ResetBoard = Named(new QRadioButton(QStringLiteral("DTR/RTS pulse"), box), "CheckBox_ResetBoard");
    CheckBox_ResetTouch = Named(new QRadioButton(QStringLiteral("1200 bit/s touch"), box), "CheckBox_ResetTouch");
    auto* group = new QButtonGroup(box);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    for (QRadioButton* b : {RadioButton_ResetNone, CheckBox_ResetBoard, CheckBox_ResetTouch}) {
        group->addButton(b);
        row->addWidget(b);
    }
    RadioButton_ResetNone->setChecked(true);
    connect(group, &QButtonGroup::buttonToggled, this, &MainWindow::resetChosen);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 2, 0, 0);
    v->setSpacing(1);
    v->addWidget(caption);
    v->addLayout(row);
    followPortKind();
    return box;
}

// Walks the tab numbers in order and adds a page for each, so that a page's position in the widget
// equals its tab number in the kind table. This holds as long as every number except kArduinoTab
// has at least one kind: a number without one adds no page, and the later tabs would move down by
// one.
QWidget* MainWindow::buildProjectTabs()
{
    PageControl_Projects = Named(new WholeTabsWidget, "PageControl_Projects");
    auto tab = [this](const QString& caption, const char* name) {
        auto* page = Named(new QWidget, name);
        PageControl_Projects->addTab(page, caption);
        auto* grid = new QGridLayout(page);
        grid->setContentsMargins(8, 6, 8, 6);
        grid->setVerticalSpacing(2);
        return grid;
    };
    for (int index = 0; index < ProjectTabCount(); ++index) {
        if (index == kArduinoTab) {
            buildArduinoTab(tab(QStringLiteral("Arduino Project"), "TabSheet6"));
            continue;
        }
        // The kinds of one tab stack in table order.
        QGridLayout* g = nullptr;
        int row = 0;
        bool keepToTop = false;
        for (const ProjectKindInfo& k : ProjectKinds()) {
            if (k.Tab != index)
                continue;
            // The page is created when the first kind of this tab turns up, and that kind's
            // caption and object name count. Further kinds with the same tab number add their rows
            // to the same grid, and their own caption and name are not used.
            if (!g)
                g = tab(QLatin1String(k.TabCaption), k.TabObjectName);
            row = addProjectKindRows(*g, row, k);
            keepToTop = keepToTop || k.KeepToTop;
        }
        // After the loop, row is the first free row. Giving it the stretch lets it swallow the
        // spare height, so the rows above stay together at the top; one kind with KeepToTop is
        // enough to do this for the whole tab.
        if (g && keepToTop)
            g->setRowStretch(row, 1);
    }
    return PageControl_Projects;
}

namespace {

QComboBox* RecentList(const char* name)
{
    auto* c = Named(new RecentBox, name);
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    c->setMinimumContentsLength(30);
    return c;
}

}  // namespace

// Fills the slots of m_recentBoxes and m_loadButtons that belong to the kind, so the kind's value
// must stay below kProjectKindCount. No signals are connected here. Starting at row 0, a kind with
// one button uses rows 0 and 1 and returns 2; a kind with two buttons uses rows 0 to 2 and returns
// 3. The next kind on the tab starts at the returned row.
int MainWindow::addProjectKindRows(QGridLayout& g, int row, const ProjectKindInfo& k)
{
    const size_t at = static_cast<size_t>(k.Kind);
    m_recentBoxes[at] = RecentList(k.ListObjectName);
    std::array<QPushButton*, 2>& buttons = m_loadButtons[at];
    for (size_t b = 0; b < buttons.size(); ++b) {
        const LoadButtonInfo& info = k.LoadButtons[b];
        // An entry without a caption means no button, and its slot stays null, which users of
        // m_loadButtons must check for. The first entry needs a caption, because both arrangements
        // below place buttons[0] without testing it.
        buttons[b] = info.Caption ? Named(new QPushButton(QLatin1String(info.Caption)), info.ObjectName) : nullptr;
    }
    const int first = row;
    if (!buttons[1]) {
        // One button beside the list.
        g.addWidget(new QLabel(QLatin1String(k.ListCaption)), row++, 0);
        g.addWidget(m_recentBoxes[at], row, 0);
        g.addWidget(buttons[0], row++, 1);
        g.setColumnStretch(0, 1);
    } else {
        // Two buttons side by side below it.
        g.addWidget(new QLabel(QLatin1String(k.ListCaption)), row++, 0, 1, 2);
        g.addWidget(m_recentBoxes[at], row++, 0, 1, 2);
        g.addWidget(buttons[0], row, 0);
        g.addWidget(buttons[1], row++, 1);
        g.setColumnStretch(0, 1);
        g.setColumnStretch(1, 1);
    }
    // The box stands in column 2 and spans the rows this kind has just used: row - first is 2 for
    // one button and 3 for two.
    if (k.Configurations)
        g.addWidget(buildConfigurationChoice(), first, 2, row - first, 1);
    return row;
}

// Stores its radio buttons in two single members, so no more than one kind in the table may ask
// for configurations; a second call would overwrite the pointers to the first pair.
QWidget* MainWindow::buildConfigurationChoice()
{
    auto* config = Named(new QGroupBox(QStringLiteral("Configuration")), "RadioGroup_AtmelStudioConfiguration");
    auto* configLayout = new QHBoxLayout(config);
    RadioButton_Debug = Named(new QRadioButton(QStringLiteral("Debug")), "RadioButton_Debug");
    RadioButton_Release = Named(new QRadioButton(QStringLiteral("Release")), "RadioButton_Release");
    configLayout->addWidget(RadioButton_Debug);
    configLayout->addWidget(RadioButton_Release);
    auto* configGroup = new QButtonGroup(config);
    // The ids match the numbers configurationIndex works with: 0 for Debug and 1 for Release. The
    // group keeps the two exclusive, and checking Debug below makes sure that one of them is on
    // from the start.
    configGroup->addButton(RadioButton_Debug, 0);
    configGroup->addButton(RadioButton_Release, 1);
    RadioButton_Debug->setChecked(true);
    return config;
}

// Places the controls without filling them: the sketch list, the status picture and the text
// beside it start empty. The list borrows the sizing of the recent lists but is no entry of
// m_recentBoxes, so code that walks that array does not meet it.
void MainWindow::buildArduinoTab(QGridLayout* g)
{
    ComboBox_Arduino = RecentList("ComboBox_Arduino");
    SpeedButton_RefreshArduinoSketches = Named(new QPushButton(QStringLiteral("Refresh")), "SpeedButton_RefreshArduinoSketches");
    Label_ArduinoLoadSketches = Named(new QLabel, "Label_ArduinoLoadSketches");
    Image_ArduinoSketchStatus = Named(new QLabel, "Image_ArduinoSketchStatus");
    Image_ArduinoSketchStatus->setFixedSize(16, 16);
    g->addWidget(new QLabel(QStringLiteral("Arduino Sketch")), 0, 0);
    g->addWidget(ComboBox_Arduino, 1, 0);
    g->addWidget(SpeedButton_RefreshArduinoSketches, 1, 1);
    auto* found = new QHBoxLayout;
    found->addWidget(Image_ArduinoSketchStatus);
    found->addWidget(Label_ArduinoLoadSketches, 1);
    g->addLayout(found, 2, 0, 1, 2);
    g->setColumnStretch(0, 1);
}

QWidget* MainWindow::buildMemoryFilesPanel()
{
    auto* panel = Named(new QFrame, "Panel_MemoryFiles");
    auto* g = new QGridLayout(panel);
    g->setContentsMargins(4, 2, 4, 2);
    g->setVerticalSpacing(0);
    // Builds the controls of one memory and writes them into the members passed by reference. It
    // takes two grid rows, the caption in r and the controls in r + 1, which is why the calls
    // below pass 0 and 2.
    auto row = [&](int r, const QString& caption, QLabel*& status, PathLabel*& path, QPushButton*& save, const char* statusName,
                   const char* pathName, const char* saveName) {
        auto* c = new QLabel(caption);
        QFont f = c->font();
        f.setBold(true);
        c->setFont(f);
        status = Named(new QLabel, statusName);
        status->setFixedSize(16, 16);
        path = Named(new PathLabel, pathName);
        path->setMinimumWidth(100);
        // With the Ignored policy the length of the path has no say in the layout, so a long file
        // name cannot push the window wider. The label takes whatever width column 1 has left, but
        // not less than the 100 pixels set above.
        path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        save = Named(new QPushButton(QStringLiteral("Save as ...")), saveName);
        g->addWidget(c, r, 0, 1, 2);
        g->addWidget(status, r + 1, 0);
        g->addWidget(path, r + 1, 1);
        g->addWidget(save, r + 1, 2);
    };
    row(0, QStringLiteral("Flash Memory"), Image_StatusFlashMemory, Label_FlashFile, SpeedButton_SaveFlashFileAs,
        "Image_StatusFlashMemory", "Label_FlashFile", "SpeedButton_SaveFlashFileAs");
    row(2, QStringLiteral("Eeprom Memory"), Image_StatusEepromMemory, Label_EepromFile, SpeedButton_SaveEepromFileAs,
        "Image_StatusEepromMemory", "Label_EepromFile", "SpeedButton_SaveEepromFileAs");
    g->setColumnStretch(1, 1);
    connect(SpeedButton_SaveFlashFileAs, &QPushButton::clicked, this, [this] { saveFileAs(true); });
    connect(SpeedButton_SaveEepromFileAs, &QPushButton::clicked, this, [this] { saveFileAs(false); });
    return panel;
}

QWidget* MainWindow::buildTargetPanel()
{
    auto* panel = new QWidget;
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    v->addWidget(Heading(QStringLiteral("Target System"), "Panel8"));
    ComboBox_Target = Named(new TargetComboBox, "ComboBox_Target");
    v->addWidget(ComboBox_Target);
    // The activated signal comes from a choice by the user and not from setCurrentIndex, so code
    // can fill or preset the box without running targetChanged.
    connect(ComboBox_Target, &QComboBox::activated, this, [this] { busyGuarded([this] { targetChanged(); }); });
    // Moves the keyboard focus off the box once its list closes, so that later key presses do not
    // change the target. Panel_Programming is still null while this builder runs; the lambda reads
    // the member when the signal comes, by which time buildUi has set it.
    connect(ComboBox_Target, &TargetComboBox::closedUp, this, [this] { Panel_Programming->setFocus(); });

    auto* info = Named(new QFrame, "Panel_Info");
    auto* g = new QGridLayout(info);
    g->setContentsMargins(4, 2, 4, 2);
    g->setHorizontalSpacing(10);
    g->setVerticalSpacing(0);
    auto caption = [](const QString& text) {
        auto* l = new QLabel(text);
        QFont f = l->font();
        f.setPixelSize(8);
        f.setBold(true);
        l->setFont(f);
        return l;
    };
    g->addWidget(caption(QStringLiteral("START ADDRESS")), 0, 1);
    g->addWidget(caption(QStringLiteral("END ADDRESS")), 0, 2);
    g->addWidget(caption(QStringLiteral("SIZE")), 0, 3);
    g->addWidget(caption(QStringLiteral("FLASH MEMORY")), 1, 0);
    g->addWidget(caption(QStringLiteral("EEPROM MEMORY")), 2, 0);
    Label_A_Info_AppStart = Named(new QLabel, "Label_A_Info_AppStart");
    Label_A_Info_AppEnd = Named(new QLabel, "Label_A_Info_AppEnd");
    Label_A_Info_AppSize = Named(new QLabel, "Label_A_Info_AppSize");
    Label_A_Info_EepromStart = Named(new QLabel, "Label_A_Info_EepromStart");
    Label_A_Info_EepromEnd = Named(new QLabel, "Label_A_Info_EepromEnd");
    Label_A_Info_EepromSize = Named(new QLabel, "Label_A_Info_EepromSize");
    g->addWidget(Label_A_Info_AppStart, 1, 1);
    g->addWidget(Label_A_Info_AppEnd, 1, 2);
    g->addWidget(Label_A_Info_AppSize, 1, 3);
    g->addWidget(Label_A_Info_EepromStart, 2, 1);
    g->addWidget(Label_A_Info_EepromEnd, 2, 2);
    g->addWidget(Label_A_Info_EepromSize, 2, 3);
    v->addWidget(info);
    v->addStretch(1);
    return panel;
}

QWidget* MainWindow::buildJobPanel()
{
    auto* panel = Named(new QWidget, "Panel4");
    auto* h = new QHBoxLayout(panel);
    h->setContentsMargins(0, 0, 0, 0);
    auto group = [&](const QString& heading, const char* headingName, QPushButton*& program, const QString& programText,
                     const char* programName, QPushButton*& verify, const char* verifyName, QPushButton*& erase,
                     const char* eraseName, QCheckBox*& verifyBox, const char* verifyBoxName, QCheckBox*& eraseBox,
                     const char* eraseBoxName) {
        auto* w = new QWidget;
        auto* g = new QGridLayout(w);
        g->setContentsMargins(0, 0, 0, 0);
        g->setVerticalSpacing(3);
        g->addWidget(Heading(heading, headingName), 0, 0, 1, 3);
        program = Named(new QPushButton(programText), programName);
        verify = Named(new QPushButton(QStringLiteral("Verify")), verifyName);
        erase = Named(new QPushButton(QStringLiteral("Erase")), eraseName);
        program->setMinimumHeight(30);
        g->addWidget(program, 1, 0, 1, 3);
        g->addWidget(verify, 2, 0);
        g->addWidget(erase, 2, 1);
        verifyBox = Named(new QCheckBox(QStringLiteral("Verify after programming")), verifyBoxName);
        eraseBox = Named(new QCheckBox(QStringLiteral("Erase entire Memory")), eraseBoxName);
        g->addWidget(verifyBox, 3, 0, 1, 3);
        g->addWidget(eraseBox, 4, 0, 1, 3);
        return w;
    };
    h->addWidget(group(QStringLiteral("Eeprom Memory"), "Panel6", SpeedButton_A_EepromProgram,
                       QStringLiteral("Program Eeprom"), "SpeedButton_A_EepromProgram", SpeedButton_A_EepromVerify,
                       "SpeedButton_A_EepromVerify", SpeedButton_A_EepromErase, "SpeedButton_A_EepromErase",
                       CheckBox_A_EepromVerify, "CheckBox_A_EepromVerify", CheckBox_A_EraseEntireEeprom,
                       "CheckBox_A_EraseEntireEeprom"));
    auto* line = new QFrame;
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    h->addWidget(line);
    h->addWidget(group(QStringLiteral("Flash Memory"), "Panel7", SpeedButton_A_FlashProgram,
                       QStringLiteral("Program Flash"), "SpeedButton_A_FlashProgram", SpeedButton_A_FlashVerify,
                       "SpeedButton_A_FlashVerify", SpeedButton_A_FlashErase, "SpeedButton_A_FlashErase",
                       CheckBox_A_FlashVerify, "CheckBox_A_FlashVerify", CheckBox_A_EraseEntireFlash,
                       "CheckBox_A_EraseEntireFlash"));

    for (const JobKind& job : Jobs()) {
        if (!job.Button)
            continue;
        auto* button = panel->findChild<QPushButton*>(QLatin1String(job.Button));
        connect(button, &QPushButton::clicked, this, [this, button, run = job.Run] { runJob(run, button->text()); });
    }
    connect(CheckBox_A_FlashVerify, &QCheckBox::toggled, this, [this](bool on) { m_s.Options.FlashVerify = on; });
    connect(CheckBox_A_EraseEntireFlash, &QCheckBox::toggled, this, [this](bool on) { m_s.Options.EraseEntireFlash = on; });
    connect(CheckBox_A_EepromVerify, &QCheckBox::toggled, this, [this](bool on) { m_s.Options.EepromVerify = on; });
    connect(CheckBox_A_EraseEntireEeprom, &QCheckBox::toggled, this, [this](bool on) { m_s.Options.EraseEntireEeprom = on; });
    return panel;
}

// The two ways to send less, for both memories, under the usage bars.
QWidget* MainWindow::buildWriteOptions()
{
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 6, 0, 0);
    v->setSpacing(3);
    v->addWidget(Heading(QStringLiteral("Write Options"), "Panel_WriteOptions"));
    CheckBox_SkipBlankPages = Named(new QCheckBox(QStringLiteral("Skip blank pages after erase")), "CheckBox_SkipBlankPages");
    CheckBox_SkipBlankPages->setToolTip(
        QStringLiteral("With \"Erase entire Memory\": pages of 0xFF only are not sent; verify still reads them"));
    CheckBox_WriteChangedPages = Named(new QCheckBox(QStringLiteral("Write only changed pages")), "CheckBox_WriteChangedPages");
    CheckBox_WriteChangedPages->setToolTip(QStringLiteral(
        "Read the board first and write only the rows that differ from the image; not with an erase of that memory"));
    // Beside the two options, the job that writes both memories.
    auto* row = new QHBoxLayout;
    auto* boxes = new QVBoxLayout;
    boxes->setSpacing(3);
    boxes->addWidget(CheckBox_SkipBlankPages);
    boxes->addWidget(CheckBox_WriteChangedPages);
    row->addLayout(boxes);
    row->addStretch(1);
    row->addWidget(buildProgramBothButton(), 0, Qt::AlignBottom);
    v->addLayout(row);
    connect(CheckBox_SkipBlankPages, &QCheckBox::toggled, this, [this](bool on) { m_s.Shortcuts.SkipBlankPages = on; });
    connect(CheckBox_WriteChangedPages, &QCheckBox::toggled, this, [this](bool on) {
        m_s.Shortcuts.OnlyChangedPages = on;
        greyOutExcludedOptions();
    });
    return w;
}

void MainWindow::greyOutExcludedOptions()
{
    // As the program jobs decide per memory: an erased memory is written
    // whole (blank pages skipped when asked), one that is not erased gets the
    // rewrite of its changed rows when that is on.
    const bool eraseFlash = CheckBox_A_EraseEntireFlash->isChecked();
    const bool eraseEeprom = CheckBox_A_EraseEntireEeprom->isChecked();
    const bool changedOnly = CheckBox_WriteChangedPages->isChecked();
    CheckBox_WriteChangedPages->setEnabled(!(eraseFlash && eraseEeprom));
    CheckBox_SkipBlankPages->setEnabled(eraseFlash || eraseEeprom);
    // The flash rewrite reads back every row it writes; the EEPROM's is
    // followed by the verify of the pages without data, which the option
    // still decides.
    CheckBox_A_FlashVerify->setEnabled(!(changedOnly && !eraseFlash));
}

QWidget* MainWindow::buildProgrammingPage()
{
    auto* page = Named(new QWidget, "Panel_Programming");
    auto* g = new QGridLayout(page);
    g->setContentsMargins(8, 4, 8, 4);
    g->setHorizontalSpacing(10);
    g->setVerticalSpacing(6);
    auto* left = new QVBoxLayout;
    left->setSpacing(4);
    left->addWidget(buildProjectTabs());
    left->addWidget(buildMemoryFilesPanel());
    g->addLayout(left, 0, 0);
    g->addWidget(buildTargetPanel(), 0, 1);
    m_log = Named(new LogView, "RichEdit1");
    // The session's main log now points at this view. The session does not own it; the view
    // belongs to the widget tree.
    m_s.Log.Main = m_log;
    g->addWidget(m_log, 1, 0, 1, 2);
    auto* usage = Named(new QWidget, "Panel_MemoryInfo");
    auto* usageLayout = new QVBoxLayout(usage);
    usageLayout->setContentsMargins(0, 0, 0, 0);
    PaintBox_Memory = new UsageBarsWidget(m_s);
    usageLayout->addWidget(PaintBox_Memory);
    usageLayout->addWidget(buildWriteOptions());
    usageLayout->addStretch(1);
    // The job buttons and their check boxes need more width than the target
    // panel: in a row of their own they leave the project tabs the room for
    // every caption.
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(10);
    bottom->addWidget(usage, 1);
    bottom->addWidget(buildJobPanel());
    g->addLayout(bottom, 2, 0, 1, 2);
    // The erase boxes are connected here and not in buildJobPanel, because the rule spans the
    // boxes of two builders. At this point all three boxes that greyOutExcludedOptions reads
    // exist.
    for (QCheckBox* erase : {CheckBox_A_EraseEntireFlash, CheckBox_A_EraseEntireEeprom})
        connect(erase, &QCheckBox::toggled, this, &MainWindow::greyOutExcludedOptions);
    g->setColumnStretch(0, 1);
    // The log in row 1 gets the spare height when the window grows, while the panels above and
    // below keep theirs. The spare width goes to column 0, the project tabs, and not to the target
    // panel.
    g->setRowStretch(1, 1);
    return page;
}

QWidget* MainWindow::buildMemoryViewPage()
{
    auto* page = Named(new QWidget, "Panel_MemoryView");
    auto* v = new QVBoxLayout(page);
    m_memoryView = Named(new MemoryView(m_s), "MemoryView");
    v->addWidget(m_memoryView);
    return page;
}

QWidget* MainWindow::buildTargetSystemPage()
{
    auto* page = Named(new QWidget, "Panel_TargetSystem");
    auto* v = new QVBoxLayout(page);
    auto* tabs = Named(new QTabWidget, "PageControl_TargetInfo");
    tabs->addTab(new QWidget, QStringLiteral("Information"));
    auto* picturePage = new QWidget;
    auto* pv = new QVBoxLayout(picturePage);
    // The label starts without a picture and shows whatever is set later centred and at its own
    // size, since scaling is not turned on.
    Image_ModulImageMain = Named(new QLabel, "Image_ModulImageMain");
    Image_ModulImageMain->setAlignment(Qt::AlignCenter);
    pv->addWidget(Image_ModulImageMain);
    tabs->addTab(picturePage, QStringLiteral("Picture"));
    v->addWidget(tabs);
    return page;
}

QWidget* MainWindow::buildAboutPanel()
{
    auto* panel = Named(new QWidget, "Panel_About");
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(40, 24, 40, 16);
    auto* heading = Named(new QLabel(QStringLiteral("About")), "Label_AboutUs");
    QFont hf = heading->font();
    hf.setPointSize(hf.pointSize() + 8);
    hf.setBold(true);
    heading->setFont(hf);
    v->addWidget(heading);
    auto* logo = new QLabel;
    logo->setPixmap(Pictures::AppIcon(64));
    auto* top = new QHBoxLayout;
    top->addWidget(logo, 0, Qt::AlignTop);
    Label_About_AboutUs = Named(new QLabel, "Label_About_AboutUs");
    Label_About_AboutUs->setWordWrap(true);
    top->addWidget(Label_About_AboutUs, 1);
    v->addLayout(top);

    auto* links = new QHBoxLayout;
    links->addWidget(Link(QStringLiteral("Kavrito Forum"), QStringLiteral("https://github.com/kavrito/kavrito/discussions"),
                          "Label_ForumLink"));
    links->addWidget(Link(QStringLiteral("Kavrito Project"), QStringLiteral("https://github.com/kavrito/kavrito"),
                          "Label_CompanyLink"));
    auto* support = Link(QStringLiteral("Kavrito Support Section"),
                         QStringLiteral("https://github.com/kavrito/kavrito/issues"), "Label_SupportSectionLink");
    support->setToolTip(QStringLiteral("Description + Updates + Discussion Forum"));
    links->addWidget(support);
    links->addStretch(1);
    v->addLayout(links);

    Label_About_ProgramVersion = Named(new QLabel, "Label_About_ProgramVersion");
    v->addWidget(Label_About_ProgramVersion);
    UpdateArea::Hooks hooks;
    hooks.StatusIcon = Image_StatusPanel_ProgramUpdate;
    hooks.ServerFile = [this] { return UpdateFileUrl(ReadUpdateServer(*m_settings)); };
    hooks.Busy = [this] { return m_s.Busy(); };
    hooks.CheckRunning = [this](bool running) {
        Activity idle = Activity::Idle;
        Activity checking = Activity::UpdateCheck;
        if (running)
            m_s.Now.compare_exchange_strong(idle, Activity::UpdateCheck);
        else
            m_s.Now.compare_exchange_strong(checking, Activity::Idle);
    };
    hooks.StartedFromIde = m_options.StartedFromIde;
    m_updateArea = new UpdateArea(hooks);
    v->addWidget(m_updateArea);
    Label_ThermsOfUse = Named(new QLabel, "Label_ThermsOfUse");
    Label_ThermsOfUse->setWordWrap(true);
    Label_ThermsOfUse->hide();
    v->addWidget(Label_ThermsOfUse);
    v->addStretch(1);
    SpeedButton_About_OK = Named(new QPushButton(QStringLiteral("OK")), "SpeedButton_About_OK");
    SpeedButton_About_OK->setFixedWidth(100);
    v->addWidget(SpeedButton_About_OK, 0, Qt::AlignRight);
    connect(SpeedButton_About_OK, &QPushButton::clicked, this, &MainWindow::hideAbout);
    return panel;
}

void MainWindow::buildStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setSizeGripEnabled(true);
    StaticText_StatusBar = Named(new QLabel, "StaticText_StatusBar");
    QFont f = StaticText_StatusBar->font();
    f.setPointSize(7);
    StaticText_StatusBar->setFont(f);
    StaticText_StatusBar->setFixedWidth(142);
    Image_StatusPanel_ProgramUpdate = Named(new QLabel, "Image_StatusPanel_ProgramUpdate");
    Image_StatusPanel_ProgramUpdate->setPixmap(Pictures::UpdateIcon());
    Image_StatusPanel_ProgramUpdate->setFixedSize(12, 12);
    Image_StatusPanel_ProgramUpdate->setCursor(Qt::PointingHandCursor);
    Image_StatusPanel_ProgramUpdate->setToolTip(QStringLiteral("New program version available!"));
    Image_StatusPanel_ProgramUpdate->hide();
    Image_StatusPanel_ProgramUpdate->installEventFilter(this);
    ProgressBar1 = Named(new QProgressBar, "ProgressBar1");
    ProgressBar1->setRange(0, 1000);
    ProgressBar1->setValue(0);
    // The bar names the step, its share and the time; empty between jobs.
    ProgressBar1->setTextVisible(true);
    ProgressBar1->setFormat(QString());
    ProgressBar1->setAccessibleName(QStringLiteral("Progress"));
    ProgressBar1->setFixedHeight(16);
    bar->addWidget(StaticText_StatusBar);
    bar->addWidget(Image_StatusPanel_ProgramUpdate);
    bar->addWidget(ProgressBar1, 1);
    bar->addWidget(buildStopButton());
}
