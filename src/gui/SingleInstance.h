#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

// One running Kavrito per user: a lock file held for the process's life and a
// local server that a second start asks to bring the first window forward.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `key` names the lock and the server; tests pass their own.
    explicit SingleInstance(const QString& key);
    ~SingleInstance() override;

    // True when this process is the first; otherwise the first one has been
    // asked to open `files` (absolute paths) and to come forward.
    bool acquire(const QStringList& files = {});
    // Run in the first instance when a second start asks for it.
    std::function<void(const QStringList& files)> Open;
    std::function<void()> Raise;

    static QString DefaultKey();

private:
    void handle(const QByteArray& request);

    QString m_key;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
};
