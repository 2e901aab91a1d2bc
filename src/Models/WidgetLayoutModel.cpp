#include "Models/WidgetLayoutModel.h"

#include <algorithm>
#include <cmath>

void WidgetLayoutModel::setExpandLeft(bool value) {
    expandLeftValue = value;
    Q_EMIT expandLeftChanged(value);
}

void WidgetLayoutModel::setExpanded(bool value, int animationMs) {
    expandedValue = value;
    Q_EMIT expandedChanged(value, animationMs);
}

QPointF WidgetLayoutModel::defaultAnchor(const std::optional<QRectF>& mainScreen) {
    const QRectF frame = mainScreen.value_or(fallbackScreen);
    return {frame.right() - defaultMargin - expandedSize.width(), frame.top() + defaultMargin};
}

QPointF WidgetLayoutModel::savedAnchor(const QVariant& leftX, const QVariant& bottomY,
                                       const std::optional<QRectF>& mainScreen) {
    const auto number = [](const QVariant& value) -> std::optional<double> {
        // A hand-edited string or list is not a position.
        if (!value.isValid() || value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QStringList ||
            value.typeId() == QMetaType::QByteArray) {
            return std::nullopt;
        }
        bool ok = false;
        const double result = value.toDouble(&ok);
        if (!ok || !std::isfinite(result)) {
            return std::nullopt;
        }
        return result;
    };
    const std::optional<double> x = number(leftX);
    const std::optional<double> y = number(bottomY);
    if (!x || !y) {
        return defaultAnchor(mainScreen);
    }
    return {*x, *y};
}

QPointF WidgetLayoutModel::clampedOrigin(QPointF origin, QSizeF size, const std::optional<QRectF>& screen) {
    if (!screen) {
        return origin;
    }
    // min(max(...)) in this order: a screen smaller than the rectangle keeps its right and top edges covered.
    return {std::min(std::max(origin.x(), screen->left()), screen->right() - size.width()),
            std::min(std::max(origin.y(), screen->top()), screen->bottom() - size.height())};
}

bool WidgetLayoutModel::growsLeft(double anchorLeftX, const std::optional<QRectF>& screen) {
    return screen && screen->right() < anchorLeftX + expandedSize.width();
}

QRectF WidgetLayoutModel::expansionFrame(bool expanded, bool expandLeft, QPointF anchor,
                                         const std::optional<QRectF>& screen) {
    const QSizeF size = expanded ? expandedSize : collapsedSize;
    QPointF origin = anchor;
    if (expanded && expandLeft) {
        origin.rx() += collapsedSize.width() - expandedSize.width();
    }
    return {clampedOrigin(origin, size, screen), size};
}

QRectF WidgetLayoutModel::fromScreen(const QRectF& rect, const QRectF& mainScreen) {
    return {rect.x() - mainScreen.x(), mainScreen.y() + mainScreen.height() - rect.y() - rect.height(), rect.width(),
            rect.height()};
}

QRectF WidgetLayoutModel::toScreen(const QRectF& rect, const QRectF& mainScreen) {
    return {rect.x() + mainScreen.x(), mainScreen.y() + mainScreen.height() - rect.y() - rect.height(), rect.width(),
            rect.height()};
}
