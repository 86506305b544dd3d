#pragma once

#include <QString>
#include <QStringList>

struct Session;

// Options that stand before the command.
struct CliOptions {
    int TargetRow = -1;       // -1: the stored target, or row 0
    QString Port;             // empty: the stored port
    int ConnectTimeout = 0;   // seconds; 0: wait until Ctrl+C
    bool Debug = false;
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

int RunTargets();
int RunCheck(Session& s, const QStringList& args);
// Loads `path` as the check does; false (after printing the error) when it is
// not usable.
bool LoadImageForJob(Session& s, bool flash, const QString& path);
void PrintUsageError(const QString& text);
// The target row and the port stored by the desktop program (row 0 and the
// platform's default port when there are none).
int StoredTargetRow();
QString StoredComPort();
