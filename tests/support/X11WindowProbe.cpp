#include "X11WindowProbe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

#include <chrono>
#include <thread>

namespace {

// A person's pointer and key events are milliseconds apart; clients read them in order.
void humanPause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
}

} // namespace

QRect X11WindowProbe::geometry(unsigned long window) {
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    if (display.checked([&] { XGetGeometry(display, window, &root, &x, &y, &width, &height, &border, &depth); }) != 0) {
        return {};
    }
    Window child = 0;
    if (display.checked([&] {
            XTranslateCoordinates(display, window, DefaultRootWindow(display.get()), 0, 0, &x, &y, &child);
        }) != 0) {
        return {};
    }
    return {x, y, static_cast<int>(width), static_cast<int>(height)};
}

bool X11WindowProbe::isViewable(unsigned long window) {
    XWindowAttributes attributes{};
    if (display.checked([&] { XGetWindowAttributes(display, window, &attributes); }) != 0) {
        return false;
    }
    return attributes.map_state == IsViewable;
}

QList<unsigned long> X11WindowProbe::property(unsigned long window, const char* name) {
    QList<unsigned long> values;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom atom = XInternAtom(display, name, False);
    int status = BadImplementation;
    display.checked([&] {
        status = XGetWindowProperty(display, window, atom, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                                    &after, &data);
    });
    if (status == Success && data) {
        if (format == 32) {
            // Xlib hands 32-bit items back as longs, sign-extended.
            const auto* longs = reinterpret_cast<const unsigned long*>(data);
            for (unsigned long i = 0; i < count; ++i) {
                values.append(longs[i] & 0xFFFFFFFFUL);
            }
        }
        XFree(data);
    }
    return values;
}

bool X11WindowProbe::hasAtom(unsigned long window, const char* propertyName, const char* atomName) {
    return property(window, propertyName).contains(XInternAtom(display, atomName, False));
}

unsigned long X11WindowProbe::activeWindow() {
    const QList<unsigned long> active = property(DefaultRootWindow(display.get()), "_NET_ACTIVE_WINDOW");
    return active.isEmpty() ? 0 : active.first();
}

bool X11WindowProbe::supports(const char* atomName) {
    return hasAtom(DefaultRootWindow(display.get()), "_NET_SUPPORTED", atomName);
}

bool X11WindowProbe::selectionOwned(const char* selection) {
    return XGetSelectionOwner(display, XInternAtom(display, selection, False)) != None;
}

std::optional<qint64> X11WindowProbe::pid(unsigned long window) {
    const QList<unsigned long> value = property(window, "_NET_WM_PID");
    if (value.isEmpty()) {
        return std::nullopt;
    }
    return static_cast<qint64>(value.first());
}

QList<unsigned long> X11WindowProbe::clientList() {
    return property(DefaultRootWindow(display.get()), "_NET_CLIENT_LIST");
}

unsigned long X11WindowProbe::findClient(qint64 processId, const QString& title) {
    for (unsigned long window : clientList()) {
        if (pid(window) == processId && name(window) == title) {
            return window;
        }
    }
    return 0;
}

unsigned long X11WindowProbe::findTopLevel(qint64 processId, const QString& title) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    unsigned long found = 0;
    display.checked([&] { XQueryTree(display, DefaultRootWindow(display.get()), &root, &parent, &children, &count); });
    for (unsigned i = 0; i < count && !found; ++i) {
        if (isViewable(children[i]) && pid(children[i]) == processId && name(children[i]) == title) {
            found = children[i];
        }
    }
    if (children) {
        XFree(children);
    }
    return found;
}

bool X11WindowProbe::isUnmanaged(unsigned long window) {
    XWindowAttributes attributes{};
    return display.checked([&] { XGetWindowAttributes(display, window, &attributes); }) == 0 &&
           attributes.override_redirect;
}

std::optional<QString> X11WindowProbe::clipboardText() {
    Display* dpy = display.get();
    const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    const Atom target = XInternAtom(dpy, "_QUILLMIC_PROBE_CLIPBOARD", False);
    const Window requestor = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XConvertSelection(dpy, clipboard, utf8, target, requestor, CurrentTime);
    XFlush(dpy);
    std::optional<QString> text;
    for (int waited = 0; waited < 200 && !text; ++waited) {
        XEvent event{};
        if (!XCheckTypedWindowEvent(dpy, requestor, SelectionNotify, &event)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (event.xselection.property == None) {
            break;
        }
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, requestor, target, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                               &after, &data) == Success &&
            data) {
            text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(count));
            XFree(data);
        }
        break;
    }
    XDestroyWindow(dpy, requestor);
    XSync(dpy, False);
    return text;
}

bool X11WindowProbe::showsClient(qint64 processId, const QString& title, QSize size) {
    for (unsigned long window : clientList()) {
        if (pid(window) == processId && name(window) == title && isViewable(window) &&
            geometry(window).size() == size) {
            return true;
        }
    }
    return false;
}

QString X11WindowProbe::name(unsigned long window) {
    char* text = nullptr;
    QString result;
    display.checked([&] {
        if (XFetchName(display, window, &text) && text) {
            result = QString::fromUtf8(text);
            XFree(text);
        }
    });
    return result;
}

std::optional<bool> X11WindowProbe::inputHint(unsigned long window) {
    XWMHints* hints = nullptr;
    display.checked([&] { hints = XGetWMHints(display, window); });
    if (!hints) {
        return std::nullopt;
    }
    std::optional<bool> input;
    if (hints->flags & InputHint) {
        input = hints->input != 0;
    }
    XFree(hints);
    return input;
}

QImage X11WindowProbe::grab(unsigned long window) {
    const QRect frame = geometry(window);
    if (frame.isEmpty()) {
        return {};
    }
    XWindowAttributes attributes{};
    XImage* image = nullptr;
    display.checked([&] {
        XGetWindowAttributes(display, window, &attributes);
        image = XGetImage(display, window, 0, 0, static_cast<unsigned>(frame.width()),
                          static_cast<unsigned>(frame.height()), AllPlanes, ZPixmap);
    });
    if (!image) {
        return {};
    }
    const bool alpha = attributes.depth == 32;
    QImage result(frame.size(), alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            result.setPixel(x, y, static_cast<QRgb>(alpha ? pixel : (pixel | 0xFF000000UL)));
        }
    }
    XDestroyImage(image);
    return result;
}

QList<QRect> X11WindowProbe::boundingShape(unsigned long window) {
    QList<QRect> rects;
    display.checked([&] {
        int count = 0;
        int ordering = 0;
        XRectangle* shape = XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering);
        for (int i = 0; i < count; ++i) {
            rects << QRect(shape[i].x, shape[i].y, shape[i].width, shape[i].height);
        }
        if (shape) {
            XFree(shape);
        }
    });
    return rects;
}

QColor X11WindowProbe::screenPixel(QPoint at) {
    XImage* image = nullptr;
    display.checked([&] {
        image = XGetImage(display, DefaultRootWindow(display.get()), at.x(), at.y(), 1, 1, AllPlanes, ZPixmap);
    });
    if (!image) {
        return {};
    }
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return QColor::fromRgb(static_cast<QRgb>(pixel | 0xFF000000UL));
}

QImage X11WindowProbe::screenImage(const QRect& region) {
    XImage* image = nullptr;
    display.checked([&] {
        image = XGetImage(display, DefaultRootWindow(display.get()), region.x(), region.y(),
                          static_cast<unsigned>(region.width()), static_cast<unsigned>(region.height()), AllPlanes,
                          ZPixmap);
    });
    if (!image) {
        return {};
    }
    QImage result(region.size(), QImage::Format_RGB32);
    for (int y = 0; y < region.height(); ++y) {
        for (int x = 0; x < region.width(); ++x) {
            result.setPixel(x, y, static_cast<QRgb>(XGetPixel(image, x, y) | 0xFF000000UL));
        }
    }
    XDestroyImage(image);
    return result;
}

void X11WindowProbe::movePointer(QPoint to) {
    XTestFakeMotionEvent(display, -1, to.x(), to.y(), CurrentTime);
    XSync(display, False);
    humanPause();
}

void X11WindowProbe::button(bool down, unsigned int number) {
    XTestFakeButtonEvent(display, number, down ? True : False, CurrentTime);
    XSync(display, False);
    humanPause();
}

void X11WindowProbe::click(QPoint at, unsigned int number) {
    movePointer(at);
    button(true, number);
    button(false, number);
}

void X11WindowProbe::chord(const QList<unsigned long>& keysyms) {
    for (const Bool down : {True, False}) {
        for (qsizetype i = 0; i < keysyms.size(); ++i) {
            const unsigned long keysym = down ? keysyms[i] : keysyms[keysyms.size() - 1 - i];
            XTestFakeKeyEvent(display, XKeysymToKeycode(display, keysym), down, CurrentTime);
            XSync(display, False);
            humanPause();
        }
    }
}

void X11WindowProbe::key(unsigned long keysym) {
    const KeyCode code = XKeysymToKeycode(display, keysym);
    for (const Bool down : {True, False}) {
        XTestFakeKeyEvent(display, code, down, CurrentTime);
        XSync(display, False);
        humanPause();
    }
}
