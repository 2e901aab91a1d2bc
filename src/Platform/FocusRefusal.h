#pragma once

#include <memory>

// Keeps a top-level window from ever being given the keyboard focus by the window manager, when it maps or when it
// is clicked, so that keys and pastes still reach the window the user was in.
class FocusRefusal {
public:
    virtual ~FocusRefusal() = default;
    static std::unique_ptr<FocusRefusal> createDefault();

    // window is the native window id; called before each map, when the window manager reads the hints.
    virtual void refuse(unsigned long window) = 0;
};
