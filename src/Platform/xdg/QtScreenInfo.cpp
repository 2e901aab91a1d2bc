#include "Platform/xdg/QtScreenInfo.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

std::unique_ptr<ScreenInfo> ScreenInfo::createDefault() {
    return std::make_unique<QtScreenInfo>();
}

std::optional<QRect> QtScreenInfo::mainVisibleFrame() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        return std::nullopt;
    }
    return screen->availableGeometry();
}

std::optional<QRect> QtScreenInfo::visibleFrame(const QPoint& point) const {
    if (const QScreen* screen = QGuiApplication::screenAt(point)) {
        return screen->availableGeometry();
    }
    return mainVisibleFrame();
}

QPoint QtScreenInfo::cursorPosition() const {
    return QCursor::pos();
}
