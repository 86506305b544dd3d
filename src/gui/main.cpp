/*
 * Starts the program: it answers the informational options, sorts the arguments, and either passes
 * the files to a running instance or opens its own window. The order matters, because the instance
 * check comes before the splash and the main window, so a start that hands over its files shows
 * neither. The splash then covers the building of the window, and the event loop runs last.
 */
#include "CloseSignals.h"
#include "MainWindow.h"
#include "Pictures.h"
#include "SingleInstance.h"
#include "Splash.h"
#include "Version.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

#include <cstdio>
#include <cstring>

namespace {

// Blocks the calling thread, so no events are handled meanwhile; callers must update the splash
// beforehand.
void Wait(int ms)
{
    QThread::msleep(static_cast<unsigned long>(ms));
}

}  // namespace

int main(int argc, char** argv)
{
    // Answered before the window system is asked for, so that they work
    // without a display too.
    for (int i = 1; i < argc; ++i) {
        // Found at any position, even where it would be the value of --port.
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("kavrito %s\n", kavrito::kVersionString);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("Usage: kavrito [StartFromIDE] [--port PORT] [--version] [FILE...]\n"
                        "FILE: a .hex, .eep, .cproj, .cppproj, .asmproj, .bas or .luna file to open\n");
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kavrito"));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.kavrito.kavrito"));
    QApplication::setWindowIcon(QIcon(Pictures::AppIcon(64)));
    const QStringList args = app.arguments().mid(1);

    MainWindowOptions options;
    // Recognised only as the first argument; anywhere else the word is taken as a file name.
    options.StartedFromIde = !args.isEmpty() && args.first() == QLatin1String("StartFromIDE");
    QStringList files;
    // With "StartFromIDE --port COM3 a.hex" the loop starts at 1, stores COM3, skips past it and
    // keeps a.hex as a file. Unknown "--" options are ignored, as is a final --port without a
    // value.
    for (int i = options.StartedFromIde ? 1 : 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--port") && i + 1 < args.size())
            options.PortOverride = args[++i];
        else if (!args[i].startsWith(QLatin1String("--")))
            files << args[i];
    }

    // Made absolute here, because a running instance may have a different working directory.
    QStringList absoluteFiles;
    for (const QString& file : files)
        absoluteFiles << QFileInfo(file).absoluteFilePath();
    // Lives until main returns, and the lock is held just as long.
    SingleInstance instance(SingleInstance::DefaultKey());
    const SingleInstance::Outcome start = instance.acquire(absoluteFiles);
    if (start.Start == SingleInstance::Role::HandedOver)
        return 0;
    CloseSignals closeSignals;

    // The splash deletes itself when closed, for instance by a dialog during start-up. QPointer
    // then turns null, which the later tests rely on.
    QPointer<Splash> splash = new Splash;
    splash->SetSplashStatus(QStringLiteral("Status: Initializing ..."));
    splash->show();
    QCoreApplication::processEvents();
    Wait(500);
    splash->SetSplashStatus(QStringLiteral("Status: Initializing System ..."));

    MainWindow window(options);
    QObject::connect(&closeSignals, &CloseSignals::closeRequested, &window, &MainWindow::requestClose);
    instance.Open = [&window](const QStringList& handed) { window.requestOpen(handed); };
    instance.Raise = [&window] {
        // Clears only the minimized bit, so a maximized window comes back maximized.
        window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        window.show();
        window.raise();
        window.activateWindow();
    };
    for (const char* status : {"Corvex-A", "Corvex-B", "Corvex-C", "Corvex-E"}) {
        Wait(100);
        if (splash)
            splash->SetSplashStatus(QLatin1String(status));
    }
    Wait(200);
    if (splash)
        splash->close();
    window.show();
    // A running instance that cannot be reached never swallows a start: this
    // window says why and opens the files itself.
    if (start.Start == SingleInstance::Role::Alone)
        QMessageBox::warning(&window, QStringLiteral("Kavrito"),
                             start.Reason + (absoluteFiles.isEmpty()
                                                 ? QString()
                                                 : QStringLiteral("\n\nThis window opens the files itself.")));
    // Files named on the command line open as if dropped on the window.
    window.requestOpen(absoluteFiles);
    return app.exec();
}
