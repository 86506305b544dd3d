#pragma once

#include <QString>
#include <QStringList>

class SettingsFile;

// The network ports the user typed or used last, most recent first, at most
// kRecentPortLimit: the port box offers them below the machine's own ports.
// Only well-formed network port names get in; one already listed (letter
// case aside) moves to the head in its new spelling.
inline constexpr int kRecentPortLimit = 5;

struct RecentNetworkPorts {
    QStringList Ports;

    // False, and nothing changes, for a name that is not a well-formed
    // network port.
    bool add(const QString& name);
    // Section "RecentNetworkPorts", entry n as "NetworkPort_n". A file
    // without the section (written before it existed) gives an empty list;
    // entries that are not network ports are dropped.
    void load(const SettingsFile& settings);
    void save(SettingsFile& settings) const;
};
