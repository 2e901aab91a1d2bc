#include "ScreenshotSession.h"

#include "App/AppDelegate.h"
#include "App/AppState.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <cstdio>

std::vector<ScreenshotLook>& screenshotLooks() {
    static std::vector<ScreenshotLook> looks;
    return looks;
}

ScreenshotSession::ScreenshotSession(AppDelegate& delegate, QString outputFolder)
    : appDelegate(delegate), folder(std::move(outputFolder)) {}

AppState& ScreenshotSession::state() const {
    return AppState::shared();
}

void ScreenshotSession::wait(int milliseconds) const {
    QTest::qWait(milliseconds);
}

bool ScreenshotSession::savePopover(const QString& name) {
    QWidget* popover = appDelegate.popover();
    wait(300); // past the guard against the click that closed it last
    appDelegate.togglePopover();
    wait(300);
    const bool saved = save(name, popover);
    popover->close();
    wait(100);
    return saved;
}

bool ScreenshotSession::save(const QString& name, QWidget* widget) {
    if (widget == nullptr) {
        std::fprintf(stderr, "screenshots: %s: no window\n", qPrintable(name));
        failedNames << name;
        return false;
    }
    QWidget* window = widget->window();
    if (!window->isVisible()) {
        window->show();
    }
    if (!QTest::qWaitForWindowExposed(window, 5000)) {
        std::fprintf(stderr, "screenshots: %s: the window was never exposed\n", qPrintable(name));
        failedNames << name;
        return false;
    }
    wait(100);
    return store(name, window->grab());
}

bool ScreenshotSession::saveScreen(const QString& name, const QRect& region) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        failedNames << name;
        return false;
    }
    return store(name, screen->grabWindow(0, region.x(), region.y(), region.width(), region.height()));
}

bool ScreenshotSession::store(const QString& name, const QPixmap& picture) {
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    if (picture.isNull() || !picture.save(path, "PNG")) {
        std::fprintf(stderr, "screenshots: %s: could not write %s\n", qPrintable(name), qPrintable(path));
        failedNames << name;
        return false;
    }
    writtenFiles << path;
    std::printf("%s\n", qPrintable(path));
    return true;
}
