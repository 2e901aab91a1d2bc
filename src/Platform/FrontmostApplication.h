#pragma once

#include <QString>

#include <memory>
#include <optional>

// The application that owns the focused window.
struct RunningApplication {
    // Its desktop-entry id without ".desktop" (e.g. "org.telegram.desktop"); absent when nothing matches.
    std::optional<QString> bundleIdentifier;
    // A terminal emulator takes Ctrl+Shift+V as its paste chord; Ctrl+V there inserts a literal next character.
    bool isTerminal = false;

    bool operator==(const RunningApplication&) const = default;
};

// The frontmost application of the desktop. Main thread.
class FrontmostApplication {
public:
    virtual ~FrontmostApplication() = default;

    // Absent when no window is active.
    virtual std::optional<RunningApplication> frontmostApplication() = 0;

    static std::unique_ptr<FrontmostApplication> createDefault();
    // False on desktops that tell applications nothing of other windows (GNOME on Wayland).
    static bool sessionReportsFrontmost();
};
