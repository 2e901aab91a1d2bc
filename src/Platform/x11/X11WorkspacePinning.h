#pragma once

#include "Platform/WorkspacePinning.h"
#include "Platform/x11/X11Display.h"

// EWMH: _NET_WM_DESKTOP 0xFFFFFFFF and _NET_WM_STATE_STICKY, as properties before the map and as client messages
// to the root window after it. On a connection of its own, synced before returning, so the hints are in place
// before the toolkit maps the window on its connection.
class X11WorkspacePinning : public WorkspacePinning {
public:
    void pin(unsigned long window, bool mapped) override;

private:
    X11Display display;
};
