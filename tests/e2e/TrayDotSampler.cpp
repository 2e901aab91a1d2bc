#include "TrayDotSampler.h"

#include "Platform/x11/X11Display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <cstdlib>
#include <functional>

namespace {

struct PaletteEntry {
    TrayDotSampler::Colour colour;
    int r, g, b;
};

constexpr std::array<PaletteEntry, 5> palette = {{
    {TrayDotSampler::Colour::Stone, 0x79, 0x73, 0x6A},
    {TrayDotSampler::Colour::Moss, 0x3B, 0x6B, 0x4A},
    {TrayDotSampler::Colour::AmberSoft, 0xE8, 0xA9, 0x4A},
    {TrayDotSampler::Colour::Amber, 0xC8, 0x7A, 0x12},
    {TrayDotSampler::Colour::Clay, 0xB4, 0x4A, 0x32},
}};

std::optional<qint64> windowPid(Display* display, Window window) {
    static const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<qint64> pid;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data && format == 32 && count == 1) {
        pid = static_cast<qint64>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) {
        XFree(data);
    }
    return pid;
}

// The app's small viewable window: the tray icon, embedded by the tray host.
Window findIconWindow(X11Display& display, qint64 pid) {
    Window found = None;
    std::function<void(Window)> visit = [&](Window window) {
        if (found != None) {
            return;
        }
        if (windowPid(display, window) == pid) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable &&
                attributes.width <= 64 && attributes.height <= 64 && attributes.width >= 8) {
                found = window;
                return;
            }
        }
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count && found == None; ++i) {
                visit(children[i]);
            }
            if (children) {
                XFree(children);
            }
        }
    };
    display.checked([&] { visit(DefaultRootWindow(display.get())); });
    return found;
}

} // namespace

TrayDotSampler::TrayDotSampler(qint64 pid) : pid(pid), sampler([this] { run(); }) {}

TrayDotSampler::~TrayDotSampler() {
    stopRequested = true;
    sampler.join();
}

QString TrayDotSampler::name(Colour colour) {
    switch (colour) {
    case Colour::Stone:
        return QStringLiteral("stone");
    case Colour::Moss:
        return QStringLiteral("moss");
    case Colour::AmberSoft:
        return QStringLiteral("amberSoft");
    case Colour::Amber:
        return QStringLiteral("amber");
    case Colour::Clay:
        return QStringLiteral("clay");
    }
    return {};
}

std::optional<TrayDotSampler::Colour> TrayDotSampler::classify(const QList<quint32>& rgb, int width, int height) {
    // The dot sits right of the icon (the icon takes the left 16 of the image's 22 points), so the right
    // quarter shows only the dot and the tray's background; a few exact pixels in its middle are enough.
    std::array<int, palette.size()> counts{};
    for (int y = 0; y < height; ++y) {
        for (int x = width * 3 / 4; x < width; ++x) {
            const quint32 p = rgb.at(y * width + x);
            const int r = int((p >> 16) & 0xFF), g = int((p >> 8) & 0xFF), b = int(p & 0xFF);
            for (size_t i = 0; i < palette.size(); ++i) {
                if (std::abs(r - palette[i].r) <= 8 && std::abs(g - palette[i].g) <= 8 &&
                    std::abs(b - palette[i].b) <= 8) {
                    ++counts[i];
                }
            }
        }
    }
    size_t best = 0;
    for (size_t i = 1; i < counts.size(); ++i) {
        if (counts[i] > counts[best]) {
            best = i;
        }
    }
    if (counts[best] < 2) {
        return std::nullopt;
    }
    return palette[best].colour;
}

void TrayDotSampler::run() {
    X11Display display;
    if (!display) {
        return;
    }
    Window icon = None;
    while (!stopRequested) {
        // Frequent enough to see a state that lasts a tenth of a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
        if (icon == None) {
            icon = findIconWindow(display, pid);
            if (icon == None) {
                continue;
            }
            iconFound = true;
        }
        XWindowAttributes attributes{};
        int x = 0, y = 0;
        Window child = None;
        XImage* image = nullptr;
        const int error = display.checked([&] {
            if (!XGetWindowAttributes(display, icon, &attributes)) {
                return;
            }
            // What the screen shows at the icon's place, as the user sees it.
            XTranslateCoordinates(display, icon, attributes.root, 0, 0, &x, &y, &child);
            image = XGetImage(display, attributes.root, x, y, unsigned(attributes.width), unsigned(attributes.height),
                              AllPlanes, ZPixmap);
        });
        if (error != 0 || !image) {
            if (image) {
                XDestroyImage(image);
            }
            icon = None;
            continue;
        }
        QList<quint32> rgb;
        rgb.reserve(attributes.width * attributes.height);
        for (int py = 0; py < attributes.height; ++py) {
            for (int px = 0; px < attributes.width; ++px) {
                rgb.append(quint32(XGetPixel(image, px, py) & 0xFFFFFF));
            }
        }
        XDestroyImage(image);
        const std::optional<Colour> colour = classify(rgb, attributes.width, attributes.height);
        if (!colour) {
            continue;
        }
        std::lock_guard lock(mutex);
        if (recorded.isEmpty() || recorded.constLast().colour != *colour) {
            recorded.append({*colour, std::chrono::steady_clock::now()});
        }
    }
}

QList<TrayDotSampler::Change> TrayDotSampler::changes() const {
    std::lock_guard lock(mutex);
    return recorded;
}

std::optional<TrayDotSampler::Colour> TrayDotSampler::current() const {
    std::lock_guard lock(mutex);
    if (recorded.isEmpty()) {
        return std::nullopt;
    }
    return recorded.constLast().colour;
}

QString TrayDotSampler::sequence() const {
    QStringList names;
    for (const Change& change : changes()) {
        names.append(name(change.colour));
    }
    return names.join(u' ');
}
