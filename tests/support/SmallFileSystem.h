#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

// A 16 KiB file system of its own at `folder` (root may mount one; a test
// skips where it cannot), unmounted at the end.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const QString& folder) : Folder(folder)
    {
        QDir().mkpath(folder);
        Mounted = QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                              QStringLiteral("size=16k"), QStringLiteral("tmpfs"), folder}) == 0;
    }
    ~SmallFileSystem()
    {
        if (Mounted)
            QProcess::execute(QStringLiteral("umount"), {Folder});
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return Mounted; }
    // Fills all but `freeBytes` (whole 4 KiB pages).
    bool fill(int freeBytes) const
    {
        QFile f(QDir(Folder).filePath(QStringLiteral("fill")));
        return f.open(QIODevice::WriteOnly) && f.write(QByteArray(16 * 1024 - freeBytes, '\0')) == 16 * 1024 - freeBytes &&
               f.flush();
    }
    QStringList files() const { return QDir(Folder).entryList(QDir::Files | QDir::Hidden); }

private:
    QString Folder;
    bool Mounted = false;
};
