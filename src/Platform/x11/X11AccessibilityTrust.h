#pragma once

#include "Platform/AccessibilityTrust.h"
#include "Platform/x11/X11Display.h"

#include <memory>

// Global key grabs and posted key events work in an X11 session whose server offers XTEST and XInput 2.2.
// A Wayland session is refused even when Xwayland is present: its grabs and posted keys would reach only the
// Xwayland windows, not the Wayland ones.
class X11AccessibilityTrust : public AccessibilityTrust {
public:
    struct SessionFacts {
        QString sessionType; // $XDG_SESSION_TYPE
        bool waylandDisplay; // $WAYLAND_DISPLAY is set
        bool displayOpened;  // the X server named by $DISPLAY answered
        bool hasXTest;
        bool hasXInput2; // version 2.2 or later
    };
    // Empty when trusted, else what is missing.
    static QString missingFor(const SessionFacts& facts);

    bool isProcessTrusted() override { return missingReason().isEmpty(); }
    QString missingReason() override;

private:
    SessionFacts readFacts();
    std::unique_ptr<X11Display> display;
    bool hasXTest = false;
    bool hasXInput2 = false;
};
