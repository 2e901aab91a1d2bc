#include "UI/Settings/RoundedBox.h"

#include <QPainter>
#include <QPainterPath>

RoundedBox::RoundedBox(qreal cornerRadius, std::optional<QColor> color, QWidget* parent)
    : QWidget(parent), radius(cornerRadius), fill(color) {}

void RoundedBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(box, fill.value_or(palette().color(QPalette::Base)));
}
