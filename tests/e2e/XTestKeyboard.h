#pragma once

#include "Platform/x11/X11Display.h"

// Presses keys through the X server's test extension on a connection of its own, as a user's keyboard would.
class XTestKeyboard {
public:
    XTestKeyboard();
    bool isOpen() const { return display.isOpen(); }
    // Ctrl+Shift+Space: modifiers down, space down and up, modifiers up.
    void pressRecordingShortcut();
    // Raises the window and gives it the input focus directly, without asking the window manager.
    static void focusWindow(unsigned long windowId);

private:
    void key(unsigned long keysym, bool down);

    X11Display display;
};
