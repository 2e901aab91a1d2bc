#pragma once

#include "Platform/EventTap.h"
#include "Platform/KeyMonitor.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// The session keyboard as the global shortcut needs it. Handlers run on the main thread.
class KeyboardHooks {
public:
    virtual ~KeyboardHooks() = default;
    static std::unique_ptr<KeyboardHooks> createDefault();

    // Installs a tap for the shortcut; nullptr when it cannot be installed (no display, or another client
    // already holds the combination).
    virtual std::unique_ptr<EventTap> createTap(uint16_t keyCode, uint64_t modifiers, TapHandler handler) = 0;
    // A session-wide flags-changed monitor; nullptr when none can be made.
    virtual std::unique_ptr<KeyMonitor> addFlagsMonitor(KeyMonitor::Handler handler) = 0;
    // What the key types in the current keyboard layout without modifiers; nothing without layout data.
    virtual std::optional<QString> keyName(uint16_t keyCode) = 0;
    // The virtual key of a key event (its native keycode and keysym) as the tap numbers keys: by position, and
    // Fn by its symbol; nothing for keys outside the vocabulary.
    // Whether a tap can catch the Globe/Fn key on its own in this session.
    virtual bool catchesGlobeKey() { return true; }
    virtual std::optional<uint16_t> virtualKeyForNativeKey(unsigned nativeKeycode, unsigned long keysym) {
        (void)nativeKeycode;
        (void)keysym;
        return std::nullopt;
    }
};
