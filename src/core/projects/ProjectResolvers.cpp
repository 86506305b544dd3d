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

bool AnyLineContains(const QStringList& lines, const QString& mark)
{
    return std::any_of(lines.cbegin(), lines.cend(),
                       [&](const QString& line) { return line.contains(mark, Qt::CaseSensitive); });
}

// Path without its final extension, plus ".hex" and ".eep".
void BesideSource(const QString& sourcePath, const QString& extension, QString& flashPath, QString& eepromPath)
{
    const QString portable = QDir::fromNativeSeparators(sourcePath);
    const QString base = portable.left(portable.size() - extension.size());
    flashPath = QDir::toNativeSeparators(base + QStringLiteral(".hex"));
    eepromPath = QDir::toNativeSeparators(base + QStringLiteral(".eep"));
}

void Refuse(Session& s, const QString& text)
{
    s.Log.LogLine(fsNone, LogColor::Red, text);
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
    if (!AnyLineContains(ReadTextLines(projectPath), QStringLiteral("<avrdevice>")) ||
        !AtmelStudioOutputPaths(projectPath, configurationIndex, flashPath, eepromPath)) {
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
    if (!AnyLineContains(ReadTextLines(sourcePath), QStringLiteral("$regfile"))) {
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
    // The content does not matter, but an unreadable file must not pass.
    ReadTextLines(sourcePath);
    BesideSource(sourcePath, extension, flashPath, eepromPath);
    return true;
}
