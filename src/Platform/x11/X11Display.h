#pragma once

#include <functional>
#include <optional>

// Owning handle of one Xlib connection. Xlib's default error handler ends the process, so the first
// X11Display installs a process-wide handler that records each error against the connection that
// caused it; `checked` turns the errors of a block of requests into a return value.
//
// Thread safety: one X11Display is used by one thread at a time; different connections may be used
// on different threads at once.
typedef struct _XDisplay Display;

class X11Display {
public:
    // Opens the display named by `name`, or $DISPLAY when null. Check with `isOpen()`.
    explicit X11Display(const char* name = nullptr);
    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    bool isOpen() const { return display_ != nullptr; }
    explicit operator bool() const { return isOpen(); }
    Display* get() const { return display_; }
    operator Display*() const { return display_; }

    // Runs `requests`, waits for the server to process them (XSync) and returns the error code of the
    // first X error they caused on this connection (Success = 0 when there was none).
    int checked(const std::function<void()>& requests);

    // The root window's _NET_ACTIVE_WINDOW (0 while the window manager names none), or nothing when the property is
    // absent or unreadable.
    std::optional<unsigned long> activeWindow();

private:
    Display* display_ = nullptr;
};
