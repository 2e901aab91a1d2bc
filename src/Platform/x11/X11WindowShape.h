#pragma once

#include "Platform/WindowShape.h"
#include "Platform/x11/X11Display.h"

#include <memory>

class QSocketNotifier;

// The Shape extension's bounding and input regions, and the owner of the screen's _NET_WM_CM_S<n> selection
// (a compositing manager holds it while it runs), watched through XFixes selection events on a connection of
// its own.
class X11WindowShape : public WindowShape {
public:
    X11WindowShape();
    ~X11WindowShape() override;

    bool isCompositing() const override { return compositing; }
    void setShape(unsigned long window, const std::optional<QList<QRect>>& bounding,
                  const QList<QRect>& input) override;

private:
    void readEvents();
    bool managerRuns() const;

    X11Display display;
    bool hasShape = false;
    int fixesEventBase = -1;
    unsigned long managerSelection = 0;
    bool compositing = false;
    std::unique_ptr<QSocketNotifier> notifier;
};
