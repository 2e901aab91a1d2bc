#include "Platform/x11/X11WindowShape.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

#include <vector>

namespace {

// Other platforms: the toolkit's own translucency, and the whole window takes the pointer.
class NoShape : public WindowShape {
public:
    bool isCompositing() const override { return true; }
    void setShape(unsigned long, const std::optional<QList<QRect>>&, const QList<QRect>&) override {}
};

std::vector<XRectangle> xRectangles(const QList<QRect>& rects) {
    std::vector<XRectangle> result;
    result.reserve(static_cast<size_t>(rects.size()));
    for (const QRect& rect : rects) {
        if (rect.isEmpty()) {
            continue;
        }
        result.push_back({static_cast<short>(rect.x()), static_cast<short>(rect.y()),
                          static_cast<unsigned short>(rect.width()), static_cast<unsigned short>(rect.height())});
    }
    return result;
}

} // namespace

std::unique_ptr<WindowShape> WindowShape::createDefault() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return std::make_unique<NoShape>();
    }
    return std::make_unique<X11WindowShape>();
}

X11WindowShape::X11WindowShape() {
    if (!display) {
        compositing = true;
        return;
    }
    Display* dpy = display.get();
    int shapeEvent = 0;
    int shapeError = 0;
    hasShape = XShapeQueryExtension(dpy, &shapeEvent, &shapeError) == True;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(dpy));
    managerSelection = XInternAtom(dpy, name.constData(), False);
    int fixesError = 0;
    if (XFixesQueryExtension(dpy, &fixesEventBase, &fixesError) == True) {
        XFixesSelectSelectionInput(dpy, DefaultRootWindow(dpy), managerSelection,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
    } else {
        fixesEventBase = -1;
    }
    compositing = managerRuns();
    XFlush(dpy);
    notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(dpy), QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] { readEvents(); });
}

X11WindowShape::~X11WindowShape() = default;

bool X11WindowShape::managerRuns() const {
    return XGetSelectionOwner(display.get(), managerSelection) != None;
}

void X11WindowShape::readEvents() {
    Display* dpy = display.get();
    bool changed = false;
    while (XPending(dpy) > 0) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (fixesEventBase >= 0 && event.type == fixesEventBase + XFixesSelectionNotify) {
            changed = true;
        }
    }
    if (!changed) {
        return;
    }
    const bool now = managerRuns();
    if (now == compositing) {
        return;
    }
    compositing = now;
    // Outside the event read, so a callback that shapes a window does not run inside it.
    QTimer::singleShot(0, notifier.get(), [this] {
        if (onCompositingChanged) {
            onCompositingChanged(compositing);
        }
    });
}

void X11WindowShape::setShape(unsigned long window, const std::optional<QList<QRect>>& bounding,
                              const QList<QRect>& input) {
    if (!display || !hasShape || window == 0) {
        return;
    }
    Display* dpy = display.get();
    std::vector<XRectangle> inputRects = xRectangles(input);
    // An error (a window that is already gone) is the window's end, not ours.
    display.checked([&] {
        if (bounding) {
            std::vector<XRectangle> rects = xRectangles(*bounding);
            XShapeCombineRectangles(dpy, window, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()),
                                    ShapeSet, Unsorted);
        } else {
            XShapeCombineMask(dpy, window, ShapeBounding, 0, 0, None, ShapeSet);
        }
        XShapeCombineRectangles(dpy, window, ShapeInput, 0, 0, inputRects.data(), static_cast<int>(inputRects.size()),
                                ShapeSet, Unsorted);
    });
    // The sync above may have queued selection events the notifier will not see again.
    readEvents();
}
