#include "TestWindow.h"

#include <QDir>

std::unique_ptr<MainWindow> OpenTestWindow(const QString& config, const QString& programFolder, const QString& files,
                                           const QString& port, Dialogs* dialogs)
{
    MainWindowOptions o;
    o.ConfigRoot = config;
    o.ProgramFolder = programFolder;
    o.PortOverride = port;
    o.DialogProvider = dialogs;
    auto w = std::make_unique<MainWindow>(o);
    w->arduinoFolders().PreferencesFile = QDir(files).filePath(QStringLiteral("no-preferences.txt"));
    w->arduinoFolders().Ide2CliConfig = QDir(files).filePath(QStringLiteral("no-cli.yaml"));
    return w;
}
