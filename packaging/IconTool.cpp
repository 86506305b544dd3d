// Writes the application icon as the PNG files of an icon theme:
//   kavrito-icon <theme folder> <size>...
// gives <theme folder>/<size>x<size>/apps/kavrito.png for every size.
#include "Pictures.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>

#include <cstdio>

int main(int argc, char** argv)
{
    // Drawing needs no screen; the build machine may have none.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: kavrito-icon <theme folder> <size>...\n");
        return 2;
    }
    for (const QString& sizeText : args.mid(1)) {
        bool ok = false;
        const int size = sizeText.toInt(&ok);
        if (!ok || size <= 0 || size > 1024) {
            std::fprintf(stderr, "kavrito-icon: bad size %s\n", qPrintable(sizeText));
            return 2;
        }
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(args.first()).arg(size);
        const QString file = folder + QStringLiteral("/kavrito.png");
        if (!QDir().mkpath(folder) || !Pictures::AppIcon(size).save(file, "PNG")) {
            std::fprintf(stderr, "kavrito-icon: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
