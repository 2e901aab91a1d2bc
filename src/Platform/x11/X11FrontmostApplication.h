#pragma once

#include "Platform/FrontmostApplication.h"
#include "Platform/x11/X11Display.h"

#include <memory>

// _NET_ACTIVE_WINDOW of the root window, then the window's _GTK_APPLICATION_ID or its WM_CLASS matched against
// the installed desktop entries. A window destroyed while it is read counts as no active window.
class X11FrontmostApplication : public FrontmostApplication {
public:
    X11FrontmostApplication();
    ~X11FrontmostApplication() override;

    std::optional<RunningApplication> frontmostApplication() override;

private:
    // Opened at the first query, so that building the service needs no display.
    std::unique_ptr<X11Display> display;
};
