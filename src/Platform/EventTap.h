#pragma once

#include <cstdint>
#include <functional>

// One keyboard event as the global shortcut sees it, in the app's key vocabulary: the virtual key code and
// the event flags after the event (shift 0x20000, control 0x40000, option 0x80000, command 0x100000,
// Fn 0x800000). A press or release of a modifier key is a flags change.
struct TapEvent {
    // The last two are notices that the tap was switched off under the handler (too slow, or by user input).
    enum class Type : uint32_t {
        KeyDown = 10,
        KeyUp = 11,
        FlagsChanged = 12,
        TapDisabledByTimeout = 0xFFFFFFFE,
        TapDisabledByUserInput = 0xFFFFFFFF,
    };
    Type type = Type::KeyDown;
    uint16_t keyCode = 0;
    uint64_t flags = 0;
};

// Decides on one event; true swallows it.
using TapHandler = std::function<bool(const TapEvent&)>;

// An installed global keyboard tap for one shortcut: the shortcut's presses reach the handler and no other
// application, and so do the key and modifier events that follow while it is held. Destroying the tap removes it.
class EventTap {
public:
    virtual ~EventTap() = default;
    // Moves the tap to another shortcut without removing it; false when the new combination is held by
    // another client (the tap then catches nothing until a shortcut succeeds).
    virtual bool setShortcut(uint16_t keyCode, uint64_t modifiers) = 0;
    // A disabled tap stays installed but lets every event through.
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
};
