#pragma once

#include <QString>

#include <optional>

// What kind of desktop session the app runs in, read from the environment, and how the app's own windows reach
// it: they stay X11 clients (through Xwayland on a Wayland session), since the popover under its tray icon and
// the floating widget where the user dragged it need global window placement, which Wayland's shell does not give.
class DisplaySession {
public:
    struct Environment {
        QString sessionType;        // XDG_SESSION_TYPE
        QString waylandDisplay;     // WAYLAND_DISPLAY
        QString x11Display;         // DISPLAY
        QString requestedPlatform;  // QT_QPA_PLATFORM
        bool waylandSocket = false; // WAYLAND_DISPLAY names a socket that exists
    };

    struct StartupChoice {
        // The Qt platform to set before the application object exists; absent leaves the environment as it is.
        std::optional<QString> platform;
        // Whether the windows need an X display: true unless the user picked a platform other than xcb.
        bool needsX11Display = true;
        // The line that says the user's platform was set aside; empty when it was not.
        QString overrideNotice;
    };

    static Environment currentEnvironment();
    // A compositor's socket makes it Wayland whatever XDG_SESSION_TYPE says (sway from a console login leaves it
    // "tty"); the variable decides only when WAYLAND_DISPLAY is not set at all.
    static bool isWayland(const Environment& environment);
    // The session the app runs in now.
    static bool isWaylandSession();

    static StartupChoice startupChoice(const Environment& environment);
    // Why the app cannot show its windows, in one line for the terminal; empty when the display opened.
    static QString missingDisplayMessage(const Environment& environment, bool displayOpened);

    // Applies startupChoice to the process and checks the X display; prints the message and returns false when
    // the app cannot run. Called before the application object exists.
    static bool prepareForStartup();
};
