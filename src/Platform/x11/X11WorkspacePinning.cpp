#include "Platform/x11/X11WorkspacePinning.h"

#include <QGuiApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

class NoPinning : public WorkspacePinning {
public:
    void pin(unsigned long, bool) override {}
};

constexpr long allDesktops = 0xFFFFFFFF;
constexpr long netWmStateAdd = 1;
// Source indication of a normal application (EWMH).
constexpr long sourceApplication = 1;

} // namespace

std::unique_ptr<WorkspacePinning> WorkspacePinning::createDefault() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return std::make_unique<NoPinning>();
    }
    return std::make_unique<X11WorkspacePinning>();
}

void X11WorkspacePinning::pin(unsigned long window, bool mapped) {
    if (!display || window == 0) {
        return;
    }
    Display* dpy = display.get();
    const Atom desktop = XInternAtom(dpy, "_NET_WM_DESKTOP", False);
    const Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
    const Atom sticky = XInternAtom(dpy, "_NET_WM_STATE_STICKY", False);
    // An error (a window that is already gone) is the window's end, not ours.
    display.checked([&] {
        if (!mapped) {
            const long desktopValue = allDesktops;
            XChangeProperty(dpy, window, desktop, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&desktopValue), 1);
            // Appended, so the states the toolkit writes before its map (above others) survive beside it.
            XChangeProperty(dpy, window, state, XA_ATOM, 32, PropModeAppend,
                            reinterpret_cast<const unsigned char*>(&sticky), 1);
            return;
        }
        const auto send = [&](Atom type, long first, long second, long third) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = type;
            event.xclient.format = 32;
            event.xclient.data.l[0] = first;
            event.xclient.data.l[1] = second;
            event.xclient.data.l[2] = third;
            event.xclient.data.l[3] = sourceApplication;
            XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        };
        send(desktop, allDesktops, sourceApplication, 0);
        send(state, netWmStateAdd, static_cast<long>(sticky), 0);
    });
}
