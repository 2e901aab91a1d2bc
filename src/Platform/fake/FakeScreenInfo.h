#pragma once

#include "Platform/ScreenInfo.h"

// A screen of the size a test asks for, or none.
class FakeScreenInfo : public ScreenInfo {
public:
    explicit FakeScreenInfo(std::optional<QRect> frame) : frame(frame) {}
    std::optional<QRect> mainVisibleFrame() const override { return frame; }
    std::optional<QRect> visibleFrame(const QPoint&) const override { return frame; }
    QPoint cursorPosition() const override { return cursor; }

    std::optional<QRect> frame;
    QPoint cursor;
};
