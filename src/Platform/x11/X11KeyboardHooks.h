#pragma once

#include "Platform/KeyboardHooks.h"
#include "Platform/x11/X11Display.h"

#include <memory>

// Key grabs, XInput 2 monitors and the XKB layout of the X11 session.
class X11KeyboardHooks : public KeyboardHooks {
public:
    std::unique_ptr<EventTap> createTap(uint16_t keyCode, uint64_t modifiers, TapHandler handler) override;
    std::unique_ptr<KeyMonitor> addFlagsMonitor(KeyMonitor::Handler handler) override;
    std::optional<QString> keyName(uint16_t keyCode) override;
    // The keyboard handles Fn itself or reports a key code X11 cannot deliver.
    bool catchesGlobeKey() override { return false; }
    std::optional<uint16_t> virtualKeyForNativeKey(unsigned nativeKeycode, unsigned long keysym) override;

private:
    Display* openLayoutDisplay();

    std::unique_ptr<X11Display> layoutDisplay; // opened at the first name asked for
};
