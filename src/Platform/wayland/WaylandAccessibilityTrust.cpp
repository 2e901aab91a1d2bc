#include "Platform/wayland/WaylandAccessibilityTrust.h"

#include "Platform/portal/RemoteDesktopPortal.h"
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

bool WaylandAccessibilityTrust::isProcessTrusted() {
    if (!portal) {
        return missingReason().isEmpty();
    }
    // Granted before: restored without asking, and trusted meanwhile.
    return portal->state() == RemoteDesktopPortal::State::running || portal->restore();
}

QString WaylandAccessibilityTrust::missingReason() {
    if (portal) {
        if (isProcessTrusted()) {
            return {};
        }
        return QStringLiteral("Remote control of the keyboard is not allowed: Grant opens the desktop's dialog, where "
                              "Quillmic asks to control the keyboard so that it can type and paste.");
    }
    if (!interfaces) {
        QStringList offered = WaylandConnection::offeredInterfaces();
        if (offered.isEmpty()) {
            return missingFor(false, {});
        }
        interfaces = std::move(offered);
    }
    return missingFor(true, *interfaces);
}

bool WaylandAccessibilityTrust::requestGrant() {
    if (!portal) {
        return false;
    }
    portal->start();
    return true;
}
