#include "Platform/x11/X11EventTap.h"

#include "Platform/x11/X11KeyTable.h"

#include <QSocketNotifier>
#include <QTimer>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>

using namespace X11KeyTable;

std::unique_ptr<X11EventTap> X11EventTap::create(uint16_t keyCode, uint64_t modifiers, TapHandler handler) {
    std::unique_ptr<X11EventTap> tap(new X11EventTap(std::move(handler)));
    if (!tap->display) {
        return nullptr;
    }
    tap->keyCode = keyCode;
    tap->modifiers = modifiers;
    if (!tap->grab()) {
        return nullptr;
    }
    tap->enabled = true;
    return tap;
}

X11EventTap::X11EventTap(TapHandler handler) : handler(std::move(handler)) {
    if (!display) {
        return;
    }
    root = DefaultRootWindow(display.get());
    // Held keys then repeat as presses alone, not as release/press pairs that would read as new presses.
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(display, True, &detectable);
    evdevKeycodes = hasEvdevKeycodes(display);
    readKeymap();
    notifier = new QSocketNotifier(ConnectionNumber(display.get()), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &X11EventTap::readEvents);
}

X11EventTap::~X11EventTap() {
    if (display) {
        ungrab();
        XFlush(display);
    }
}

bool X11EventTap::setShortcut(uint16_t newKeyCode, uint64_t newModifiers) {
    keyCode = newKeyCode;
    modifiers = newModifiers;
    if (!enabled) {
        return true;
    }
    ungrab();
    return grab();
}

void X11EventTap::setEnabled(bool value) {
    if (value == enabled) {
        return;
    }
    enabled = value;
    if (value) {
        grab();
    } else {
        ungrab();
        XFlush(display);
    }
}

void X11EventTap::readKeymap() {
    modifierMasks.clear();
    numLockMask = 0;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) {
        return;
    }
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
            if (code == 0) {
                continue;
            }
            modifierMasks.emplace(code, 1u << modifier);
            if (numLock != 0 && code == numLock) {
                numLockMask = 1u << modifier;
            }
        }
    }
    XFreeModifiermap(map);
}

std::vector<unsigned> X11EventTap::keycodesForShortcut() {
    if (keyCode == kVirtualKeyFn || keyCode == kVirtualKeyGlobe) {
        // Fn keys rarely reach X11 at all; where a keymap gives a key the Fn keysym, that key is the shortcut.
        const KeyCode code = XKeysymToKeycode(display, kKeysymFn);
        return code ? std::vector<unsigned>{code} : std::vector<unsigned>{};
    }
    if (const auto code = positionKeycodeForVirtualKey(display, keyCode, evdevKeycodes)) {
        return {*code};
    }
    return {};
}

bool X11EventTap::grab() {
    std::vector<unsigned> masks;
    if ((modifiers & ~kFlagFn) == 0 || keyCode == kVirtualKeyFn || keyCode == kVirtualKeyGlobe) {
        masks = {AnyModifier};
    } else {
        // Caps Lock and Num Lock are part of the X state; the shortcut ignores them, so grab every variant.
        const unsigned base =
            x11ModifiersForFlags(modifiers & (kFlagShift | kFlagControl | kFlagOption | kFlagCommand));
        masks = {base, base | LockMask};
        if (numLockMask) {
            masks.push_back(base | numLockMask);
            masks.push_back(base | LockMask | numLockMask);
        }
    }
    std::vector<std::pair<unsigned, unsigned>> wanted;
    for (unsigned code : keycodesForShortcut()) {
        for (unsigned mask : masks) {
            wanted.emplace_back(code, mask);
        }
    }
    const int error = display.checked([&] {
        for (const auto& [code, mask] : wanted) {
            XGrabKey(display, int(code), mask, root, False, GrabModeAsync, GrabModeAsync);
        }
    });
    grabs = wanted;
    if (error != Success) {
        // Another client holds at least one variant (BadAccess): take none of them.
        ungrab();
        QTimer::singleShot(0, this, &X11EventTap::readEvents);
        return false;
    }
    QTimer::singleShot(0, this, &X11EventTap::readEvents);
    return true;
}

void X11EventTap::ungrab() {
    if (grabs.empty()) {
        return;
    }
    // Variants another client holds were never ours; ungrabbing them is a no-op for the server.
    display.checked([&] {
        for (const auto& [code, mask] : grabs) {
            XUngrabKey(display, int(code), mask, root);
        }
    });
    grabs.clear();
}

void X11EventTap::readEvents() {
    while (display && XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        dispatch(event);
    }
}

void X11EventTap::dispatch(XEvent& event) {
    if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        readKeymap();
        // Keymap changes are frequent (typing remaps spare keycodes); grab again only when the shortcut moved.
        std::vector<unsigned> grabbed;
        for (const auto& entry : grabs) {
            if (std::find(grabbed.begin(), grabbed.end(), entry.first) == grabbed.end()) {
                grabbed.push_back(entry.first);
            }
        }
        if (enabled && grabbed != keycodesForShortcut()) {
            ungrab();
            grab();
        }
        return;
    }
    if (event.type != KeyPress && event.type != KeyRelease) {
        return;
    }
    const XKeyEvent& key = event.xkey;
    const bool press = event.type == KeyPress;
    if (!press && XEventsQueued(display, QueuedAfterReading)) {
        // Without detectable auto-repeat a held key repeats as release/press pairs with one timestamp.
        XEvent next;
        XPeekEvent(display, &next);
        if (next.type == KeyPress && next.xkey.keycode == key.keycode && next.xkey.time == key.time) {
            return;
        }
    }
    const KeySym keysym = XkbKeycodeToKeysym(display, KeyCode(key.keycode), 0, 0);
    const auto virtualKey = virtualKeyForPositionKeycode(display, key.keycode, evdevKeycodes);
    TapEvent tapEvent;
    tapEvent.keyCode = virtualKey.value_or(0xFFFF);
    uint64_t flags = flagsForX11Modifiers(key.state);
    if (keysym == kKeysymFn) {
        fnHeld = press;
        tapEvent.type = TapEvent::Type::FlagsChanged;
        tapEvent.keyCode = kVirtualKeyFn;
    } else if (const auto mask = modifierMasks.find(key.keycode); mask != modifierMasks.end()) {
        // The event's state is the one before the key; a flags change reports the one after it.
        const unsigned after = press ? (key.state | mask->second) : (key.state & ~mask->second);
        flags = flagsForX11Modifiers(after);
        tapEvent.type = TapEvent::Type::FlagsChanged;
    } else {
        tapEvent.type = press ? TapEvent::Type::KeyDown : TapEvent::Type::KeyUp;
    }
    tapEvent.flags = flags | (fnHeld ? kFlagFn : 0);
    if (handler) {
        handler(tapEvent);
    }
}
