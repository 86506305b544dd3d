// What the settings file costs the window's start and close, without the
// window: the same reads and writes through SettingsFile, on a file that
// holds the window's own settings followed by hand-added sections up to a
// given size (64 KiB; just under 1 MiB, the largest that is read key by key,
// with room for what the close adds; 100 MiB: a file no Kavrito wrote).
//
// Every iteration starts from the file as it was made, with a new settings
// object and a new modification time, the way a new process meets it.
#include "app/Settings.h"
#include "projects/ProjectKinds.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

const QString kSystem = QStringLiteral("System");
const QString kInterface = QStringLiteral("Interface");
const QString kOptions = QStringLiteral("ProgramOptions");
const QString kSketches = QStringLiteral("ArduinoSketchFiles");

QByteArray OwnSettings()
{
    QByteArray out = "[System]\r\nWindowLeft=120\r\nWindowTop=80\r\nWindowWidth=900\r\nWindowHeight=700\r\n"
                     "FirstStart=0\r\nPageControl_Projects=1\r\n"
                     "[Interface]\r\nComPort=ttyACM0\r\nResetBoard=0\r\nResetTouch=1\r\n"
                     "[ProgramOptions]\r\nMicrocontrollerModul=2\r\nVerifyFlash_AfterProgramming=1\r\n"
                     "VerifyEeprom_AfterProgramming=1\r\nEraseEntireFlashMemory=0\r\nEraseEntireEepromMemory=0\r\n"
                     "ScanForUpdates=0\r\nSkipBlankPagesAfterErase=0\r\nWriteOnlyChangedPages=0\r\n"
                     "[RescentFiles]\r\n";
    for (const ProjectKindInfo& k : ProjectKinds()) {
        for (int n = 0; n < 5; ++n)
            out += k.RecentPrefix + QByteArray::number(n) + "=/home/user/avr/project" + QByteArray::number(n) +
                   "/file.ext\r\n";
    }
    out += "[ArduinoSketchFiles]\r\n";
    for (int n = 0; n < 10; ++n)
        out += "ArduinoProject_" + QByteArray::number(n) + "=/home/user/Arduino/Sketch" + QByteArray::number(n) + "\r\n";
    return out + "[AtmelStudio]\r\nConfig=1\r\n";
}

// The settings file of `bytes` bytes (at least the window's own settings).
struct SettingsRig {
    explicit SettingsRig(qint64 bytes)
    {
        QDir().mkpath(Dir.filePath(QStringLiteral("Kavrito2")));
        Path = Dir.filePath(QStringLiteral("Kavrito2/Kavrito.ini"));
        Original = Dir.filePath(QStringLiteral("original.ini"));
        QFile f(Original);
        f.open(QIODevice::WriteOnly);
        f.write(OwnSettings());
        // Hand-added notes, in sections of a hundred lines.
        QByteArray block;
        for (int n = 0; n < 100; ++n)
            block += "Note" + QByteArray::number(n) + "=a line someone added to the settings by hand\r\n";
        for (qint64 section = 0; f.size() < bytes; ++section) {
            const QByteArray piece = "[Notes" + QByteArray::number(section) + "]\r\n" + block;
            f.write(piece.left(static_cast<qsizetype>(std::min<qint64>(piece.size(), bytes - f.size()))));
        }
    }

    // The file as made, with a new modification time.
    void restore()
    {
        QFile::remove(Path);
        QFile::copy(Original, Path);
        QFile f(Path);
        f.open(QIODevice::ReadWrite);
        f.setFileTime(QDateTime::currentDateTime().addSecs(++Age), QFileDevice::FileModificationTime);
    }

    QTemporaryDir Dir;
    QString Path;
    QString Original;
    int Age = 0;
};

class NullBox : public MessageBoxSink {
public:
    void showError(const QString&) override {}
};

// MainWindow's start: placeWindow and loadSettings.
void StartReads(const SettingsFile& ini)
{
    if (!ini.readBool(kSystem, QStringLiteral("FirstStart"), true)) {
        for (const char* key : {"WindowLeft", "WindowTop", "WindowWidth", "WindowHeight"})
            benchmark::DoNotOptimize(ini.readInt(kSystem, QLatin1String(key), -1));
    }
    benchmark::DoNotOptimize(ini.readInt(kSystem, QStringLiteral("PageControl_Projects"), 0));
    benchmark::DoNotOptimize(ini.readString(kInterface, QStringLiteral("ComPort"), DefaultComPortName()));
    for (const char* key : {"ResetBoard", "ResetTouch"})
        benchmark::DoNotOptimize(ini.readBool(kInterface, QLatin1String(key), false));
    benchmark::DoNotOptimize(ini.readInt(kOptions, QStringLiteral("MicrocontrollerModul"), 0));
    for (const char* key : {"VerifyFlash_AfterProgramming", "VerifyEeprom_AfterProgramming", "EraseEntireFlashMemory",
                            "EraseEntireEepromMemory", "ScanForUpdates", "SkipBlankPagesAfterErase",
                            "WriteOnlyChangedPages"})
        benchmark::DoNotOptimize(ini.readBool(kOptions, QLatin1String(key), false));
    RecentLists recent;
    recent.load(ini);
    for (int n = 0; !ini.readString(kSketches, QStringLiteral("ArduinoProject_") + QString::number(n), {}).isEmpty(); ++n) {
    }
    benchmark::DoNotOptimize(ini.readInt(QStringLiteral("AtmelStudio"), QStringLiteral("Config"), 0));
}

// MainWindow's close: saveSettings.
void CloseWrites(SettingsFile& ini)
{
    for (const char* key : {"WindowLeft", "WindowTop", "WindowWidth", "WindowHeight", "PageControl_Projects"})
        ini.WriteIniValue(kSystem, QLatin1String(key), 100);
    ini.WriteIniValue(kSystem, QStringLiteral("FirstStart"), false);
    ini.WriteIniValue(kInterface, QStringLiteral("ComPort"), QStringLiteral("ttyUSB1"));
    ini.WriteIniValue(kOptions, QStringLiteral("MicrocontrollerModul"), 3);
    RecentLists recent;
    for (const ProjectKindInfo& k : ProjectKinds()) {
        for (int n = 0; n < 5; ++n)
            recent.add(k.Kind, QStringLiteral("/home/user/new/%1.ext").arg(n));
    }
    recent.save(ini);
    ini.EraseIniSection(kSketches);
    for (int n = 0; n < 10; ++n)
        ini.WriteIniValue(kSketches, QStringLiteral("ArduinoProject_") + QString::number(n), QStringLiteral("/s/%1").arg(n));
    for (const char* key : {"VerifyFlash_AfterProgramming", "VerifyEeprom_AfterProgramming", "EraseEntireFlashMemory",
                            "EraseEntireEepromMemory", "ScanForUpdates", "SkipBlankPagesAfterErase",
                            "WriteOnlyChangedPages"})
        ini.WriteIniValue(kOptions, QLatin1String(key), true);
    ini.WriteIniValue(QStringLiteral("AtmelStudio"), QStringLiteral("Config"), 0);
    for (const char* key : {"ResetBoard", "ResetTouch"})
        ini.WriteIniValue(kInterface, QLatin1String(key), true);
}

void BM_Start(benchmark::State& state)
{
    SettingsRig rig(state.range(0));
    NullBox box;
    for (auto _ : state) {
        state.PauseTiming();
        rig.restore();
        state.ResumeTiming();
        const SettingsFile ini(&box, rig.Dir.path());
        const SettingsFile::ReportBatch batch(ini);
        StartReads(ini);
    }
}

void BM_Close(benchmark::State& state)
{
    SettingsRig rig(state.range(0));
    NullBox box;
    for (auto _ : state) {
        state.PauseTiming();
        rig.restore();
        state.ResumeTiming();
        SettingsFile ini(&box, rig.Dir.path());
        const SettingsFile::ReportBatch batch(ini);
        CloseWrites(ini);
    }
}

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;

}  // namespace

BENCHMARK(BM_Start)->Arg(64 * kKiB)->Arg(kMiB - 16 * kKiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Start)->Arg(100 * kMiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Close)->Arg(64 * kKiB)->Arg(kMiB - 16 * kKiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Close)->Arg(100 * kMiB)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
