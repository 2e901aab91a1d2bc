#pragma once

#include "Platform/WindowActivation.h"
#include "Platform/x11/X11Display.h"

// EWMH _NET_ACTIVE_WINDOW from an application, with the X server's time now: the toolkit's own request carries the
// time of the last event it saw, which for a request that came over the session bus is long past, and window
// managers with focus-stealing prevention refuse it. On a connection of its own; the time is read from the
// notice of a property change on a window of that connection.
class X11WindowActivation : public WindowActivation {
public:
    ~X11WindowActivation() override;
    void activate(unsigned long window) override;
    // _NET_ACTIVE_WINDOW on the root, which the server has at once; the toolkit learns of a focus change later.
    std::optional<bool> isActive(unsigned long window) override;

private:
    unsigned long serverTime();

    X11Display display;
    unsigned long clock = 0;
};
