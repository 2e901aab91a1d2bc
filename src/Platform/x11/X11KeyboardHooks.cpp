#include "Platform/x11/X11KeyboardHooks.h"

#include "Platform/x11/X11EventTap.h"
#include "Platform/x11/X11KeyMonitor.h"
#include "Platform/x11/X11KeyTable.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <xkbcommon/xkbcommon.h>

std::unique_ptr<KeyboardHooks> KeyboardHooks::createDefault() {
    return std::make_unique<X11KeyboardHooks>();
}

std::unique_ptr<EventTap> X11KeyboardHooks::createTap(uint16_t keyCode, uint64_t modifiers, TapHandler handler) {
    return X11EventTap::create(keyCode, modifiers, std::move(handler));
}

std::unique_ptr<KeyMonitor> X11KeyboardHooks::addFlagsMonitor(KeyMonitor::Handler handler) {
    return X11KeyMonitor::create(std::move(handler));
}

Display* X11KeyboardHooks::openLayoutDisplay() {
    if (!layoutDisplay || !layoutDisplay->isOpen()) {
        layoutDisplay = std::make_unique<X11Display>();
        if (!layoutDisplay->isOpen()) {
            return nullptr;
        }
    }
    return layoutDisplay->get();
}

std::optional<uint16_t> X11KeyboardHooks::virtualKeyForNativeKey(unsigned nativeKeycode, unsigned long keysym) {
    if (keysym == X11KeyTable::kKeysymFn) {
        return X11KeyTable::kVirtualKeyFn;
    }
    Display* display = openLayoutDisplay();
    if (!display) {
        return std::nullopt;
    }
    return X11KeyTable::virtualKeyForPositionKeycode(display, nativeKeycode, X11KeyTable::hasEvdevKeycodes(display));
}

std::optional<QString> X11KeyboardHooks::keyName(uint16_t keyCode) {
    Display* display = openLayoutDisplay();
    if (!display) {
        return std::nullopt;
    }
    const auto keycode =
        X11KeyTable::positionKeycodeForVirtualKey(display, keyCode, X11KeyTable::hasEvdevKeycodes(display));
    if (!keycode) {
        return std::nullopt;
    }
    // A fresh map each time: this connection reads no events, so Xlib's cached keymap would miss layout switches.
    XkbDescPtr keyboard = XkbGetMap(display, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (!keyboard) {
        return std::nullopt;
    }
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    KeySym keysym = NoSymbol;
    const KeyCode code = KeyCode(*keycode);
    if (code >= keyboard->min_key_code && code <= keyboard->max_key_code) {
        const int groups = XkbKeyNumGroups(keyboard, code);
        if (groups > 0) {
            keysym = XkbKeySymEntry(keyboard, code, 0, state.group % groups);
        }
    }
    XkbFreeKeyboard(keyboard, 0, True);
    if (keysym == NoSymbol) {
        return std::nullopt;
    }
    char utf8[16] = {};
    const int length = xkb_keysym_to_utf8(uint32_t(keysym), utf8, sizeof utf8);
    if (length <= 1) {
        return std::nullopt;
    }
    const QString name = QString::fromUtf8(utf8);
    // Keys that type control characters (Backspace, Delete) have no printable name.
    if (name.isEmpty() || !name.at(0).isPrint()) {
        return std::nullopt;
    }
    return name;
}
