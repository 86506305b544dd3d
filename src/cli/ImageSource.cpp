#include "Cli.h"

#include "Errors.h"
#include "Session.h"
#include "memory/MemoryBuffers.h"
#include "projects/ArduinoSketches.h"
#include "projects/ProjectKinds.h"
#include "projects/ProjectResolvers.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace {

// The project kind by the file's extension, in any letter case (the resolver
// itself then refuses "BLINK.CPROJ" with its own message, as the tab does);
// null for anything that is not a project.
const ProjectKindInfo* ProjectOf(const QString& path)
{
    const ProjectKindInfo* kind = KindOfSuffix(FileNameExtension(path).mid(1));
    return kind && kind->Resolve ? kind : nullptr;
}

bool LoadProject(Session& s, const ImageSource& source)
{
    const ProjectKindInfo* kind = ProjectOf(source.Project);
    QString flash;
    QString eeprom;
    const int configuration = source.Configuration >= 0 ? source.Configuration : StoredAtmelStudioConfiguration();
    if (!kind || !kind->Resolve(s, source.Project, configuration, flash, eeprom))
        return false;
    s.FlashFile = flash;
    s.EepromFile = eeprom;
    LoadMemoryFiles(s, true, true);
    return true;
}

// A sketch folder is known by its name, as the Arduino tab lists it.
bool LoadSketch(Session& s, const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.isDir()) {
        std::fprintf(stderr, "kavrito-cli: --sketch: no sketch folder at %s\n", qPrintable(folder));
        return false;
    }
    ArduinoTabState tab;
    SelectArduinoSketch(s, ArduinoPlaces::Default(), QDir(info.absoluteFilePath()).dirName(), tab);
    return tab.SketchStatus == MemoryStatus::Loaded;
}

}  // namespace

OptionTaken TakeImageOption(const QString& command, const QStringList& args, int& i, ImageSource& source)
{
    const QString& option = args[i];
    QString* value = nullptr;
    if (option == QLatin1String("--flash"))
        value = &source.FlashFile;
    else if (option == QLatin1String("--eeprom"))
        value = &source.EepromFile;
    else if (option == QLatin1String("--project"))
        value = &source.Project;
    else if (option == QLatin1String("--sketch"))
        value = &source.Sketch;
    else if (option != QLatin1String("--config"))
        return OptionTaken::No;
    if (i + 1 >= args.size() || args[i + 1].isEmpty()) {
        PrintUsageError(QStringLiteral("%1: %2 needs a value").arg(command, option));
        return OptionTaken::UsageError;
    }
    const QString& given = args[++i];
    if (value) {
        if (!value->isEmpty()) {
            PrintUsageError(QStringLiteral("%1: %2 given twice").arg(command, option));
            return OptionTaken::UsageError;
        }
        *value = given;
        return OptionTaken::Yes;
    }
    if (given.compare(QLatin1String("Debug"), Qt::CaseInsensitive) == 0) {
        source.Configuration = 0;
    } else if (given.compare(QLatin1String("Release"), Qt::CaseInsensitive) == 0) {
        source.Configuration = 1;
    } else {
        PrintUsageError(QStringLiteral("%1: --config is Debug or Release, not '%2'").arg(command, given));
        return OptionTaken::UsageError;
    }
    return OptionTaken::Yes;
}

bool CheckImageSource(const QString& command, const ImageSource& source)
{
    const bool files = !source.FlashFile.isEmpty() || !source.EepromFile.isEmpty();
    if (static_cast<int>(files) + static_cast<int>(!source.Project.isEmpty()) + static_cast<int>(!source.Sketch.isEmpty()) > 1) {
        PrintUsageError(QStringLiteral("%1: take the images from files, --project or --sketch, not from several")
                            .arg(command));
        return false;
    }
    if (source.Configuration >= 0 && (!ProjectOf(source.Project) || ProjectOf(source.Project)->Kind != ProjectKind::AtmelStudio)) {
        PrintUsageError(QStringLiteral("%1: --config goes with an Atmel Studio --project").arg(command));
        return false;
    }
    if (!source.Project.isEmpty() && !ProjectOf(source.Project)) {
        PrintUsageError(QStringLiteral("%1: --project takes an Atmel Studio (.cproj, .asmproj), BASCOM (.bas) or "
                                       "LunaAVR (.luna) file, not '%2'")
                            .arg(command, source.Project));
        return false;
    }
    return true;
}

bool LoadImages(Session& s, const ImageSource& source)
{
    try {
        if (!source.Project.isEmpty())
            return LoadProject(s, source);
        if (!source.Sketch.isEmpty())
            return LoadSketch(s, source.Sketch);
        s.FlashFile = source.FlashFile;
        s.EepromFile = source.EepromFile;
        LoadMemoryFiles(s, !source.FlashFile.isEmpty(), !source.EepromFile.isEmpty());
        return true;
    } catch (const KavritoError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
}

bool ImageUsable(const THexContainer& image)
{
    return image.Loaded && !image.Invalid;
}
