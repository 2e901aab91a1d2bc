#include "UI/Settings/AudioLevelBar.h"

#include "UI/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>

AudioLevelBar::AudioLevelBar(const QColor& fill, QWidget* parent)
    : QWidget(parent), color(fill), animation(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("audioLevelBar"));
    setFixedHeight(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    animation->setDuration(80);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        shown = value.toDouble();
        update();
    });
}

double AudioLevelBar::fillWidth(double barWidth, double level) {
    return std::max(barWidth * level, 2.0);
}

void AudioLevelBar::setLevel(double level) {
    target = level;
    animation->stop();
    animation->setStartValue(shown);
    animation->setEndValue(level);
    animation->start();
}

void AudioLevelBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bar = rect();
    const qreal radius = bar.height() / 2;
    QPainterPath track;
    track.addRoundedRect(bar, radius, radius);
    QColor trackColor = Theme::secondaryLabel(Theme::scheme(palette()));
    trackColor.setAlphaF(trackColor.alphaF() * 0.15f);
    painter.fillPath(track, trackColor);
    QPainterPath fill;
    fill.addRoundedRect(QRectF(0, 0, std::min(fillWidth(bar.width(), shown), bar.width()), bar.height()), radius,
                        radius);
    painter.fillPath(fill, color);
}
