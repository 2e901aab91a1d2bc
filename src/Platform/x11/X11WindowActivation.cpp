#include "Platform/x11/X11WindowActivation.h"

#include <QGuiApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

class NoActivation : public WindowActivation {
public:
    void activate(unsigned long) override {}
    std::optional<bool> isActive(unsigned long) override { return std::nullopt; }
};

// Source indication of a normal application (EWMH).
constexpr long sourceApplication = 1;

} // namespace

std::unique_ptr<WindowActivation> WindowActivation::createDefault() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return std::make_unique<NoActivation>();
    }
    return std::make_unique<X11WindowActivation>();
}

X11WindowActivation::~X11WindowActivation() {
    if (display && clock) {
        XDestroyWindow(display.get(), clock);
    }
}

unsigned long X11WindowActivation::serverTime() {
    Display* dpy = display.get();
    if (!clock) {
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        clock = XCreateWindow(dpy, DefaultRootWindow(dpy), -1, -1, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                              CWEventMask, &attributes);
    }
    const Atom tick = XInternAtom(dpy, "_QUILLMIC_TIME", False);
    XChangeProperty(dpy, clock, tick, XA_CARDINAL, 32, PropModeAppend, nullptr, 0);
    XEvent event{};
    XWindowEvent(dpy, clock, PropertyChangeMask, &event);
    return event.xproperty.time;
}

void X11WindowActivation::activate(unsigned long window) {
    if (!display || window == 0) {
        return;
    }
    Display* dpy = display.get();
    const Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    // An error (a window that is already gone) is the window's end, not ours.
    display.checked([&] {
        const unsigned long now = serverTime();
        XRaiseWindow(dpy, window);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = active;
        event.xclient.format = 32;
        event.xclient.data.l[0] = sourceApplication;
        event.xclient.data.l[1] = static_cast<long>(now);
        XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    });
}

std::optional<bool> X11WindowActivation::isActive(unsigned long window) {
    const std::optional<unsigned long> active = display.activeWindow();
    if (!active) {
        return std::nullopt;
    }
    return *active == window;
}
