#pragma once

#include <QList>
#include <QRect>

#include <functional>
#include <memory>
#include <optional>

// Where a top-level window shows and where it takes the pointer, for a window that draws only part of itself:
// without a compositing manager its transparent pixels are black, so only the drawn part may show, and with or
// without one a press beside the drawing belongs to the window beneath.
class WindowShape {
public:
    virtual ~WindowShape() = default;
    static std::unique_ptr<WindowShape> createDefault();

    // Whether a compositing manager draws the screen now, so transparent pixels show what lies beneath.
    virtual bool isCompositing() const = 0;
    // Called on the owning thread when a compositing manager appears or goes away.
    std::function<void(bool compositing)> onCompositingChanged;

    // window is the native window id; rectangles are in the window's device pixels. bounding: the part that
    // shows (nullopt: all of it); input: the part that takes the pointer.
    virtual void setShape(unsigned long window, const std::optional<QList<QRect>>& bounding,
                          const QList<QRect>& input) = 0;
};
