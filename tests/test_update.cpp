// The update check against a real HTTP server on 127.0.0.1: the update file's
// rules, the version comparison, failures of the server, the timer's automatic
// check and blinking, the update link, and the about panel's update area.
#include "LogView.h"
#include "MainWindow.h"
#include "TestSupport.h"
#include "WidgetLookup.h"
#include "UpdateArea.h"

#include "app/Settings.h"
#include "app/WebUpdate.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace {

// A fetch waited for in a local event loop that takes no user input.
UpdateFetchResult FetchUpdateFile(const QUrl& url, const UpdateFetchOptions& options = {})
{
    QObject owner;
    QEventLoop loop;
    std::optional<UpdateFetchResult> result;
    StartUpdateFetch(url, options, &owner, [&](const UpdateFetchResult& r) {
        result = r;
        loop.quit();
    });
    if (!result)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return result.value_or(UpdateFetchResult{});
}

// Serves events until the running check has ended; false after `timeoutMs`.
bool WaitForCheck(const WebUpdate& update, int timeoutMs = 60000)
{
    return QTest::qWaitFor([&] { return !update.UpdateCheckRunning; }, timeoutMs);
}

class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "kavrito-update-test";
        static char* argv[] = {name, nullptr};
        App = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { App.reset(); }
    std::unique_ptr<QApplication> App;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

const QString kPath = QString::fromLatin1(kUpdateFilePath);

QByteArray Reply(const QByteArray& status, const QByteArray& body, const QByteArray& extraHeaders = {})
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

QByteArray Ok(const QByteArray& body)
{
    return Reply("200 OK", body);
}

// A small HTTP server: answers each path with the bytes it was given (404
// for any other path), or holds the connection open without a word.
class HttpServer : public QObject {
public:
    std::map<QString, QByteArray> Responses;
    bool Silent = false;
    QList<QByteArray> Requests;

    HttpServer()
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                s->setParent(this);
                connect(s, &QTcpSocket::readyRead, this, [this, s] { serve(s); });
            }
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    QUrl fileUrl() const { return UpdateFileUrl(base()); }
    void serveFile(const QByteArray& body) { Responses[kPath] = Ok(body); }
    int requestsFor(const QString& path) const
    {
        int n = 0;
        for (const QByteArray& r : Requests)
            n += r.startsWith("GET " + path.toLatin1() + " ");
        return n;
    }

private:
    void serve(QTcpSocket* s)
    {
        QByteArray& pending = m_buffers[s];
        pending += s->readAll();
        const qsizetype end = pending.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray request = pending.left(end + 4);
        pending.clear();
        Requests << request;
        if (Silent)
            return;
        const QList<QByteArray> first = request.left(request.indexOf("\r\n")).split(' ');
        const QString path = first.size() > 1 ? QString::fromLatin1(first[1]) : QString();
        const auto it = Responses.find(path);
        s->write(it != Responses.end() ? it->second : Reply("404 Not Found", "not here"));
        s->disconnectFromHost();
    }

    QTcpServer m_server;
    std::map<QTcpSocket*, QByteArray> m_buffers;
};

// Records what the check shows.
class RecordingView : public UpdateView {
public:
    QStringList Log;
    QString ConnectStatus;
    QString NewVersion;
    QString UpdateText;
    QString LinkText;
    QString LinkToolTip;
    bool LinkPicture = false;
    bool Icon = false;
    QString IconToolTip;
    bool Ticked = true;

    void appendUpdateLog(const QString& text) override { Log << text; }
    void setConnectStatus(const QString& text) override { ConnectStatus = text; }
    void setNewVersionText(const QString& text) override { NewVersion = text; }
    void setUpdateText(const QString& text) override { UpdateText = text; }
    void setUpdateLink(const QString& text, const QString& toolTip) override
    {
        LinkText = text;
        LinkToolTip = toolTip;
    }
    void setUpdateLinkPictureVisible(bool visible) override { LinkPicture = visible; }
    void setStatusIconVisible(bool visible) override { Icon = visible; }
    void setStatusIconToolTip(const QString& text) override { IconToolTip = text; }
    bool searchUpdatesTicked() const override { return Ticked; }
};

// A check wired to the test server, running as version 1.0.0.72.
struct Checker {
    HttpServer Server;
    RecordingView View;
    WebUpdate Update{View};
    std::vector<QUrl> Opened;

    explicit Checker(UpdateVersion running = {1, 0, 0, 72})
    {
        Update.ServerFile = Server.fileUrl();
        Update.Running = [running] { return running; };
        Update.OpenUrl = [this](const QUrl& url) { Opened.push_back(url); };
    }
};

const QByteArray kNewer = "1\r\n0\r\n0\r\n73\r\nKavrito 1.0.0\r\nhttps://example.org/kavrito\r\nFaster flashing\r\n";

// The check runs beside the window; these wait for its outcome.
void Check(WebUpdate& update)
{
    update.CheckForUpdate();
    ASSERT_TRUE(WaitForCheck(update));
}

void Tick(WebUpdate& update)
{
    update.UpdateTimerTick();
    ASSERT_TRUE(WaitForCheck(update));
}

// ---- pure parts ----

TEST(UpdateNumber, DecimalWithBlanksAndSignReducedToSixteenBits)
{
    const struct {
        const char* text;
        std::optional<uint16_t> value;
    } cases[] = {
        {"73", 73},           {"  12", 12},         {"+5", 5},       {"-1", 65535},       {"65535", 65535},
        {"65536", 0},         {"65537", 1},         {"007", 7},      {"2147483647", 65535}, {"-2147483648", 0},
        {"2147483648", {}},   {"99999999999", {}},  {"12 ", {}},     {"1.0", {}},         {"", {}},
        {" ", {}},            {"-", {}},            {"+ 1", {}},     {"0x10", {}},        {"1a", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseUpdateNumber(QString::fromLatin1(c.text)), c.value) << c.text;
}

TEST(UpdateLines, BreaksOfAnyKindAndNoLineAfterTheLastBreak)
{
    const struct {
        const char* text;
        QStringList lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"a\n\n", {"a", ""}},
        {"\n", {""}},
        {"a\r\r\nb", {"a", "", "b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitUpdateLines(QString::fromLatin1(c.text)), c.lines) << c.text;
}

TEST(UpdateVersion, FirstDifferingNumberDecides)
{
    EXPECT_TRUE(IsNewerVersion({1, 0, 0, 73}, {1, 0, 0, 72}));
    EXPECT_FALSE(IsNewerVersion({1, 0, 0, 72}, {1, 0, 0, 72}));
    EXPECT_FALSE(IsNewerVersion({1, 0, 9, 9}, {1, 1, 0, 5}));
    EXPECT_TRUE(IsNewerVersion({2, 0, 0, 0}, {1, 65535, 65535, 65535}));
    EXPECT_EQ(NewVersionText({1, 0, 0, 73}), QStringLiteral("New program version available: 1.0.0 Build: 73"));
}

TEST(UpdateServer, AddressFromSettingWithTheFixedPath)
{
    EXPECT_EQ(UpdateFileUrl(QStringLiteral("https://kavrito.github.io")).toString(),
              QStringLiteral("https://kavrito.github.io/orvisto/softwareupdate.txt"));
    EXPECT_EQ(UpdateFileUrl(QStringLiteral("updates.example.org:8080/")).toString(),
              QStringLiteral("http://updates.example.org:8080/orvisto/softwareupdate.txt"));

    QTemporaryDir config;
    SettingsFile ini(nullptr, config.path());
    EXPECT_EQ(ReadUpdateServer(ini), QString::fromLatin1(kDefaultUpdateServer));
    ini.WriteIniValue(QStringLiteral("Update"), QStringLiteral("Server"), QStringLiteral("http://10.1.2.3:81"));
    EXPECT_EQ(ReadUpdateServer(ini), QStringLiteral("http://10.1.2.3:81"));
}

// ---- the check against the server ----

TEST(UpdateCheck, ResultsOfWellFormedFiles)
{
    const struct {
        const char* name;
        UpdateVersion running;
        QByteArray body;
        QString newVersion;
    } cases[] = {
        {"newer build", {1, 0, 0, 72}, kNewer, QStringLiteral("New program version available: 1.0.0 Build: 73")},
        {"equal", {1, 0, 0, 73}, kNewer, UpdateTexts::UpToDate},
        {"older", {1, 1, 0, 5}, "1\n0\n9\n9\ns\nhttp://x/\nt\n", UpdateTexts::UpToDate},
        {"65537 is 1, newer", {0, 9, 0, 0}, "65537\n0\n0\n0\ns\nhttp://x/\nt", QStringLiteral("New program version available: 1.0.0 Build: 0")},
        {"65537 is 1, equal", {1, 0, 0, 0}, "65537\n0\n0\n0\ns\nhttp://x/\nt", UpdateTexts::UpToDate},
        {"CR endings, signs and blanks", {1, 0, 0, 0}, "  +1\r0\r-0\r 2\rs\rhttp://x/\rt\r",
         QStringLiteral("New program version available: 1.0.0 Build: 2")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Checker k(c.running);
        k.Server.serveFile(c.body);
        Check(k.Update);
        EXPECT_EQ(k.View.NewVersion, c.newVersion);
        EXPECT_EQ(k.View.ConnectStatus, QString());
        EXPECT_FALSE(k.Update.UpdateCheckPending);
        EXPECT_FALSE(k.Update.UpdateCheckRunning);
        const bool newer = c.newVersion != UpdateTexts::UpToDate;
        EXPECT_EQ(k.Update.UpdateAvailable, newer);
        EXPECT_EQ(k.View.Icon, newer);
        EXPECT_EQ(k.View.LinkPicture, newer);
        EXPECT_EQ(k.Update.UpdateIconBlinking, newer);
        const QStringList lines = SplitUpdateLines(QString::fromLatin1(c.body));
        EXPECT_EQ(k.View.Log, QStringList{UpdateTexts::Connecting} + lines);
        if (newer) {
            EXPECT_EQ(k.View.LinkText, QStringLiteral("Update Section: ") + lines[4]);
            EXPECT_EQ(k.View.LinkToolTip, lines[5]);
            EXPECT_EQ(k.Update.UpdateLink, lines[5]);
            EXPECT_EQ(k.View.UpdateText, lines[6]);
            EXPECT_EQ(k.View.IconToolTip, c.newVersion);
        } else {
            EXPECT_EQ(k.View.LinkText, QString());
            EXPECT_EQ(k.View.LinkToolTip, QString());
            EXPECT_EQ(k.Update.UpdateLink, QString());
            EXPECT_EQ(k.View.UpdateText, QString());
        }
    }
}

TEST(UpdateCheck, RequestLineAndHeaders)
{
    Checker k;
    k.Server.serveFile(kNewer);
    Check(k.Update);
    ASSERT_EQ(k.Server.Requests.size(), 1);
    const QByteArray r = k.Server.Requests[0];
    EXPECT_TRUE(r.startsWith("GET /orvisto/softwareupdate.txt HTTP/1.1\r\n")) << r.constData();
    EXPECT_TRUE(r.contains("\r\nAccept: text/html, */*\r\n")) << r.constData();
    EXPECT_TRUE(r.contains("\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n")) << r.constData();
    EXPECT_FALSE(r.toLower().contains("authorization")) << r.constData();
}

TEST(UpdateCheck, MalformedFilesCannotBeReceived)
{
    const struct {
        const char* name;
        QByteArray body;
    } cases[] = {
        {"empty eighth line", "1\n0\n0\n73\ns\nhttp://x/\nt\n\n"},
        {"eighth line", "1\n0\n0\n73\ns\nhttp://x/\nt\nmore"},
        {"1.0 as line 1", "1.0\n0\n0\n73\ns\nhttp://x/\nt\n"},
        {"blank after the build number", "1\n0\n0\n73 \ns\nhttp://x/\nt\n"},
        {"six lines", "1\n0\n0\n73\ns\nhttp://x/\n"},
        {"empty file", ""},
        {"word as release", "1\n0\nzero\n73\ns\nhttp://x/\nt"},
        {"beyond 32 bits", "1\n0\n0\n4294967369\ns\nhttp://x/\nt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Checker k;
        k.Server.serveFile(c.body);
        Check(k.Update);
        EXPECT_EQ(k.View.ConnectStatus, UpdateTexts::CantReceive);
        EXPECT_EQ(k.View.Log, (QStringList{UpdateTexts::Connecting, UpdateTexts::CantReceive}));
        EXPECT_EQ(k.View.NewVersion, QString());
        EXPECT_TRUE(k.Update.UpdateCheckPending);
        EXPECT_FALSE(k.Update.UpdateCheckRunning);
    }
}

TEST(UpdateCheck, ServerFailuresCannotConnect)
{
    const struct {
        const char* name;
        QByteArray reply;
    } cases[] = {
        {"404", Reply("404 Not Found", "missing")},
        {"500", Reply("500 Internal Server Error", kNewer)},
        {"success without 200", Reply("203 Non-Authoritative Information", kNewer)},
        {"redirect to ftp", Reply("302 Found", "", "Location: ftp://127.0.0.1/orvisto/softwareupdate.txt\r\n")},
        {"redirect to a file", Reply("301 Moved Permanently", "", "Location: file:///etc/hostname\r\n")},
        {"not HTTP at all", "hello\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Checker k;
        k.Server.Responses[kPath] = c.reply;
        Check(k.Update);
        EXPECT_EQ(k.View.ConnectStatus, UpdateTexts::CantConnect);
        EXPECT_EQ(k.View.Log, (QStringList{UpdateTexts::Connecting, UpdateTexts::CantConnect}));
        EXPECT_EQ(k.View.NewVersion, QString());
        EXPECT_FALSE(k.Update.UpdateCheckRunning);
        EXPECT_TRUE(k.Update.UpdateCheckPending);
    }
}

TEST(UpdateCheck, FollowsRedirectWithinHttp)
{
    Checker k;
    k.Server.Responses[kPath] = Reply("302 Found", "", "Location: /moved.txt\r\n");
    k.Server.Responses[QStringLiteral("/moved.txt")] = Ok(kNewer);
    Check(k.Update);
    EXPECT_EQ(k.Server.requestsFor(QStringLiteral("/moved.txt")), 1);
    EXPECT_EQ(k.View.NewVersion, QStringLiteral("New program version available: 1.0.0 Build: 73"));
}

TEST(UpdateCheck, NoServerListening)
{
    Checker k;
    quint16 port = 0;
    {
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
        port = closed.serverPort();
    }
    k.Update.ServerFile = UpdateFileUrl(QStringLiteral("127.0.0.1:%1").arg(port));
    Check(k.Update);
    EXPECT_EQ(k.View.ConnectStatus, UpdateTexts::CantConnect);
}

TEST(UpdateCheck, UnreachableAddressEndsWithinTheConnectTimeOut)
{
    // 192.0.2.1 (TEST-NET-1) is never routed: the connection either fails at
    // once or hangs until the connect time-out.
    Checker k;
    k.Update.ServerFile = UpdateFileUrl(QStringLiteral("http://192.0.2.1:81"));
    QElapsedTimer clock;
    clock.start();
    Check(k.Update);
    EXPECT_EQ(k.View.ConnectStatus, UpdateTexts::CantConnect);
    EXPECT_LT(clock.elapsed(), 20000);
}

TEST(UpdateCheck, SilentServerEndsAfterTheReadTimeOut)
{
    Checker k;
    k.Server.Silent = true;
    QElapsedTimer clock;
    clock.start();
    Check(k.Update);
    const qint64 ms = clock.elapsed();
    EXPECT_EQ(k.Server.Requests.size(), 1);
    EXPECT_EQ(k.View.ConnectStatus, UpdateTexts::CantConnect);
    EXPECT_GE(ms, 2900);
    EXPECT_LT(ms, 30000);
    EXPECT_FALSE(k.Update.UpdateCheckRunning);
}

TEST(UpdateCheck, SlowButSteadyServerIsAnswered)
{
    // The read time-out counts from the last arrival, not from the start.
    Checker k;
    k.Update.Fetch.ReadTimeoutMs = 1500;
    HttpServer& server = k.Server;
    server.Silent = true;
    QTimer later;
    later.setInterval(100);
    // The header in one piece, then the body a few bytes at a time, each
    // piece well within the read time-out but all of them together beyond it.
    const QByteArray whole = Ok(kNewer);
    const qsizetype header = whole.indexOf("\r\n\r\n") + 4;
    qsizetype sent = 0;
    QObject::connect(&later, &QTimer::timeout, [&] {
        auto sockets = server.findChildren<QTcpSocket*>();
        if (sockets.isEmpty() || sent >= whole.size())
            return;
        const qsizetype n = sent == 0 ? header : 3;
        sockets.first()->write(whole.mid(sent, n));
        sent += n;
        if (sent >= whole.size())
            sockets.first()->disconnectFromHost();
    });
    later.start();
    QElapsedTimer clock;
    clock.start();
    Check(k.Update);
    EXPECT_GT(clock.elapsed(), 1500);
    EXPECT_EQ(k.View.NewVersion, QStringLiteral("New program version available: 1.0.0 Build: 73"));
}

TEST(UpdateCheck, AnAddressThatIsNotAWebAddressIsNotAsked)
{
    Checker k;
    k.Update.ServerFile = QUrl(QStringLiteral("ftp://127.0.0.1/orvisto/softwareupdate.txt"));
    Check(k.Update);
    EXPECT_EQ(k.View.ConnectStatus, UpdateTexts::CantConnect);
    EXPECT_FALSE(k.Update.UpdateCheckRunning);
    EXPECT_TRUE(FetchUpdateFile(k.Update.ServerFile).ErrorText.startsWith(QStringLiteral("Unsupported address: ")));
}

TEST(UpdateCheck, EndlessTrickleEndsAtTheOverallDeadline)
{
    // A byte every 100 ms keeps every read time-out alive; only the deadline
    // of the whole request ends it.
    Checker k;
    k.Update.Fetch.TotalTimeoutMs = 1500;
    HttpServer& server = k.Server;
    server.Silent = true;
    QTimer later;
    later.setInterval(100);
    bool headerSent = false;
    QObject::connect(&later, &QTimer::timeout, [&] {
        auto sockets = server.findChildren<QTcpSocket*>();
        if (sockets.isEmpty())
            return;
        sockets.first()->write(headerSent ? QByteArray("x") : QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"));
        headerSent = true;
    });
    later.start();
    QElapsedTimer clock;
    clock.start();
    Check(k.Update);
    const qint64 ms = clock.elapsed();
    EXPECT_GE(ms, 1400);
    EXPECT_LT(ms, 30000);
    EXPECT_EQ(k.View.ConnectStatus, UpdateTexts::CantConnect);
    EXPECT_FALSE(k.Update.UpdateCheckRunning);
}

TEST(UpdateCheck, OversizedBodyCannotBeReceived)
{
    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "with length" : "without length");
        Checker k;
        const QByteArray body = kNewer + QByteArray(1024 * 1024, 'x');
        k.Server.Responses[kPath] = announced ? Ok(body)
                                              : "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
        Check(k.Update);
        EXPECT_EQ(k.View.ConnectStatus, UpdateTexts::CantReceive);
        EXPECT_EQ(k.View.NewVersion, QString());
    }
}

TEST(UpdateCheck, FailedCheckKeepsTheResultButNotTheLink)
{
    Checker k;
    k.Server.serveFile(kNewer);
    Check(k.Update);
    ASSERT_TRUE(k.Update.UpdateAvailable);
    k.Server.Responses[kPath] = Reply("404 Not Found", "");
    Check(k.Update);
    EXPECT_EQ(k.View.ConnectStatus, UpdateTexts::CantConnect);
    EXPECT_EQ(k.View.NewVersion, QStringLiteral("New program version available: 1.0.0 Build: 73"));
    EXPECT_EQ(k.View.LinkToolTip, QStringLiteral("https://example.org/kavrito"));
    EXPECT_TRUE(k.View.Icon);
    EXPECT_EQ(k.Update.UpdateLink, QString());
    k.Update.OpenUpdateLink();
    EXPECT_TRUE(k.Opened.empty());
}

TEST(UpdateLink, OnlyWebLinksAreOpened)
{
    const struct {
        const char* link;
        bool opened;
    } cases[] = {
        {"https://example.org/kavrito", true},
        {"http://example.org/k.zip", true},
        {"ftp://example.org/k.zip", false},
        {"file:///etc/passwd", false},
        {"www.example.org", false},
        {"javascript:alert(1)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        Checker k;
        k.Server.serveFile(QByteArray("9\n0\n0\n0\nSection\n") + c.link + "\ntext\n");
        Check(k.Update);
        EXPECT_EQ(k.View.LinkToolTip, QString::fromLatin1(c.link));
        k.Update.OpenUpdateLink();
        ASSERT_EQ(k.Opened.size(), c.opened ? 1u : 0u);
        if (c.opened) {
            EXPECT_EQ(k.Opened[0], QUrl(QString::fromLatin1(c.link)));
        }
    }
}

// ---- the timer ----

TEST(UpdateTimer, AutomaticCheckOnThe61stTickedTick)
{
    Checker k;
    k.Server.serveFile("1\n0\n0\n72\ns\nhttp://x/\nt\n");
    k.View.Ticked = false;
    for (int i = 0; i < 100; ++i)
        Tick(k.Update);
    k.View.Ticked = true;
    for (int i = 0; i < 30; ++i)
        Tick(k.Update);
    k.View.Ticked = false;
    for (int i = 0; i < 50; ++i)
        Tick(k.Update);
    k.View.Ticked = true;
    for (int i = 0; i < 30; ++i)
        Tick(k.Update);
    EXPECT_EQ(k.Server.Requests.size(), 0);
    Tick(k.Update); // the 61st ticked tick
    EXPECT_EQ(k.Server.Requests.size(), 1);
    EXPECT_EQ(k.View.NewVersion, UpdateTexts::UpToDate);
    for (int i = 0; i < 200; ++i)
        Tick(k.Update);
    EXPECT_EQ(k.Server.Requests.size(), 1);
}

TEST(UpdateTimer, FailedAutomaticCheckIsNotRepeatedButAFailedManualOneLeavesItPending)
{
    Checker k;
    k.Server.Responses[kPath] = Reply("404 Not Found", "");
    Check(k.Update); // "Search now"
    EXPECT_TRUE(k.Update.UpdateCheckPending);
    for (int i = 0; i < 61; ++i)
        Tick(k.Update);
    EXPECT_EQ(k.Server.Requests.size(), 2);
    EXPECT_FALSE(k.Update.UpdateCheckPending);
    for (int i = 0; i < 100; ++i)
        Tick(k.Update);
    EXPECT_EQ(k.Server.Requests.size(), 2);
}

TEST(UpdateTimer, SuccessfulManualCheckEndsTheAutomaticOne)
{
    Checker k;
    k.Server.serveFile("1\n0\n0\n72\ns\nhttp://x/\nt\n");
    Check(k.Update);
    for (int i = 0; i < 100; ++i)
        Tick(k.Update);
    EXPECT_EQ(k.Server.Requests.size(), 1);
}

TEST(UpdateTimer, IconBlinksElevenTicksThenStays)
{
    Checker k;
    k.Server.serveFile(kNewer);
    for (int i = 0; i < 61; ++i)
        Tick(k.Update);
    ASSERT_TRUE(k.Update.UpdateAvailable);
    ASSERT_TRUE(k.View.Icon);
    QString seen;
    for (int i = 0; i < 16; ++i) {
        Tick(k.Update);
        seen += k.View.Icon ? u'S' : u'H';
    }
    EXPECT_EQ(seen, QStringLiteral("HSHSHSHSHSSSSSSS"));
    EXPECT_FALSE(k.Update.UpdateIconBlinking);
    EXPECT_EQ(k.Server.Requests.size(), 1);
}

TEST(UpdateTimer, AutomaticCheckWaitsWhileBusyAndNeverBlocks)
{
    Checker k;
    k.Server.serveFile(kNewer);
    bool busy = true;
    k.Update.Busy = [&] { return busy; };
    for (int i = 0; i < 100; ++i)
        Tick(k.Update);
    EXPECT_EQ(k.Server.Requests.size(), 0);
    EXPECT_TRUE(k.Update.UpdateCheckPending);

    busy = false;
    k.Update.UpdateTimerTick();
    // Started, not waited for: the server has not even seen the request yet.
    EXPECT_TRUE(k.Update.UpdateCheckRunning);
    EXPECT_EQ(k.Server.Requests.size(), 0);
    EXPECT_EQ(k.View.ConnectStatus, UpdateTexts::Connecting);
    ASSERT_TRUE(WaitForCheck(k.Update));
    EXPECT_EQ(k.Server.Requests.size(), 1);
    EXPECT_TRUE(k.Update.UpdateAvailable);
}

TEST(UpdateTimer, StartedFromIdeNeverContactsTheServer)
{
    Checker k;
    k.Server.serveFile(kNewer);
    k.Update.StartedFromIde = true;
    for (int i = 0; i < 200; ++i)
        Tick(k.Update);
    Check(k.Update);
    EXPECT_EQ(k.Server.Requests.size(), 0);
    EXPECT_TRUE(k.View.Log.isEmpty());
    EXPECT_EQ(k.View.ConnectStatus, QString());
    EXPECT_EQ(k.View.NewVersion, QString());
}

// ---- the about panel ----

class UpdateAreaTest : public ::testing::Test {
protected:
    QTemporaryDir Config;
    QTemporaryDir ProgramFolder;
    HttpServer Server;

    std::unique_ptr<MainWindow> open(bool startedFromIde)
    {
        SettingsFile(nullptr, Config.path()).WriteIniValue(QStringLiteral("Update"), QStringLiteral("Server"), Server.base());
        MainWindowOptions o;
        o.ConfigRoot = Config.path();
        o.ProgramFolder = ProgramFolder.path();
        o.StartedFromIde = startedFromIde;
        return std::make_unique<MainWindow>(o);
    }
    static UpdateArea* area(MainWindow& w, bool startedFromIde)
    {
        auto* a = w.findChild<UpdateArea*>();
        EXPECT_NE(a, nullptr);
        EXPECT_EQ(a->update().StartedFromIde, startedFromIde);
        return a;
    }
};

TEST_F(UpdateAreaTest, SearchNowShowsTheNewVersionAndTheLinkOpens)
{
    Server.serveFile("99\n1\n2\n3\nKavrito 99\nhttps://example.org/get\nAll new\n");
    auto w = open(false);
    UpdateArea* a = area(*w, false);
    std::vector<QUrl> opened;
    a->setLinkOpener([&](const QUrl& url) { opened.push_back(url); });
    ASSERT_TRUE(a->Timer1->isActive());
    EXPECT_EQ(a->Timer1->interval(), 500);

    Control<QPushButton>(*w, "SpeedButton_PA_SearchUpdates")->click();
    ASSERT_TRUE(WaitForCheck(a->update()));
    EXPECT_EQ(Server.Requests.size(), 1);
    const QString text = QStringLiteral("New program version available: 99.1.2 Build: 3");
    EXPECT_EQ(Control<QLabel>(*w, "Label_About_NewProgramVersion")->text(), text);
    EXPECT_TRUE(Control<QLabel>(*w, "Label_About_NewProgramVersion")->font().bold());
    EXPECT_EQ(Control<QLabel>(*w, "Label_About_UpdateLink")->text(), QStringLiteral("Update Section: Kavrito 99"));
    EXPECT_EQ(Control<QLabel>(*w, "Label_About_UpdateLink")->toolTip(), QStringLiteral("https://example.org/get"));
    EXPECT_EQ(Control<QLabel>(*w, "Label_About_UpdateText")->text(), QStringLiteral("All new"));
    EXPECT_EQ(Control<QLabel>(*w, "Label_About_ConnectStatus")->text(), QString());
    EXPECT_FALSE(Control<QLabel>(*w, "Image_About_UpdateLink")->isHidden());
    EXPECT_FALSE(Control<QLabel>(*w, "Image_StatusPanel_ProgramUpdate")->isHidden());
    EXPECT_EQ(Control<QLabel>(*w, "Image_StatusPanel_ProgramUpdate")->toolTip(), text);
    const QString log = static_cast<LogView*>(Control<LogView>(*w, "RichEdit_About"))->plainLog();
    EXPECT_TRUE(log.contains(UpdateTexts::Connecting)) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("https://example.org/get"))) << log.toStdString();

    a->Timer1Timer();
    EXPECT_TRUE(Control<QLabel>(*w, "Image_StatusPanel_ProgramUpdate")->isHidden());
    a->Timer1Timer();
    EXPECT_FALSE(Control<QLabel>(*w, "Image_StatusPanel_ProgramUpdate")->isHidden());

    const QPointF at(2, 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, Control<QLabel>(*w, "Label_About_UpdateLink")->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, Control<QLabel>(*w, "Label_About_UpdateLink")->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Control<QLabel>(*w, "Label_About_UpdateLink"), &press);
    QCoreApplication::sendEvent(Control<QLabel>(*w, "Label_About_UpdateLink"), &release);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://example.org/get")));
}

TEST_F(UpdateAreaTest, FailureShowsInTheConnectStatus)
{
    auto w = open(false);
    UpdateArea* a = area(*w, false);
    a->Timer1->stop();
    Control<QPushButton>(*w, "SpeedButton_PA_SearchUpdates")->click();
    ASSERT_TRUE(WaitForCheck(a->update()));
    EXPECT_EQ(Control<QLabel>(*w, "Label_About_ConnectStatus")->text(), UpdateTexts::CantConnect);
    EXPECT_EQ(Control<QLabel>(*w, "Label_About_NewProgramVersion")->text(), QString());
    EXPECT_TRUE(Control<QLabel>(*w, "Image_StatusPanel_ProgramUpdate")->isHidden());
    EXPECT_TRUE(Control<QLabel>(*w, "Image_About_UpdateLink")->isHidden());
}

TEST_F(UpdateAreaTest, StartedFromIdeLeavesTheLabelsEmpty)
{
    Server.serveFile(kNewer);
    auto w = open(true);
    UpdateArea* a = area(*w, true);
    Control<QCheckBox>(*w, "CheckBox_PA_SearchUpdates")->setChecked(true);
    for (int i = 0; i < 100; ++i)
        a->Timer1Timer();
    Control<QPushButton>(*w, "SpeedButton_PA_SearchUpdates")->click();
    EXPECT_EQ(Server.Requests.size(), 0);
    EXPECT_EQ(Control<QLabel>(*w, "Label_About_ConnectStatus")->text(), QString());
    EXPECT_EQ(Control<QLabel>(*w, "Label_About_NewProgramVersion")->text(), QString());
    EXPECT_EQ(Control<QLabel>(*w, "Label_About_UpdateLink")->text(), QString());
}

}  // namespace
