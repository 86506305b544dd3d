#include "Cli.h"
#include "TerminalSink.h"

#include "Errors.h"
#include "Session.h"
#include "memory/ImageFileKind.h"
#include "memory/MemoryBuffers.h"
#include "projects/ArduinoSketches.h"
#include "projects/ProjectDevice.h"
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

// "an Atmel Studio (.cproj, .cppproj, .asmproj), BASCOM (.bas) or LunaAVR
// (.luna) file": the project kinds of the table, for the usage error.
QString ProjectKindsText()
{
    QStringList kinds;
    for (const ProjectKindInfo& k : ProjectKinds()) {
        if (!k.Resolve)
            continue;
        QStringList extensions;
        for (const char* ext : k.Extensions) {
            if (ext)
                extensions << QLatin1Char('.') + QLatin1String(ext);
        }
        kinds << QStringLiteral("%1 (%2)").arg(QLatin1String(k.CliName), extensions.join(QStringLiteral(", ")));
    }
    QString text = kinds.takeLast();
    if (!kinds.isEmpty())
        text = kinds.join(QStringLiteral(", ")) + QStringLiteral(" or ") + text;
    const bool vowel = QStringLiteral("AEIOU").contains(text.front().toUpper());
    return (vowel ? QStringLiteral("an ") : QStringLiteral("a ")) + text + QStringLiteral(" file");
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

// The sketch folder --sketch names: the folder, or its main file (the .ino
// named after it), as the IDE's command line takes it. Empty when neither.
QString SketchFolderOf(const QString& given)
{
    const QFileInfo info(given);
    if (info.isDir())
        return info.absoluteFilePath();
    const QString folder = info.absolutePath();
    const bool mainFile = info.isFile() && info.suffix() == QLatin1String("ino") &&
                          info.completeBaseName() == QDir(folder).dirName();
    return mainFile ? folder : QString();
}

// A sketch folder's own builds; the newest of them.
bool LoadSketch(Session& s, const QString& given, QString& problem)
{
    const QString folder = SketchFolderOf(given);
    if (folder.isEmpty()) {
        problem = QStringLiteral("--sketch: no sketch folder at %1").arg(given);
        return false;
    }
    const QFileInfo info(folder);
    const QString sketch = QDir(info.absoluteFilePath()).dirName();
    const SketchBuildSearch found = FindSketchBuild(s, ArduinoPlaces::Default(), info.absoluteFilePath());
    if (found.Folder.isEmpty()) {
        ReportNoSketchBuild(s, sketch);
        problem = QStringLiteral("--sketch: no build of the sketch in %1").arg(QDir::toNativeSeparators(info.absoluteFilePath()));
        if (!found.SameName.isEmpty())
            problem += QStringLiteral("; builds of another sketch named %1 are in %2").arg(sketch, found.SameName.join(QStringLiteral(", ")));
        return false;
    }
    s.FlashFile = found.Folder + sketch + QStringLiteral(".ino.hex");
    s.EepromFile = found.Folder + sketch + QStringLiteral(".ino.eep");
    LoadMemoryFiles(s, true, true);
    return true;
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
    if (source.Configuration >= 0 && (!ProjectOf(source.Project) || !ProjectOf(source.Project)->Configurations)) {
        PrintUsageError(QStringLiteral("%1: --config goes with an Atmel Studio --project").arg(command));
        return false;
    }
    if (!source.Project.isEmpty() && !ProjectOf(source.Project)) {
        PrintUsageError(QStringLiteral("%1: --project takes %2, not '%3'").arg(command, ProjectKindsText(), source.Project));
        return false;
    }
    return true;
}

bool LoadImages(Session& s, const ImageSource& source, QString& problem)
{
    try {
        if (!source.Project.isEmpty())
            return LoadProject(s, source);
        if (!source.Sketch.isEmpty())
            return LoadSketch(s, source.Sketch, problem);
        s.FlashFile = source.FlashFile;
        s.EepromFile = source.EepromFile;
        LoadMemoryFiles(s, !source.FlashFile.isEmpty(), !source.EepromFile.isEmpty());
        return true;
    } catch (const HexConvertError& e) {
        problem = e.located();
        return false;
    } catch (const KavritoError& e) {
        // Several lines from the core make one on standard error.
        problem = e.message().replace(QLatin1Char('\n'), QStringLiteral(": "));
        return false;
    }
}

void WarnProjectDevice(const ImageSource& source, const TMicroModul& target)
{
    QString device;
    if (const ProjectKindInfo* kind = ProjectOf(source.Project)) {
        device = ProjectDevice(kind->Kind, source.Project);
    } else if (const QString folder = SketchFolderOf(source.Sketch); !source.Sketch.isEmpty() && !folder.isEmpty()) {
        Session scratch; // the search's trace goes nowhere
        const SketchBuildSearch found = FindSketchBuild(scratch, ArduinoPlaces::Default(), folder);
        if (!found.Folder.isEmpty())
            device = ArduinoBuildDevice(found.Folder);
    }
    if (FitOf(device, target.MicrocontrollerName) == DeviceFit::Differs)
        PrintErr(QStringLiteral("kavrito-cli: warning: the project is for %1, but the target is %2 (%3)")
                     .arg(device, target.ModulName, target.MicrocontrollerName));
}

bool ImageUsable(const THexContainer& image)
{
    return image.Loaded && !image.Invalid && image.holdsData();
}

void SkipEmptyImages(Session& s, const ImageSource& source)
{
    const bool pair = !source.FlashFile.isEmpty() && !source.EepromFile.isEmpty();
    for (const bool flash : {true, false}) {
        const THexContainer& image = flash ? s.FlashBuffer : s.EepromBuffer;
        if (!image.Loaded || image.Invalid || image.holdsData())
            continue;
        // The Arduino IDE writes an EEPROM image without data for every
        // sketch; a file of another kind named as one is still refused.
        const bool nothingToWrite = source.fromProject() || (pair && !flash && NotIntelHexText(image.FileName).isEmpty());
        if (!nothingToWrite)
            continue;
        s.Log.LogLine(fsNone, LogColor::Black,
                      QStringLiteral("%1 Memory: no data records in %2, nothing to write; skipped.")
                          .arg(flash ? QStringLiteral("Flash") : QStringLiteral("Eeprom"), image.FileName));
        (flash ? ClearFlashBuffer : ClearEepromBuffer)(s);
        (flash ? s.FlashStatus : s.EepromStatus) = MemoryStatus::NotUsed;
    }
}

QString ImageProblem(const Session& s, bool bothMemories, bool flash, const ImageSource& images,
                     const TerminalSink& report)
{
    const auto why = [&](const THexContainer& image) {
        if (image.Loaded && !image.Invalid && !image.holdsData()) {
            const QString other = NotIntelHexText(image.FileName);
            return other.isEmpty() ? QStringLiteral("no data records in %1").arg(image.FileName)
                                   : QStringLiteral("%1 is %2").arg(image.FileName, other);
        }
        return report.lastFailure().isEmpty() ? QStringLiteral("no usable image") : report.lastFailure();
    };
    if (!bothMemories) {
        const THexContainer& image = flash ? s.FlashBuffer : s.EepromBuffer;
        return ImageUsable(image) ? QString() : why(image);
    }
    const struct {
        const THexContainer& Image;
        const QString& Named;
        MemoryStatus Status;
    } memories[] = {{s.FlashBuffer, images.FlashFile, s.FlashStatus}, {s.EepromBuffer, images.EepromFile, s.EepromStatus}};
    for (const auto& m : memories) {
        const bool fits = ImageUsable(m.Image) || m.Status == MemoryStatus::NotUsed ||
                          (images.fromProject() ? m.Status == MemoryStatus::NotFound : m.Named.isEmpty());
        if (!fits)
            return why(m.Image);
    }
    if (!ImageUsable(s.FlashBuffer) && !ImageUsable(s.EepromBuffer))
        return report.lastFailure().isEmpty() ? QStringLiteral("no usable image") : report.lastFailure();
    return {};
}
