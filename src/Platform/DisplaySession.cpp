#include "Platform/DisplaySession.h"

#include <X11/Xlib.h>

#include <cstdio>

DisplaySession::Environment DisplaySession::currentEnvironment() {
    return {qEnvironmentVariable("XDG_SESSION_TYPE"), qEnvironmentVariable("WAYLAND_DISPLAY"),
            qEnvironmentVariable("DISPLAY"), qEnvironmentVariable("QT_QPA_PLATFORM")};
}

bool DisplaySession::isWayland(const Environment& environment) {
    if (!environment.sessionType.isEmpty()) {
        return environment.sessionType.compare(QStringLiteral("wayland"), Qt::CaseInsensitive) == 0;
    }
    return !environment.waylandDisplay.isEmpty();
}

bool DisplaySession::isWaylandSession() {
    return isWayland(currentEnvironment());
}

DisplaySession::StartupChoice DisplaySession::startupChoice(const Environment& environment) {
    if (!environment.requestedPlatform.isEmpty()) {
        // "xcb:option" and the like still mean xcb.
        const bool xcb = environment.requestedPlatform.section(u':', 0, 0) == u"xcb";
        return {std::nullopt, xcb};
    }
    if (isWayland(environment)) {
        return {QStringLiteral("xcb"), true};
    }
    return {std::nullopt, true};
}

QString DisplaySession::missingDisplayMessage(const Environment& environment, bool displayOpened) {
    if (displayOpened) {
        return {};
    }
    if (environment.x11Display.isEmpty()) {
        if (isWayland(environment)) {
            return QStringLiteral("Quillmic: this Wayland session runs no Xwayland (DISPLAY is not set); Quillmic's "
                                  "windows need it. Install and enable Xwayland, then start Quillmic again.");
        }
        return QStringLiteral("Quillmic: no display to show its windows on (DISPLAY is not set). Start Quillmic "
                              "from a desktop session.");
    }
    return QStringLiteral("Quillmic: the X display \"%1\" (DISPLAY) does not answer. Start Quillmic from a running "
                          "desktop session.")
        .arg(environment.x11Display);
}

bool DisplaySession::prepareForStartup() {
    const Environment environment = currentEnvironment();
    const StartupChoice choice = startupChoice(environment);
    if (choice.platform) {
        qputenv("QT_QPA_PLATFORM", choice.platform->toUtf8());
    }
    if (!choice.needsX11Display) {
        return true;
    }
    // Asked here rather than left to Qt, which aborts with advice about reinstalling the application.
    bool opened = false;
    if (!environment.x11Display.isEmpty()) {
        if (Display* display = XOpenDisplay(nullptr)) {
            XCloseDisplay(display);
            opened = true;
        }
    }
    const QString message = missingDisplayMessage(environment, opened);
    if (!message.isEmpty()) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        return false;
    }
    return true;
}
