#include "ClientWindows.h"

#include "Platform/x11/X11Display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace {

std::vector<unsigned long> windowProperty(Display* display, Window window, const char* name, Atom type) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False, type, &actualType,
                           &format, &count, &remaining, &data) == Success &&
        data && format == 32) {
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        values.assign(longs, longs + count);
    }
    if (data) {
        XFree(data);
    }
    return values;
}

QString windowName(Display* display, Window window) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    QString name;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(display, "UTF8_STRING", False), &actualType, &format, &count, &remaining,
                           &data) == Success &&
        data && format == 8) {
        name = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(count));
    }
    if (data) {
        XFree(data);
    }
    return name;
}

} // namespace

bool ClientWindows::isShown(qint64 pid, const QString& title, const QSize& size) {
    X11Display x;
    if (!x.isOpen()) {
        return false;
    }
    bool found = false;
    x.checked([&] {
        const Window root = DefaultRootWindow(x.get());
        for (const unsigned long client : windowProperty(x, root, "_NET_CLIENT_LIST", XA_WINDOW)) {
            const auto owner = windowProperty(x, client, "_NET_WM_PID", XA_CARDINAL);
            if (owner.empty() || static_cast<qint64>(owner.front()) != pid) {
                continue;
            }
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(x, client, &attributes) || attributes.map_state != IsViewable) {
                continue;
            }
            found = found || (windowName(x, client) == title && attributes.width == size.width() &&
                              attributes.height == size.height());
        }
    });
    return found;
}
