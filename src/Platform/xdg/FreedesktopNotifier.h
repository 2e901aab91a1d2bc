#pragma once

#include "Platform/DesktopNotifier.h"

#include <QDBusConnection>

// Notifications through org.freedesktop.Notifications on the session bus. The call is asynchronous, so a
// notification server that is slow or absent never holds up the caller.
class FreedesktopNotifier : public DesktopNotifier {
public:
    explicit FreedesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus());

    void notify(const QString& summary, const QString& body) override;

private:
    QDBusConnection bus;
};
