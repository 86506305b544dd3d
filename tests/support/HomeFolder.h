#pragma once

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <optional>

// A temporary home folder; every path of a test lives below it.
struct Home {
    QTemporaryDir Dir;

    QString path(const QString& rel) const { return Dir.filePath(rel); }

    QString mkdir(const QString& rel) const
    {
        QDir().mkpath(path(rel));
        return path(rel);
    }

    QString write(const QString& rel, const QByteArray& content,
                  const std::optional<QDateTime>& modified = std::nullopt) const
    {
        const QString p = path(rel);
        QDir().mkpath(QFileInfo(p).path());
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << p.toStdString();
        f.write(content);
        f.flush(); // a later flush would move the time again
        if (modified) {
            EXPECT_TRUE(f.setFileTime(*modified, QFileDevice::FileModificationTime));
        }
        return p;
    }
};

inline QString Native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}
