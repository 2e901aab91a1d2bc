#pragma once

#include <functional>

// The display server going away ends the process from inside the display libraries (Xlib's I/O-error handler,
// Qt's xcb plugin), both through exit(). `install` makes the given quit steps run first, once, on the thread that
// noticed; `disarm` is for the normal end of the run, whose own quit has already run them.
class DisplayLoss {
public:
    static void install(std::function<void()> quitSteps);
    static void disarm();
};
