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

bool HoldsSketchBuild(const QString& folder, const QString& sketch)
{
    return QFileInfo(folder).isDir() && (IsFile(folder + sketch + QStringLiteral(".ino.hex")) ||
                                         IsFile(folder + sketch + QStringLiteral(".ino.eep")));
}

// The roaming configuration folder, shown in the trace only.
QString ConfigFolder()
{
    return WithSeparator(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

// One IDE 2 / arduino-cli build of the sketch and its newest image file.
struct NewerBuild {
    QString Folder; // native, ends in a separator
    QString File;
    QDateTime Modified;
};

void CollectBuilds(const QString& base, const QString& prefix, const QString& sketch, std::vector<NewerBuild>& builds)
{
    const QString baseFolder = WithSeparator(base);
    if (baseFolder.isEmpty() || !QFileInfo(baseFolder).isDir())
        return;
    QStringList names;
    ListSubfolders(baseFolder, names);
    for (const QString& name : names) {
        if (!name.startsWith(prefix))
            continue;
        const QString folder = baseFolder + name + QDir::separator();
        NewerBuild build{folder, QString(), QDateTime()};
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

// The Arduino IDE 2 and arduino-cli 1.x build into folders named after a hash
// of the sketch's path, so the folder name says nothing: the newest image wins.
QString FindNewerBuild(Session& s, const ArduinoPlaces& places, const QString& sketch, const QString& sketchFolder)
{
    std::vector<NewerBuild> builds;
    CollectBuilds(places.TempFolder, QStringLiteral("arduino-sketch-"), sketch, builds);
    if (!places.TempFolder.isEmpty())
        CollectBuilds(WithSeparator(places.TempFolder) + QStringLiteral("arduino/sketches"), QString(), sketch, builds);
    if (!places.CliCacheFolder.isEmpty())
        CollectBuilds(WithSeparator(places.CliCacheFolder) + QStringLiteral("sketches"), QString(), sketch, builds);
    if (!sketchFolder.isEmpty())
        CollectBuilds(WithSeparator(sketchFolder) + QStringLiteral("build"), QString(), sketch, builds);
    if (builds.empty())
        return {};
    const auto newest = std::max_element(builds.begin(), builds.end(), [](const NewerBuild& a, const NewerBuild& b) {
        return a.Modified < b.Modified; // the first of equally new builds stays
    });
    Debug(s, QStringLiteral("Arduino IDE 2 / arduino-cli Build Directories:"));
    for (const NewerBuild& b : builds)
        Debug(s, b.Folder);
    Debug(s, QString());
    Debug(s, QStringLiteral("Newest build of %1: %2 (%3 modified %4)")
                 .arg(sketch, newest->Folder, newest->File,
                      newest->Modified.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    Debug(s, QString());
    return newest->Folder;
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
    return p;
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
    if (!places.PreferencesFile.isEmpty() && IsFile(places.PreferencesFile)) {
        sketchbook = SketchbookFromPreferences(ReadTextLines(places.PreferencesFile));
    } else if (!places.Ide2CliConfig.isEmpty() && IsFile(places.Ide2CliConfig)) {
        // The IDE 2 keeps no preferences.txt; its sketchbook is in the CLI config.
        Debug(s, QStringLiteral("Arduino IDE 2 Config:"));
        Debug(s, QDir::toNativeSeparators(places.Ide2CliConfig));
        Debug(s, QString());
        sketchbook = SketchbookFromCliConfig(ReadTextLines(places.Ide2CliConfig));
    } else {
        return false;
    }
    sketchbook = WithSeparator(sketchbook);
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
    const QString base = WithSeparator(places.TempFolder);
    buildFolder.clear();
    flashPath.clear();
    eepromPath.clear();
    if (sketch.isEmpty())
        return false;
    Debug(s, QStringLiteral("Sketch ausgewählt:"));
    Debug(s, sketch);
    Debug(s, QString());

    QString found;
    if (!base.isEmpty() && QFileInfo(base).isDir()) {
        QStringList names;
        ListSubfolders(base, names);
        QStringList builds;
        for (const QString& name : names) {
            if (name.contains(QStringLiteral("arduino_build_")))
                builds.append(name);
        }
        Debug(s, QStringLiteral("Alle Build Directories:"));
        for (const QString& name : builds)
            Debug(s, name);
        Debug(s, QString());
        for (auto it = builds.crbegin(); it != builds.crend() && found.isEmpty(); ++it) {
            const QString candidate = base + *it + QDir::separator();
            if (HoldsSketchBuild(candidate, sketch))
                found = candidate;
        }
    }
    if (found.isEmpty())
        found = FindNewerBuild(s, places, sketch, sketchFolder);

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
    const QString sketchFolder = tab.Sketchbook.isEmpty() || sketch.isEmpty() ? QString() : tab.Sketchbook + sketch;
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

QString SketchPathHash(const QString& sketchFolder)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QDir::toNativeSeparators(sketchFolder).toUtf8(), QCryptographicHash::Md5).toHex().toUpper());
}

SketchBuildSearch FindSketchBuild(Session& s, const ArduinoPlaces& places, const QString& sketchFolder)
{
    const QFileInfo info(sketchFolder);
    const QString sketch = QDir(info.absoluteFilePath()).dirName();
    // The tools take the path as given or with its links resolved.
    const QStringList paths{QDir::cleanPath(info.absoluteFilePath()), info.canonicalFilePath()};
    QStringList hashes;
    for (const QString& p : paths) {
        if (!p.isEmpty())
            hashes << SketchPathHash(p);
    }
    const auto namesSketch = [&](const QString& location) {
        // IDE 1.x names the main file; a folder is taken too.
        QFileInfo named(location);
        const QString folder = location.endsWith(QLatin1String(".ino"), Qt::CaseInsensitive) ? named.absolutePath()
                                                                                              : named.absoluteFilePath();
        return paths.contains(QDir::cleanPath(folder)) ||
               (!QFileInfo(folder).canonicalFilePath().isEmpty() && paths.contains(QFileInfo(folder).canonicalFilePath()));
    };

    std::vector<NewerBuild> builds;
    const QString temp = WithSeparator(places.TempFolder);
    if (!temp.isEmpty()) {
        CollectBuilds(temp, QStringLiteral("arduino_build_"), sketch, builds);
        CollectBuilds(temp, QStringLiteral("arduino-sketch-"), sketch, builds);
        CollectBuilds(temp + QStringLiteral("arduino/sketches"), QString(), sketch, builds);
    }
    if (!places.CliCacheFolder.isEmpty())
        CollectBuilds(WithSeparator(places.CliCacheFolder) + QStringLiteral("sketches"), QString(), sketch, builds);
    const size_t elsewhere = builds.size();
    CollectBuilds(WithSeparator(info.absoluteFilePath()) + QStringLiteral("build"), QString(), sketch, builds);

    SketchBuildSearch found;
    const NewerBuild* newest = nullptr;
    Debug(s, QStringLiteral("Builds of %1:").arg(QDir::toNativeSeparators(paths.front())));
    for (size_t i = 0; i < builds.size(); ++i) {
        const NewerBuild& b = builds[i];
        const QString name = QDir(b.Folder).dirName();
        bool belongs = i >= elsewhere;
        if (!belongs && name.startsWith(QLatin1String("arduino_build_"))) {
            QFile options(b.Folder + QStringLiteral("build.options.json"));
            if (options.open(QIODevice::ReadOnly))
                belongs = namesSketch(QJsonDocument::fromJson(options.readAll()).object().value(QStringLiteral("sketchLocation")).toString());
        } else if (!belongs) {
            const QString hash = name.startsWith(QLatin1String("arduino-sketch-")) ? name.mid(15) : name;
            belongs = hashes.contains(hash.toUpper());
        }
        Debug(s, QStringLiteral("%1 (%2)").arg(b.Folder, belongs ? QStringLiteral("this sketch") : QStringLiteral("another sketch")));
        if (!belongs)
            found.SameName << b.Folder;
        else if (!newest || b.Modified > newest->Modified)
            newest = &b;
    }
    if (newest)
        found.Folder = newest->Folder;
    Debug(s, QString());
    return found;
}
