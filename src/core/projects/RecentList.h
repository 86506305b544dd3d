#pragma once

#include <QString>
#include <QStringList>

// Most-recent-first list of at most five paths. An entry already listed moves
// to the head in its own spelling; otherwise the new entry is put at the head.
// The oldest entries beyond five drop out.
inline constexpr int kRecentListLimit = 5;
void AddRecentEntry(QStringList& list, const QString& entry);

// True when two paths name the same file as far as letter case goes: equal
// texts always do; texts that differ only in letter case do where the file
// system folds case. When both files exist the file system itself answers
// (a FAT stick on Linux folds, a case-sensitive volume on macOS does not);
// otherwise the platform's usual file system does: Windows and macOS fold,
// Linux and the other Unix systems do not.
bool SameRecentPath(const QString& a, const QString& b);
