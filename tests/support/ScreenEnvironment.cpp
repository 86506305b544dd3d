#include "ScreenEnvironment.h"

#include <QFile>

ScreenEnvironment::ScreenEnvironment(QSize size, const char* programName) : Size(size), Name(programName)
{
    Argv[0] = Name.data();
}

void ScreenEnvironment::SetUp()
{
    Config = std::make_unique<QTemporaryDir>();
    const QString file = Config->filePath(QStringLiteral("screen.json"));
    QFile json(file);
    ASSERT_TRUE(json.open(QIODevice::WriteOnly));
    json.write(QStringLiteral(R"({"windowFrameMargins": true, "screens": [{"name": "test", "x": 0, "y": 0,
                                 "width": %1, "height": %2, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                   .arg(Size.width())
                   .arg(Size.height())
                   .toUtf8());
    json.close();
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QFile::encodeName(file));
    App = std::make_unique<QApplication>(Argc, Argv);
}

void ScreenEnvironment::TearDown()
{
    App.reset();
}
