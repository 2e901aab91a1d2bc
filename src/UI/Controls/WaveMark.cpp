#include "UI/Controls/WaveMark.h"

#include "UI/Controls/AccentGradient.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

WaveMark::WaveMark(QList<qreal> barLevels, qreal width, qreal markHeight, QWidget* parent)
    : QWidget(parent), levels(std::move(barLevels)), barWidth(width), height(markHeight) {
    setAccessibleName(QString());
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

qreal WaveMark::stripWidth(qsizetype barCount, qreal barWidth) {
    if (barCount <= 0) {
        return 0;
    }
    return barCount * barWidth + (barCount - 1) * 0.72 * barWidth;
}

QList<QRectF> WaveMark::barRects(const QList<qreal>& levels, qreal barWidth, qreal height) {
    QList<QRectF> rects;
    const qreal spacing = 0.72 * barWidth;
    qreal x = 0;
    for (const qreal level : levels) {
        const qreal barHeight = std::max(barWidth, height * level);
        rects.append(QRectF(x, (height - barHeight) / 2, barWidth, barHeight));
        x += barWidth + spacing;
    }
    return rects;
}

void WaveMark::paint(QPainter& painter, const QPointF& center, const QList<qreal>& levels, qreal barWidth,
                     qreal height) {
    const QPointF origin(center.x() - stripWidth(levels.size(), barWidth) / 2, center.y() - height / 2);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (QRectF bar : barRects(levels, barWidth, height)) {
        bar.translate(origin);
        QPainterPath capsule;
        capsule.addRoundedRect(bar, bar.width() / 2, bar.width() / 2);
        painter.fillPath(capsule, accentGradient(bar));
    }
    painter.restore();
}

QSize WaveMark::sizeHint() const {
    return QSize(static_cast<int>(std::ceil(stripWidth(levels.size(), barWidth))), static_cast<int>(std::ceil(height)));
}

void WaveMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()).center(), levels, barWidth, height);
}
