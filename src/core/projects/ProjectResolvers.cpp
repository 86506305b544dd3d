#include "projects/ProjectResolvers.h"

#include "Session.h"
#include "projects/ProjectKinds.h"
#include "projects/TextLines.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// Index of the first character of the file name in a path written with '/'.
qsizetype NameStart(const QString& portable)
{
    qsizetype cut = portable.lastIndexOf(QLatin1Char('/'));
#ifdef Q_OS_WIN
    // "C:name" has its folder part in the drive letter.
    cut = std::max(cut, portable.lastIndexOf(QLatin1Char(':')));
#endif
    return cut + 1;
}

QString FileNameOf(const QString& portable)
{
    return portable.mid(NameStart(portable));
}

// The file as the resolvers mean "exists": a file, not a folder.
bool FileExists(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

void Refuse(Session& s, const QString& text)
{
    s.Log.LogLine(fsNone, LogColor::Red, text);
}

// Project files are read a line at a time within these bounds: their tools
// write nothing near them, and holding more would cost memory for nothing.
constexpr qint64 kMiB = qint64{1024} * 1024;
constexpr TextLineReader::Limits kProjectLimits{.FileBytes = 16 * kMiB, .LineBytes = kMiB};

enum class Mark { Found, Missing, Refused };

// Whether a line of the file holds `mark`, read no further than that line.
// A file beyond the bounds is refused with its red line, which names the
// file as `what`.
Mark FindMark(Session& s, const QString& path, const QString& mark, const QString& what)
{
    TextLineReader reader(path, kProjectLimits);
    QString line;
    for (;;) {
        switch (reader.next(line)) {
        case TextLineReader::Read::Line:
            if (line.contains(mark, Qt::CaseSensitive))
                return Mark::Found;
            break;
        case TextLineReader::Read::End:
            return Mark::Missing;
        case TextLineReader::Read::FileTooLarge:
            Refuse(s, QStringLiteral("%1 is larger than %2 MiB").arg(what).arg(kProjectLimits.FileBytes / kMiB));
            return Mark::Refused;
        case TextLineReader::Read::LineTooLong:
            Refuse(s, QStringLiteral("%1 has a line longer than %2 MiB").arg(what).arg(kProjectLimits.LineBytes / kMiB));
            return Mark::Refused;
        }
    }
}

// Path without its final extension, plus ".hex" and ".eep".
void BesideSource(const QString& sourcePath, const QString& extension, QString& flashPath, QString& eepromPath)
{
    const QString portable = QDir::fromNativeSeparators(sourcePath);
    const QString base = portable.left(portable.size() - extension.size());
    flashPath = QDir::toNativeSeparators(base + QStringLiteral(".hex"));
    eepromPath = QDir::toNativeSeparators(base + QStringLiteral(".eep"));
}

}  // namespace

QString FileNameExtension(const QString& path)
{
    const QString name = FileNameOf(QDir::fromNativeSeparators(path));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot);
}

bool AtmelStudioOutputPaths(const QString& projectPath, int configurationIndex, QString& flashPath,
                            QString& eepromPath)
{
    flashPath.clear();
    eepromPath.clear();
    const QString portable = QDir::fromNativeSeparators(projectPath);
    const qsizetype nameStart = NameStart(portable);
    const QString name = portable.mid(nameStart);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? name : name.left(dot);
    if (base.isEmpty())
        return false;
    QString folder = portable.left(nameStart);
    // A project in a root folder already has its separator ("/", "C:/").
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    const QString configuration = configurationIndex == 0 ? QStringLiteral("Debug/") : QStringLiteral("Release/");
    flashPath = QDir::toNativeSeparators(folder + configuration + base + QStringLiteral(".hex"));
    eepromPath = QDir::toNativeSeparators(folder + configuration + base + QStringLiteral(".eep"));
    return true;
}

bool ResolveAtmelStudioProject(Session& s, const QString& projectPath, int configurationIndex, QString& flashPath,
                               QString& eepromPath)
{
    s.Log.ClearMain();
    flashPath.clear();
    eepromPath.clear();
    if (!FileExists(projectPath)) {
        Refuse(s, QStringLiteral("AtmelStudio Project File not found!"));
        return false;
    }
    // The resolver takes the suffixes of its row in the project kinds table,
    // in the letter case the Atmel Studio writes them.
    const QString extension = FileNameExtension(projectPath);
    const auto& suffixes = KindInfo(ProjectKind::AtmelStudio).Extensions;
    if (std::none_of(suffixes.begin(), suffixes.end(),
                     [&](const char* x) { return x && extension == QLatin1Char('.') + QLatin1String(x); })) {
        Refuse(s, QStringLiteral("No AtmelStudio Project File"));
        return false;
    }
    // Only the device element marks a real project; its value is not needed.
    const Mark device = FindMark(s, projectPath, QStringLiteral("<avrdevice>"), QStringLiteral("AtmelStudio Project File"));
    if (device == Mark::Refused)
        return false;
    if (device == Mark::Missing || !AtmelStudioOutputPaths(projectPath, configurationIndex, flashPath, eepromPath)) {
        Refuse(s, QStringLiteral("No AtmelStudio Project File"));
        return false;
    }
    return true;
}

bool ResolveBascomProgram(Session& s, const QString& sourcePath, QString& flashPath, QString& eepromPath)
{
    s.Log.ClearMain();
    flashPath.clear();
    eepromPath.clear();
    if (!FileExists(sourcePath)) {
        Refuse(s, QStringLiteral("Bascom File not found!"));
        return false;
    }
    // The refusal names the file and why: the images it empties leave
    // nothing else to tell the user what went wrong.
    const QString extension = FileNameExtension(sourcePath);
    if (extension != QLatin1String(".bas")) {
        Refuse(s, QStringLiteral("No Bascom File: %1 does not end in .bas").arg(sourcePath));
        return false;
    }
    const Mark regfile = FindMark(s, sourcePath, QStringLiteral("$regfile"), QStringLiteral("Bascom File"));
    if (regfile == Mark::Refused)
        return false;
    if (regfile == Mark::Missing) {
        Refuse(s, QStringLiteral("No Bascom File: %1 has no $regfile line (the chip's register file)").arg(sourcePath));
        return false;
    }
    BesideSource(sourcePath, extension, flashPath, eepromPath);
    return true;
}

bool ResolveLunaProject(Session& s, const QString& sourcePath, QString& flashPath, QString& eepromPath)
{
    s.Log.ClearMain();
    flashPath.clear();
    eepromPath.clear();
    if (!FileExists(sourcePath)) {
        Refuse(s, QStringLiteral("Luna File not found!"));
        return false;
    }
    const QString extension = FileNameExtension(sourcePath);
    if (extension != QLatin1String(".luna")) {
        Refuse(s, QStringLiteral("No Luna File"));
        return false;
    }
    // The content does not matter, but an unreadable file must not pass: the
    // first line is read (an empty mark is in every line), and a file beyond
    // the bounds is refused like any other project file.
    if (FindMark(s, sourcePath, QString(), QStringLiteral("Luna File")) == Mark::Refused)
        return false;
    BesideSource(sourcePath, extension, flashPath, eepromPath);
    return true;
}
