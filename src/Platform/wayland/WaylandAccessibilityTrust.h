#pragma once

#include "Platform/AccessibilityTrust.h"

#include <QStringList>

#include <optional>

class RemoteDesktopPortal;

// On a Wayland session Quillmic types through the compositor's virtual keyboard, where it offers one: the grant
// is the compositor offering it to us, and its answer does not change while it runs, so it is asked once.
// Elsewhere it types through the desktop portal's remote control of the keyboard: the grant is a running session
// (or one the kept token can restore), and asking for it opens the portal's dialog.
class WaylandAccessibilityTrust : public AccessibilityTrust {
public:
    WaylandAccessibilityTrust() = default;
    explicit WaylandAccessibilityTrust(RemoteDesktopPortal& portal) : portal(&portal) {}

    // Empty when the interfaces allow typing, else what is missing; connected is false without a compositor.
    static QString missingFor(bool connected, const QStringList& interfaces);

    bool isProcessTrusted() override;
    QString missingReason() override;
    bool requestGrant() override;

private:
    RemoteDesktopPortal* portal = nullptr;
    std::optional<QStringList> interfaces;
};
