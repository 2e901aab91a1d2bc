#pragma once

#include <QLinearGradient>
#include <QRectF>

#include "UI/Theme.h"

// The accent gradient, amberSoft to amber from the top-leading to the bottom-trailing corner of rect.
inline QLinearGradient accentGradient(const QRectF& rect) {
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0, Theme::amberSoft());
    gradient.setColorAt(1, Theme::amber());
    return gradient;
}
