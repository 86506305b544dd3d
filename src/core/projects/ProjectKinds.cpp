/*
 * Holds the one table that describes how each kind of image or project file differs, and answers
 * lookups on it by kind, by file suffix and by tab. Resolving starts from a row's function
 * pointer, which leads through a small adapter here to the resolver for that project type. The
 * recent lists walk the same table to find their key prefixes, so a list, its row and its enum
 * value share one index. A compile-time check ties the row order to the enum, because the lookup
 * by kind does no searching.
 */
#include "projects/ProjectKinds.h"

#include "app/Settings.h"
#include "projects/ProjectResolvers.h"
#include "projects/RecentList.h"

#include <algorithm>

namespace {

// The adapters give the resolvers one common signature, so that a table row can hold any of them
// as a plain function pointer. This one passes the configuration on: 0 picks the Debug folder, any
// other value Release.
bool ResolveAtmelStudio(Session& s, const QString& path, int configuration, QString& flash, QString& eeprom)
{
    return ResolveAtmelStudioProject(s, path, configuration, flash, eeprom);
}

// The configuration stays unnamed because it has no effect here: the image paths are built beside
// the source file, with no Debug or Release folder between.
bool ResolveBascom(Session& s, const QString& path, int, QString& flash, QString& eeprom)
{
    return ResolveBascomProgram(s, path, flash, eeprom);
}

bool ResolveLuna(Session& s, const QString& path, int, QString& flash, QString& eeprom)
{
    return ResolveLunaProject(s, path, flash, eeprom);
}

// The spelling is part of the stored format. Changing it would make load miss the lists that were
// saved under the old section name.
const QString kRecentSection = QStringLiteral("RescentFiles");

// Rows may share a tab, as the two image kinds do with tab 0. Index 3 appears in no row because it
// is kArduinoTab.
constexpr std::array<ProjectKindInfo, kProjectKindCount> kKinds{{
    {.Kind = ProjectKind::Flash,
     .Tab = 0,
     .TabCaption = "Flash + Eeprom",
     .TabObjectName = "TabSheet3",
     .ListCaption = "Recent Flash Memory File",
     .ListObjectName = "ComboBox_RecentFlashFile",
     .LoadButtons = {{{"Load", "SpeedButton_A_LoadFlashMemory"}, {}}},
     .Configurations = false,
     .KeepToTop = false,
     .KeepReportWhenUnresolved = false,
     .CliName = nullptr,
     .RecentPrefix = "FlashFile_",
     .DialogTitle = "Open Flash Hex File ...",
     .DialogFilter = "Flash Hex File (*.hex)|*.hex|All Files (*.*)|*.*",
     .DialogFilterAsm = nullptr,
     .DialogFolderKey = "RecentDirFlash",
     .Extensions = {"hex", nullptr, nullptr},
     .Resolve = nullptr},
    {.Kind = ProjectKind::Eeprom,
     .Tab = 0,
     .TabCaption = "Flash + Eeprom",
     .TabObjectName = "TabSheet3",
     .ListCaption = "Recent Eeprom Memory File",
     .ListObjectName = "ComboBox_RecentEepromFile",
     .LoadButtons = {{{"Load", "SpeedButton_A_LoadEepromMemory"}, {}}},
     .Configurations = false,
     .KeepToTop = false,
     .KeepReportWhenUnresolved = false,
     .CliName = nullptr,
     .RecentPrefix = "EepromFile_",
     .DialogTitle = "Open Eeprom Hex File ...",
     .DialogFilter = "Eeprom Hex File (*.eep)|*.eep|All Files (*.*)|*.*",
     .DialogFilterAsm = nullptr,
     .DialogFolderKey = "RecentDirEeprom",
     .Extensions = {"eep", nullptr, nullptr},
     .Resolve = nullptr},
    {.Kind = ProjectKind::AtmelStudio,
     .Tab = 1,
     .TabCaption = "Atmel Studio Project",
     .TabObjectName = "TabSheet4",
     .ListCaption = "Recent AtmelStudio Project",
     .ListObjectName = "ComboBox_AtmelStudioProjects",
     .LoadButtons = {{{"Load C/C++ Project", "SpeedButton_LoadAtmelStudioProject"},
                      {"Load ASM Project", "SpeedButton_LoadAtmelStudioProjectAsm", true}}},
     .Configurations = true,
     .KeepToTop = false,
     .KeepReportWhenUnresolved = false,
     .CliName = "Atmel Studio",
     .RecentPrefix = "AtmelStudioProject_",
     .DialogTitle = "Open AtmelStudio Project File ...",
     .DialogFilter = "AtmelStudio C/C++ Project File (*.cproj *.cppproj)|*.cproj;*.cppproj|AtmelStudio Assembler "
                     "Project File (*.asmproj)|*.asmproj|All Files (*.*)|*.*",
     .DialogFilterAsm = "AtmelStudio Assembler Project File (*.asmproj)|*.asmproj|AtmelStudio C/C++ Project File "
                        "(*.cproj *.cppproj)|*.cproj;*.cppproj|All Files (*.*)|*.*",
     .DialogFolderKey = "RecentDirAtmelStudio",
     .Extensions = {"cproj", "cppproj", "asmproj"},
     .Resolve = ResolveAtmelStudio},
    {.Kind = ProjectKind::Bascom,
     .Tab = 2,
     .TabCaption = "Bascom Project",
     .TabObjectName = "TabSheet5",
     .ListCaption = "Recent Bascom Project",
     .ListObjectName = "ComboBox_BascomProject",
     .LoadButtons = {{{"Load", "SpeedButton_LoadBascomProject"}, {}}},
     .Configurations = false,
     .KeepToTop = true,
     .KeepReportWhenUnresolved = false,
     .CliName = "BASCOM",
     .RecentPrefix = "BascomProject_",
     .DialogTitle = "Open Bascom File ...",
     .DialogFilter = "BascomAVR File (*.bas)|*.bas|All Files (*.*)|*.*",
     .DialogFilterAsm = nullptr,
     .DialogFolderKey = "RecentDirBascom",
     .Extensions = {"bas", nullptr, nullptr},
     .Resolve = ResolveBascom},
    {.Kind = ProjectKind::Luna,
     .Tab = 4,
     .TabCaption = "LunaAVR Project",
     .TabObjectName = "TabSheet7",
     .ListCaption = "Recent LunaAVR Project",
     .ListObjectName = "ComboBox_LunaProject",
     .LoadButtons = {{{"Load", "SpeedButton_LoadLunaProject"}, {}}},
     .Configurations = false,
     .KeepToTop = true,
     .KeepReportWhenUnresolved = true,
     .CliName = "LunaAVR",
     .RecentPrefix = "LunaProject_",
     .DialogTitle = "Open LunaAVR Project File ...",
     .DialogFilter = "LunaAVR Project File (*.luna)|*.luna|All Files (*.*)|*.*",
     .DialogFilterAsm = nullptr,
     .DialogFolderKey = "RecentDirLunaAVR",
     .Extensions = {"luna", nullptr, nullptr},
     .Resolve = ResolveLuna},
}};

// Each kind's row sits at its own index: KindInfo and the recent lists count on it.
constexpr bool RowsInKindOrder()
{
    for (size_t i = 0; i < kKinds.size(); ++i) {
        // A forgotten last row would be zero-filled and read as kind Flash, value 0, at index 4,
        // so the comparison fails and the build stops.
        if (static_cast<size_t>(kKinds[i].Kind) != i || kKinds[i].TabCaption == nullptr)
            return false;
    }
    return true;
}
static_assert(RowsInKindOrder(), "one row per project kind, in the order of ProjectKind");

}  // namespace

const std::array<ProjectKindInfo, kProjectKindCount>& ProjectKinds()
{
    return kKinds;
}

const ProjectKindInfo& KindInfo(ProjectKind kind)
{
    // There is no range check, so the kind must be one of the enum's values, not a number cast
    // from outside 0 to 4.
    return kKinds[static_cast<size_t>(kind)];
}

int ProjectTabCount()
{
    // Starts from the Arduino tab, which has no row: 3 + 1 = 4. The Luna row's tab 4 then raises
    // the count to 5.
    int count = kArduinoTab + 1;
    for (const ProjectKindInfo& k : kKinds)
        count = std::max(count, k.Tab + 1);
    return count;
}

const ProjectKindInfo* KindOfSuffix(const QString& suffix)
{
    // The suffix comes without its dot: "HEX" becomes "hex" and finds the Flash row, while ".hex"
    // finds nothing.
    const QString lower = suffix.toLower();
    for (const ProjectKindInfo& k : kKinds) {
        for (const char* ext : k.Extensions) {
            // The null test skips unused slots. Without it a null entry would compare as empty
            // text, and a file with no suffix would be taken for a Flash image.
            if (ext && lower == QLatin1String(ext))
                return &k;
        }
    }
    return nullptr;
}

void RecentLists::add(ProjectKind kind, const QString& entry)
{
    AddRecentEntry(of(kind), entry);
}

void RecentLists::load(const SettingsFile& settings)
{
    for (const ProjectKindInfo& k : kKinds) {
        QStringList& list = of(k.Kind);
        // Emptied first, so loading again replaces the list instead of doubling it.
        list.clear();
        for (int n = 0; n < kRecentListLimit; ++n) {
            // Keys are the prefix plus a number from 0, such as "LunaProject_0". Missing or empty
            // values are skipped and the gap closes: values under 0 and 2 become entries 0 and 1.
            const QString value = settings.readString(kRecentSection, QLatin1String(k.RecentPrefix) + QString::number(n), QString());
            if (!value.isEmpty())
                list << value;
        }
    }
}

void RecentLists::save(SettingsFile& settings) const
{
    for (const ProjectKindInfo& k : kKinds) {
        const QStringList& list = of(k.Kind);
        // Writes in list order, so entry 0 gets key 0 and load restores the same order. Load stops
        // at kRecentListLimit, so entries past it would not come back.
        for (int n = 0; n < list.size(); ++n)
            settings.WriteIniValue(kRecentSection, QLatin1String(k.RecentPrefix) + QString::number(n), list[n]);
    }
}
