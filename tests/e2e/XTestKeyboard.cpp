#include "XTestKeyboard.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>

XTestKeyboard::XTestKeyboard() = default;

void XTestKeyboard::key(unsigned long keysym, bool down) {
    const KeyCode code = XKeysymToKeycode(display, keysym);
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    XSync(display, False);
    // A human's key events are milliseconds apart; the shortcut's modifier tracking reads them in order.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
}

void XTestKeyboard::pressRecordingShortcut() {
    key(XK_Control_L, true);
    key(XK_Shift_L, true);
    key(XK_space, true);
    key(XK_space, false);
    key(XK_Shift_L, false);
    key(XK_Control_L, false);
}

void XTestKeyboard::focusWindow(unsigned long windowId) {
    X11Display x;
    if (!x.isOpen()) {
        return;
    }
    XRaiseWindow(x, windowId);
    XSetInputFocus(x, windowId, RevertToParent, CurrentTime);
    XSync(x, False);
}
