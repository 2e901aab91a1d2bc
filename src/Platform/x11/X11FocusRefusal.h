#pragma once

#include "Platform/FocusRefusal.h"
#include "Platform/x11/X11Display.h"

// ICCCM's "no input" model: WM_HINTS' input false, and WM_TAKE_FOCUS out of WM_PROTOCOLS. The toolkit always lists
// WM_TAKE_FOCUS, which with input false makes the window "globally active", one the window manager offers the focus
// to. On a connection of its own, synced before returning, so the hints are in place before the toolkit maps.
class X11FocusRefusal : public FocusRefusal {
public:
    void refuse(unsigned long window) override;

private:
    X11Display display;
};
