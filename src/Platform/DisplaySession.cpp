#include "Platform/DisplaySession.h"

#include "Platform/Console.h"

#include <QDir>
#include <QFile>

#include <X11/Xlib.h>

#include <sys/stat.h>

#include <cstdio>

namespace {

// Where libwayland looks for the compositor: an absolute WAYLAND_DISPLAY as it stands, else in XDG_RUNTIME_DIR.
bool waylandSocketExists(const QString& waylandDisplay) {
    if (waylandDisplay.isEmpty()) {
        return false;
    }
    const QString path = QDir::isAbsolutePath(waylandDisplay)
                             ? waylandDisplay
                             : qEnvironmentVariable("XDG_RUNTIME_DIR") + u'/' + waylandDisplay;
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

} // namespace

DisplaySession::Environment DisplaySession::currentEnvironment() {
    const QString waylandDisplay = qEnvironmentVariable("WAYLAND_DISPLAY");
    return {qEnvironmentVariable("XDG_SESSION_TYPE"), waylandDisplay, qEnvironmentVariable("DISPLAY"),
            qEnvironmentVariable("QT_QPA_PLATFORM"), waylandSocketExists(waylandDisplay)};
}

bool DisplaySession::isWayland(const Environment& environment) {
    if (!environment.waylandDisplay.isEmpty()) {
        // One left over from elsewhere names no socket here.
        return environment.waylandSocket;
    }
    return environment.sessionType.compare(QStringLiteral("wayland"), Qt::CaseInsensitive) == 0;
}

bool DisplaySession::isWaylandSession() {
    return isWayland(currentEnvironment());
}

DisplaySession::StartupChoice DisplaySession::startupChoice(const Environment& environment) {
    // "xcb:option" and the like still mean xcb.
    const bool requestedXcb = environment.requestedPlatform.section(u':', 0, 0) == u"xcb";
    if (isWayland(environment)) {
        if (requestedXcb) {
            return {std::nullopt, true, {}};
        }
        // Many set "wayland" for every Qt app; the windows here are X11 clients through Xwayland.
        const QString notice =
            environment.requestedPlatform.isEmpty()
                ? QString()
                : QStringLiteral("[App] QT_QPA_PLATFORM=%1 set aside: Quillmic's windows use xcb (Xwayland)")
                      .arg(environment.requestedPlatform);
        return {QStringLiteral("xcb"), true, notice};
    }
    if (!environment.requestedPlatform.isEmpty()) {
        return {std::nullopt, requestedXcb, {}};
    }
    return {std::nullopt, true, {}};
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
    if (!choice.overrideNotice.isEmpty()) {
        Console::print(choice.overrideNotice);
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
