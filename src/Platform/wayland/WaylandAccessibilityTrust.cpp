#include "Platform/wayland/WaylandAccessibilityTrust.h"

#include "Platform/portal/RemoteDesktopPortal.h"
#include "Platform/wayland/WaylandConnection.h"
#include "Platform/wayland/WaylandTypingChoice.h"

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

bool WaylandAccessibilityTrust::choiceOpen() const {
    return choice && choice->typing() == WaylandTypingChoice::Typing::undecided;
}

RemoteDesktopPortal* WaylandAccessibilityTrust::portalInUse() const {
    if (choice && choice->typing() != WaylandTypingChoice::Typing::portal) {
        return nullptr;
    }
    return portal;
}

bool WaylandAccessibilityTrust::isProcessTrusted() {
    if (choiceOpen()) {
        return false;
    }
    RemoteDesktopPortal* granting = portalInUse();
    if (!granting) {
        return missingReason().isEmpty();
    }
    // Granted before: restored without asking, and trusted meanwhile.
    return granting->state() == RemoteDesktopPortal::State::running || granting->restore();
}

QString WaylandAccessibilityTrust::missingReason() {
    if (choiceOpen()) {
        return QStringLiteral("Quillmic is still asking the desktop whether it may control the keyboard through its "
                              "remote desktop portal.");
    }
    if (portalInUse()) {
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
    RemoteDesktopPortal* granting = choiceOpen() ? nullptr : portalInUse();
    if (!granting) {
        return false;
    }
    granting->start();
    return true;
}
