#pragma once

#include <QString>
#include <QStringList>

#include <array>

class SettingsFile;
struct Session;

// The five things a user can name in the project tabs: two images and three
// kinds of project. (Arduino sketches are found, not named; their tab is apart.)
enum class ProjectKind { Flash, Eeprom, AtmelStudio, Bascom, Luna };
inline constexpr int kProjectKindCount = 5;

// Everything the project tabs do differently per kind.
struct ProjectKindInfo {
    ProjectKind Kind;
    int Tab;                        // the index of its tab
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
