#pragma once

// Network servers for the network link's suites: the real ser2net in front
// of virtual boards' pseudo-terminals, a small scripted RFC 2217 server that
// records what the client asks for, and plain TCP listeners that are no
// RFC 2217 server at all. Processes start with posix_spawn (ThreadSanitizer
// cannot follow QProcess's clone into the child).

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

// Where ser2net is; empty when it is not installed (the suites then skip
// what needs it).
inline QString Ser2netBinary()
{
    for (const char* path : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net", "/usr/local/bin/ser2net"}) {
        if (QFileInfo(QLatin1String(path)).isExecutable())
            return QLatin1String(path);
    }
    return {};
}

#define SKIP_WITHOUT_SER2NET()                                                                            \
    do {                                                                                                  \
        if (Ser2netBinary().isEmpty())                                                                    \
            GTEST_SKIP() << "ser2net is not installed (scripts/install-deps.sh installs it; CI has it)"; \
    } while (false)

// A listening socket on 127.0.0.1 at a port the system chose; -1 on failure.
inline int ListenOnLoopback(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// A port on 127.0.0.1 that nothing listens on now.
inline int FreeLoopbackPort()
{
    int port = 0;
    const int fd = ListenOnLoopback(port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// True when something listens on 127.0.0.1 (or any address) at `port`,
// from the kernel's table: a test must not connect to find out, since every
// connection makes ser2net open and close its device.
inline bool Listening(int port)
{
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f{QString::fromLatin1(table)};
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString hexPort = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 3 && QString::fromLatin1(fields[1]).endsWith(hexPort) && fields[3] == "0A")
                return true;
        }
    }
    return false;
}

// The real ser2net, one accepter per pseudo-terminal, in the foreground on
// loopback ports, as a test starts and stops it.
class Ser2netServer {
public:
    // telnet(rfc2217),tcp; tcp alone; and telnet,tcp, which refuses the
    // COM port option.
    enum class Kind { Rfc2217, Tcp, Telnet };
    struct Accepter {
        QString Device;
        Kind How = Kind::Rfc2217;
        int Port = 0; // 0: a free one
    };

    Ser2netServer() = default;
    ~Ser2netServer() { stop(); }
    Ser2netServer(const Ser2netServer&) = delete;
    Ser2netServer& operator=(const Ser2netServer&) = delete;

    bool start(std::vector<Accepter> accepters, QString* error)
    {
        List = std::move(accepters);
        for (Accepter& a : List) {
            if (a.Port == 0)
                a.Port = FreeLoopbackPort();
        }
        return restart(error);
    }

    // Starts the same configuration again, on the same ports.
    bool restart(QString* error)
    {
        stop();
        QByteArray yaml;
        for (size_t i = 0; i < List.size(); ++i) {
            const Accepter& a = List[i];
            yaml += "connection: &port" + QByteArray::number(static_cast<int>(i)) + "\n";
            const char* stack = a.How == Kind::Rfc2217 ? "telnet(rfc2217)," : a.How == Kind::Telnet ? "telnet," : "";
            yaml += "    accepter: " + QByteArray(stack) + "tcp(nodelay),127.0.0.1," + QByteArray::number(a.Port) + "\n";
            yaml += "    connector: serialdev," + QFile::encodeName(a.Device) + ",250000n81,local\n";
            yaml += "    options:\n      kickolduser: true\n      chardelay: false\n";
        }
        const QString config = Dir.filePath(QStringLiteral("ser2net.yaml"));
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly) || f.write(yaml) != yaml.size()) {
            *error = QStringLiteral("cannot write %1").arg(config);
            return false;
        }
        f.close();
        const QByteArray binary = QFile::encodeName(Ser2netBinary());
        const QByteArray configPath = QFile::encodeName(config);
        const QByteArray logPath = QFile::encodeName(Dir.filePath(QStringLiteral("ser2net.log")));
        // -u: no UUCP lock files for the pseudo-terminals.
        std::vector<char*> argv{const_cast<char*>(binary.constData()), const_cast<char*>("-n"), const_cast<char*>("-d"),
                                const_cast<char*>("-u"), const_cast<char*>("-c"), const_cast<char*>(configPath.constData()),
                                nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logPath.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int spawned = posix_spawn(&Pid, binary.constData(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            Pid = -1;
            *error = QStringLiteral("cannot start %1: %2").arg(QString::fromLocal8Bit(binary), QString::fromLocal8Bit(std::strerror(spawned)));
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            bool all = true;
            for (const Accepter& a : List)
                all = all && Listening(a.Port);
            if (all)
                return true;
            int status = 0;
            if (::waitpid(Pid, &status, WNOHANG) == Pid) {
                Pid = -1;
                *error = QStringLiteral("ser2net ended at its start: %1").arg(QString::fromLocal8Bit(log()));
                return false;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                *error = QStringLiteral("ser2net does not listen after 10 s: %1").arg(QString::fromLocal8Bit(log()));
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Ends ser2net: `signal` SIGTERM for an orderly end, SIGKILL for a
    // server that goes away at once.
    void stop(int signal = SIGTERM)
    {
        if (Pid <= 0)
            return;
        ::kill(Pid, signal);
        int status = 0;
        while (::waitpid(Pid, &status, 0) < 0 && errno == EINTR) {
        }
        Pid = -1;
    }

    bool running() const { return Pid > 0; }
    int port(size_t i) const { return List[i].Port; }
    // "rfc2217://127.0.0.1:PORT" for accepter `i`, "socket://127.0.0.1:PORT"
    // for a plain TCP one.
    QString url(size_t i) const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(List[i].How == Kind::Tcp ? QStringLiteral("socket") : QStringLiteral("rfc2217")).arg(List[i].Port);
    }
    QByteArray log() const
    {
        QFile f(Dir.filePath(QStringLiteral("ser2net.log")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryDir Dir;
    std::vector<Accepter> List;
    pid_t Pid = -1;
};

// A thread that serves TCP connections on a loopback port, one after
// another, until it is destroyed; `serve` gets each connection's socket and
// a descriptor that becomes readable when the server stops.
class LoopbackServer {
public:
    using Serve = std::function<void(int client, int stop)>;

    explicit LoopbackServer(Serve serve) : Handler(std::move(serve))
    {
        ListenFd = ListenOnLoopback(Port);
        if (ListenFd < 0 || ::pipe2(StopPipe, O_CLOEXEC) != 0)
            return;
        Thread = std::thread([this] { run(); });
    }
    ~LoopbackServer()
    {
        if (Thread.joinable()) {
            const char b = 0;
            (void)!::write(StopPipe[1], &b, 1);
            Thread.join();
        }
        for (const int fd : {ListenFd, StopPipe[0], StopPipe[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool listening() const { return Thread.joinable(); }
    int port() const { return Port; }
    int connections() const { return Connections.load(); }

    // Reads and drops what the client sends until it closes the connection
    // or the server stops; false on a stop.
    static bool Drain(int client, int stop)
    {
        char sink[256];
        for (;;) {
            pollfd p[2] = {{client, POLLIN, 0}, {stop, POLLIN, 0}};
            if ((::poll(p, 2, -1) < 0 && errno != EINTR) || p[1].revents)
                return false;
            if (p[0].revents && ::recv(client, sink, sizeof sink, 0) <= 0)
                return true;
        }
    }
    // Waits up to `ms` for the client's first bytes; false on a stop, a
    // close or a time-out.
    static bool AwaitBytes(int client, int stop, int ms)
    {
        pollfd p[2] = {{client, POLLIN, 0}, {stop, POLLIN, 0}};
        char b = 0;
        return ::poll(p, 2, ms) > 0 && !p[1].revents && ::recv(client, &b, 1, MSG_PEEK) > 0;
    }
    static void SendAll(int fd, const QByteArray& bytes)
    {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += n;
        }
    }

private:
    void run()
    {
        for (;;) {
            pollfd p[2] = {{ListenFd, POLLIN, 0}, {StopPipe[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR)
                return;
            if (p[1].revents)
                return;
            if (!p[0].revents)
                continue;
            const int client = ::accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            const int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ++Connections;
            Handler(client, StopPipe[0]);
            ::close(client);
        }
    }

    Serve Handler;
    int ListenFd = -1;
    int Port = 0;
    int StopPipe[2] = {-1, -1};
    std::atomic<int> Connections{0};
    std::thread Thread;
};

// What a client of the scripted RFC 2217 server asked for: a COM port
// option command, on the connection-th connection (from 1).
struct ComPortRequest {
    uint8_t Command = 0;
    QByteArray Value;
    int Connection = 0;
};

// A small RFC 2217 server of the test's own: it agrees to the option,
// answers the line settings and purges, records every COM port command and
// relays the data (IAC undoubled and doubled again) to a pseudo-terminal
// opened anew for every connection. Changes of DTR and RTS are answered
// only with `confirmControl`; `onRequest` runs on the server's thread for
// every command, before the answer.
class ScriptedComPortServer {
public:
    ScriptedComPortServer(std::function<QString()> device, bool confirmControl,
                          std::function<void(const ComPortRequest&)> onRequest = {})
        : Device(std::move(device)), ConfirmControl(confirmControl), OnRequest(std::move(onRequest)),
          Server([this](int client, int stop) { serve(client, stop); })
    {
    }

    int port() const { return Server.port(); }
    QString url() const { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(Server.port()); }
    std::vector<ComPortRequest> requests() const
    {
        std::lock_guard<std::mutex> lock(Lock);
        return Requests;
    }

private:
    void serve(int client, int stop)
    {
        const int connection = Server.connections();
        const QString device = Device();
        const int line = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        // A real board acts on the touch at once; the virtual board looks at
        // its line's speed every 100 ms, so a touched line keeps 1200 bit/s
        // until the board has left it.
        KeepSpeed = device == Touched;
        {
            termios tio{};
            if (line >= 0 && ::tcgetattr(line, &tio) == 0) {
                cfmakeraw(&tio);
                if (!KeepSpeed)
                    cfsetspeed(&tio, B38400);
                ::tcsetattr(line, TCSANOW, &tio);
            }
        }
        const uint8_t hello[] = {0xFF, 0xFD, 44, 0xFF, 0xFB, 0, 0xFF, 0xFD, 0};
        LoopbackServer::SendAll(client, QByteArray(reinterpret_cast<const char*>(hello), sizeof hello));
        // As ser2net does when its device is not there (a board off the bus).
        if (line < 0) {
            LoopbackServer::SendAll(client, QByteArray("Device open failure\r\n"));
            return;
        }
        enum { Data, Iac, Verb, SubOption, Sub, SubIac } state = Data;
        QByteArray sub;
        for (;;) {
            pollfd p[3] = {{client, POLLIN, 0}, {stop, POLLIN, 0}, {line, POLLIN, 0}};
            if (::poll(p, 3, 1000) < 0 && errno != EINTR)
                break;
            // A board that left the bus ends the connection, as in ser2net.
            if (p[1].revents || (p[2].revents & (POLLHUP | POLLERR)))
                break;
            if (p[2].revents & POLLIN) {
                uint8_t buffer[512];
                const ssize_t n = ::read(line, buffer, sizeof buffer);
                QByteArray out;
                for (ssize_t i = 0; i < n; ++i) {
                    out.append(static_cast<char>(buffer[i]));
                    if (buffer[i] == 0xFF)
                        out.append(static_cast<char>(0xFF));
                }
                LoopbackServer::SendAll(client, out);
            }
            if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            uint8_t buffer[1024];
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            QByteArray data;
            for (ssize_t i = 0; i < n; ++i) {
                const uint8_t b = buffer[i];
                switch (state) {
                case Data:
                    if (b == 0xFF)
                        state = Iac;
                    else
                        data.append(static_cast<char>(b));
                    break;
                case Iac:
                    state = b == 0xFF ? Data : b == 0xFA ? SubOption : b >= 0xFB ? Verb : Data;
                    if (b == 0xFF)
                        data.append(static_cast<char>(0xFF));
                    break;
                case Verb:
                    state = Data;
                    break;
                case SubOption:
                    sub.clear();
                    state = b == 44 ? Sub : Data;
                    break;
                case Sub:
                    if (b == 0xFF)
                        state = SubIac;
                    else
                        sub.append(static_cast<char>(b));
                    break;
                case SubIac:
                    if (b == 0xFF) {
                        sub.append(static_cast<char>(0xFF));
                        state = Sub;
                    } else {
                        state = Data;
                        answer(client, line, sub, connection);
                    }
                    break;
                }
            }
            if (!data.isEmpty())
                (void)!::write(line, data.constData(), static_cast<size_t>(data.size()));
        }
        ::close(line);
        if (KeepSpeed || Touching)
            Touched = device;
        Touching = false;
    }

    void answer(int client, int line, const QByteArray& sub, int connection)
    {
        if (sub.isEmpty())
            return;
        const ComPortRequest request{static_cast<uint8_t>(sub[0]), sub.mid(1), connection};
        {
            std::lock_guard<std::mutex> lock(Lock);
            Requests.push_back(request);
        }
        if (OnRequest)
            OnRequest(request);
        const uint8_t control = request.Value.isEmpty() ? 0 : static_cast<uint8_t>(request.Value[0]);
        if (request.Command == 1 && request.Value.size() == 4) {
            // The speed goes to the pseudo-terminal, where a board that
            // watches for the 1200 bit/s touch sees it.
            const bool touch = request.Value == QByteArray::fromHex("000004b0");
            Touching = Touching || touch;
            termios tio{};
            if (!KeepSpeed && ::tcgetattr(line, &tio) == 0) {
                cfsetspeed(&tio, touch ? B1200 : B38400);
                ::tcsetattr(line, TCSANOW, &tio);
            }
        }
        if (request.Command == 12)
            ::tcflush(line, TCIFLUSH);
        if (request.Command == 5 && control >= 7 && control <= 12 && !ConfirmControl)
            return;
        QByteArray reply("\xFF\xFA\x2C", 3);
        reply.append(static_cast<char>(request.Command + 100));
        for (const char c : request.Value) {
            reply.append(c);
            if (static_cast<uint8_t>(c) == 0xFF)
                reply.append(c);
        }
        reply.append("\xFF\xF0", 2);
        LoopbackServer::SendAll(client, reply);
    }

    std::function<QString()> Device;
    bool ConfirmControl;
    // The server thread's own: the line a touch set to 1200 bit/s.
    QString Touched;
    bool Touching = false;
    bool KeepSpeed = false;
    std::function<void(const ComPortRequest&)> OnRequest;
    mutable std::mutex Lock;
    std::vector<ComPortRequest> Requests;
    LoopbackServer Server; // last: its thread stops before the rest goes
};
