#include "UI/Controls/Symbols.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace {

// Each symbol draws itself in a 24 × 24 box.
using Drawing = std::function<void(QPainter&, const QColor&)>;

QPen line(const QColor& color, qreal width = 2) {
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A filled disc with a mark cut out of it.
void filledCircleWith(QPainter& p, const QColor& color, const std::function<void(QPainterPath&)>& mark) {
    QPainterPath disc;
    disc.addEllipse(QRectF(2, 2, 20, 20));
    QPainterPath cut;
    mark(cut);
    QPainterPathStroker stroker(line(color, 2.2));
    p.fillPath(disc.subtracted(stroker.createStroke(cut)), color);
}

const QHash<QString, Drawing>& drawings() {
    static const QHash<QString, Drawing> table = {
        {QStringLiteral("circle"),
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.6));
             p.drawEllipse(QRectF(2.8, 2.8, 18.4, 18.4));
         }},
        {QStringLiteral("checkmark.circle.fill"),
         [](QPainter& p, const QColor& c) {
             filledCircleWith(p, c, [](QPainterPath& m) {
                 m.moveTo(7.5, 12.5);
                 m.lineTo(10.8, 15.6);
                 m.lineTo(16.6, 8.8);
             });
         }},
        {QStringLiteral("arrow.clockwise"),
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 2));
             QPainterPath arc;
             const QRectF circle(4.5, 5, 15, 15);
             arc.arcMoveTo(circle, 30);
             arc.arcTo(circle, 30, -300);
             p.drawPath(arc);
             QPainterPath head;
             head.moveTo(9.6, 2.2);
             head.lineTo(12.6, 5);
             head.lineTo(9.6, 7.8);
             p.drawPath(head);
         }},
        {QStringLiteral("arrow.down.circle.fill"),
         [](QPainter& p, const QColor& c) {
             filledCircleWith(p, c, [](QPainterPath& m) {
                 m.moveTo(12, 6.8);
                 m.lineTo(12, 16.6);
                 m.moveTo(8, 12.8);
                 m.lineTo(12, 16.8);
                 m.lineTo(16, 12.8);
             });
         }},
        {QStringLiteral("plus.circle.fill"),
         [](QPainter& p, const QColor& c) {
             filledCircleWith(p, c, [](QPainterPath& m) {
                 m.moveTo(12, 7.2);
                 m.lineTo(12, 16.8);
                 m.moveTo(7.2, 12);
                 m.lineTo(16.8, 12);
             });
         }},
        {QStringLiteral("xmark.circle.fill"),
         [](QPainter& p, const QColor& c) {
             filledCircleWith(p, c, [](QPainterPath& m) {
                 m.moveTo(8.6, 8.6);
                 m.lineTo(15.4, 15.4);
                 m.moveTo(15.4, 8.6);
                 m.lineTo(8.6, 15.4);
             });
         }},
        {QStringLiteral("plus.circle"),
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.6));
             p.drawEllipse(QRectF(2.8, 2.8, 18.4, 18.4));
             p.drawLine(QPointF(12, 7.5), QPointF(12, 16.5));
             p.drawLine(QPointF(7.5, 12), QPointF(16.5, 12));
         }},
        {QStringLiteral("trash"),
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.6));
             p.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
             p.drawPolyline(QPolygonF({{9, 6.5}, {9.5, 3.5}, {14.5, 3.5}, {15, 6.5}}));
             p.drawPolyline(QPolygonF({{6, 6.5}, {7, 20.5}, {17, 20.5}, {18, 6.5}}));
             p.drawLine(QPointF(10, 10), QPointF(10.4, 17));
             p.drawLine(QPointF(14, 10), QPointF(13.6, 17));
         }},
        {QStringLiteral("text.book.closed"),
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.6));
             QPainterPath book;
             book.addRoundedRect(QRectF(5, 2.8, 14, 18.4), 2, 2);
             p.drawPath(book);
             p.drawLine(QPointF(8, 3), QPointF(8, 21));
             p.drawLine(QPointF(10.5, 8), QPointF(16, 8));
             p.drawLine(QPointF(10.5, 11), QPointF(16, 11));
         }},
        {QStringLiteral("lightbulb"),
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.6));
             QPainterPath bulb;
             bulb.moveTo(9, 16);
             bulb.cubicTo(9, 13.5, 5.5, 12, 5.5, 8.8);
             bulb.cubicTo(5.5, 5, 8.5, 2.5, 12, 2.5);
             bulb.cubicTo(15.5, 2.5, 18.5, 5, 18.5, 8.8);
             bulb.cubicTo(18.5, 12, 15, 13.5, 15, 16);
             bulb.closeSubpath();
             p.drawPath(bulb);
             p.drawLine(QPointF(9.5, 19), QPointF(14.5, 19));
             p.drawLine(QPointF(10.5, 21.5), QPointF(13.5, 21.5));
         }},
        {QStringLiteral("mic.fill"),
         [](QPainter& p, const QColor& c) {
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             p.drawRoundedRect(QRectF(8.2, 1.8, 7.6, 13), 3.8, 3.8);
             p.setPen(line(c, 2));
             p.setBrush(Qt::NoBrush);
             p.drawArc(QRectF(4.8, 6, 14.4, 12.6), 180 * 16, 180 * 16);
             p.drawLine(QPointF(12, 18.6), QPointF(12, 21.6));
             p.drawLine(QPointF(8.5, 21.6), QPointF(15.5, 21.6));
         }},
        {QStringLiteral("mic.circle.fill"),
         [](QPainter& p, const QColor& c) {
             QPainterPath disc;
             disc.addEllipse(QRectF(1, 1, 22, 22));
             QPainterPath capsule;
             capsule.addRoundedRect(QRectF(9.6, 5.2, 4.8, 8.4), 2.4, 2.4);
             QPainterPath stand;
             stand.arcMoveTo(QRectF(7.4, 8.2, 9.2, 8.4), 180);
             stand.arcTo(QRectF(7.4, 8.2, 9.2, 8.4), 180, 180);
             stand.moveTo(12, 16.6);
             stand.lineTo(12, 18.8);
             QPainterPathStroker stroker(line(c, 1.6));
             p.fillPath(disc.subtracted(capsule).subtracted(stroker.createStroke(stand)), c);
         }},
        {QStringLiteral("accessibility"),
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.8));
             p.drawEllipse(QRectF(1.8, 1.8, 20.4, 20.4));
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             p.drawEllipse(QPointF(12, 6.8), 1.9, 1.9);
             p.setPen(line(c, 1.8));
             p.drawLine(QPointF(6.6, 10), QPointF(17.4, 10));
             p.drawLine(QPointF(12, 10), QPointF(12, 14));
             p.drawLine(QPointF(12, 14), QPointF(9, 18.6));
             p.drawLine(QPointF(12, 14), QPointF(15, 18.6));
         }},
        {QStringLiteral("cpu"),
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.8));
             p.drawRoundedRect(QRectF(5, 5, 14, 14), 2.5, 2.5);
             p.drawRoundedRect(QRectF(9, 9, 6, 6), 1, 1);
             for (const qreal at : {9.0, 12.0, 15.0}) {
                 p.drawLine(QPointF(at, 1.8), QPointF(at, 5));
                 p.drawLine(QPointF(at, 19), QPointF(at, 22.2));
                 p.drawLine(QPointF(1.8, at), QPointF(5, at));
                 p.drawLine(QPointF(19, at), QPointF(22.2, at));
             }
         }},
        {QStringLiteral("keyboard"),
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.8));
             p.drawRoundedRect(QRectF(1.8, 5, 20.4, 14), 2.5, 2.5);
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             for (int row = 0; row < 2; ++row) {
                 for (int key = 0; key < 5; ++key) {
                     p.drawRoundedRect(QRectF(4.6 + key * 3.2, 7.8 + row * 3.2, 2, 2), 0.5, 0.5);
                 }
             }
             p.drawRoundedRect(QRectF(7.4, 14.4, 9.2, 2), 0.8, 0.8);
         }},
        {QStringLiteral("lock.shield.fill"),
         [](QPainter& p, const QColor& c) {
             QPainterPath shield;
             shield.moveTo(12, 2);
             shield.lineTo(20, 5);
             shield.cubicTo(20, 13, 17, 19, 12, 22);
             shield.cubicTo(7, 19, 4, 13, 4, 5);
             shield.closeSubpath();
             QPainterPath lock;
             lock.addRoundedRect(QRectF(8.8, 10.5, 6.4, 5.5), 1, 1);
             QPainterPath shackle;
             shackle.moveTo(10, 10.8);
             shackle.lineTo(10, 9);
             shackle.arcTo(QRectF(10, 7, 4, 4), 180, -180);
             shackle.lineTo(14, 10.8);
             QPainterPathStroker stroker(line(c, 1.3));
             p.fillPath(shield.subtracted(lock).subtracted(stroker.createStroke(shackle)), c);
         }},
    };
    return table;
}

} // namespace

bool Symbols::has(const QString& name) {
    return drawings().contains(name);
}

void Symbols::paint(QPainter& painter, const QString& name, const QColor& color, const QRectF& box) {
    const auto drawing = drawings().constFind(name);
    if (drawing == drawings().constEnd()) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    painter.scale(box.width() / 24.0, box.height() / 24.0);
    painter.setBrush(Qt::NoBrush);
    (*drawing)(painter, color);
    painter.restore();
}

QPixmap Symbols::pixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio) {
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(painter, name, color, QRectF(0, 0, size, size));
    return pixmap;
}

QIcon Symbols::icon(const QString& name, const QColor& color, int size, const std::optional<QColor>& disabled) {
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0}) {
        icon.addPixmap(pixmap(name, color, size, ratio));
        if (disabled) {
            icon.addPixmap(pixmap(name, *disabled, size, ratio), QIcon::Disabled);
        }
    }
    return icon;
}
