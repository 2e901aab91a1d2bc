#pragma once

#include "Platform/ScreenInfo.h"

// Screens as Qt's platform plugin reports them.
class QtScreenInfo : public ScreenInfo {
public:
    std::optional<QRect> mainVisibleFrame() const override;
    std::optional<QRect> visibleFrame(const QPoint& point) const override;
    QPoint cursorPosition() const override;
};
