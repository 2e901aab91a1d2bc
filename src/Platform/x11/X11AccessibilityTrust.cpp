#include "Platform/x11/X11AccessibilityTrust.h"

#include <QtGlobal>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

QString X11AccessibilityTrust::missingFor(const SessionFacts& facts) {
    const bool wayland = facts.sessionType.compare(QStringLiteral("wayland"), Qt::CaseInsensitive) == 0 ||
                         (facts.sessionType.isEmpty() && facts.waylandDisplay);
    if (wayland) {
        return QStringLiteral("This is a Wayland session. Quillmic's global shortcut and typing work in an X11 "
                              "session only: log out and choose an X11 (Xorg) session at the login screen.");
    }
    if (!facts.displayOpened) {
        return QStringLiteral("No X11 display could be opened (the DISPLAY variable names none that answers).");
    }
    if (!facts.hasXTest) {
        return QStringLiteral("The X server does not offer the XTEST extension, which Quillmic needs to type text.");
    }
    if (!facts.hasXInput2) {
        return QStringLiteral("The X server does not offer XInput 2.2, which Quillmic needs to watch the keyboard.");
    }
    return {};
}

X11AccessibilityTrust::SessionFacts X11AccessibilityTrust::readFacts() {
    SessionFacts facts{qEnvironmentVariable("XDG_SESSION_TYPE"), qEnvironmentVariableIsSet("WAYLAND_DISPLAY"), false,
                       false, false};
    // The extensions of a server do not change; ask once per connection, and retry the connection when it failed.
    if (!display || !display->isOpen()) {
        display = std::make_unique<X11Display>();
        if (!display->isOpen()) {
            return facts;
        }
        int event = 0, error = 0, major = 0, minor = 0;
        hasXTest = XTestQueryExtension(display->get(), &event, &error, &major, &minor);
        int opcode = 0;
        hasXInput2 = false;
        if (XQueryExtension(display->get(), "XInputExtension", &opcode, &event, &error)) {
            int xiMajor = 2, xiMinor = 2;
            hasXInput2 = XIQueryVersion(display->get(), &xiMajor, &xiMinor) == Success &&
                         (xiMajor > 2 || (xiMajor == 2 && xiMinor >= 2));
        }
    }
    facts.displayOpened = true;
    facts.hasXTest = hasXTest;
    facts.hasXInput2 = hasXInput2;
    return facts;
}

QString X11AccessibilityTrust::missingReason() {
    return missingFor(readFacts());
}
