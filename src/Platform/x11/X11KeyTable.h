#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// The one translation between the application's key vocabulary (virtual key codes of the US keyboard
// positions: Space 49, Return 36, V 9, F5 96, ...; flag bits: shift 0x20000, control 0x40000,
// option 0x80000, command 0x100000, Fn 0x800000) and X11 keysyms, keycodes and modifier masks.
// Command is Super (Mod4), option is Alt (Mod1).
typedef struct _XDisplay Display;

namespace X11KeyTable {

inline constexpr uint64_t kFlagCapsLock = 0x10000;
inline constexpr uint64_t kFlagShift = 0x20000;
inline constexpr uint64_t kFlagControl = 0x40000;
inline constexpr uint64_t kFlagOption = 0x80000;
inline constexpr uint64_t kFlagCommand = 0x100000;
inline constexpr uint64_t kFlagFn = 0x800000;

inline constexpr uint16_t kVirtualKeyFn = 63;
// XF86XK_Fn: the header defines it through a macro it undefines again. Its evdev keycode (464) is above the
// X11 keycode range, so a server shows it only where the keymap assigns this keysym to a lower keycode.
inline constexpr unsigned long kKeysymFn = 0x10081000 + 0x1D0;
inline constexpr uint16_t kVirtualKeyGlobe = 179;

// The keysym on the key's unshifted level (letters lower-case). The Fn/Globe keys map to XF86Fn.
std::optional<unsigned long> keysymForVirtualKey(uint16_t virtualKey);
// The inverse; both cases of a letter give the letter's key.
std::optional<uint16_t> virtualKeyForKeysym(unsigned long keysym);

// The keycode that produces the key's keysym in the server's current keymap (any group, any level),
// preferring one where it is on the first level.
std::optional<unsigned> keycodeForVirtualKey(Display* display, uint16_t virtualKey);
// The key at a keycode, read from the first keysym the current keymap gives it.
std::optional<uint16_t> virtualKeyForKeycode(Display* display, unsigned keycode);

// The kernel (evdev) code of the key's position; Fn's (464) lies beyond what X11 keycodes can carry.
std::optional<unsigned> evdevCodeForVirtualKey(uint16_t virtualKey);
std::optional<uint16_t> virtualKeyForEvdevCode(unsigned code);

// Whether the server numbers its keys with the evdev keycode set (keycode = evdev code + 8), which makes a
// key's position independent of the layout.
bool hasEvdevKeycodes(Display* display);
// The keycode at the key's position: from the evdev numbering where the server uses it, else (other keycode
// sets) the keycode that types the key's US keysym.
std::optional<unsigned> positionKeycodeForVirtualKey(Display* display, uint16_t virtualKey, bool evdevKeycodes);
std::optional<uint16_t> virtualKeyForPositionKeycode(Display* display, unsigned keycode, bool evdevKeycodes);

// Shift, control, option and command (and caps lock) to ShiftMask, ControlMask, Mod1Mask, Mod4Mask
// (and LockMask); other bits have no X modifier and are dropped.
unsigned x11ModifiersForFlags(uint64_t flags);
// The keysyms of the modifier keys to hold for the flags: Shift_L, Control_L, Alt_L, Super_L, in that order.
std::vector<unsigned long> modifierKeysymsForFlags(uint64_t flags);
// The inverse for a key event's state; pointer buttons and other modifiers are dropped.
uint64_t flagsForX11Modifiers(unsigned state);

} // namespace X11KeyTable
