#pragma once

#include <QString>
#include <QStringList>

#include <array>

class SettingsFile;
struct Session;

// The five things a user can name in the project tabs: two images and three
// kinds of project. (Arduino sketches are found, not named; their tab is apart.)
// A new kind is a value here, a row in ProjectKinds.cpp and its resolver.
enum class ProjectKind { Flash, Eeprom, AtmelStudio, Bascom, Luna };
inline constexpr int kProjectKindCount = 5;
// The Arduino tab's index among the project tabs; the window builds it by hand.
inline constexpr int kArduinoTab = 3;

// A load button on a kind's tab. Object names and captions are what scripts,
// tests and users know the controls by.
struct LoadButtonInfo {
    const char* Caption = nullptr;    // null: no such button
    const char* ObjectName = nullptr;
    bool Assembler = false;           // opens its dialog with DialogFilterAsm
};

// Everything the project tabs, dropped files, the settings file and
// kavrito-cli's --project do differently per kind. The window builds each tab
// from the rows with its index, in table order.
struct ProjectKindInfo {
    ProjectKind Kind;
    int Tab;                        // the index of its tab
    const char* TabCaption;         // the same on every row of one tab
    const char* TabObjectName;
    const char* ListCaption;        // the label above its recent list
    const char* ListObjectName;     // its recent list
    // One button sits beside the list; two sit side by side below it.
    std::array<LoadButtonInfo, 2> LoadButtons;
    // A Debug/Release choice beside the kind's controls, which the resolver takes.
    bool Configurations;
    // The tab's spare height goes below the kind's controls, which keep to
    // the top (false: the rows of its tab share that height).
    bool KeepToTop;
    // A failed resolution on a tab switch keeps the resolver's red line.
    bool KeepReportWhenUnresolved;
    const char* CliName;            // in kavrito-cli's usage errors; null for the image kinds
    const char* RecentPrefix;       // its recent list's key prefix in "RescentFiles"
    const char* DialogTitle;        // its load button's open dialog
    const char* DialogFilter;
    const char* DialogFilterAsm;    // the assembler project button's filter, where there is one
    const char* DialogFolderKey;    // the dialog's folder, in "ProgramOptions"
    std::array<const char*, 3> Extensions; // files of this kind dropped on the window (lower case)
    // Finds the two images of a project; null for the two image kinds.
    bool (*Resolve)(Session& s, const QString& path, int configuration, QString& flash, QString& eeprom);
};

// In the order the recent lists are kept in the settings file.
const std::array<ProjectKindInfo, kProjectKindCount>& ProjectKinds();
const ProjectKindInfo& KindInfo(ProjectKind kind);
// How many project tabs there are: every row's tab and the Arduino tab.
int ProjectTabCount();
// The kind of a dropped file by its suffix (any case); null when none takes it.
const ProjectKindInfo* KindOfSuffix(const QString& suffix);
inline bool IsImageKind(ProjectKind kind)
{
    return kind == ProjectKind::Flash || kind == ProjectKind::Eeprom;
}

// The five recent lists, newest first.
struct RecentLists {
    std::array<QStringList, kProjectKindCount> Lists;

    QStringList& of(ProjectKind kind) { return Lists[static_cast<size_t>(kind)]; }
    const QStringList& of(ProjectKind kind) const { return Lists[static_cast<size_t>(kind)]; }
    void add(ProjectKind kind, const QString& entry);
    // Section "RescentFiles", entry n of a list under its prefix + n.
    void load(const SettingsFile& settings);
    void save(SettingsFile& settings) const;
};
