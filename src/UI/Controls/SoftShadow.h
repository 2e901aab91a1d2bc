#pragma once

#include <QPointF>

class QPainter;
class QPainterPath;

// A soft black shadow of a shape, as the declarative framework draws one.
class SoftShadow {
public:
    SoftShadow() = delete;

    // radius is the blur, about two sigmas; the shadow reaches up to twice that beyond the shape, moved by offset.
    static void paint(QPainter& painter, const QPainterPath& shape, double opacity, double radius, QPointF offset,
                      double devicePixelRatio);
};
