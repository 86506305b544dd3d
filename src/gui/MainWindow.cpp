#include "MainWindow.h"

#include "ConnectDialog.h"
#include "DebugWindow.h"
#include "Dialogs.h"
#include "LogView.h"
#include "MemoryView.h"
#include "Pictures.h"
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
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

bool IsUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

constexpr int kMinWidth = 950;
constexpr int kMinHeight = 580;
constexpr int kMaxWidth = 1200;
constexpr int kMaxHeight = 800;
const QColor kLinkColour(0x2B, 0x95, 0xFF);

QLabel* Named(QLabel* label, const char* name)
{
    label->setObjectName(QLatin1String(name));
    return label;
}

template <typename W>
W* Named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// A 13-pixel band in the menu colour with bold text (the group headings).
QLabel* Heading(const QString& text, const char* name)
{
    auto* l = Named(new QLabel(text), name);
    l->setAutoFillBackground(true);
    QPalette pal = l->palette();
    pal.setColor(QPalette::Window, QColor(220, 235, 250));
    l->setPalette(pal);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    l->setContentsMargins(4, 0, 0, 0);
    return l;
}

QString Hex6(int value)
{
    return QStringLiteral("0x") + QString::asprintf("%.6X", static_cast<unsigned>(value));
}

QLabel* Link(const QString& text, const QString& url, const char* name)
{
    auto* l = Named(new QLabel(text), name);
    l->setCursor(Qt::PointingHandCursor);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, kLinkColour);
    l->setPalette(pal);
    l->setProperty("url", url);
    return l;
}

}  // namespace

QString VersionText()
{
    return QStringLiteral("Version: %1.%2.%3 Build: %4")
        .arg(kavrito::kVersionMajor)
        .arg(kavrito::kVersionMinor)
        .arg(kavrito::kVersionRelease)
        .arg(kavrito::kVersionBuild);
}

MainWindow::MainWindow(const MainWindowOptions& options, QWidget* parent) : QMainWindow(parent), m_options(options)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Kavrito"));
    setWindowIcon(QIcon(Pictures::AppIcon(64)));
    if (m_options.ProgramFolder.isEmpty())
        m_options.ProgramFolder = QCoreApplication::applicationDirPath();
    if (m_options.DialogProvider) {
        m_dialogs = m_options.DialogProvider;
    } else {
        m_ownDialogs = std::make_unique<Dialogs>();
        m_dialogs = m_ownDialogs.get();
    }
    m_settings = std::make_unique<SettingsFile>(this, m_options.ConfigRoot);
    ArduinoFolders = ArduinoPlaces::Default();

    m_s.Log.ProcessEvents = [this] { serveEvents(); };
    // Queued, so that the deferred work runs from the event loop and never
    // inside the scope's last handler.
    m_s.BusyEnded = [this] { QMetaObject::invokeMethod(this, &MainWindow::afterBusy, Qt::QueuedConnection); };
    m_s.Progress = this;
    m_s.MessageBox = this;
    m_s.Lock = this;
    m_bootloader = std::make_unique<tOstrelBootloader>(m_s);
    m_s.Bootloader = m_bootloader.get();

    ApplyToolTipSettings();
    setMinimumSize(kMinWidth, kMinHeight);
    setMaximumSize(kMaxWidth, kMaxHeight);
    buildUi();
    const SettingsFile::ReportBatch oneReportPerStart(*m_settings);
    placeWindow();
    SelectMainPage(0); // no entry active yet: LayoutMainMenu brings the programmer page forward
    LoadSettings();
    for (QComboBox* list : {ComboBox_RecentFlashFile, ComboBox_RecentEepromFile, ComboBox_AtmelStudioProjects,
                            ComboBox_BascomProject, ComboBox_Arduino, ComboBox_LunaProject})
        list->setCurrentIndex(-1);
    UpdateButtonStates();
    SelectModul(m_s.CurrentModul, ComboBox_Target->currentIndex());
    guarded([this] { ShowModulPicture(); }); // an unreadable picture is reported, the start goes on
    ShowModulInfo();
    SetStatusText(VersionText() + (m_options.StartedFromIde ? QStringLiteral(" IDE") : QString()));
    Label_About_ProgramVersion->setText(VersionText());
    ShowAboutTexts();
    SpeedButton_SaveFlashFileAs->setEnabled(false);
    SpeedButton_SaveEepromFileAs->setEnabled(false);
    ShowStatusPictures();

    m_connect = new ConnectDialog(m_s, this);
    m_s.Prompt = m_connect->Prompt();
    createDebugWindow(false);
    connectProjectTabs();
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow()
{
    qApp->removeEventFilter(this);
    if (m_debug)
        delete m_debug.data();
    m_s.Log.Debug = nullptr;
    m_s.Bootloader = nullptr;
}

void MainWindow::buildUi()
{
    About1 = menuBar()->addAction(QStringLiteral("About"));
    About1->setObjectName(QStringLiteral("About1"));
    connect(About1, &QAction::triggered, this, &MainWindow::ShowAbout);

    auto* central = new QWidget;
    central->setAutoFillBackground(true);
    QPalette pal = central->palette();
    pal.setColor(QPalette::Window, Qt::white);
    central->setPalette(pal);
    auto* layout = new QVBoxLayout(central);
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
    setCentralWidget(central);

    buildStatusBar(); // before the about panel, whose update area drives the status bar's icon
    Panel_About = buildAboutPanel();
    Panel_About->setParent(central);
    Panel_About->hide();
}

QWidget* MainWindow::buildMenuBand()
{
    Panel_MainMenu = Named(new QWidget, "Panel_MainMenu");
    Panel_MainMenu->setFixedHeight(49);
    auto* line = Named(new QLabel(Panel_MainMenu), "Image_MenuLine");
    line->setScaledContents(true);
    line->setPixmap(Pictures::MenuLine(400));
    line->setGeometry(0, 40, 2000, 2);

    auto makeEntry = [this](const QString& text, const char* name) {
        auto* l = Named(new QLabel(text, Panel_MainMenu), name);
        QFont f = l->font();
        f.setPixelSize(13);
        l->setFont(f);
        l->setAlignment(Qt::AlignCenter);
        l->setFixedHeight(25);
        l->setCursor(Qt::PointingHandCursor);
        l->setProperty("tag", 0);
        l->installEventFilter(this);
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
    Label_MainMenu1 = makeEntry(QStringLiteral("Programmer"), "Label_MainMenu1");
    Label_MainMenu1->move(0, 10);
    Image_Menu_Separator2 = makeSeparator("Image_Menu_Separator2");
    Label_MainMenu2 = makeEntry(QStringLiteral("Memory View"), "Label_MainMenu2");
    Label_MainMenu2->move(0, 10);
    Image_Menu_Separator3 = makeSeparator("Image_Menu_Separator3");
    for (QLabel* s : {Image_Menu_Separator2, Image_Menu_Separator3})
        s->move(0, 10);
    Image_MenuArrow = Named(new QLabel(Panel_MainMenu), "Image_MenuArrow");
    Image_MenuArrow->setPixmap(Pictures::MenuArrow());
    Image_MenuArrow->setFixedSize(16, 8);
    Image_MenuArrow->move(0, 36);

    auto* portCaption = Named(new QLabel(QStringLiteral("COM PORT"), Panel_MainMenu), "Label_ComPort");
    QFont f = portCaption->font();
    f.setPixelSize(8);
    f.setBold(true);
    portCaption->setFont(f);
    ComboBox_ComPort = Named(new PortComboBox(m_s, Panel_MainMenu), "ComboBox_ComPort");
    auto* portBox = new QWidget(Panel_MainMenu);
    auto* portLayout = new QVBoxLayout(portBox);
    portLayout->setContentsMargins(0, 2, 0, 0);
    portLayout->setSpacing(1);
    portLayout->addWidget(portCaption);
    portLayout->addWidget(ComboBox_ComPort);
    auto* band = new QHBoxLayout(Panel_MainMenu);
    band->setContentsMargins(0, 0, 12, 8);
    band->addStretch(1);
    band->addWidget(portBox);
    return Panel_MainMenu;
}

QWidget* MainWindow::buildProjectTabs()
{
    PageControl_Projects = Named(new QTabWidget, "PageControl_Projects");
    auto tab = [this](const QString& caption, const char* name) {
        auto* page = Named(new QWidget, name);
        PageControl_Projects->addTab(page, caption);
        auto* grid = new QGridLayout(page);
        grid->setContentsMargins(8, 6, 8, 6);
        grid->setVerticalSpacing(2);
        return grid;
    };
    auto list = [](const char* name) {
        auto* c = Named(new QComboBox, name);
        c->setEditable(false);
        c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        c->setMinimumContentsLength(30);
        return c;
    };
    auto button = [](const QString& text, const char* name) { return Named(new QPushButton(text), name); };

    QGridLayout* g = tab(QStringLiteral("Flash + Eeprom"), "TabSheet3");
    ComboBox_RecentFlashFile = list("ComboBox_RecentFlashFile");
    ComboBox_RecentEepromFile = list("ComboBox_RecentEepromFile");
    SpeedButton_A_LoadFlashMemory = button(QStringLiteral("Load"), "SpeedButton_A_LoadFlashMemory");
    SpeedButton_A_LoadEepromMemory = button(QStringLiteral("Load"), "SpeedButton_A_LoadEepromMemory");
    g->addWidget(new QLabel(QStringLiteral("Recent Flash Memory File")), 0, 0);
    g->addWidget(ComboBox_RecentFlashFile, 1, 0);
    g->addWidget(SpeedButton_A_LoadFlashMemory, 1, 1);
    g->addWidget(new QLabel(QStringLiteral("Recent Eeprom Memory File")), 2, 0);
    g->addWidget(ComboBox_RecentEepromFile, 3, 0);
    g->addWidget(SpeedButton_A_LoadEepromMemory, 3, 1);
    g->setColumnStretch(0, 1);

    g = tab(QStringLiteral("Atmel Studio Project"), "TabSheet4");
    ComboBox_AtmelStudioProjects = list("ComboBox_AtmelStudioProjects");
    SpeedButton_LoadAtmelStudioProject = button(QStringLiteral("Load C/C++ Project"), "SpeedButton_LoadAtmelStudioProject");
    SpeedButton_LoadAtmelStudioProjectAsm = button(QStringLiteral("Load ASM Project"), "SpeedButton_LoadAtmelStudioProjectAsm");
    auto* config = Named(new QGroupBox(QStringLiteral("Configuration")), "RadioGroup_AtmelStudioConfiguration");
    auto* configLayout = new QHBoxLayout(config);
    RadioButton_Debug = Named(new QRadioButton(QStringLiteral("Debug")), "RadioButton_Debug");
    RadioButton_Release = Named(new QRadioButton(QStringLiteral("Release")), "RadioButton_Release");
    configLayout->addWidget(RadioButton_Debug);
    configLayout->addWidget(RadioButton_Release);
    auto* configGroup = new QButtonGroup(config);
    configGroup->addButton(RadioButton_Debug, 0);
    configGroup->addButton(RadioButton_Release, 1);
    RadioButton_Debug->setChecked(true);
    g->addWidget(new QLabel(QStringLiteral("Recent AtmelStudio Project")), 0, 0, 1, 2);
    g->addWidget(ComboBox_AtmelStudioProjects, 1, 0, 1, 2);
    g->addWidget(SpeedButton_LoadAtmelStudioProject, 2, 0);
    g->addWidget(SpeedButton_LoadAtmelStudioProjectAsm, 2, 1);
    g->addWidget(config, 0, 2, 3, 1);
    g->setColumnStretch(0, 1);
    g->setColumnStretch(1, 1);

    g = tab(QStringLiteral("Bascom Project"), "TabSheet5");
    ComboBox_BascomProject = list("ComboBox_BascomProject");
    SpeedButton_LoadBascomProject = button(QStringLiteral("Load"), "SpeedButton_LoadBascomProject");
    g->addWidget(new QLabel(QStringLiteral("Recent Bascom Project")), 0, 0);
    g->addWidget(ComboBox_BascomProject, 1, 0);
    g->addWidget(SpeedButton_LoadBascomProject, 1, 1);
    g->setRowStretch(2, 1);
    g->setColumnStretch(0, 1);

    g = tab(QStringLiteral("Arduino Project"), "TabSheet6");
    ComboBox_Arduino = list("ComboBox_Arduino");
    SpeedButton_RefreshArduinoSketches = button(QStringLiteral("Refresh"), "SpeedButton_RefreshArduinoSketches");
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

    g = tab(QStringLiteral("LunaAVR Project"), "TabSheet7");
    ComboBox_LunaProject = list("ComboBox_LunaProject");
    SpeedButton_LoadLunaProject = button(QStringLiteral("Load"), "SpeedButton_LoadLunaProject");
    g->addWidget(new QLabel(QStringLiteral("Recent LunaAVR Project")), 0, 0);
    g->addWidget(ComboBox_LunaProject, 1, 0);
    g->addWidget(SpeedButton_LoadLunaProject, 1, 1);
    g->setRowStretch(2, 1);
    g->setColumnStretch(0, 1);
    return PageControl_Projects;
}

QWidget* MainWindow::buildMemoryFilesPanel()
{
    auto* panel = Named(new QFrame, "Panel_MemoryFiles");
    auto* g = new QGridLayout(panel);
    g->setContentsMargins(4, 2, 4, 2);
    g->setVerticalSpacing(0);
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
    connect(SpeedButton_SaveFlashFileAs, &QPushButton::clicked, this, [this] { SaveFileAs(true); });
    connect(SpeedButton_SaveEepromFileAs, &QPushButton::clicked, this, [this] { SaveFileAs(false); });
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
    connect(ComboBox_Target, &QComboBox::activated, this, [this] { busyGuarded([this] { ComboBox_TargetChange(); }); });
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

    connect(SpeedButton_A_FlashProgram, &QPushButton::clicked, this, [this] { runJob([](Session& s) { ProgramFlashJob(s); }); });
    connect(SpeedButton_A_FlashVerify, &QPushButton::clicked, this, [this] { runJob([](Session& s) { VerifyFlashJob(s); }); });
    connect(SpeedButton_A_FlashErase, &QPushButton::clicked, this, [this] { runJob([](Session& s) { EraseFlashJob(s); }); });
    connect(SpeedButton_A_EepromProgram, &QPushButton::clicked, this, [this] { runJob([](Session& s) { ProgramEepromJob(s); }); });
    connect(SpeedButton_A_EepromVerify, &QPushButton::clicked, this, [this] { runJob([](Session& s) { VerifyEepromJob(s); }); });
    connect(SpeedButton_A_EepromErase, &QPushButton::clicked, this, [this] { runJob([](Session& s) { EraseEepromJob(s); }); });
    connect(CheckBox_A_FlashVerify, &QCheckBox::toggled, this, [this](bool on) { m_s.Options.FlashVerify = on; });
    connect(CheckBox_A_EraseEntireFlash, &QCheckBox::toggled, this, [this](bool on) { m_s.Options.EraseEntireFlash = on; });
    connect(CheckBox_A_EepromVerify, &QCheckBox::toggled, this, [this](bool on) { m_s.Options.EepromVerify = on; });
    connect(CheckBox_A_EraseEntireEeprom, &QCheckBox::toggled, this, [this](bool on) { m_s.Options.EraseEntireEeprom = on; });
    return panel;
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
    m_s.Log.Main = m_log;
    g->addWidget(m_log, 1, 0, 1, 2);
    auto* usage = Named(new QWidget, "Panel_MemoryInfo");
    auto* usageLayout = new QVBoxLayout(usage);
    usageLayout->setContentsMargins(0, 0, 0, 0);
    PaintBox_Memory = new UsageBarsWidget(m_s);
    usageLayout->addWidget(PaintBox_Memory);
    usageLayout->addStretch(1);
    g->addWidget(usage, 2, 0);
    g->addWidget(buildJobPanel(), 2, 1);
    g->setColumnStretch(0, 1);
    g->setRowStretch(1, 1);
    return page;
}

QWidget* MainWindow::buildMemoryViewPage()
{
    auto* page = Named(new QWidget, "Panel_MemoryView");
    auto* v = new QVBoxLayout(page);
    MemoryView_ = Named(new MemoryView(m_s), "MemoryView");
    v->addWidget(MemoryView_);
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
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, Qt::white);
    panel->setPalette(pal);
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
    for (QLabel* l : panel->findChildren<QLabel*>()) {
        if (l->property("url").isValid())
            l->installEventFilter(this);
    }

    Label_About_ProgramVersion = Named(new QLabel, "Label_About_ProgramVersion");
    v->addWidget(Label_About_ProgramVersion);
    UpdateArea::Hooks hooks;
    hooks.StatusIcon = Image_StatusPanel_ProgramUpdate;
    hooks.ServerFile = [this] { return UpdateFileUrl(ReadUpdateServer(*m_settings)); };
    hooks.Busy = [this] { return m_s.Busy(); };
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
    connect(SpeedButton_About_OK, &QPushButton::clicked, panel, &QWidget::hide);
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
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setFixedHeight(12);
    bar->addWidget(StaticText_StatusBar);
    bar->addWidget(Image_StatusPanel_ProgramUpdate);
    bar->addWidget(ProgressBar1, 1);
}

void MainWindow::placeWindow()
{
    const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry() : QRect(0, 0, 1920, 1080);
    const int sw = screen.width();
    const int sh = screen.height();
    int left, top, width, height;
    if (m_settings->readBool(QStringLiteral("System"), QStringLiteral("FirstStart"), true)) {
        width = kMinWidth;
        height = kMinHeight;
        top = (sh - height) / 2;
        left = (sw - width) / 2;
    } else {
        left = m_settings->readInt(QStringLiteral("System"), QStringLiteral("WindowLeft"), -1);
        top = m_settings->readInt(QStringLiteral("System"), QStringLiteral("WindowTop"), -1);
        width = m_settings->readInt(QStringLiteral("System"), QStringLiteral("WindowWidth"), -1);
        height = m_settings->readInt(QStringLiteral("System"), QStringLiteral("WindowHeight"), -1);
        width = std::min(width, kMaxWidth);
        height = std::min(height, kMaxHeight);
        if (left < 0)
            left = 0;
        if (top < 0)
            top = 0;
        if (width < kMinWidth)
            width = kMinWidth;
        if (height < kMinHeight)
            height = kMinHeight;
        if (left + width > sw) {
            width = kMinWidth;
            left = sw - width;
        }
        if (top + height > sh) {
            height = kMinHeight;
            top = sh - height;
        }
    }
    resize(width, height);
    move(screen.left() + left, screen.top() + top);
}

void MainWindow::LoadSettings()
{
    SettingsFile& ini = *m_settings;
    const QString system = QStringLiteral("System");
    const QString options = QStringLiteral("ProgramOptions");
    const QString recent = QStringLiteral("RescentFiles");

    const int tab = ini.readInt(system, QStringLiteral("PageControl_Projects"), 0);
    {
        const QSignalBlocker block(PageControl_Projects);
        PageControl_Projects->setCurrentIndex(tab > 4 ? 0 : tab);
    }
    m_s.ComPortName = ini.readString(QStringLiteral("Interface"), QStringLiteral("ComPort"), DefaultComPortName());
    if (!m_options.PortOverride.isEmpty())
        m_s.ComPortName = m_options.PortOverride;
    ComboBox_ComPort->fill();

    // A stored row outside the table selects the first board: an empty
    // descriptor must never reach a load or a job.
    const int row = ini.readInt(options, QStringLiteral("MicrocontrollerModul"), 0);
    ComboBox_Target->setCurrentIndex(row >= 0 && row < kModulCount ? row : 0);

    CheckBox_A_FlashVerify->setChecked(ini.readBool(options, QStringLiteral("VerifyFlash_AfterProgramming"), true));
    CheckBox_A_EepromVerify->setChecked(ini.readBool(options, QStringLiteral("VerifyEeprom_AfterProgramming"), true));
    CheckBox_A_EraseEntireFlash->setChecked(ini.readBool(options, QStringLiteral("EraseEntireFlashMemory"), false));
    CheckBox_A_EraseEntireEeprom->setChecked(ini.readBool(options, QStringLiteral("EraseEntireEepromMemory"), false));
    m_updateArea->searchSwitch()->setChecked(ini.readBool(options, QStringLiteral("ScanForUpdates"), true));
    m_s.Options = {CheckBox_A_EraseEntireFlash->isChecked(), CheckBox_A_FlashVerify->isChecked(),
                   CheckBox_A_EraseEntireEeprom->isChecked(), CheckBox_A_EepromVerify->isChecked()};

    const std::pair<const char*, QComboBox*> lists[] = {
        {"FlashFile_", ComboBox_RecentFlashFile},     {"EepromFile_", ComboBox_RecentEepromFile},
        {"BascomProject_", ComboBox_BascomProject},   {"LunaProject_", ComboBox_LunaProject},
        {"AtmelStudioProject_", ComboBox_AtmelStudioProjects},
    };
    for (int n = 0; n < 5; ++n) {
        for (const auto& [prefix, list] : lists) {
            const QString value = ini.readString(recent, QLatin1String(prefix) + QString::number(n), QString());
            if (!value.isEmpty())
                list->addItem(value);
        }
    }
    for (int n = 0;; ++n) {
        const QString value = ini.readString(QStringLiteral("ArduinoSketchFiles"),
                                             QStringLiteral("ArduinoProject_") + QString::number(n), QString());
        if (value.isEmpty())
            break;
        ComboBox_Arduino->addItem(value);
    }
    int config = ini.readInt(QStringLiteral("AtmelStudio"), QStringLiteral("Config"), 0);
    if (config > 1)
        config = 0;
    // A negative index selects neither button, which an exclusive group
    // would not allow.
    QButtonGroup* group = RadioButton_Debug->group();
    group->setExclusive(false);
    RadioButton_Debug->setChecked(config == 0);
    RadioButton_Release->setChecked(config == 1);
    group->setExclusive(true);
}

void MainWindow::SaveSettings()
{
    SettingsFile& ini = *m_settings;
    const SettingsFile::ReportBatch oneReportPerClose(ini);
    const QString system = QStringLiteral("System");
    const QString options = QStringLiteral("ProgramOptions");
    const QString recent = QStringLiteral("RescentFiles");
    ini.WriteIniValue(system, QStringLiteral("WindowLeft"), x());
    ini.WriteIniValue(system, QStringLiteral("WindowTop"), y());
    ini.WriteIniValue(system, QStringLiteral("WindowWidth"), width());
    ini.WriteIniValue(system, QStringLiteral("WindowHeight"), height());
    ini.WriteIniValue(system, QStringLiteral("FirstStart"), false);
    ini.WriteIniValue(system, QStringLiteral("PageControl_Projects"), PageControl_Projects->currentIndex());
    ini.WriteIniValue(QStringLiteral("Interface"), QStringLiteral("ComPort"), m_s.ComPortName);
    ini.WriteIniValue(options, QStringLiteral("MicrocontrollerModul"), ComboBox_Target->currentIndex());
    ini.WriteIniValue(options, QStringLiteral("VerifyFlash_AfterProgramming"), CheckBox_A_FlashVerify->isChecked());
    ini.WriteIniValue(options, QStringLiteral("VerifyEeprom_AfterProgramming"), CheckBox_A_EepromVerify->isChecked());
    const std::pair<const char*, QComboBox*> lists[] = {
        {"FlashFile_", ComboBox_RecentFlashFile},
        {"EepromFile_", ComboBox_RecentEepromFile},
        {"AtmelStudioProject_", ComboBox_AtmelStudioProjects},
        {"BascomProject_", ComboBox_BascomProject},
        {"LunaProject_", ComboBox_LunaProject},
    };
    for (const auto& [prefix, list] : lists) {
        for (int n = 0; n < list->count(); ++n)
            ini.WriteIniValue(recent, QLatin1String(prefix) + QString::number(n), list->itemText(n));
    }
    ini.EraseIniSection(QStringLiteral("ArduinoSketchFiles"));
    for (int n = 0; n < ComboBox_Arduino->count(); ++n)
        ini.WriteIniValue(QStringLiteral("ArduinoSketchFiles"), QStringLiteral("ArduinoProject_") + QString::number(n),
                          ComboBox_Arduino->itemText(n));
    ini.WriteIniValue(options, QStringLiteral("EraseEntireFlashMemory"), CheckBox_A_EraseEntireFlash->isChecked());
    ini.WriteIniValue(options, QStringLiteral("EraseEntireEepromMemory"), CheckBox_A_EraseEntireEeprom->isChecked());
    ini.WriteIniValue(options, QStringLiteral("ScanForUpdates"), m_updateArea->searchSwitch()->isChecked());
    ini.WriteIniValue(QStringLiteral("AtmelStudio"), QStringLiteral("Config"), configurationIndex());
}

int MainWindow::configurationIndex() const
{
    return RadioButton_Debug->isChecked() ? 0 : RadioButton_Release->isChecked() ? 1 : -1;
}

void MainWindow::SelectMainPage(int entry)
{
    if (entry == 1 || entry == 2) {
        Label_MainMenu1->setProperty("tag", entry == 1 ? 1 : 0);
        Label_MainMenu2->setProperty("tag", entry == 2 ? 1 : 0);
        Pages->setCurrentWidget(entry == 1 ? Panel_Programming : Panel_MemoryView);
    }
    LayoutMainMenu();
}

void MainWindow::LayoutMainMenu()
{
    if (Label_MainMenu1->property("tag").toInt() != 1 && Label_MainMenu2->property("tag").toInt() != 1) {
        SelectMainPage(1);
        return;
    }
    QLabel* active = Label_MainMenu1->property("tag").toInt() == 1 ? Label_MainMenu1 : Label_MainMenu2;
    QLabel* other = active == Label_MainMenu1 ? Label_MainMenu2 : Label_MainMenu1;
    QFont f = active->font();
    f.setBold(true);
    active->setFont(f);
    QPalette pal = active->palette();
    pal.setColor(QPalette::WindowText, palette().color(QPalette::WindowText));
    active->setPalette(pal);
    f = other->font();
    f.setBold(false);
    other->setFont(f);

    auto textWidth = [](QLabel* l) { return QFontMetrics(l->font()).horizontalAdvance(l->text()); };
    Label_MainMenu1->move(Image_Menu_Separator1->x() + 16, Label_MainMenu1->y());
    Label_MainMenu1->setFixedWidth(textWidth(Label_MainMenu1) + 32);
    Image_Menu_Separator2->move(Label_MainMenu1->x() + Label_MainMenu1->width(), Image_Menu_Separator2->y());
    Label_MainMenu2->move(Image_Menu_Separator2->x() + 16, Label_MainMenu2->y());
    Label_MainMenu2->setFixedWidth(textWidth(Label_MainMenu2) + 32);
    Image_Menu_Separator3->move(Label_MainMenu2->x() + Label_MainMenu2->width(), Image_Menu_Separator3->y());
    Image_MenuArrow->move(active->x() + active->width() / 2 - 8, Image_MenuArrow->y());
}

void MainWindow::ShowModulInfo()
{
    const TMicroModul& m = m_s.CurrentModul;
    Label_A_Info_AppStart->setText(Hex6(m.FlashStartAdress));
    Label_A_Info_AppEnd->setText(Hex6(m.FlashEndAdress));
    Label_A_Info_AppSize->setText(QStringLiteral("%1 Byte").arg(m.ApplicationSize()));
    Label_A_Info_EepromStart->setText(Hex6(0));
    Label_A_Info_EepromEnd->setText(Hex6(m.EepromSize - 1));
    Label_A_Info_EepromSize->setText(QStringLiteral("%1 Byte").arg(m.EepromSize));

    MessageLog& log = m_s.Log;
    log.DebugMessage(fsBold, LogColor::Black, QStringLiteral("MicroModul:"));
    const QString lines[] = {
        QStringLiteral("ModulName: %1").arg(m.ModulName),
        QStringLiteral("MicrocontrollerName: %1").arg(m.MicrocontrollerName),
        QStringLiteral("BootloaderIdentifier: %1").arg(m.BootloaderIdentifier),
        QStringLiteral("FlashSize: %1 Byte").arg(m.FlashSize),
        QStringLiteral("FlashPageSize: %1 Byte").arg(m.FlashPageSize),
        QStringLiteral("FlashStartAdress: %1").arg(Hex6(m.FlashStartAdress)),
        QStringLiteral("FlashEndAdress: %1").arg(Hex6(m.FlashEndAdress)),
        QStringLiteral("FlashRowPages: %1").arg(m.FlashRowPages),
        QStringLiteral("(Application Size: %1 Byte)").arg(m.ApplicationSize()),
        QStringLiteral("EepromSize: %1 Byte").arg(m.EepromSize),
        QStringLiteral("EepromPageSize: %1 Byte").arg(m.EepromPageSize),
        QString(),
    };
    for (const QString& line : lines)
        log.DebugMessage(fsNone, LogColor::Black, line);
}

void MainWindow::ShowModulPicture()
{
    const QString path = QDir(m_options.ProgramFolder).filePath(QStringLiteral("image_") + m_s.CurrentModul.ModulName +
                                                                QStringLiteral("_main.jpg"));
    if (!QFileInfo::exists(path)) {
        Image_ModulImageMain->hide();
        return;
    }
    QImageReader reader(path, "jpg");
    const QImage image = reader.read();
    if (image.isNull())
        throw FileError(reader.errorString());
    Image_ModulImageMain->setPixmap(QPixmap::fromImage(image).scaled(400, 300, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    Image_ModulImageMain->show();
}

void MainWindow::ComboBox_TargetChange()
{
    SelectModul(m_s.CurrentModul, ComboBox_Target->currentIndex());
    // A picture that cannot be read is reported once the images have been
    // checked against the new target: it must not leave them checked
    // against the old one.
    QString pictureError;
    try {
        ShowModulPicture();
    } catch (const KavritoError& e) {
        pictureError = e.message();
    }
    ShowModulInfo();
    LoadMemoryFiles(!m_s.FlashFile.isEmpty(), !m_s.EepromFile.isEmpty());
    if (m_s.FlashFile.isEmpty() && m_s.EepromFile.isEmpty()) {
        ClearFlashBuffer(m_s);
        ClearEepromBuffer(m_s);
        m_s.FlashStatus = m_s.EepromStatus = MemoryStatus::NoFile;
        ShowStatusPictures();
        m_s.Log.ClearMain();
    }
    if (!pictureError.isEmpty())
        throw FileError(pictureError);
}

void MainWindow::LoadMemoryFiles(bool flash, bool eeprom)
{
    const BusyScope busy(m_s);
    try {
        ::LoadMemoryFiles(m_s, flash, eeprom);
    } catch (...) {
        ShowStatusPictures();
        UpdateButtonStates();
        throw;
    }
    ShowStatusPictures();
    UpdateButtonStates();
    m_log->flush();
}

void MainWindow::ShowStatusPictures()
{
    Image_StatusFlashMemory->setPixmap(Pictures::StatusIcon(static_cast<int>(m_s.FlashStatus)));
    Image_StatusEepromMemory->setPixmap(Pictures::StatusIcon(static_cast<int>(m_s.EepromStatus)));
    Label_FlashFile->setPath(m_s.FlashFile);
    Label_EepromFile->setPath(m_s.EepromFile);
    MemoryView_->refresh();
}

void MainWindow::UpdateButtonStates()
{
    ::UpdateButtonStates(m_s);
    const ButtonStates& b = m_s.Buttons;
    SpeedButton_A_FlashProgram->setEnabled(b.FlashProgram);
    SpeedButton_A_FlashVerify->setEnabled(b.FlashVerify);
    SpeedButton_SaveFlashFileAs->setEnabled(b.FlashSaveAs);
    SpeedButton_A_EepromProgram->setEnabled(b.EepromProgram);
    SpeedButton_A_EepromVerify->setEnabled(b.EepromVerify);
    SpeedButton_SaveEepromFileAs->setEnabled(b.EepromSaveAs);
    PaintBox_Memory->update();
}

void MainWindow::SetStatusText(const QString& text)
{
    StaticText_StatusBar->setText(text);
}

void MainWindow::ShowAboutTexts()
{
    Label_About_AboutUs->setText(QStringLiteral(
        "Kavrito is a free programming tool for microcontroller systems, made by developers for developers and "
        "makers.\n\n"
        "It programs, verifies and erases the flash and EEPROM memory of CORVEX boards through their serial "
        "bootloader, straight from the HEX files of your Atmel Studio, BASCOM-AVR, LunaAVR or Arduino project.\n\n"
        "Questions, ideas and bug reports are welcome in our forum and in the Kavrito support section."));
    Label_ThermsOfUse->setText(QStringLiteral(
        "This software is provided \"as is\", without warranty of any kind, express or implied. In no event shall "
        "the authors be liable for any claim, damages or other liability, including damage to hardware or loss of "
        "data, arising from the use of this software."));
}

void MainWindow::ShowAbout()
{
    if (!m_s.AboutAllowed)
        return;
    Panel_About->setGeometry(centralWidget()->rect());
    Panel_About->show();
    Panel_About->raise();
}

void MainWindow::SaveFileAs(bool flash)
{
    const QString options = QStringLiteral("ProgramOptions");
    const QString folder = m_settings->readString(options, QStringLiteral("RecentSaveDir"), QDir::homePath());
    const QString source = flash ? m_s.FlashFile : m_s.EepromFile;
    const QString target = m_dialogs->getSaveFileName(
        this, flash ? QStringLiteral("Save Flash Memory File as ...") : QStringLiteral("Save Eeprom Memory File as ..."),
        folder,
        flash ? QStringLiteral("Flash Memory File (*.hex)|*.hex|All Files (*.*)|*.*")
              : QStringLiteral("Eeprom Memory File (*.eep)|*.eep|All Files (*.*)|*.*"),
        flash ? QStringLiteral(".hex") : QStringLiteral(".eep"));
    if (target.isEmpty())
        return;
    m_settings->WriteIniValue(options, QStringLiteral("RecentSaveDir"),
                              QDir::toNativeSeparators(QFileInfo(target).absolutePath() + QLatin1Char('/')));
    if (!QFileInfo::exists(source)) {
        m_dialogs->information(this, QStringLiteral("Save File ..."), QStringLiteral("File not found"));
        return;
    }
    if (QFileInfo::exists(target) &&
        !m_dialogs->question(this, QStringLiteral("Save File ..."),
                             QStringLiteral("the file already exists - do you want to replace the existing file?")))
        return;
    guarded([&] { CopyFileWhole(source, target); });
}

void MainWindow::runJob(const std::function<void(Session&)>& job)
{
    const BusyScope busy(m_s);
    guarded([&] { job(m_s); });
    m_log->flush();
    if (m_debug)
        m_debug->Log()->flush();
    // Clicks and keys that came in during the job meet it still running and
    // are dropped here, instead of acting on the window once it is free.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void MainWindow::guarded(const std::function<void()>& action)
{
    try {
        action();
    } catch (const KavritoError& e) {
        m_log->flush();
        m_dialogs->error(this, e.message());
    } catch (const std::exception& e) {
        m_log->flush();
        m_dialogs->error(this, QString::fromLocal8Bit(e.what()));
    }
}

void MainWindow::busyGuarded(const std::function<void()>& action)
{
    guarded([&] {
        const BusyScope busy(m_s);
        action();
    });
}

void MainWindow::requestReload()
{
    if (m_s.Busy()) {
        m_reloadDue = true;
        return;
    }
    m_reloadDue = false;
    if (!m_closing)
        busyGuarded([this] { reloadChangedFilesNow(); });
}

void MainWindow::requestClose()
{
    if (m_s.Busy()) {
        m_closeDue = true;
        return;
    }
    m_closeDue = false;
    close();
}

void MainWindow::requestOpen(const QStringList& files)
{
    m_filesDue += files;
    if (!m_s.Busy())
        afterBusy();
}

void MainWindow::afterBusy()
{
    if (m_s.Busy())
        return; // another scope began meanwhile; its end comes back here
    while (!m_filesDue.isEmpty() && !m_s.Busy() && !m_closing) {
        const QString file = m_filesDue.takeFirst();
        busyGuarded([&] { openDroppedFile(file); });
    }
    if (m_reloadDue)
        requestReload();
    if (m_closeDue && !m_s.Busy())
        requestClose();
}

void MainWindow::serveEvents()
{
    QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents;
    // With the connect prompt up, input is let through for its Abort; the
    // event filter keeps it from the rest of the window.
    if (m_s.Busy() && !(m_connect && m_connect->isVisible()))
        flags |= QEventLoop::ExcludeUserInputEvents;
    QCoreApplication::processEvents(flags);
}

void MainWindow::setPanelsEnabled(bool enabled)
{
    for (QWidget* w : {Panel_MainMenu, Panel_Programming, Panel_TargetSystem, Panel_MemoryView, Panel_About})
        w->setEnabled(enabled);
    About1->setEnabled(enabled);
    m_s.CloseAllowed = enabled;
    m_s.AboutAllowed = enabled;
}

void MainWindow::setBusyCursor(bool busy)
{
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
}

void MainWindow::setRange(int minimum, int maximum)
{
    ProgressBar1->setRange(minimum, maximum);
}

void MainWindow::setPosition(int position)
{
    ProgressBar1->setValue(position);
}

void MainWindow::showError(const QString& text)
{
    m_dialogs->error(this, text);
}

void MainWindow::createDebugWindow(bool show)
{
    m_debug = new DebugWindow(this);
    m_s.Log.Debug = m_debug->Log();
    connect(m_debug, &QObject::destroyed, this, [this] {
        m_s.Log.Debug = nullptr;
        m_debugWindowOn = false;
    });
    if (show) {
        m_debug->show();
        activateWindow();
    }
}

void MainWindow::ToggleDebugWindow()
{
    if (!QFileInfo::exists(QDir(m_options.ProgramFolder).filePath(QStringLiteral("TraceGate"))))
        return;
    m_debugWindowOn = !m_debugWindowOn;
    if (m_debugWindowOn) {
        if (!m_debug)
            createDebugWindow(true);
    } else if (m_debug) {
        m_s.Log.Debug = nullptr;
        delete m_debug.data();
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (m_s.Busy() && IsUserInput(event->type())) {
        // While a job or load runs, no click or key may start a handler
        // inside it; only other windows (the connect prompt, dialogs) take input.
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && (w->window() == this || (m_debug && w->window() == m_debug.data())))
            return true;
    }
    switch (event->type()) {
    case QEvent::ToolTip: {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w->window() == this && ShowToolTip(w, static_cast<QHelpEvent*>(event)))
            return true;
        break;
    }
    case QEvent::KeyPress: {
        // The window sees every key first, before the focused control (its
        // first receiver); the key still reaches that control.
        auto* w = qobject_cast<QWidget*>(watched);
        QWidget* focus = QApplication::focusWidget();
        if (w && w->window() == this && w == (focus && focus->window() == this ? focus : this)) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Home && (key->modifiers() & Qt::ControlModifier) && !key->isAutoRepeat())
                ToggleDebugWindow();
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        if (watched == Label_MainMenu1)
            SelectMainPage(1);
        else if (watched == Label_MainMenu2)
            SelectMainPage(2);
        else if (watched == Image_StatusPanel_ProgramUpdate)
            ShowAbout();
        else if (auto* l = qobject_cast<QLabel*>(watched); l && l->property("url").isValid())
            QDesktopServices::openUrl(QUrl(l->property("url").toString()));
        break;
    case QEvent::Enter:
        if (watched == Label_MainMenu1 || watched == Label_MainMenu2) {
            auto* l = static_cast<QLabel*>(watched);
            if (l->property("tag").toInt() != 1) {
                QPalette pal = l->palette();
                pal.setColor(QPalette::WindowText, QColor(0, 0, 255));
                l->setPalette(pal);
            }
        } else if (auto* l = qobject_cast<QLabel*>(watched); l && l->property("url").isValid()) {
            QFont f = l->font();
            f.setUnderline(true);
            l->setFont(f);
        }
        break;
    case QEvent::Leave:
        if (watched == Label_MainMenu1 || watched == Label_MainMenu2) {
            auto* l = static_cast<QLabel*>(watched);
            QPalette pal = l->palette();
            pal.setColor(QPalette::WindowText, palette().color(QPalette::WindowText));
            l->setPalette(pal);
        } else if (auto* l = qobject_cast<QLabel*>(watched); l && l->property("url").isValid()) {
            QFont f = l->font();
            f.setUnderline(false);
            l->setFont(f);
        }
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!m_s.CloseAllowed || m_s.Busy()) {
        event->ignore();
        return;
    }
    m_closing = true;
    ClearFlashBuffer(m_s);
    ClearEepromBuffer(m_s);
    if (m_debug) {
        m_s.Log.Debug = nullptr;
        delete m_debug.data();
    }
    SaveSettings();
    event->accept();
}
