#include "app/IniFile.h"
#include "app/Settings.h"
#include "memory/MicroModul.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

namespace {

constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * kKiB;

class RecordingBox : public MessageBoxSink {
public:
    void showError(const QString& text) override { Messages << text; }
    QStringList Messages;
};

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class SettingsTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    RecordingBox Box;
    SettingsFile Settings{&Box, Dir.path()};

    QString Path() const { return Dir.path() + QStringLiteral("/Kavrito2/Kavrito.ini"); }
    QByteArray Bytes() const { return ReadAll(Path()); }
    void Store(const QByteArray& content)
    {
        QDir().mkpath(Dir.path() + QStringLiteral("/Kavrito2"));
        QFile f(Path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    QString WriteError() const { return QStringLiteral("In %1 kann nicht geschrieben werden").arg(Path()); }
};

TEST_F(SettingsTest, EveryKindReadsBackWhatWasWritten)
{
    const QString longPath = QStringLiteral("/home/jürgen/Projekte ´x´/") + QString(1500, u'p') + QStringLiteral(".hex");
    const std::vector<std::pair<IniValue, QByteArray>> cases = {
        {0, "0"},
        {-1, "-1"},
        {std::numeric_limits<int>::min(), "-2147483648"},
        {std::numeric_limits<int>::max(), "2147483647"},
        {true, "1"},
        {false, "0"},
        {1.5, "1.5"},
        {-0.1, "-0.1"},
        {1e20, "1e+20"},
        {QStringLiteral("COM7"), "COM7"},
        {QStringLiteral("a=b;c [d]"), "a=b;c [d]"},
        {QString(), ""},
        {longPath, longPath.toUtf8()},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        Settings.WriteIniValue(QStringLiteral("Kinds"), QStringLiteral("Key%1").arg(i), cases[i].first);
    ASSERT_TRUE(Box.Messages.isEmpty()) << Box.Messages.join('\n').toStdString();

    QByteArray expected = "[Kinds]\r\n";
    for (size_t i = 0; i < cases.size(); ++i)
        expected += "Key" + QByteArray::number(static_cast<qulonglong>(i)) + "=" + cases[i].second + "\r\n";
    EXPECT_EQ(Bytes(), expected);

    for (size_t i = 0; i < cases.size(); ++i) {
        // A default of the same kind but another value, so that a fallback shows.
        const IniValue defaultValue = std::visit(
            [](const auto& v) -> IniValue {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, QString>)
                    return QStringLiteral("unset");
                else if constexpr (std::is_same_v<T, bool>)
                    return !v;
                else
                    return static_cast<T>(v == 0 ? 77 : 0);
            },
            cases[i].first);
        EXPECT_EQ(Settings.ReadIniValue(QStringLiteral("kinds"), QStringLiteral("KEY%1").arg(i), defaultValue),
                  cases[i].first)
            << "case " << i;
    }
    EXPECT_TRUE(Box.Messages.isEmpty());

    // A plain string literal is a string, not a pointer turned into a boolean.
    Settings.WriteIniValue(QStringLiteral("Kinds"), QStringLiteral("Literal"), "COM2");
    EXPECT_EQ(Settings.readString(QStringLiteral("Kinds"), QStringLiteral("Literal"), {}), QStringLiteral("COM2"));
}

TEST_F(SettingsTest, MissingFileSectionOrKeyGivesTheDefault)
{
    EXPECT_EQ(Settings.readInt(QStringLiteral("System"), QStringLiteral("WindowLeft"), -1), -1);
    EXPECT_FALSE(QFile::exists(Path()));
    Settings.WriteIniValue(QStringLiteral("System"), QStringLiteral("WindowTop"), 5);
    EXPECT_EQ(Settings.readInt(QStringLiteral("System"), QStringLiteral("WindowLeft"), -1), -1);
    EXPECT_EQ(Settings.readBool(QStringLiteral("Other"), QStringLiteral("WindowTop"), true), true);
    EXPECT_EQ(Settings.readString(QStringLiteral("Interface"), QStringLiteral("ComPort"), QStringLiteral("COM1")),
              QStringLiteral("COM1"));
    EXPECT_TRUE(Box.Messages.isEmpty());
}

TEST_F(SettingsTest, RewritesKeepPlacesAndAppendNewKeysAndSections)
{
    Settings.WriteIniValue(QStringLiteral("System"), QStringLiteral("WindowLeft"), 10);
    Settings.WriteIniValue(QStringLiteral("System"), QStringLiteral("WindowTop"), 20);
    Settings.WriteIniValue(QStringLiteral("Interface"), QStringLiteral("ComPort"), QStringLiteral("COM3"));
    Settings.WriteIniValue(QStringLiteral("System"), QStringLiteral("WindowLeft"), -11);
    Settings.WriteIniValue(QStringLiteral("SYSTEM"), QStringLiteral("FirstStart"), false);
    Settings.WriteIniValue(QStringLiteral("RescentFiles"), QStringLiteral("FlashFile_0"), QStringLiteral("/p/a.hex"));
    Settings.WriteIniValue(QStringLiteral("interface"), QStringLiteral("COMPORT"), QStringLiteral("ttyACM0"));
    EXPECT_TRUE(Box.Messages.isEmpty());
    EXPECT_EQ(Bytes(), QByteArray("[System]\r\n"
                                  "WindowLeft=-11\r\n"
                                  "WindowTop=20\r\n"
                                  "FirstStart=0\r\n"
                                  "[Interface]\r\n"
                                  "ComPort=ttyACM0\r\n"
                                  "[RescentFiles]\r\n"
                                  "FlashFile_0=/p/a.hex\r\n"));
    // Nothing but the settings file is left behind in the folder.
    EXPECT_EQ(QDir(Settings.GetSettingsFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Kavrito.ini")});
}

TEST_F(SettingsTest, HandEditedFileKeepsItsLinesAndSpelling)
{
    Store("; written by hand\n"
          "[ system ]\n"
          "  WindowLeft = 5  \n"
          "junk without equals sign\n"
          "\n"
          "; the port\n"
          "[Interface]\n"
          "comport=COM2\n"
          "\n"
          "[Empty]\n"
          "; nothing here yet\n"
          "\n");
    EXPECT_EQ(Settings.readInt(QStringLiteral("System"), QStringLiteral("windowleft"), -1), 5);
    Settings.WriteIniValue(QStringLiteral("System"), QStringLiteral("WindowTop"), 7);
    Settings.WriteIniValue(QStringLiteral("INTERFACE"), QStringLiteral("ComPort"), QStringLiteral("COM9"));
    Settings.WriteIniValue(QStringLiteral("Interface"), QStringLiteral("Extra"), 1);
    Settings.WriteIniValue(QStringLiteral("empty"), QStringLiteral("First"), QStringLiteral("x"));
    Settings.WriteIniValue(QStringLiteral("System"), QStringLiteral("WINDOWLEFT"), 6);
    EXPECT_TRUE(Box.Messages.isEmpty());
    EXPECT_EQ(Bytes(), QByteArray("; written by hand\r\n"
                                  "[ system ]\r\n"
                                  "WindowLeft=6\r\n"
                                  "WindowTop=7\r\n"
                                  "junk without equals sign\r\n"
                                  "\r\n"
                                  "; the port\r\n"
                                  "[Interface]\r\n"
                                  "comport=COM9\r\n"
                                  "Extra=1\r\n"
                                  "\r\n"
                                  "[Empty]\r\n"
                                  "; nothing here yet\r\n"
                                  "First=x\r\n"
                                  "\r\n"));
}

TEST_F(SettingsTest, StoredTextIsParsedLikeTheProfileFunctions)
{
    struct Case {
        QByteArray Stored;
        IniValue Default;
        IniValue Expected;
    };
    const std::vector<Case> cases = {
        {"2", false, true},
        {"1", false, true},
        {"0", true, false},
        {"-1", false, true},
        {"0x10", false, true},
        {"yes", true, true},
        {"yes", false, false},
        {"true", false, false},
        {"", true, true},
        {"0x1F", 0, 31},
        {"0X1f", 0, 31},
        {"0xFFFFFFFF", 0, -1},
        {"0x100000000", 4, 4},
        {"0x", 4, 4},
        {"0xZZ", 4, 4},
        {"-0x10", 0, -16},
        {"-5", 0, -5},
        {"+7", 0, 7},
        {"  42  ", 0, 42},
        {"12abc", 0, 12},
        {"3.9", 0, 3},
        {"abc", -1, -1},
        {"-", -1, -1},
        {"", -1, -1},
        {"2147483647", 0, std::numeric_limits<int>::max()},
        {"-2147483648", 0, std::numeric_limits<int>::min()},
        {"2147483648", -1, -1},
        {"99999999999", -1, -1},
        {"1.25", 0.0, 1.25},
        {"1,25", 0.0, 1.25},
        {"-3", 0.0, -3.0},
        {"1.2.3", 9.5, 9.5},
        {"x", 9.5, 9.5},
        {"  padded value  ", QString(), QStringLiteral("padded value")},
        {"\"quoted\"", QString(), QStringLiteral("quoted")},
        {"'single'", QString(), QStringLiteral("single")},
        {"\"unbalanced", QString(), QStringLiteral("\"unbalanced")},
        {"C:\\Users\\x\\", QString(), QStringLiteral("C:\\Users\\x\\")},
        {"Grüße", QString(), QStringLiteral("Grüße")},
        {"a=b", QString(), QStringLiteral("a=b")},
    };
    QByteArray file = "[T]\r\n";
    for (size_t i = 0; i < cases.size(); ++i)
        file += "K" + QByteArray::number(static_cast<qulonglong>(i)) + "=" + cases[i].Stored + "\r\n";
    Store(file);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(Settings.ReadIniValue(QStringLiteral("T"), QStringLiteral("K%1").arg(i), cases[i].Default),
                  cases[i].Expected)
            << "stored \"" << cases[i].Stored.toStdString() << "\"";
    EXPECT_TRUE(Box.Messages.isEmpty());
}

TEST_F(SettingsTest, StringsReadAreCutTo2047Characters)
{
    Settings.WriteIniValue(QStringLiteral("S"), QStringLiteral("Ascii"), QString(3000, u'a'));
    Settings.WriteIniValue(QStringLiteral("S"), QStringLiteral("Umlaut"), QString(3000, u'ü'));
    Settings.WriteIniValue(QStringLiteral("S"), QStringLiteral("Exact"), QString(2047, u'e'));
    // A character outside the BMP at the cut is not split in half.
    Settings.WriteIniValue(QStringLiteral("S"), QStringLiteral("Pair"),
                           QString(2046, u'p') + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("tail"));
    EXPECT_EQ(Settings.readString(QStringLiteral("S"), QStringLiteral("Ascii"), {}), QString(2047, u'a'));
    EXPECT_EQ(Settings.readString(QStringLiteral("S"), QStringLiteral("Umlaut"), {}), QString(2047, u'ü'));
    EXPECT_EQ(Settings.readString(QStringLiteral("S"), QStringLiteral("Exact"), {}), QString(2047, u'e'));
    EXPECT_EQ(Settings.readString(QStringLiteral("S"), QStringLiteral("Pair"), {}), QString(2046, u'p'));
    // The file itself keeps the whole value.
    EXPECT_TRUE(Bytes().contains("Ascii=" + QByteArray(3000, 'a') + "\r\n"));
}

TEST_F(SettingsTest, LineBreaksAreRefusedAndLeaveTheFileAlone)
{
    Settings.WriteIniValue(QStringLiteral("System"), QStringLiteral("WindowLeft"), 1);
    const QByteArray before = Bytes();
    const std::vector<std::array<QString, 3>> entries = {
        {QStringLiteral("System"), QStringLiteral("Injected"), QStringLiteral("a\r\n[Evil]\r\nx=1")},
        {QStringLiteral("System"), QStringLiteral("Injected"), QStringLiteral("only\nlf")},
        {QStringLiteral("System"), QStringLiteral("Injected"), QStringLiteral("only\rcr")},
        {QStringLiteral("System"), QStringLiteral("Two\nLines"), QStringLiteral("v")},
        {QStringLiteral("Sys\rtem"), QStringLiteral("Key"), QStringLiteral("v")},
    };
    for (const auto& e : entries) {
        Box.Messages.clear();
        Settings.WriteIniValue(e[0], e[1], e[2]);
        ASSERT_EQ(Box.Messages.size(), 1);
        EXPECT_TRUE(Box.Messages[0].contains(QStringLiteral("Zeilenumbruch"))) << Box.Messages[0].toStdString();
        EXPECT_EQ(Bytes(), before);
    }
}

TEST_F(SettingsTest, NamesThatWouldNotReadBackAreRefused)
{
    Settings.WriteIniValue(QStringLiteral("System"), QStringLiteral("WindowLeft"), 1);
    const QByteArray before = Bytes();
    const std::vector<std::pair<QString, QString>> names = {
        {QStringLiteral("System"), QString()},
        {QStringLiteral("System"), QStringLiteral("  ")},
        {QStringLiteral("System"), QStringLiteral("a=b")},
        {QStringLiteral("System"), QStringLiteral(";comment")},
        {QStringLiteral("System"), QStringLiteral("[Section]")},
        {QString(), QStringLiteral("Key")},
    };
    for (const auto& [section, key] : names) {
        Box.Messages.clear();
        Settings.WriteIniValue(section, key, 1);
        EXPECT_EQ(Box.Messages.size(), 1) << section.toStdString() << "/" << key.toStdString();
        EXPECT_EQ(Bytes(), before);
    }
}

TEST_F(SettingsTest, ReadOnlyFileIsReportedAndKept)
{
    Settings.WriteIniValue(QStringLiteral("System"), QStringLiteral("WindowLeft"), 1);
    const QByteArray before = Bytes();
    ASSERT_TRUE(QFile::setPermissions(Path(), QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));

    Settings.WriteIniValue(QStringLiteral("System"), QStringLiteral("WindowLeft"), 2);
    Settings.WriteIniValue(QStringLiteral("New"), QStringLiteral("Key"), QStringLiteral("x"));
    Settings.EraseIniSection(QStringLiteral("System"));
    EXPECT_EQ(Box.Messages, QStringList(3, WriteError()));
    EXPECT_EQ(Bytes(), before);
    EXPECT_FALSE(QFileInfo(Path()).permissions() & QFileDevice::WriteOwner);

    // Reading still works.
    Box.Messages.clear();
    EXPECT_EQ(Settings.readInt(QStringLiteral("System"), QStringLiteral("WindowLeft"), -1), 1);
    EXPECT_TRUE(Box.Messages.isEmpty());
}

TEST_F(SettingsTest, UnreadableFileIsReportedAndReadsTheDefault)
{
    // A folder where the file should be cannot be read as one.
    ASSERT_TRUE(QDir().mkpath(Path()));
    EXPECT_EQ(Settings.readInt(QStringLiteral("System"), QStringLiteral("WindowLeft"), -1), -1);
    ASSERT_EQ(Box.Messages.size(), 1);
    EXPECT_TRUE(Box.Messages[0].contains(Path()));
    Box.Messages.clear();
    Settings.WriteIniValue(QStringLiteral("System"), QStringLiteral("WindowLeft"), 3);
    EXPECT_EQ(Box.Messages, QStringList{WriteError()});
    EXPECT_TRUE(QFileInfo(Path()).isDir());
}

TEST_F(SettingsTest, FolderThatCannotBeMadeIsReported)
{
    // The configuration root is a plain file, so nothing can be made below it.
    const QString root = WriteFile(Dir, QStringLiteral("plain-file"), "not a folder");
    SettingsFile settings(&Box, root);
    const QString path = root + QStringLiteral("/Kavrito2/Kavrito.ini");
    EXPECT_EQ(settings.FilePath(), path);

    EXPECT_EQ(settings.readInt(QStringLiteral("System"), QStringLiteral("WindowLeft"), -1), -1);
    ASSERT_EQ(Box.Messages.size(), 1);
    EXPECT_TRUE(Box.Messages[0].contains(root + QStringLiteral("/Kavrito2"))) << Box.Messages[0].toStdString();

    Box.Messages.clear();
    settings.WriteIniValue(QStringLiteral("System"), QStringLiteral("WindowLeft"), 1);
    settings.EraseIniSection(QStringLiteral("System"));
    EXPECT_EQ(Box.Messages, QStringList(2, QStringLiteral("In %1 kann nicht geschrieben werden").arg(path)));
    EXPECT_EQ(ReadAll(root), QByteArray("not a folder"));
}

TEST_F(SettingsTest, FolderIsJoinedOnceAndMadeWithItsParents)
{
    const QString base = Dir.path() + QStringLiteral("/deep/er");
    for (const QString& root : {base, base + u'/', base + QStringLiteral("//")}) {
        SettingsFile settings(&Box, root);
        EXPECT_EQ(settings.GetSettingsFolder(), base + QStringLiteral("/Kavrito2")) << root.toStdString();
        EXPECT_EQ(settings.FilePath(), base + QStringLiteral("/Kavrito2/Kavrito.ini"));
    }
    EXPECT_TRUE(QFileInfo(base + QStringLiteral("/Kavrito2")).isDir());

    // A folder removed while the program runs is made again by the next write.
    SettingsFile settings(&Box, base);
    ASSERT_TRUE(QDir(base).removeRecursively());
    settings.WriteIniValue(QStringLiteral("System"), QStringLiteral("FirstStart"), false);
    EXPECT_EQ(ReadAll(base + QStringLiteral("/Kavrito2/Kavrito.ini")), QByteArray("[System]\r\nFirstStart=0\r\n"));
    EXPECT_TRUE(Box.Messages.isEmpty());
}

TEST_F(SettingsTest, DefaultRootIsTheUserConfigurationFolder)
{
    ScopedEnvironment env;
    env.set("XDG_CONFIG_HOME", QFile::encodeName(Dir.path()));
    SettingsFile settings;
    const QString folder = settings.GetSettingsFolder();
    settings.WriteIniValue(QStringLiteral("Interface"), QStringLiteral("ComPort"), QStringLiteral("ttyS1"));
#if defined(Q_OS_LINUX)
    EXPECT_EQ(folder, Dir.path() + QStringLiteral("/Kavrito2"));
    EXPECT_EQ(Bytes(), QByteArray("[Interface]\r\nComPort=ttyS1\r\n"));
    EXPECT_EQ(DefaultComPortName(), QStringLiteral("ttyUSB0"));
#endif
}

TEST_F(SettingsTest, EraseRemovesTheSectionWithAllItsLines)
{
    Store("[A]\r\na=1\r\n\r\n[B]\r\nb=2\r\n; b's comment\r\n[C]\r\nc=3\r\n[b]\r\nb=4\r\n");
    Settings.EraseIniSection(QStringLiteral("b"));
    EXPECT_EQ(Bytes(), QByteArray("[A]\r\na=1\r\n\r\n[C]\r\nc=3\r\n"));
    EXPECT_EQ(Settings.readInt(QStringLiteral("B"), QStringLiteral("b"), -1), -1);

    // A missing section leaves the file as it is.
    Store("[A]\na=1");
    Settings.EraseIniSection(QStringLiteral("Missing"));
    EXPECT_EQ(Bytes(), QByteArray("[A]\na=1"));
    Settings.EraseIniSection(QStringLiteral("A"));
    EXPECT_EQ(Bytes(), QByteArray());
    EXPECT_TRUE(Box.Messages.isEmpty());

    // The sketch list is rewritten from scratch after erasing it.
    Settings.WriteIniValue(QStringLiteral("ArduinoSketchFiles"), QStringLiteral("ArduinoProject_0"), QStringLiteral("old"));
    Settings.WriteIniValue(QStringLiteral("ArduinoSketchFiles"), QStringLiteral("ArduinoProject_1"), QStringLiteral("old"));
    Settings.WriteIniValue(QStringLiteral("System"), QStringLiteral("FirstStart"), false);
    Settings.EraseIniSection(QStringLiteral("ArduinoSketchFiles"));
    Settings.WriteIniValue(QStringLiteral("ArduinoSketchFiles"), QStringLiteral("ArduinoProject_0"), QStringLiteral("new"));
    EXPECT_EQ(Bytes(), QByteArray("[System]\r\nFirstStart=0\r\n[ArduinoSketchFiles]\r\nArduinoProject_0=new\r\n"));
}

TEST_F(SettingsTest, BinaryJunkLoadsAndStaysWritable)
{
    std::mt19937 random(20240501);
    QByteArray junk(256 * 1024, '\0');
    for (char& c : junk)
        c = static_cast<char>(random() & 0xFF);
    // Junk without line ends is carried through byte for byte.
    QByteArray oneLine = junk;
    oneLine.replace('\n', 'n').replace('\r', 'r');
    const QByteArray hugeLine(4 * 1024 * 1024, 'x');

    const std::vector<QByteArray> files = {
        junk,
        QByteArray(1000, '\0'),
        oneLine + "\r\n[System]\r\nWindowLeft=4\r\n",
        "[System]\r\nWindowLeft=" + hugeLine + "\r\n" + hugeLine + "=" + hugeLine + "\r\n[" + hugeLine,
        QByteArray("[\0]\r\n\0=\0\r\n[System]\r\nWindow\0Left=9\r\n", 33),
        "[[[]]]\r\n]]]=[[[\r\n==\r\n;=\r\n[System",
    };
    for (size_t i = 0; i < files.size(); ++i) {
        Box.Messages.clear();
        Store(files[i]);
        (void)Settings.readInt(QStringLiteral("System"), QStringLiteral("WindowLeft"), -1);
        (void)Settings.readString(QStringLiteral("System"), QStringLiteral("Missing"), {});
        Settings.WriteIniValue(QStringLiteral("System"), QStringLiteral("WindowTop"), 123);
        EXPECT_EQ(Settings.readInt(QStringLiteral("System"), QStringLiteral("WindowTop"), -1), 123) << "file " << i;
        // A file above 1 MiB is none that Kavrito wrote: it is said once.
        EXPECT_EQ(Box.Messages.size(), files[i].size() > kMiB ? 1 : 0) << "file " << i;
    }

    Store(oneLine + "\r\n[System]\r\nWindowLeft=4\r\n");
    Settings.WriteIniValue(QStringLiteral("System"), QStringLiteral("WindowTop"), 5);
    EXPECT_EQ(Bytes(), oneLine + "\r\n[System]\r\nWindowLeft=4\r\nWindowTop=5\r\n");

    Store("[System]\r\nWindowLeft=" + hugeLine + "\r\n");
    EXPECT_EQ(Settings.readString(QStringLiteral("System"), QStringLiteral("WindowLeft"), {}),
              QString(IniFile::kMaxValueLength, u'x'));
    EXPECT_EQ(Settings.readInt(QStringLiteral("System"), QStringLiteral("WindowLeft"), -1), -1);
}

TEST_F(SettingsTest, TenThousandSectionsLoadAndStayWritable)
{
    QByteArray file;
    for (int i = 0; i < 10000; ++i)
        file += "[Section" + QByteArray::number(i) + "]\r\nValue=" + QByteArray::number(i) + "\r\n";
    Store(file);
    EXPECT_EQ(Settings.readInt(QStringLiteral("section9999"), QStringLiteral("value"), -1), 9999);
    Settings.WriteIniValue(QStringLiteral("Section5000"), QStringLiteral("Value"), -5000);
    Settings.WriteIniValue(QStringLiteral("Section5000"), QStringLiteral("Added"), 1);
    Settings.WriteIniValue(QStringLiteral("Last"), QStringLiteral("Key"), 2);
    Settings.EraseIniSection(QStringLiteral("Section0"));
    EXPECT_TRUE(Box.Messages.isEmpty());

    QByteArray expected = file;
    expected.replace("[Section5000]\r\nValue=5000\r\n", "[Section5000]\r\nValue=-5000\r\nAdded=1\r\n");
    expected.replace("[Section0]\r\nValue=0\r\n", "");
    expected += "[Last]\r\nKey=2\r\n";
    EXPECT_EQ(Bytes(), expected);
}

// What the process has read from files so far (Linux); -1 elsewhere.
qint64 BytesReadSoFar()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = io.readAll().split('\n');
    const auto rchar = std::find_if(lines.cbegin(), lines.cend(), [](const QByteArray& l) { return l.startsWith("rchar:"); });
    return rchar == lines.cend() ? -1 : rchar->mid(6).trimmed().toLongLong();
}

// Kavrito's own settings, then sections someone added by hand up to `bytes`,
// then one more section.
QByteArray LargeSettings(qint64 bytes, int windowLeft)
{
    QByteArray file = "[System]\r\nWindowLeft=0x" + QByteArray::number(windowLeft, 16) +
                      "\r\nFirstStart=0\r\n[Interface]\r\nComPort=\"ttyACM0\"\r\n";
    for (int n = 0; file.size() < bytes; ++n)
        file += "[Notes" + QByteArray::number(n) + "]\r\nNote=a line someone added by hand\r\n";
    return file + "[Late]\r\nKey=7\r\n";
}

TEST_F(SettingsTest, LargeFileIsReadOnceSaidOnceAndLeftAsItIs)
{
    const QByteArray file = LargeSettings(3 * kMiB, 31);
    Store(file);
    const qint64 readBefore = BytesReadSoFar();
    for (int round = 0; round < 20; ++round) {
        EXPECT_EQ(Settings.readInt(QStringLiteral("system"), QStringLiteral("WINDOWLEFT"), -1), 31);
        EXPECT_EQ(Settings.readBool(QStringLiteral("System"), QStringLiteral("FirstStart"), true), false);
        EXPECT_EQ(Settings.readString(QStringLiteral("Interface"), QStringLiteral("ComPort"), {}), QStringLiteral("ttyACM0"));
        EXPECT_EQ(Settings.readInt(QStringLiteral("Late"), QStringLiteral("Key"), -1), 7);
        EXPECT_EQ(Settings.readInt(QStringLiteral("Late"), QStringLiteral("Missing"), -1), -1);
    }
    // Writes reach what this process serves, not the file.
    Settings.WriteIniValue(QStringLiteral("System"), QStringLiteral("WindowTop"), 5);
    Settings.WriteIniValue(QStringLiteral("System"), QStringLiteral("FirstStart"), true);
    Settings.EraseIniSection(QStringLiteral("Interface"));
    Settings.WriteIniValue(QStringLiteral("New"), QStringLiteral("Key"), QStringLiteral("x"));
    EXPECT_EQ(Settings.readInt(QStringLiteral("System"), QStringLiteral("WindowTop"), -1), 5);
    EXPECT_EQ(Settings.readBool(QStringLiteral("System"), QStringLiteral("FirstStart"), false), true);
    EXPECT_EQ(Settings.readString(QStringLiteral("Interface"), QStringLiteral("ComPort"), QStringLiteral("COM1")),
              QStringLiteral("COM1"));
    EXPECT_EQ(Settings.readString(QStringLiteral("New"), QStringLiteral("Key"), {}), QStringLiteral("x"));
    // Another settings object of the process gets the same, unsaid.
    RecordingBox otherBox;
    const SettingsFile other(&otherBox, Dir.path());
    EXPECT_EQ(other.readInt(QStringLiteral("System"), QStringLiteral("WindowTop"), -1), 5);
    EXPECT_TRUE(otherBox.Messages.isEmpty());

    if (readBefore >= 0) {
        EXPECT_LT(BytesReadSoFar() - readBefore, 2 * file.size()) << "the file is read for every key";
    }
    EXPECT_EQ(Bytes(), file);
    ASSERT_EQ(Box.Messages.size(), 1) << Box.Messages.join('\n').toStdString();
    EXPECT_TRUE(Box.Messages[0].startsWith(QStringLiteral("%1 ist mit %2 Bytes größer als 1 MiB").arg(Path()).arg(file.size())))
        << Box.Messages[0].toStdString();
}

TEST_F(SettingsTest, ChangedLargeFileIsReadAgainAndASmallOneKeyByKey)
{
    Store(LargeSettings(2 * kMiB, 1));
    EXPECT_EQ(Settings.readInt(QStringLiteral("System"), QStringLiteral("WindowLeft"), -1), 1);
    Settings.WriteIniValue(QStringLiteral("System"), QStringLiteral("WindowLeft"), 100);
    EXPECT_EQ(Settings.readInt(QStringLiteral("System"), QStringLiteral("WindowLeft"), -1), 100);
    // Someone else's change to the file counts from then on; so does its size.
    const QByteArray changed = LargeSettings(2 * kMiB + 4 * kKiB, 2);
    Store(changed);
    EXPECT_EQ(Settings.readInt(QStringLiteral("System"), QStringLiteral("WindowLeft"), -1), 2);
    EXPECT_EQ(Box.Messages.size(), 2);
    EXPECT_TRUE(Box.Messages[1].contains(QString::number(changed.size()))) << Box.Messages[1].toStdString();

    Box.Messages.clear();
    const QByteArray small = LargeSettings(kMiB - 64 * kKiB, 3);
    ASSERT_LE(small.size(), kMiB);
    Store(small);
    EXPECT_EQ(Settings.readInt(QStringLiteral("System"), QStringLiteral("WindowLeft"), -1), 3);
    Settings.WriteIniValue(QStringLiteral("Late"), QStringLiteral("Key"), 8);
    QByteArray expected = small;
    expected.replace("[Late]\r\nKey=7\r\n", "[Late]\r\nKey=8\r\n");
    EXPECT_EQ(Bytes(), expected);
    EXPECT_TRUE(Box.Messages.isEmpty());
}

TEST(IniFileText, LargeFileModelReadsLikeTheWholeText)
{
    QByteArray crossing;
    while (crossing.size() < 150 * kKiB)
        crossing += "; a comment line that the model leaves out\n";
    const QByteArray longValue(3 * IniFile::kLargeLineKept, 'v');
    struct Case {
        const char* Name;
        QByteArray Text;
        std::vector<std::pair<const char*, const char*>> Probes;  // section, key
    };
    const std::vector<Case> cases = {
        {"hand-edited", "; by hand\n[ system ]\n  WindowLeft = 5  \njunk\n\n[Interface]\ncomport=COM2\n[Empty]\n",
         {{"System", "windowleft"}, {"interface", "ComPort"}, {"Empty", "x"}, {"Missing", "x"}}},
        {"mark, CR and no end", "\xEF\xBB\xBF; bom\n[A]\r\nk = v \r\r\nno end", {{"a", "K"}, {"A", "no end"}}},
        {"two of each", "[S]\r\nk=1\r\nK=2\r\n[s]\r\nk=3\r\nj=4\r\n", {{"S", "k"}, {"s", "j"}}},
        {"keys before any section", "k=1\r\n[]\r\nk=2\r\n[S]\r\n", {{"", "k"}, {"S", "k"}}},
        {"quotes", "[Q]\r\nq=\"quoted\"\r\nu='x\r\n", {{"Q", "q"}, {"Q", "u"}}},
        {"a line longer than the model keeps", "[L]\r\nlong=" + longValue + "\r\nafter=1", {{"L", "long"}, {"L", "after"}}},
        {"lines across the reads", crossing + "[Z]\nz=5\n" + crossing + "[Y]\r\ny=6", {{"Z", "z"}, {"Y", "y"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QByteArray bytes = c.Text;
        QBuffer device(&bytes);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        const std::optional<IniFile> model = IniFile::readKeys(device);
        ASSERT_TRUE(model.has_value());
        const IniFile whole(c.Text);
        for (const auto& [section, key] : c.Probes)
            EXPECT_EQ(model->value(QLatin1String(section), QLatin1String(key)),
                      whole.value(QLatin1String(section), QLatin1String(key)))
                << section << "/" << key;
    }

    // The model holds so much and no more: later keys are not in it.
    const int count = static_cast<int>(2 * IniFile::kLargeModelBytes / IniFile::kLargeLineOverhead);
    QByteArray many = "[S]\r\n";
    for (int n = 0; n < count; ++n)
        many += "Key" + QByteArray::number(n) + "=" + QByteArray::number(n) + "\r\n";
    QBuffer device(&many);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    const std::optional<IniFile> model = IniFile::readKeys(device);
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(model->value(QStringLiteral("S"), QStringLiteral("Key0")), QStringLiteral("0"));
    EXPECT_FALSE(model->value(QStringLiteral("S"), QStringLiteral("Key%1").arg(count - 1)).has_value());
}

TEST(IniFileText, LineEndsBecomeCrLfAndUntouchedLinesKeepTheirBytes)
{
    IniFile ini(QByteArray("\xEF\xBB\xBF; bom\n[A]\r\nk = v \r\r\nno end"));
    EXPECT_EQ(ini.value(QStringLiteral("a"), QStringLiteral("K")), QStringLiteral("v"));
    EXPECT_FALSE(ini.value(QStringLiteral("A"), QStringLiteral("no end")).has_value());
    EXPECT_EQ(ini.toBytes(), QByteArray("\xEF\xBB\xBF; bom\r\n[A]\r\nk = v \r\r\nno end\r\n"));
    // Only the first of two equal sections and keys counts.
    IniFile twice(QByteArray("[S]\r\nk=1\r\nK=2\r\n[s]\r\nk=3\r\n"));
    EXPECT_EQ(twice.value(QStringLiteral("S"), QStringLiteral("k")), QStringLiteral("1"));
    twice.setValue(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("9"));
    EXPECT_EQ(twice.toBytes(), QByteArray("[S]\r\nk=9\r\nK=2\r\n[s]\r\nk=3\r\n"));
    // Keys before any section belong to none.
    IniFile global(QByteArray("k=1\r\n[S]\r\n"));
    EXPECT_FALSE(global.value(QStringLiteral(""), QStringLiteral("k")).has_value());
    EXPECT_FALSE(global.value(QStringLiteral("S"), QStringLiteral("k")).has_value());
}

TEST(StoredSettingsCli, TargetRowComesFromTheSettingsFile)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/Kavrito2");
    QDir().mkpath(folder);
    const QString env = QStringLiteral("XDG_CONFIG_HOME=") + dir.path();
    const QString hex = WriteFile(dir, QStringLiteral("big.hex"), MakeHex(QByteArray(100 * 1024, '\x11'), 0));

    // A 100 KiB image does not fit the ATxmega32A4 (row 4) but fits row 0.
    struct Case {
        QByteArray Stored;
        int ExitCode;
    };
    for (const Case& c : {Case{"[ProgramOptions]\r\nMicrocontrollerModul=4\r\n", 1},
                          Case{"[ProgramOptions]\r\nMicrocontrollerModul=0\r\n", 0},
                          Case{"[ProgramOptions]\r\nMicrocontrollerModul=" + QByteArray::number(kModulCount) + "\r\n", 0},
                          Case{"", 0}}) {
        WriteFile(dir, QStringLiteral("Kavrito2/Kavrito.ini"), c.Stored);
        const ProcessResult r =
            RunProcess(QStringLiteral(KAVRITO_CLI_PATH), {QStringLiteral("check"), QStringLiteral("--flash"), hex},
                       60000, {env});
        EXPECT_EQ(r.ExitCode, c.ExitCode) << c.Stored.toStdString() << r.Out.toStdString() << r.Err.toStdString();
    }
}

}  // namespace
