#pragma once

#include <QDBusConnection>
#include <QString>
#include <QThread>

// Serves a double of the desktop portal under the portal's bus name and object path, on a connection and thread of
// its own, so the code under test reaches it over the bus as it would the portal's own process.
template <typename PortalDouble> class PortalDoubleHost {
public:
    ~PortalDoubleHost() {
        thread.quit();
        thread.wait();
        delete portal;
    }

    // False when the path or the name could not be taken.
    bool start(const QString& connectionName) {
        thread.start();
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
        portal = new PortalDouble(bus);
        portal->moveToThread(&thread);
        return bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), portal,
                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) &&
               bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }

    PortalDouble* portal = nullptr;

private:
    QThread thread;
};
