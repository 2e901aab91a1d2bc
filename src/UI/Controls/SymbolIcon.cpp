#include "UI/Controls/SymbolIcon.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Every symbol is drawn on a 20 × 20 grid and scaled to the requested size.
constexpr qreal grid = 20;

QPen linePen(const QColor& color, qreal width) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// A four-pointed sparkle centred on c.
QPainterPath sparkle(QPointF c, qreal r) {
    QPainterPath path;
    const qreal waist = r * 0.28;
    path.moveTo(c.x(), c.y() - r);
    path.quadTo(c.x() + waist, c.y() - waist, c.x() + r, c.y());
    path.quadTo(c.x() + waist, c.y() + waist, c.x(), c.y() + r);
    path.quadTo(c.x() - waist, c.y() + waist, c.x() - r, c.y());
    path.quadTo(c.x() - waist, c.y() - waist, c.x(), c.y() - r);
    return path;
}

void draw(QPainter& p, SymbolIcon::Name name, const QColor& color) {
    using Name = SymbolIcon::Name;
    const QPen pen = linePen(color, 1.6);
    // Cut-outs in filled symbols are drawn transparent, so the symbol shows on any surface.
    const QPen cutout = linePen(Qt::transparent, 1.9);
    switch (name) {
    case Name::checkmarkCircleFill: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(1, 1, 18, 18));
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.setPen(cutout);
        p.setBrush(Qt::NoBrush);
        QPainterPath check;
        check.moveTo(5.8, 10.3);
        check.lineTo(8.7, 13.2);
        check.lineTo(14.2, 7.0);
        p.drawPath(check);
        break;
    }
    case Name::exclamationmarkTriangleFill: {
        QPainterPath triangle;
        triangle.moveTo(10, 1.8);
        triangle.lineTo(19, 17.8);
        triangle.lineTo(1, 17.8);
        triangle.closeSubpath();
        p.setPen(linePen(color, 1.4));
        p.setBrush(color);
        p.drawPath(triangle);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.setPen(cutout);
        p.drawLine(QPointF(10, 7.2), QPointF(10, 11.6));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::transparent);
        p.drawEllipse(QPointF(10, 14.6), 1.15, 1.15);
        break;
    }
    case Name::arrowDownCircle: {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(1.8, 1.8, 16.4, 16.4));
        p.drawLine(QPointF(10, 5.6), QPointF(10, 14));
        QPainterPath head;
        head.moveTo(6.4, 10.6);
        head.lineTo(10, 14.2);
        head.lineTo(13.6, 10.6);
        p.drawPath(head);
        break;
    }
    case Name::micFill: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(6.6, 1.2, 6.8, 11.4), 3.4, 3.4);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(3.8, 4.6, 12.4, 11.2), 180 * 16, 180 * 16);
        p.drawLine(QPointF(10, 15.8), QPointF(10, 18.4));
        p.drawLine(QPointF(7, 18.4), QPointF(13, 18.4));
        break;
    }
    case Name::accessibility: {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(1.2, 1.2, 17.6, 17.6));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(10, 5.6), 1.6, 1.6);
        p.setPen(linePen(color, 1.5));
        p.drawLine(QPointF(5.4, 8.4), QPointF(14.6, 8.4));
        p.drawLine(QPointF(10, 8.4), QPointF(10, 11.8));
        p.drawLine(QPointF(10, 11.8), QPointF(7.4, 15.8));
        p.drawLine(QPointF(10, 11.8), QPointF(12.6, 15.8));
        break;
    }
    case Name::wandAndStars: {
        p.setPen(linePen(color, 2));
        p.drawLine(QPointF(3, 17), QPointF(12.4, 7.6));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(sparkle(QPointF(15, 4.6), 3.6));
        p.drawPath(sparkle(QPointF(6.8, 4.2), 2.2));
        p.drawPath(sparkle(QPointF(16, 12.4), 2.2));
        break;
    }
    case Name::textAppend: {
        p.setPen(pen);
        p.drawLine(QPointF(2.5, 4), QPointF(17.5, 4));
        p.drawLine(QPointF(2.5, 8), QPointF(17.5, 8));
        p.drawLine(QPointF(2.5, 12), QPointF(10, 12));
        p.drawLine(QPointF(2.5, 16), QPointF(10, 16));
        p.drawLine(QPointF(14.5, 11), QPointF(14.5, 18));
        p.drawLine(QPointF(11, 14.5), QPointF(18, 14.5));
        break;
    }
    case Name::globe: {
        p.setPen(linePen(color, 1.4));
        p.setBrush(Qt::NoBrush);
        const QRectF outer(1.5, 1.5, 17, 17);
        p.drawEllipse(outer);
        p.drawEllipse(QRectF(6.2, 1.5, 7.6, 17));
        p.drawLine(QPointF(1.5, 10), QPointF(18.5, 10));
        // Two parallels where they meet the outline.
        const qreal y = 5.6;
        const qreal half = std::sqrt(8.5 * 8.5 - (10 - y) * (10 - y));
        p.drawLine(QPointF(10 - half, y), QPointF(10 + half, y));
        p.drawLine(QPointF(10 - half, 20 - y), QPointF(10 + half, 20 - y));
        break;
    }
    }
}

} // namespace

QPixmap SymbolIcon::pixmap(Name name, int size, const QColor& color, qreal devicePixelRatio) {
    QPixmap pixmap(qRound(size * devicePixelRatio), qRound(size * devicePixelRatio));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / grid, size / grid);
    draw(painter, name, color);
    painter.end();
    return pixmap;
}

QString SymbolIcon::symbolName(Name name) {
    switch (name) {
    case Name::checkmarkCircleFill:
        return QStringLiteral("checkmark.circle.fill");
    case Name::exclamationmarkTriangleFill:
        return QStringLiteral("exclamationmark.triangle.fill");
    case Name::arrowDownCircle:
        return QStringLiteral("arrow.down.circle");
    case Name::micFill:
        return QStringLiteral("mic.fill");
    case Name::accessibility:
        return QStringLiteral("accessibility");
    case Name::wandAndStars:
        return QStringLiteral("wand.and.stars");
    case Name::textAppend:
        return QStringLiteral("text.append");
    case Name::globe:
        return QStringLiteral("globe");
    }
    return {};
}
