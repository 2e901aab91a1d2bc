#include "UI/Controls/ProgressSpinner.h"

#include <QPainter>

namespace {
constexpr int spokes = 8;
}

ProgressSpinner::ProgressSpinner(int size, QWidget* parent) : QWidget(parent), diameter(size) {
    setFixedSize(size, size);
    timer.setInterval(100); // one spoke per tick: a turn in 0.8 s
    connect(&timer, &QTimer::timeout, this, [this] {
        step = (step + 1) % spokes;
        update();
    });
}

QSize ProgressSpinner::sizeHint() const {
    return QSize(diameter, diameter);
}

void ProgressSpinner::showEvent(QShowEvent*) {
    timer.start();
}

void ProgressSpinner::hideEvent(QHideEvent*) {
    timer.stop();
}

void ProgressSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const qreal radius = diameter / 2.0;
    QColor color = palette().color(QPalette::WindowText);
    for (int i = 0; i < spokes; ++i) {
        const int age = (step - i + spokes) % spokes;
        color.setAlphaF(1.0f - age * 0.11f);
        painter.setPen(QPen(color, std::max(1.5, diameter / 8.0), Qt::SolidLine, Qt::RoundCap));
        painter.save();
        painter.rotate(i * 360.0 / spokes);
        painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.9));
        painter.restore();
    }
}
