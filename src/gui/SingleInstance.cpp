#include "SingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

#include <memory>

namespace {

// Far more than any command line; a peer cannot make us hold more.
constexpr qsizetype kMaxRequest = 1 << 20;

QString RuntimeFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder;
}

}  // namespace

SingleInstance::SingleInstance(const QString& key) : m_key(key)
{
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            // A request is a line per file ("open " and the percent-encoded
            // path) and "raise"; it is whole once the sender has hung up.
            auto received = std::make_shared<QByteArray>();
            connect(socket, &QLocalSocket::readyRead, socket, [socket, received] {
                if (received->size() < kMaxRequest)
                    *received += socket->readAll().left(kMaxRequest);
            });
            connect(socket, &QLocalSocket::disconnected, socket, [this, socket, received] {
                *received += socket->readAll().left(kMaxRequest);
                socket->deleteLater();
                handle(*received);
            });
        }
    });
}

SingleInstance::~SingleInstance()
{
    m_server.close();
}

QString SingleInstance::DefaultKey()
{
    return QStringLiteral("Kavrito-{8E6C813D-0331-4C00-97A3-008F14BECDE6}");
}

void SingleInstance::handle(const QByteArray& request)
{
    QStringList files;
    bool raise = false;
    for (const QByteArray& line : request.split('\n')) {
        if (line.startsWith("open "))
            files << QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(5)));
        else if (line == "raise")
            raise = true;
    }
    if (!files.isEmpty() && Open)
        Open(files);
    if (raise && Raise)
        Raise();
}

bool SingleInstance::acquire(const QStringList& files)
{
    m_lock = std::make_unique<QLockFile>(QDir(RuntimeFolder()).filePath(m_key + QStringLiteral(".lock")));
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        QLocalServer::removeServer(m_key); // a server socket left by a crashed run
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        m_server.listen(m_key);
        return true;
    }
    // Another instance holds the lock: ask it to come forward.
    QLocalSocket socket;
    socket.connectToServer(m_key);
    if (socket.waitForConnected(1000)) {
        QByteArray request;
        for (const QString& file : files)
            request += "open " + file.toUtf8().toPercentEncoding("/") + '\n';
        request += "raise\n";
        socket.write(request);
        socket.waitForBytesWritten(1000);
        socket.disconnectFromServer();
        if (socket.state() != QLocalSocket::UnconnectedState)
            socket.waitForDisconnected(1000);
    }
    return false;
}
