#include "Platform/xdg/FreedesktopNotifier.h"

#include "Platform/Console.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QVariantMap>

std::unique_ptr<DesktopNotifier> DesktopNotifier::createDefault() {
    return std::make_unique<FreedesktopNotifier>();
}

FreedesktopNotifier::FreedesktopNotifier(QDBusConnection connection) : bus(std::move(connection)) {}

void FreedesktopNotifier::notify(const QString& summary, const QString& body) {
    if (!bus.isConnected()) {
        Console::print(QStringLiteral("[Notifications] No session bus; not shown: ") + body);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the server decides)
    call << QStringLiteral("Quillmic") << quint32(0) << QStringLiteral("quillmic") << summary << body << QStringList()
         << QVariantMap() << qint32(-1);
    bus.asyncCall(call);
}
