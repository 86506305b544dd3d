#include "SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>

#include <memory>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// Far more than any command line; a peer cannot make us hold more.
constexpr qsizetype kMaxRequest = 1 << 20;

// A folder only this user can enter: ours, a real folder, no rights for
// anybody else.
bool IsPrivateFolder(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isDir() || info.isSymLink())
        return false;
#ifdef Q_OS_UNIX
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    return info.ownerId() == ::getuid() && !(info.permissions() & others);
#else
    return true;
#endif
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

QString SingleInstance::RuntimeFolder(QString* error)
{
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && IsPrivateFolder(runtime))
        return QDir::cleanPath(runtime);
    // No usable runtime folder: one of our own below the user's cache folder.
    QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        cache = QDir::homePath() + QStringLiteral("/.cache");
    QString folder = QDir::cleanPath(cache + QStringLiteral("/kavrito-runtime"));
    if (QDir().mkpath(folder))
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (IsPrivateFolder(folder))
        return folder;
    if (error)
        *error = QStringLiteral("The folder \"%1\" is not a private folder of this user.").arg(QDir::toNativeSeparators(folder));
    return QString();
}

SingleInstance::Outcome SingleInstance::acquire(const QStringList& files)
{
    QString error;
    const QString folder = RuntimeFolder(&error);
    if (folder.isEmpty())
        return {Role::Alone, error};
    m_serverPath = QDir(folder).filePath(m_key);
    m_lock = std::make_unique<QLockFile>(m_serverPath + QStringLiteral(".lock"));
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        // Only we can enter the folder: a socket there is one a crashed run of
        // ours left behind.
        QLocalServer::removeServer(m_serverPath);
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        m_server.listen(m_serverPath);
        return {Role::First, QString()};
    }
    if (m_lock->error() != QLockFile::LockFailedError)
        return {Role::Alone, QStringLiteral("The lock file \"%1\" cannot be made.")
                                 .arg(QDir::toNativeSeparators(m_lock->fileName()))};
    // Another instance of ours holds the lock: hand it the files.
    QLocalSocket socket;
    socket.connectToServer(m_serverPath);
    bool delivered = socket.waitForConnected(3000);
    if (delivered) {
        QByteArray request;
        for (const QString& file : files)
            request += "open " + file.toUtf8().toPercentEncoding("/") + '\n';
        request += "raise\n";
        delivered = socket.write(request) == request.size();
        while (delivered && socket.bytesToWrite() > 0)
            delivered = socket.waitForBytesWritten(3000);
        socket.disconnectFromServer();
        if (socket.state() != QLocalSocket::UnconnectedState)
            socket.waitForDisconnected(1000);
    }
    if (delivered)
        return {Role::HandedOver, QString()};
    return {Role::Alone, QStringLiteral("Kavrito is already running, but it does not answer at \"%1\" (%2).")
                             .arg(QDir::toNativeSeparators(m_serverPath), socket.errorString())};
}
