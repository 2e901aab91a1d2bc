#pragma once

#include <QPoint>
#include <QRect>

#include <memory>
#include <optional>

// Screens and the pointer.
class ScreenInfo {
public:
    static std::unique_ptr<ScreenInfo> createDefault();
    virtual ~ScreenInfo() = default;

    // The visible frame (without panels) of the main screen; nothing when there is no screen.
    virtual std::optional<QRect> mainVisibleFrame() const = 0;
    // The visible frame of the screen that holds point, else the main one.
    virtual std::optional<QRect> visibleFrame(const QPoint& point) const = 0;
    virtual QPoint cursorPosition() const = 0;
};
