// Which backend each facility uses, chosen from the session the app runs in: X11 ones on an X11 session, the
// compositor's protocols or the desktop portal on a Wayland one (the app's own windows stay X11 clients there, through
// Xwayland).
#include "Platform/AccessibilityTrust.h"
#include "Platform/DisplaySession.h"
#include "Platform/FrontmostApplication.h"
#include "Platform/KeyEventPoster.h"
#include "Platform/Pasteboard.h"
#include "Platform/StatusItem.h"
#include "Platform/portal/PortalKeyEventPoster.h"
#include "Platform/portal/RemoteDesktopPortal.h"
#include "Platform/wayland/DeferredKeyEventPoster.h"
#include "Platform/wayland/PlasmaFrontmostApplication.h"
#include "Platform/wayland/WaylandAccessibilityTrust.h"
#include "Platform/wayland/WaylandConnection.h"
#include "Platform/wayland/WaylandFrontmostApplication.h"
#include "Platform/wayland/WaylandKeyEventPoster.h"
#include "Platform/wayland/WaylandPasteboard.h"
#include "Platform/wayland/WaylandTypingChoice.h"
#include "Platform/x11/X11AccessibilityTrust.h"
#include "Platform/x11/X11FrontmostApplication.h"
#include "Platform/x11/X11KeyEventPoster.h"
#include "Platform/x11/X11Pasteboard.h"
#include "Platform/xdg/PanelStatusItem.h"

namespace {

class NoFrontmostApplication : public FrontmostApplication {
public:
    std::optional<RunningApplication> frontmostApplication() override { return std::nullopt; }
};

using Typing = WaylandTypingChoice::Typing;

} // namespace

bool AccessibilityTrust::sessionGrantsThroughPortal() {
    return DisplaySession::isWaylandSession() && WaylandTypingChoice::shared().typing() == Typing::portal;
}

std::unique_ptr<KeyEventPoster> KeyEventPoster::createDefault() {
    if (DisplaySession::isWaylandSession()) {
        WaylandTypingChoice& choice = WaylandTypingChoice::shared();
        switch (choice.typing()) {
        case Typing::portal:
            return std::make_unique<PortalKeyEventPoster>(RemoteDesktopPortal::shared());
        case Typing::undecided:
            // The portal is made here, on the main thread, whichever way the choice goes.
            return std::make_unique<DeferredKeyEventPoster>(choice, RemoteDesktopPortal::shared(),
                                                            [] { return std::make_unique<WaylandKeyEventPoster>(); });
        case Typing::virtualKeyboard:
        case Typing::none:
            break;
        }
        return std::make_unique<WaylandKeyEventPoster>();
    }
    return std::make_unique<X11KeyEventPoster>();
}

std::unique_ptr<Pasteboard> Pasteboard::createDefault() {
    if (DisplaySession::isWaylandSession()) {
        return std::make_unique<WaylandPasteboard>();
    }
    return std::make_unique<X11Pasteboard>();
}

std::unique_ptr<FrontmostApplication> FrontmostApplication::createDefault() {
    if (DisplaySession::isWaylandSession()) {
        // wlroots compositors list windows with foreign-toplevel, KWin with its own interface.
        if (auto wayland = std::make_unique<WaylandFrontmostApplication>(); wayland->isAvailable()) {
            return wayland;
        }
        if (auto plasma = std::make_unique<PlasmaFrontmostApplication>(); plasma->isAvailable()) {
            return plasma;
        }
        // GNOME and others keep the window list to themselves: the application stays unknown.
        return std::make_unique<NoFrontmostApplication>();
    }
    return std::make_unique<X11FrontmostApplication>();
}

std::unique_ptr<StatusItem> StatusItem::createDefault() {
    return std::make_unique<PanelStatusItem>(QDBusConnection::sessionBus());
}

std::unique_ptr<AccessibilityTrust> AccessibilityTrust::createDefault() {
    if (DisplaySession::isWaylandSession()) {
        WaylandTypingChoice& choice = WaylandTypingChoice::shared();
        switch (choice.typing()) {
        case Typing::portal:
            return std::make_unique<WaylandAccessibilityTrust>(RemoteDesktopPortal::shared());
        case Typing::undecided:
            return std::make_unique<WaylandAccessibilityTrust>(RemoteDesktopPortal::shared(), choice);
        case Typing::virtualKeyboard:
        case Typing::none:
            break;
        }
        return std::make_unique<WaylandAccessibilityTrust>();
    }
    return std::make_unique<X11AccessibilityTrust>();
}

bool FrontmostApplication::sessionReportsFrontmost() {
    if (!DisplaySession::isWaylandSession()) {
        return true;
    }
    const QStringList offered = WaylandConnection::offeredInterfaces();
    return offered.contains(QStringLiteral("zwlr_foreign_toplevel_manager_v1")) ||
           offered.contains(QStringLiteral("org_kde_plasma_window_management"));
}
