#pragma once

#include <QString>
#include <QStringList>

// Most-recent-first list of at most five paths. An entry already listed
// (letter case ignored) moves to the head in its own letter case; otherwise
// the new entry is put at the head. The oldest entries beyond five drop out.
inline constexpr int kRecentListLimit = 5;
void AddRecentEntry(QStringList& list, const QString& entry);
