#include "Platform/x11/X11FocusRefusal.h"

#include <QGuiApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace {

class NoRefusal : public FocusRefusal {
public:
    void refuse(unsigned long) override {}
};

} // namespace

std::unique_ptr<FocusRefusal> FocusRefusal::createDefault() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return std::make_unique<NoRefusal>();
    }
    return std::make_unique<X11FocusRefusal>();
}

void X11FocusRefusal::refuse(unsigned long window) {
    if (!display || window == 0) {
        return;
    }
    Display* dpy = display.get();
    const Atom takeFocus = XInternAtom(dpy, "WM_TAKE_FOCUS", False);
    // An error (a window that is already gone) is the window's end, not ours.
    display.checked([&] {
        XWMHints hints{};
        if (XWMHints* present = XGetWMHints(dpy, window)) {
            hints = *present;
            XFree(present);
        }
        hints.flags |= InputHint;
        hints.input = False;
        XSetWMHints(dpy, window, &hints);
        Atom* protocols = nullptr;
        int count = 0;
        if (!XGetWMProtocols(dpy, window, &protocols, &count)) {
            return;
        }
        std::vector<Atom> kept;
        for (int i = 0; i < count; ++i) {
            if (protocols[i] != takeFocus) {
                kept.push_back(protocols[i]);
            }
        }
        if (static_cast<int>(kept.size()) != count) {
            XSetWMProtocols(dpy, window, kept.data(), static_cast<int>(kept.size()));
        }
        XFree(protocols);
    });
}
