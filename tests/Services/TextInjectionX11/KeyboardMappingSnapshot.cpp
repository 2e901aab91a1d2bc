#include "KeyboardMappingSnapshot.h"

#include "Platform/x11/X11Display.h"

#include <X11/Xlib.h>

QByteArray keyboardMappingSnapshot() {
    X11Display display;
    if (!display) {
        return {};
    }
    int minKeycode = 0, maxKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    int perKeycode = 0;
    KeySym* keysyms =
        XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1, &perKeycode);
    if (!keysyms) {
        return {};
    }
    const QByteArray snapshot(reinterpret_cast<const char*>(keysyms),
                              qsizetype(sizeof(KeySym)) * (maxKeycode - minKeycode + 1) * perKeycode);
    XFree(keysyms);
    return snapshot;
}
