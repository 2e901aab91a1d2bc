#include "Platform/x11/X11FrontmostApplication.h"

#include "Platform/xdg/DesktopEntries.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

struct XFreeDeleter {
    void operator()(unsigned char* data) const {
        if (data != nullptr) {
            XFree(data);
        }
    }
};
using XData = std::unique_ptr<unsigned char, XFreeDeleter>;

// The property's items, or nothing when it is absent, of another type, or the window is gone.
std::optional<QByteArray> readProperty(X11Display& display, Window window, const char* name, Atom type) {
    const Atom property = XInternAtom(display, name, False);
    Atom actualType = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* raw = nullptr;
    const int error = display.checked([&] {
        XGetWindowProperty(display, window, property, 0, 1024, False, type, &actualType, &format, &items, &remaining,
                           &raw);
    });
    XData data(raw);
    if (error != Success || actualType != type || data == nullptr) {
        return std::nullopt;
    }
    const unsigned long bytesPerItem = format == 32 ? sizeof(long) : format / 8;
    return QByteArray(reinterpret_cast<const char*>(data.get()), qsizetype(items * bytesPerItem));
}

} // namespace

X11FrontmostApplication::X11FrontmostApplication() = default;

X11FrontmostApplication::~X11FrontmostApplication() = default;

std::optional<RunningApplication> X11FrontmostApplication::frontmostApplication() {
    if (!display) {
        auto opened = std::make_unique<X11Display>();
        if (!opened->isOpen()) {
            return std::nullopt;
        }
        display = std::move(opened);
    }
    const std::optional<unsigned long> window = display->activeWindow();
    if (!window || *window == None) {
        return std::nullopt;
    }

    DesktopEntries::WindowIdentity identity;
    const Atom utf8 = XInternAtom(*display, "UTF8_STRING", False);
    if (const auto gtkId = readProperty(*display, *window, "_GTK_APPLICATION_ID", utf8)) {
        identity.gtkApplicationId = QString::fromUtf8(*gtkId);
    }
    // WM_CLASS: instance and class, each ended by a NUL.
    const auto wmClass = readProperty(*display, *window, "WM_CLASS", XA_STRING);
    if (!wmClass && !identity.gtkApplicationId) {
        // Either gone since _NET_ACTIVE_WINDOW was read, or a window that names no application.
        XWindowAttributes attributes;
        if (display->checked([&] { XGetWindowAttributes(*display, *window, &attributes); }) != Success) {
            return std::nullopt;
        }
    }
    if (wmClass) {
        const QList<QByteArray> parts = wmClass->split('\0');
        identity.wmInstance = parts.size() > 0 ? QString::fromLatin1(parts[0]) : QString();
        identity.wmClass = parts.size() > 1 ? QString::fromLatin1(parts[1]) : QString();
    }
    return DesktopEntries::resolve(identity, DesktopEntries::installed());
}
