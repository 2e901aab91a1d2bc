#include "Platform/wayland/WaylandAccessibilityTrust.h"

#include "Platform/wayland/WaylandConnection.h"

QString WaylandAccessibilityTrust::missingFor(bool connected, const QStringList& interfaces) {
    if (!connected) {
        return QStringLiteral("No Wayland compositor answers on WAYLAND_DISPLAY.");
    }
    if (!interfaces.contains(QStringLiteral("zwp_virtual_keyboard_manager_v1"))) {
        return QStringLiteral("This Wayland desktop does not allow remote control of the keyboard: its compositor "
                              "offers no virtual keyboard (zwp_virtual_keyboard_manager_v1), which Quillmic needs "
                              "to type text.");
    }
    return {};
}

QString WaylandAccessibilityTrust::missingReason() {
    if (!interfaces) {
        QStringList offered = WaylandConnection::offeredInterfaces();
        if (offered.isEmpty()) {
            return missingFor(false, {});
        }
        interfaces = std::move(offered);
    }
    return missingFor(true, *interfaces);
}
