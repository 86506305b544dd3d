#include "DesktopSignals.h"

#ifdef KAVRITO_DESKTOP_DBUS
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>
#endif

namespace {

class NoDesktopSignals : public DesktopSignals {
public:
    void progress(double, bool) override {}
    void attention(bool) override {}
    void notify(const QString&, const QString&) override {}
};

#ifdef KAVRITO_DESKTOP_DBUS

const QString kLauncherEntry = QStringLiteral("com.canonical.Unity.LauncherEntry");
const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");

// The launcher entry is a signal that names the application by its desktop
// file; task managers listen for it on every path, so ours is our own.
class DBusDesktopSignals : public DesktopSignals {
public:
    DBusDesktopSignals(const QDBusConnection& bus, const QString& desktopFileName)
        : Bus(bus), DesktopEntry(desktopFileName),
          AppUri(QStringLiteral("application://%1.desktop").arg(desktopFileName))
    {
    }
    void progress(double fraction, bool visible) override
    {
        update({{QStringLiteral("progress"), fraction}, {QStringLiteral("progress-visible"), visible}});
    }
    void attention(bool urgent) override { update({{QStringLiteral("urgent"), urgent}}); }
    void notify(const QString& title, const QString& body) override
    {
        // Only a service that runs: nothing is started for a notification.
        const QDBusConnectionInterface* daemon = Bus.interface();
        if (!daemon || !daemon->isServiceRegistered(kNotifications))
            return;
        QDBusMessage call = QDBusMessage::createMethodCall(kNotifications, QStringLiteral("/org/freedesktop/Notifications"),
                                                           kNotifications, QStringLiteral("Notify"));
        call.setAutoStartService(false);
        const QVariantMap hints{{QStringLiteral("desktop-entry"), DesktopEntry}};
        call << QStringLiteral("Kavrito") << 0u << QStringLiteral("kavrito") << title << body << QStringList() << hints
             << -1;
        // Not waited for: a slow service must not hold the window.
        Bus.send(call);
    }

private:
    void update(const QVariantMap& properties)
    {
        QDBusMessage signal =
            QDBusMessage::createSignal(QStringLiteral("/io/github/kavrito/LauncherEntry"), kLauncherEntry, QStringLiteral("Update"));
        signal << AppUri << properties;
        Bus.send(signal);
    }

    QDBusConnection Bus;
    QString DesktopEntry;
    QString AppUri;
};

#endif

}  // namespace

std::unique_ptr<DesktopSignals> MakeDesktopSignals(const QString& desktopFileName)
{
#ifdef KAVRITO_DESKTOP_DBUS
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        return std::make_unique<DBusDesktopSignals>(bus, desktopFileName);
#else
    static_cast<void>(desktopFileName);
#endif
    return std::make_unique<NoDesktopSignals>();
}
