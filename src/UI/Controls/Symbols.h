#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <optional>

class QPainter;
class QRectF;

// The interface symbols the windows show, drawn by us so that they look the same on every desktop and icon theme.
// Names follow the symbol set the views are described with ("checkmark.circle.fill", "trash", ...).
class Symbols {
public:
    Symbols() = delete;

    // Whether a symbol of that name is drawn here.
    static bool has(const QString& name);
    // The symbol in a size × size square (device-independent pixels) at the given pixel ratio; an unknown name
    // gives an empty, transparent pixmap.
    static QPixmap pixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio = 2);
    // disabled: the colour the symbol takes on a disabled button, instead of the style's greyed copy.
    static QIcon icon(const QString& name, const QColor& color, int size,
                      const std::optional<QColor>& disabled = std::nullopt);
    static void paint(QPainter& painter, const QString& name, const QColor& color, const QRectF& box);
};
