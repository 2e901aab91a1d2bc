#include "Platform/x11/X11KeyTable.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace X11KeyTable {
namespace {

struct Entry {
    uint16_t virtualKey;
    unsigned long keysym;
    unsigned evdevCode; // Linux input event code of the same position
};

// X servers with the evdev keycode set number keys as the kernel does, offset by 8.
constexpr unsigned kEvdevOffset = 8;

// Virtual key codes name positions of the US ANSI keyboard; each gets the keysym a US layout prints there and
// the kernel's code for that position.
constexpr std::array kTable = {
    Entry{0, XK_a, 30},
    Entry{1, XK_s, 31},
    Entry{2, XK_d, 32},
    Entry{3, XK_f, 33},
    Entry{4, XK_h, 35},
    Entry{5, XK_g, 34},
    Entry{6, XK_z, 44},
    Entry{7, XK_x, 45},
    Entry{8, XK_c, 46},
    Entry{9, XK_v, 47},
    Entry{11, XK_b, 48},
    Entry{12, XK_q, 16},
    Entry{13, XK_w, 17},
    Entry{14, XK_e, 18},
    Entry{15, XK_r, 19},
    Entry{16, XK_y, 21},
    Entry{17, XK_t, 20},
    Entry{18, XK_1, 2},
    Entry{19, XK_2, 3},
    Entry{20, XK_3, 4},
    Entry{21, XK_4, 5},
    Entry{22, XK_6, 7},
    Entry{23, XK_5, 6},
    Entry{24, XK_equal, 13},
    Entry{25, XK_9, 10},
    Entry{26, XK_7, 8},
    Entry{27, XK_minus, 12},
    Entry{28, XK_8, 9},
    Entry{29, XK_0, 11},
    Entry{30, XK_bracketright, 27},
    Entry{31, XK_o, 24},
    Entry{32, XK_u, 22},
    Entry{33, XK_bracketleft, 26},
    Entry{34, XK_i, 23},
    Entry{35, XK_p, 25},
    Entry{36, XK_Return, 28},
    Entry{37, XK_l, 38},
    Entry{38, XK_j, 36},
    Entry{39, XK_apostrophe, 40},
    Entry{40, XK_k, 37},
    Entry{41, XK_semicolon, 39},
    Entry{42, XK_backslash, 43},
    Entry{43, XK_comma, 51},
    Entry{44, XK_slash, 53},
    Entry{45, XK_n, 49},
    Entry{46, XK_m, 50},
    Entry{47, XK_period, 52},
    Entry{48, XK_Tab, 15},
    Entry{49, XK_space, 57},
    Entry{50, XK_grave, 41},
    Entry{51, XK_BackSpace, 14},
    Entry{53, XK_Escape, 1},
    Entry{54, XK_Super_R, 126},
    Entry{55, XK_Super_L, 125},
    Entry{56, XK_Shift_L, 42},
    Entry{57, XK_Caps_Lock, 58},
    Entry{58, XK_Alt_L, 56},
    Entry{59, XK_Control_L, 29},
    Entry{60, XK_Shift_R, 54},
    Entry{61, XK_Alt_R, 100},
    Entry{62, XK_Control_R, 97},
    Entry{kVirtualKeyFn, kKeysymFn, 464},
    Entry{64, XK_F17, 187},
    Entry{65, XK_KP_Decimal, 83},
    Entry{67, XK_KP_Multiply, 55},
    Entry{69, XK_KP_Add, 78},
    Entry{71, XK_Num_Lock, 69}, // keypad Clear sits where PC keyboards have Num Lock
    Entry{72, XF86XK_AudioRaiseVolume, 115},
    Entry{73, XF86XK_AudioLowerVolume, 114},
    Entry{74, XF86XK_AudioMute, 113},
    Entry{75, XK_KP_Divide, 98},
    Entry{76, XK_KP_Enter, 96},
    Entry{78, XK_KP_Subtract, 74},
    Entry{79, XK_F18, 188},
    Entry{80, XK_F19, 189},
    Entry{81, XK_KP_Equal, 117},
    Entry{82, XK_KP_0, 82},
    Entry{83, XK_KP_1, 79},
    Entry{84, XK_KP_2, 80},
    Entry{85, XK_KP_3, 81},
    Entry{86, XK_KP_4, 75},
    Entry{87, XK_KP_5, 76},
    Entry{88, XK_KP_6, 77},
    Entry{89, XK_KP_7, 71},
    Entry{90, XK_F20, 190},
    Entry{91, XK_KP_8, 72},
    Entry{92, XK_KP_9, 73},
    Entry{96, XK_F5, 63},
    Entry{97, XK_F6, 64},
    Entry{98, XK_F7, 65},
    Entry{99, XK_F3, 61},
    Entry{100, XK_F8, 66},
    Entry{101, XK_F9, 67},
    Entry{103, XK_F11, 87},
    Entry{105, XK_F13, 183},
    Entry{106, XK_F16, 186},
    Entry{107, XK_F14, 184},
    Entry{109, XK_F10, 68},
    Entry{111, XK_F12, 88},
    Entry{113, XK_F15, 185},
    Entry{114, XK_Insert, 110}, // Help sits where PC keyboards have Insert
    Entry{115, XK_Home, 102},
    Entry{116, XK_Prior, 104},
    Entry{117, XK_Delete, 111},
    Entry{118, XK_F4, 62},
    Entry{119, XK_End, 107},
    Entry{120, XK_F2, 60},
    Entry{121, XK_Next, 109},
    Entry{122, XK_F1, 59},
    Entry{123, XK_Left, 105},
    Entry{124, XK_Right, 106},
    Entry{125, XK_Down, 108},
    Entry{126, XK_Up, 103},
};

} // namespace

std::optional<unsigned long> keysymForVirtualKey(uint16_t virtualKey) {
    if (virtualKey == kVirtualKeyGlobe) {
        return kKeysymFn;
    }
    for (const Entry& entry : kTable) {
        if (entry.virtualKey == virtualKey) {
            return entry.keysym;
        }
    }
    return std::nullopt;
}

std::optional<uint16_t> virtualKeyForKeysym(unsigned long keysym) {
    KeySym lower = 0;
    KeySym upper = 0;
    XConvertCase(keysym, &lower, &upper);
    for (const Entry& entry : kTable) {
        if (entry.keysym == lower) {
            return entry.virtualKey;
        }
    }
    return std::nullopt;
}

std::optional<unsigned> keycodeForVirtualKey(Display* display, uint16_t virtualKey) {
    const auto keysym = keysymForVirtualKey(virtualKey);
    if (!display || !keysym) {
        return std::nullopt;
    }
    // XKeysymToKeycode already prefers the lowest level; it covers every group and level.
    const KeyCode keycode = XKeysymToKeycode(display, *keysym);
    if (keycode == 0) {
        return std::nullopt;
    }
    return keycode;
}

std::optional<uint16_t> virtualKeyForKeycode(Display* display, unsigned keycode) {
    if (!display || keycode < 8 || keycode > 255) {
        return std::nullopt;
    }
    const KeySym keysym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 0);
    if (keysym == NoSymbol) {
        return std::nullopt;
    }
    return virtualKeyForKeysym(keysym);
}

std::optional<unsigned> evdevCodeForVirtualKey(uint16_t virtualKey) {
    const uint16_t key = virtualKey == kVirtualKeyGlobe ? kVirtualKeyFn : virtualKey;
    for (const Entry& entry : kTable) {
        if (entry.virtualKey == key) {
            return entry.evdevCode;
        }
    }
    return std::nullopt;
}

std::optional<uint16_t> virtualKeyForEvdevCode(unsigned code) {
    for (const Entry& entry : kTable) {
        if (entry.evdevCode == code) {
            return entry.virtualKey;
        }
    }
    return std::nullopt;
}

bool hasEvdevKeycodes(Display* display) {
    if (!display) {
        return false;
    }
    XkbDescPtr keyboard = XkbAllocKeyboard();
    if (!keyboard) {
        return false;
    }
    bool evdev = false;
    if (XkbGetNames(display, XkbKeycodesNameMask, keyboard) == Success && keyboard->names &&
        keyboard->names->keycodes != None) {
        if (char* name = XGetAtomName(display, keyboard->names->keycodes)) {
            evdev = std::string_view(name).starts_with("evdev");
            XFree(name);
        }
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return evdev;
}

std::optional<unsigned> positionKeycodeForVirtualKey(Display* display, uint16_t virtualKey, bool evdevKeycodes) {
    if (!evdevKeycodes) {
        return keycodeForVirtualKey(display, virtualKey);
    }
    const auto code = evdevCodeForVirtualKey(virtualKey);
    if (!code || *code + kEvdevOffset > 255) {
        return std::nullopt;
    }
    return *code + kEvdevOffset;
}

std::optional<uint16_t> virtualKeyForPositionKeycode(Display* display, unsigned keycode, bool evdevKeycodes) {
    if (!evdevKeycodes) {
        return virtualKeyForKeycode(display, keycode);
    }
    if (keycode < kEvdevOffset) {
        return std::nullopt;
    }
    return virtualKeyForEvdevCode(keycode - kEvdevOffset);
}

namespace {
constexpr std::array<std::pair<uint64_t, unsigned>, 5> kModifierPairs = {{
    {kFlagShift, ShiftMask},
    {kFlagControl, ControlMask},
    {kFlagOption, Mod1Mask},
    {kFlagCommand, Mod4Mask},
    {kFlagCapsLock, LockMask},
}};
} // namespace

unsigned x11ModifiersForFlags(uint64_t flags) {
    unsigned state = 0;
    for (const auto& [flag, mask] : kModifierPairs) {
        if (flags & flag) {
            state |= mask;
        }
    }
    return state;
}

std::vector<unsigned long> modifierKeysymsForFlags(uint64_t flags) {
    // The left-hand keys, in the order a chord's modifiers go down.
    constexpr std::pair<uint64_t, unsigned long> keys[] = {
        {kFlagShift, XK_Shift_L},
        {kFlagControl, XK_Control_L},
        {kFlagOption, XK_Alt_L},
        {kFlagCommand, XK_Super_L},
    };
    std::vector<unsigned long> keysyms;
    for (const auto& [flag, keysym] : keys) {
        if (flags & flag) {
            keysyms.push_back(keysym);
        }
    }
    return keysyms;
}

uint64_t flagsForX11Modifiers(unsigned state) {
    uint64_t flags = 0;
    for (const auto& [flag, mask] : kModifierPairs) {
        if (state & mask) {
            flags |= flag;
        }
    }
    return flags;
}

} // namespace X11KeyTable
