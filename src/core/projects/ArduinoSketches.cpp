#include "projects/ArduinoSketches.h"

#include "memory/MemoryBuffers.h"
#include "projects/TextLines.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <algorithm>

namespace {

// A folder path as the traces show it: native separators, ending in one.
QString WithSeparator(const QString& folder)
{
    QString portable = QDir::fromNativeSeparators(folder);
    if (!portable.isEmpty() && !portable.endsWith(QLatin1Char('/')))
        portable += QLatin1Char('/');
    return QDir::toNativeSeparators(portable);
}

void Debug(Session& s, const QString& text, uint8_t styles = fsNone)
{
    s.Log.DebugMessage(styles, LogColor::Black, text);
}

bool IsFile(const QString& path)
{
    return QFileInfo(path).isFile();
}

// The roaming configuration folder, shown in the trace only.
QString ConfigFolder()
{
    return WithSeparator(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

// One build of the sketch and its newest image file.
struct SketchBuild {
    QString Folder; // native, ends in a separator
    QString File;
    QDateTime Modified;
    bool Exported = false; // arduino-cli --export-binaries, inside the sketch's folder
};

// The IDE 1.x names its build folders arduino_build_<random number>; a name
// that holds the mark anywhere has always been taken.
bool Ide1BuildName(const QString& name)
{
    return name.contains(QLatin1String("arduino_build_"));
}

// The IDE 2.0 and arduino-builder without -build-path: arduino-sketch-<MD5>.
bool HashedBuildName(const QString& name)
{
    return name.startsWith(QLatin1String("arduino-sketch-"));
}

bool AnyName(const QString&)
{
    return true;
}

// The subfolders of `base` whose name `matches` and that hold an image of
// the sketch, in listing order.
void CollectBuilds(const QString& base, bool (*matches)(const QString&), const QString& sketch,
                   std::vector<SketchBuild>& builds)
{
    const QString baseFolder = WithSeparator(base);
    if (baseFolder.isEmpty() || !QFileInfo(baseFolder).isDir())
        return;
    QStringList names;
    ListSubfolders(baseFolder, names);
    for (const QString& name : names) {
        if (!matches(name))
            continue;
        const QString folder = baseFolder + name + QDir::separator();
        SketchBuild build{folder, QString(), QDateTime()};
        for (const char* ending : {".ino.hex", ".ino.eep"}) {
            const QFileInfo file(folder + sketch + QLatin1String(ending));
            if (file.isFile() && (build.File.isEmpty() || file.lastModified() > build.Modified)) {
                build.File = file.fileName();
                build.Modified = file.lastModified();
            }
        }
        if (!build.File.isEmpty())
            builds.push_back(build);
    }
}

// Every build of a sketch of that name the IDEs and arduino-cli leave: the
// IDE 1.x, IDE 2.0 and IDE 2.x folders in each temp folder, arduino-cli's
// cache and, with the sketch's folder given, its exported binaries.
std::vector<SketchBuild> AllBuilds(const ArduinoPlaces& places, const QString& sketch, const QString& sketchFolder)
{
    std::vector<SketchBuild> builds;
    for (const QString& temp : places.tempFolders()) {
        CollectBuilds(temp, Ide1BuildName, sketch, builds);
        CollectBuilds(temp, HashedBuildName, sketch, builds);
        CollectBuilds(WithSeparator(temp) + QStringLiteral("arduino/sketches"), AnyName, sketch, builds);
    }
    if (!places.CliCacheFolder.isEmpty())
        CollectBuilds(WithSeparator(places.CliCacheFolder) + QStringLiteral("sketches"), AnyName, sketch, builds);
    if (!sketchFolder.isEmpty()) {
        const size_t first = builds.size();
        CollectBuilds(WithSeparator(sketchFolder) + QStringLiteral("build"), AnyName, sketch, builds);
        for (size_t i = first; i < builds.size(); ++i)
            builds[i].Exported = true;
    }
    return builds;
}

// The newest of the builds (the first of equally new ones), traced; null
// when there is none.
const SketchBuild* NewestBuild(Session& s, const QString& sketch, const std::vector<const SketchBuild*>& builds)
{
    const auto newest = std::max_element(builds.begin(), builds.end(), [](const SketchBuild* a, const SketchBuild* b) {
        return a->Modified < b->Modified;
    });
    if (newest == builds.end())
        return nullptr;
    Debug(s, QStringLiteral("Newest build of %1: %2 (%3 modified %4)")
                 .arg(sketch, (*newest)->Folder, (*newest)->File,
                      (*newest)->Modified.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    Debug(s, QString());
    return *newest;
}

// The sketch a build was made from, as the folder's paths tell it: the path
// as given and with its links resolved, of the folder and of its main file.
struct SketchPaths {
    QStringList Folders;
    QStringList Hashes;

    explicit SketchPaths(const QString& sketchFolder)
    {
        const QFileInfo info(sketchFolder);
        const QString name = QDir(info.absoluteFilePath()).dirName();
        for (const QString& folder : {QDir::cleanPath(info.absoluteFilePath()), info.canonicalFilePath()}) {
            if (folder.isEmpty() || Folders.contains(folder))
                continue;
            Folders << folder;
            // The IDE 2 and arduino-cli hash the folder; arduino-builder
            // hashes the path it was given, often the main file's.
            Hashes << SketchPathHash(folder) << SketchPathHash(folder + QLatin1Char('/') + name + QStringLiteral(".ino"));
        }
    }

    // A sketch location of build.options.json: the main file or the folder.
    bool named(const QString& location) const
    {
        const QFileInfo named(location);
        const QString folder = location.endsWith(QLatin1String(".ino"), Qt::CaseInsensitive) ? named.absolutePath()
                                                                                              : named.absoluteFilePath();
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        return Folders.contains(QDir::cleanPath(folder)) || (!canonical.isEmpty() && Folders.contains(canonical));
    }

    bool madeFrom(const SketchBuild& build) const
    {
        if (build.Exported)
            return true;
        // arduino-builder, and so the IDE 1.x and the IDE 2.0, writes the
        // sketch's location into the build; it says more than a folder name.
        QFile options(build.Folder + QStringLiteral("build.options.json"));
        if (options.open(QIODevice::ReadOnly)) {
            const QString location =
                QJsonDocument::fromJson(options.readAll()).object().value(QStringLiteral("sketchLocation")).toString();
            if (!location.isEmpty())
                return named(location);
        }
        const QString name = QDir(build.Folder).dirName();
        const QString hash = HashedBuildName(name) ? name.mid(15) : name;
        return Hashes.contains(hash.toUpper());
    }
};

// The window without a sketch folder (no sketchbook known): the newest
// build of a sketch of that name.
QString NewestBuildOfName(Session& s, const ArduinoPlaces& places, const QString& sketch)
{
    const std::vector<SketchBuild> builds = AllBuilds(places, sketch, {});
    std::vector<const SketchBuild*> all(builds.size());
    std::transform(builds.begin(), builds.end(), all.begin(), [](const SketchBuild& b) { return &b; });
    // The IDE 1.x folders are in the listing before; the others are traced here.
    QStringList others;
    for (const SketchBuild& b : builds) {
        if (!Ide1BuildName(QDir(b.Folder).dirName()))
            others << b.Folder;
    }
    if (!others.isEmpty()) {
        Debug(s, QStringLiteral("Arduino IDE 2 / arduino-cli Build Directories:"));
        for (const QString& folder : others)
            Debug(s, folder);
        Debug(s, QString());
    }
    const SketchBuild* newest = NewestBuild(s, sketch, all);
    return newest ? newest->Folder : QString();
}

// The sketchbook folder (ending in a separator) that the IDE 1.x preferences
// or, without them, the IDE 2 configuration name; `ide2` says which. False
// when neither exists. Throws FileError on an unreadable one.
bool ReadSketchbook(const ArduinoPlaces& places, QString& sketchbook, bool& ide2)
{
    ide2 = false;
    if (!places.PreferencesFile.isEmpty() && IsFile(places.PreferencesFile)) {
        sketchbook = WithSeparator(SketchbookFromPreferences(ReadTextLines(places.PreferencesFile)));
        return true;
    }
    if (!places.Ide2CliConfig.isEmpty() && IsFile(places.Ide2CliConfig)) {
        // The IDE 2 keeps no preferences.txt; its sketchbook is in the CLI config.
        ide2 = true;
        sketchbook = WithSeparator(SketchbookFromCliConfig(ReadTextLines(places.Ide2CliConfig)));
        return true;
    }
    return false;
}

// Plain, single- or double-quoted YAML scalar, a trailing comment removed.
QString YamlScalar(QString text)
{
    text = text.trimmed();
    if (text.startsWith(QLatin1Char('"'))) {
        QString out;
        for (qsizetype i = 1; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c == QLatin1Char('"'))
                break;
            if (c == QLatin1Char('\\') && i + 1 < text.size()) {
                const QChar e = text.at(++i);
                if (e == QLatin1Char('t'))
                    out += QLatin1Char('\t');
                else if (e == QLatin1Char('n'))
                    out += QLatin1Char('\n');
                else
                    out += e; // \\ \" \/ and the rest stand for themselves
                continue;
            }
            out += c;
        }
        return out;
    }
    if (text.startsWith(QLatin1Char('\''))) {
        QString out;
        for (qsizetype i = 1; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c == QLatin1Char('\'')) {
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\'')) {
                    out += c;
                    ++i;
                    continue;
                }
                break;
            }
            out += c;
        }
        return out;
    }
    const qsizetype comment = text.indexOf(QStringLiteral(" #"));
    if (comment >= 0)
        text.truncate(comment);
    if (text.startsWith(QLatin1Char('#')))
        return {};
    return text.trimmed();
}

qsizetype Indent(const QString& line)
{
    qsizetype n = 0;
    while (n < line.size() && line.at(n) == QLatin1Char(' '))
        ++n;
    return n;
}

}  // namespace

ArduinoPlaces ArduinoPlaces::Default()
{
    ArduinoPlaces p;
    const QString home = QDir::homePath();
#if defined(Q_OS_WIN)
    QString local = qEnvironmentVariable("LOCALAPPDATA");
    if (local.isEmpty())
        local = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    local = QDir::fromNativeSeparators(local);
    p.PreferencesFile = local + QStringLiteral("/Arduino15/preferences.txt");
    p.CliCacheFolder = local + QStringLiteral("/arduino");
#elif defined(Q_OS_MACOS)
    p.PreferencesFile = home + QStringLiteral("/Library/Arduino15/preferences.txt");
    p.CliCacheFolder = home + QStringLiteral("/Library/Caches/arduino");
#else
    p.PreferencesFile = home + QStringLiteral("/.arduino15/preferences.txt");
    // arduino-cli follows XDG_CACHE_HOME as this does.
    p.CliCacheFolder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/arduino");
#endif
    p.Ide2CliConfig = home + QStringLiteral("/.arduinoIDE/arduino-cli.yaml");
    p.TempFolder = QDir::tempPath();
#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
    // Java's java.io.tmpdir is /tmp here whatever TMPDIR says.
    p.JavaTempFolder = QStringLiteral("/tmp");
#endif
    return p;
}

QStringList ArduinoPlaces::tempFolders() const
{
    QStringList folders;
    QStringList seen;
    for (const QString& folder : {TempFolder, JavaTempFolder}) {
        if (folder.isEmpty())
            continue;
        const QFileInfo info(folder);
        const QString same = info.canonicalFilePath().isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : info.canonicalFilePath();
        if (seen.contains(same))
            continue;
        seen << same;
        folders << folder;
    }
    return folders;
}

void ListSubfolders(const QString& folder, QStringList& names)
{
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return;
    QStringList found =
        dir.entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    std::sort(found.begin(), found.end(), [](const QString& a, const QString& b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    names.append(found);
}

QString SketchbookFromPreferences(const QStringList& lines)
{
    static const QString key = QStringLiteral("sketchbook.path=");
    const auto line = std::find_if(lines.cbegin(), lines.cend(), [](const QString& l) { return l.startsWith(key); });
    return line == lines.cend() ? QString() : line->mid(key.size());
}

QString SketchbookFromCliConfig(const QStringList& lines)
{
    bool inDirectories = false;
    qsizetype childIndent = -1;
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype indent = Indent(line);
        if (indent == 0) {
            inDirectories = line.startsWith(QStringLiteral("directories:")) &&
                            YamlScalar(line.mid(QStringLiteral("directories:").size())).isEmpty();
            childIndent = -1;
            continue;
        }
        if (!inDirectories)
            continue;
        if (childIndent < 0)
            childIndent = indent;
        if (indent != childIndent)
            continue; // deeper levels belong to another key
        const QString entry = line.mid(indent);
        if (entry.startsWith(QStringLiteral("user:")))
            return YamlScalar(entry.mid(5));
    }
    return {};
}

bool LoadArduinoSketches(Session& s, const ArduinoPlaces& places, QStringList& sketches, QString& label,
                         QString* sketchbookOut)
{
    Debug(s, QString());
    Debug(s, QStringLiteral("LOAD ARDUINO SKETCHES"), fsBold);
    Debug(s, QString());
    label.clear();

    Debug(s, QStringLiteral("AppDataDir:"));
    Debug(s, ConfigFolder());
    Debug(s, QString());
    Debug(s, QStringLiteral("LocalAppDataDir:"));
    Debug(s, WithSeparator(QFileInfo(places.PreferencesFile).path()));
    Debug(s, QString());

    QString sketchbook;
    bool ide2 = false;
    if (!ReadSketchbook(places, sketchbook, ide2))
        return false;
    if (ide2) {
        Debug(s, QStringLiteral("Arduino IDE 2 Config:"));
        Debug(s, QDir::toNativeSeparators(places.Ide2CliConfig));
        Debug(s, QString());
    }
    Debug(s, QStringLiteral("SketchbookPath:"));
    Debug(s, sketchbook);
    Debug(s, QString());

    QStringList names;
    if (!sketchbook.isEmpty() && QFileInfo(sketchbook).isDir()) {
        ListSubfolders(sketchbook, names);
        names.removeAll(QStringLiteral("libraries"));
        Debug(s, QStringLiteral("Sketches:"));
        for (const QString& name : names)
            Debug(s, name);
        Debug(s, QString());
    }
    sketches = names;
    label = QStringLiteral("Found Sketches: %1").arg(sketches.size());
    if (sketchbookOut)
        *sketchbookOut = sketchbook;
    s.FlashFile.clear();
    s.EepromFile.clear();
    return true;
}

bool FindArduinoBuildFiles(Session& s, const ArduinoPlaces& places, const QString& sketch, QString& buildFolder,
                           QString& flashPath, QString& eepromPath, const QString& sketchFolder)
{
    buildFolder.clear();
    flashPath.clear();
    eepromPath.clear();
    if (sketch.isEmpty())
        return false;
    Debug(s, QStringLiteral("Sketch ausgewählt:"));
    Debug(s, sketch);
    Debug(s, QString());

    bool anyTemp = false;
    QStringList ide1;
    for (const QString& temp : places.tempFolders()) {
        anyTemp = anyTemp || QFileInfo(temp).isDir();
        QStringList names;
        ListSubfolders(temp, names);
        for (const QString& name : names) {
            if (Ide1BuildName(name))
                ide1.append(name);
        }
    }
    if (anyTemp) {
        Debug(s, QStringLiteral("Alle Build Directories:"));
        for (const QString& name : ide1)
            Debug(s, name);
        Debug(s, QString());
    }
    // With the sketch's folder known, the tab takes what kavrito-cli --sketch takes.
    const QString found = sketchFolder.isEmpty() ? NewestBuildOfName(s, places, sketch)
                                                 : FindSketchBuild(s, places, sketchFolder).Folder;

    if (!found.isEmpty()) {
        buildFolder = found;
        flashPath = found + sketch + QStringLiteral(".ino.hex");
        eepromPath = found + sketch + QStringLiteral(".ino.eep");
        Debug(s, QStringLiteral("Sketch Build Directory:"));
        Debug(s, buildFolder);
        Debug(s, QString());
        Debug(s, QStringLiteral("Sketch Build Files:"));
        Debug(s, flashPath);
        Debug(s, eepromPath);
    } else {
        Debug(s, QStringLiteral("Sketch Build Directory nicht gefunden"));
    }
    Debug(s, QString());
    return !found.isEmpty();
}

void RefreshArduinoSketches(Session& s, const ArduinoPlaces& places, ArduinoTabState& tab)
{
    ForgetBothImages(s, true);
    if (LoadArduinoSketches(s, places, tab.Sketches, tab.Label, &tab.Sketchbook))
        tab.SketchStatus = MemoryStatus::NotFound;
    UpdateButtonStates(s);
}

void SelectArduinoSketch(Session& s, const ArduinoPlaces& places, const QString& sketch, ArduinoTabState& tab)
{
    QString folder, flash, eeprom;
    // A list restored from the settings has no refresh behind it yet.
    QString book = tab.Sketchbook;
    bool ide2 = false;
    if (book.isEmpty() && !sketch.isEmpty() && !ReadSketchbook(places, book, ide2))
        book.clear();
    const QString sketchFolder = book.isEmpty() || sketch.isEmpty() ? QString() : book + sketch;
    const bool found = FindArduinoBuildFiles(s, places, sketch, folder, flash, eeprom, sketchFolder);
    if (!sketch.isEmpty())
        tab.SketchStatus = found ? MemoryStatus::Loaded : MemoryStatus::NotFound;
    if (found) {
        s.FlashFile = flash;
        s.EepromFile = eeprom;
        LoadMemoryFiles(s, true, true);
    } else {
        ReportNoSketchBuild(s, sketch);
    }
    UpdateButtonStates(s);
}

void ReportNoSketchBuild(Session& s, const QString& sketch)
{
    ForgetBothImages(s, true);
    s.Log.LogTextSized(fsBold, LogColor::Black, 7, QStringLiteral("ARDUINO SKETCH"), true);
    s.Log.LogLine(fsNone, LogColor::Black,
                  QStringLiteral("Can\u00B4t find build directory for Arduino Sketch ") + sketch + QLatin1Char('.'));
    s.Log.LogLine(fsNone, LogColor::Black, QString());
    s.Log.LogLine(fsNone, LogColor::Black,
                  QStringLiteral("The Arduino Sketch build directory will temporarily be created when you compile "
                                 "your project."));
    s.Log.LogLine(fsNone, LogColor::Black,
                  QStringLiteral("Once you compile your project and select the project again, Kavrito will find "
                                 "the build directory and the hex files for Flash and Eeprom Memory."));
    s.Log.LogLine(fsNone, LogColor::Black, QString());
}

QString SketchPathHash(const QString& path)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QDir::toNativeSeparators(path).toUtf8(), QCryptographicHash::Md5).toHex().toUpper());
}

SketchBuildSearch FindSketchBuild(Session& s, const ArduinoPlaces& places, const QString& sketchFolder)
{
    const QFileInfo info(sketchFolder);
    const QString sketch = QDir(info.absoluteFilePath()).dirName();
    const SketchPaths paths(sketchFolder);
    const std::vector<SketchBuild> builds = AllBuilds(places, sketch, info.absoluteFilePath());

    SketchBuildSearch found;
    std::vector<const SketchBuild*> own;
    Debug(s, QStringLiteral("Builds of %1:").arg(QDir::toNativeSeparators(paths.Folders.front())));
    for (const SketchBuild& b : builds) {
        const bool belongs = paths.madeFrom(b);
        Debug(s, QStringLiteral("%1 (%2)").arg(b.Folder, belongs ? QStringLiteral("this sketch") : QStringLiteral("another sketch")));
        if (belongs)
            own.push_back(&b);
        else
            found.SameName << b.Folder;
    }
    Debug(s, QString());
    if (const SketchBuild* newest = NewestBuild(s, sketch, own))
        found.Folder = newest->Folder;
    return found;
}
