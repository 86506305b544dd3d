#pragma once

#include <QByteArray>
#include <QString>

// Writes `text` to `path` whole or not at all (a save file put in place only
// when every byte was written); the system's reason when it did not, empty
// when it did.
QString WriteWhole(const QString& path, const QByteArray& text);
