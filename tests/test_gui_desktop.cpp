// The window's signals to the desktop over a session bus of the test's own
// (a private dbus-daemon): the job's progress on the task-bar entry, the call
// for attention and the notification of a job that ended while the user
// looked elsewhere. A notification service of the test's records the
// notifications; the launcher entry's signals are heard as a task manager
// hears them.

#include "LogView.h"
#include "MainWindow.h"
#include "TestSupport.h"
#include "TestWindow.h"
#include "VirtualBoard.h"
#include "WidgetLookup.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <sys/types.h>
#include <sys/wait.h>

namespace {

// A session bus of this test's own, started before the application so that
// nothing in it reaches the desktop the tests run on.
class PrivateSessionBus : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            start();
        static int argc = 1;
        static char name[] = "test_gui_desktop";
        static char* argv[] = {name, nullptr};
        App = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override
    {
        App.reset();
        if (Pid > 0) {
            ::kill(Pid, SIGTERM);
            Pid = 0;
        }
    }
    static inline QString Address;
    std::unique_ptr<QApplication> App;

private:
    // --fork: the daemon prints its address and process id, then the
    // command returns.
    void start()
    {
        FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        if (!out)
            return;
        char line[1024] = {};
        if (std::fgets(line, sizeof line, out))
            Address = QString::fromLocal8Bit(line).trimmed();
        if (std::fgets(line, sizeof line, out))
            Pid = static_cast<pid_t>(QString::fromLocal8Bit(line).trimmed().toLong());
        ::pclose(out);
        if (!Address.isEmpty())
            qputenv("DBUS_SESSION_BUS_ADDRESS", Address.toLocal8Bit());
    }
    pid_t Pid = 0;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateSessionBus);

bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 60000)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

}  // namespace

// The notification service as a desktop runs it, keeping what it was asked.
class RecordingNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        QString App;
        QString Icon;
        QString Summary;
        QString Body;
        QVariantMap Hints;
    };
    std::vector<Shown> Calls;

public slots:
    uint Notify(const QString& app, uint, const QString& icon, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap& hints, int)
    {
        Calls.push_back({app, icon, summary, body, hints});
        return static_cast<uint>(Calls.size());
    }
};

// A task manager's ear for the launcher entries.
class LauncherEntries : public QObject {
    Q_OBJECT
public:
    struct Entry {
        QString Uri;
        QVariantMap Properties;
    };
    std::vector<Entry> Updates;

public slots:
    void Update(const QString& uri, const QVariantMap& properties) { Updates.push_back({uri, properties}); }
};

namespace {

class Desktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (PrivateSessionBus::Address.isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed (Debian: dbus-daemon); scripts/install-deps.sh installs it";
        // The desktop's side on a connection of its own, through the daemon.
        Peer = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(PrivateSessionBus::Address, QStringLiteral("desktop")));
        ASSERT_TRUE(Peer->isConnected());
        ASSERT_TRUE(Peer->connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                  QStringLiteral("Update"), &Entries, SLOT(Update(QString, QVariantMap))));
    }
    void TearDown() override
    {
        if (Peer) {
            Peer->unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
            Peer->unregisterService(QStringLiteral("org.freedesktop.Notifications"));
            Peer.reset();
            QDBusConnection::disconnectFromBus(QStringLiteral("desktop"));
        }
    }
    void offerNotifications()
    {
        ASSERT_TRUE(Peer->registerService(QStringLiteral("org.freedesktop.Notifications")));
        ASSERT_TRUE(Peer->registerObject(QStringLiteral("/org/freedesktop/Notifications"), &Notifications,
                                         QDBusConnection::ExportAllSlots));
    }
    // Program Flash on a virtual board, with another window of the
    // application in front; returns once the window has seen the end.
    void programInTheBackground(MainWindow& w, QWidget& front)
    {
        w.show();
        front.show();
        QApplication::setActiveWindow(&front);
        ASSERT_TRUE(WaitFor([&] { return !w.isActiveWindow(); }, 5000));
        Control<QPushButton>(w, "SpeedButton_A_FlashProgram")->click();
        ASSERT_TRUE(WaitFor([&] { return !w.jobRunning(); }));
    }
    // The launcher entry's updates that carry `key`.
    std::vector<QVariantMap> updatesWith(const char* key) const
    {
        std::vector<QVariantMap> out;
        for (const LauncherEntries::Entry& e : Entries.Updates) {
            if (e.Properties.contains(QLatin1String(key)))
                out.push_back(e.Properties);
        }
        return out;
    }

    QTemporaryDir Config;
    QTemporaryDir Files;
    QTemporaryDir ProgramFolder;
    OpenAnswers Answers;
    RecordingNotifications Notifications;
    LauncherEntries Entries;
    std::unique_ptr<QDBusConnection> Peer;
};

TEST_F(Desktop, AJobInTheBackgroundShowsItsProgressOnTheTaskBarAsksForTheUserAndNotifiesItsOutcome)
{
    offerNotifications();
    VirtualBoard board(BoardOptions{});
    ASSERT_TRUE(board.start());
    auto w = OpenTestWindow(Config.path(), ProgramFolder.path(), Files.path(), board.devicePath(), &Answers);
    Answers.OpenAnswer = WriteFile(Files, QStringLiteral("app.hex"), MakeHex(QByteArray(20000, 0x5A), 0));
    Control<QPushButton>(*w, "SpeedButton_A_LoadFlashMemory")->click();
    QWidget front;
    programInTheBackground(*w, front);
    ASSERT_TRUE(w->mainLog()->plainLog().contains(QStringLiteral("Programming Flash Memory was successful.")));

    // The updates come through the daemon: wait for the one that hides the bar.
    ASSERT_TRUE(WaitFor([&] {
        const auto shown = updatesWith("progress-visible");
        return !shown.empty() && !shown.back().value(QStringLiteral("progress-visible")).toBool();
    }));
    ASSERT_TRUE(WaitFor([&] { return !updatesWith("urgent").empty() && !Notifications.Calls.empty(); }));

    // Named by the desktop file the package installs.
    ASSERT_FALSE(Entries.Updates.empty());
    const QString uri = Entries.Updates.front().Uri;
    EXPECT_EQ(uri, QStringLiteral("application://io.github.kavrito.kavrito.desktop"));
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral(KAVRITO_FIXTURES "/../../packaging/") + uri.mid(14))) << uri.toStdString();
    for (const LauncherEntries::Entry& e : Entries.Updates)
        EXPECT_EQ(e.Uri, uri);

    // Rising while visible, by whole percents (not a signal for each page),
    // up to the whole job; then hidden.
    std::vector<double> rising;
    const auto shown = updatesWith("progress-visible");
    for (size_t i = 0; i + 1 < shown.size(); ++i) {
        EXPECT_TRUE(shown[i].value(QStringLiteral("progress-visible")).toBool());
        rising.push_back(shown[i].value(QStringLiteral("progress")).toDouble());
    }
    EXPECT_GE(rising.size(), 10u);
    EXPECT_LE(rising.size(), 101u);
    EXPECT_TRUE(std::is_sorted(rising.begin(), rising.end()));
    ASSERT_FALSE(rising.empty());
    EXPECT_GE(rising.back(), 0.99);
    EXPECT_FALSE(shown.back().value(QStringLiteral("progress-visible")).toBool());

    // Attention, once the job is over; one notification with its outcome.
    const auto urgent = updatesWith("urgent");
    ASSERT_EQ(urgent.size(), 1u);
    EXPECT_TRUE(urgent.front().value(QStringLiteral("urgent")).toBool());
    ASSERT_EQ(Notifications.Calls.size(), 1u);
    const RecordingNotifications::Shown& n = Notifications.Calls.front();
    EXPECT_EQ(n.Summary, QStringLiteral("Program Flash: successful"));
    EXPECT_EQ(n.Body, QStringLiteral("Programming Flash Memory was successful."));
    EXPECT_EQ(n.App, QStringLiteral("Kavrito"));
    EXPECT_EQ(n.Hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("io.github.kavrito.kavrito"));

    // Back at the window, the task-bar entry asks no more.
    QApplication::setActiveWindow(w.get());
    ASSERT_TRUE(WaitFor([&] { return updatesWith("urgent").size() == 2; }));
    EXPECT_FALSE(updatesWith("urgent").back().value(QStringLiteral("urgent")).toBool());
}

TEST_F(Desktop, AFailedJobNotifiesItsFailureLineAndNothingIsSentWithoutANotificationService)
{
    for (const bool service : {true, false}) {
        SCOPED_TRACE(service ? "with a notification service" : "without one");
        if (service)
            offerNotifications();
        else
            Peer->unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        Notifications.Calls.clear();
        BoardOptions bo;
        bo.Faults = {{'B', 3, false}}; // the board refuses the third page
        VirtualBoard board(bo);
        ASSERT_TRUE(board.start());
        auto w = OpenTestWindow(Config.path(), ProgramFolder.path(), Files.path(), board.devicePath(), &Answers);
        Answers.OpenAnswer = WriteFile(Files, QStringLiteral("app.hex"), MakeHex(QByteArray(20000, 0x5A), 0));
        Control<QPushButton>(*w, "SpeedButton_A_LoadFlashMemory")->click();
        QWidget front;
        programInTheBackground(*w, front);
        const QStringList lines = w->mainLog()->plainLog().split(QLatin1Char('\n'));
        const int result = JobResultLine(lines);
        ASSERT_GE(result, 0);
        if (!service) {
            // The notification would come with the attention; give it the time.
            ASSERT_TRUE(WaitFor([&] { return !updatesWith("urgent").empty(); }));
            QTest::qWait(200);
            EXPECT_TRUE(Notifications.Calls.empty());
            continue;
        }
        ASSERT_TRUE(WaitFor([&] { return !Notifications.Calls.empty(); }));
        ASSERT_EQ(Notifications.Calls.size(), 1u);
        EXPECT_EQ(Notifications.Calls.front().Summary, QStringLiteral("Program Flash: failed"));
        EXPECT_EQ(Notifications.Calls.front().Body, lines[result].trimmed());
        EXPECT_FALSE(lines[result].contains(QStringLiteral("successful"))) << lines[result].toStdString();
        Entries.Updates.clear();
    }
}

}  // namespace

#include "test_gui_desktop.moc"
