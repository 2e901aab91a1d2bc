#pragma once

#include "Platform/AccessibilityTrust.h"

#include <QStringList>

#include <optional>

class RemoteDesktopPortal;
class WaylandTypingChoice;

// On a Wayland session Quillmic types through the compositor's virtual keyboard, where it offers one: the grant
// is the compositor offering it to us, and its answer does not change while it runs, so it is asked once.
// Elsewhere it types through the desktop portal's remote control of the keyboard: the grant is a running session
// (or one the kept token can restore), and asking for it opens the portal's dialog.
class WaylandAccessibilityTrust : public AccessibilityTrust {
public:
    WaylandAccessibilityTrust() = default;
    explicit WaylandAccessibilityTrust(RemoteDesktopPortal& portal) : portal(&portal) {}
    // Made while the session's way of typing is still open: the portal's grant once it is chosen, the virtual
    // keyboard's otherwise, and not trusted until the choice is made.
    WaylandAccessibilityTrust(RemoteDesktopPortal& portal, const WaylandTypingChoice& choice)
        : portal(&portal), choice(&choice) {}

    // Empty when the interfaces allow typing, else what is missing; connected is false without a compositor.
    static QString missingFor(bool connected, const QStringList& interfaces);

    bool isProcessTrusted() override;
    QString missingReason() override;
    bool requestGrant() override;

private:
    // The portal whose grant counts, if the choice made is the portal.
    RemoteDesktopPortal* portalInUse() const;
    bool choiceOpen() const;

    RemoteDesktopPortal* portal = nullptr;
    const WaylandTypingChoice* choice = nullptr;
    std::optional<QStringList> interfaces;
};
