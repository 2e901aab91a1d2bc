#include "UI/Settings/KeyCap.h"

#include "UI/Theme.h"

#include <QPainter>
#include <QPainterPath>

KeyCap::KeyCap(const QString& key, QWidget* parent) : QLabel(key, parent) {
    setObjectName(QStringLiteral("keyCap"));
    Theme::setFont(this, Theme::Font::bodyMedium);
    // 10 × 6 padding, and one pixel below for the shadow.
    setContentsMargins(10, 6, 10, 7);
    setAlignment(Qt::AlignCenter);
}

void KeyCap::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF cap = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.5);
        QPainterPath path;
        path.addRoundedRect(cap, 6, 6);
        painter.fillPath(path.translated(0, 1), QColor(0, 0, 0, 26));
        painter.fillPath(path, palette().color(QPalette::Base));
        QColor stroke = Theme::secondaryLabel(Theme::scheme(palette()));
        stroke.setAlphaF(stroke.alphaF() * 0.3f);
        painter.setPen(QPen(stroke, 1));
        painter.drawPath(path);
    }
    QLabel::paintEvent(event);
}
