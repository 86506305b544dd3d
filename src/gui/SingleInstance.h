#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

// One running Kavrito per user: a lock file held for the process's life and a
// local server that a second start asks to open its files and to bring the
// first window forward. Both lie in the user's private runtime folder
// ($XDG_RUNTIME_DIR, else a folder of the user's own with mode 0700), never
// in the shared temporary folder, so that another user can neither block
// them nor receive this user's file names.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        First,      // this process holds the lock and serves later starts
        HandedOver, // the running instance has the files: this start ends
        Alone,      // the running instance cannot be reached (`Reason` says
                    // why): this start opens its files itself
    };
    struct Outcome {
        Role Start = Role::First;
        QString Reason;
    };

    // `key` names the lock and the server; tests pass their own.
    explicit SingleInstance(const QString& key);
    ~SingleInstance() override;

    // Takes the lock, or hands `files` (absolute paths) to the instance that
    // holds it and asks that one to come forward.
    Outcome acquire(const QStringList& files = {});
    // Run in the first instance when a second start asks for it.
    std::function<void(const QStringList& files)> Open;
    std::function<void()> Raise;

    // The private folder of the lock and the server's socket (made when
    // missing); empty, with `error` set, when there is none.
    static QString RuntimeFolder(QString* error = nullptr);
    // The server's full socket path ("" before acquire()).
    QString serverPath() const { return m_serverPath; }
    bool listening() const { return m_server.isListening(); }

    static QString DefaultKey();

private:
    void handle(const QByteArray& request);

    QString m_key;
    QString m_serverPath;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
};
