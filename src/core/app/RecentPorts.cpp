#include "app/RecentPorts.h"

#include "app/Settings.h"
#include "app/SettingsKeys.h"
#include "bootloader/NetworkPortName.h"

namespace {

QString EntryKey(int n)
{
    return QLatin1String(SettingsKeys::NetworkPortEntry) + QString::number(n);
}

bool WellFormed(const QString& name)
{
    NetworkPort port;
    QString problem;
    return ParseNetworkPort(name, port, problem);
}

}  // namespace

bool RecentNetworkPorts::add(const QString& name)
{
    if (!WellFormed(name))
        return false;
    // Host names and schemes ignore letter case: one server, one entry.
    Ports.removeIf([&](const QString& listed) { return listed.compare(name, Qt::CaseInsensitive) == 0; });
    Ports.prepend(name);
    while (Ports.size() > kRecentPortLimit)
        Ports.removeLast();
    return true;
}

void RecentNetworkPorts::load(const SettingsFile& settings)
{
    const QString section = QLatin1String(SettingsKeys::RecentNetworkPorts);
    QStringList stored;
    for (int n = 0; n < kRecentPortLimit; ++n) {
        const QString value = settings.readString(section, EntryKey(n), QString()).trimmed();
        if (!value.isEmpty())
            stored << value;
    }
    // Oldest first, so that the first entry ends at the head again.
    Ports.clear();
    for (auto it = stored.crbegin(); it != stored.crend(); ++it)
        add(*it);
}

void RecentNetworkPorts::save(SettingsFile& settings) const
{
    const QString section = QLatin1String(SettingsKeys::RecentNetworkPorts);
    // A shorter list leaves no stale entries behind.
    settings.EraseIniSection(section);
    for (int n = 0; n < Ports.size(); ++n)
        settings.WriteIniValue(section, EntryKey(n), Ports[n]);
}
