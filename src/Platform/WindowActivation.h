#pragma once

#include <memory>
#include <optional>

// Asks the window manager to bring a top-level window forward and give it the keyboard focus, for a request the
// user just made (a second start of the app). Some window managers grant it only to a request that carries a
// current timestamp; some never do and only mark the window as wanting attention.
class WindowActivation {
public:
    virtual ~WindowActivation() = default;
    static std::unique_ptr<WindowActivation> createDefault();

    // window is the native window id of a mapped top-level window.
    virtual void activate(unsigned long window) = 0;
    // Whether the window manager holds the window active now, as it publishes it; nothing where it does not.
    virtual std::optional<bool> isActive(unsigned long window) = 0;
};
