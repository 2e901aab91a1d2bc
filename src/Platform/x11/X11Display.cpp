#include "Platform/x11/X11Display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <map>
#include <mutex>

namespace {

std::mutex errorMutex;
// First error code seen per connection since the last `checked` call; only connections opened
// through X11Display are tracked.
std::map<Display*, int>& pendingErrors() {
    // Never destroyed: connections held by other static objects close after this file's statics are gone.
    static auto* errors = new std::map<Display*, int>;
    return *errors;
}

int recordError(Display* display, XErrorEvent* event) {
    std::lock_guard lock(errorMutex);
    auto& errors = pendingErrors();
    auto it = errors.find(display);
    if (it == errors.end()) {
        // Another Xlib user in this process; report instead of ending the process.
        std::fprintf(stderr, "X error %d (request %d.%d) on an untracked connection\n", event->error_code,
                     event->request_code, event->minor_code);
        return 0;
    }
    if (it->second == Success) {
        it->second = event->error_code;
    }
    return 0;
}

void installErrorHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(recordError);
    });
}

} // namespace

X11Display::X11Display(const char* name) {
    installErrorHandler();
    display_ = XOpenDisplay(name);
    if (display_) {
        std::lock_guard lock(errorMutex);
        pendingErrors()[display_] = Success;
    }
}

X11Display::~X11Display() {
    if (!display_) {
        return;
    }
    {
        // Untrack first: a connection opened meanwhile on another thread may get the same address.
        std::lock_guard lock(errorMutex);
        pendingErrors().erase(display_);
    }
    XCloseDisplay(display_);
}

int X11Display::checked(const std::function<void()>& requests) {
    if (!display_) {
        return BadImplementation;
    }
    XSync(display_, False);
    {
        std::lock_guard lock(errorMutex);
        pendingErrors()[display_] = Success;
    }
    requests();
    XSync(display_, False);
    std::lock_guard lock(errorMutex);
    int error = pendingErrors()[display_];
    pendingErrors()[display_] = Success;
    return error;
}

std::optional<unsigned long> X11Display::activeWindow() {
    if (!display_) {
        return std::nullopt;
    }
    const Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> window;
    checked([&] {
        if (XGetWindowProperty(display_, DefaultRootWindow(display_), active, 0, 1, False, XA_WINDOW, &type, &format,
                               &count, &after, &data) == Success &&
            data) {
            if (type == XA_WINDOW && format == 32 && count == 1) {
                window = *reinterpret_cast<const unsigned long*>(data);
            }
            XFree(data);
        }
    });
    return window;
}
