#pragma once

#include <QColor>
#include <QPixmap>

// The small line symbols the views show beside their texts, drawn here so they look the same on every desktop
// (icon themes name and draw them differently, and a bare session has none).
class SymbolIcon {
public:
    SymbolIcon() = delete;

    enum class Name {
        checkmarkCircleFill,
        exclamationmarkTriangleFill,
        arrowDownCircle,
        micFill,
        accessibility,
        wandAndStars,
        textAppend,
        globe,
    };

    // The symbol in one colour, `size` device-independent pixels square, at the given pixel ratio.
    static QPixmap pixmap(Name name, int size, const QColor& color, qreal devicePixelRatio = 2);
    // The symbol's name as the views refer to it ("checkmark.circle.fill", ...).
    static QString symbolName(Name name);
};
