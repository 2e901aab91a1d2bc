#include "UI/Controls/CardFrame.h"

#include "UI/Theme.h"

#include <QPainter>
#include <QPainterPath>

CardFrame::CardFrame(QWidget* parent) : QWidget(parent) {}

void CardFrame::setRadius(qreal radius) {
    cornerRadius = radius;
    update();
}

void CardFrame::setFill(const QColor& color) {
    fillColor = color;
    update();
}

void CardFrame::setStroke(const QColor& color, qreal width) {
    strokeColor = color;
    strokeLineWidth = width;
    update();
}

void CardFrame::setCapsule(bool capsule) {
    capsuleShape = capsule;
    update();
}

CardFrame* CardFrame::card(qreal radius, QWidget* parent) {
    auto* frame = new CardFrame(parent);
    frame->cornerRadius = radius;
    frame->cardLook = true;
    return frame;
}

void CardFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (cardLook) {
        Theme::paintCard(painter, rect(), cornerRadius, Theme::scheme(palette()));
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline is drawn inside the bounds, so a wider one never gets clipped.
    const qreal inset = strokeLineWidth / 2;
    const QRectF bounds = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    const qreal r = capsuleShape ? bounds.height() / 2 : cornerRadius;
    QPainterPath path;
    path.addRoundedRect(bounds, r, r);
    painter.fillPath(path, fillColor);
    if (strokeLineWidth > 0) {
        painter.strokePath(path, QPen(strokeColor, strokeLineWidth));
    }
}
