#include "UI/Settings/PresetShortcutButton.h"

#include "UI/Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace {

const QString star = QStringLiteral("★");

QFont starFont(QFont font) {
    font.setPixelSize(10);
    return font;
}

} // namespace

PresetShortcutButton::PresetShortcutButton(const QString& label, uint16_t code, uint64_t mask, bool recommended,
                                           QWidget* parent)
    : QAbstractButton(parent), keyCode(code), modifiers(mask), isRecommended(recommended) {
    setText(label);
    setCursor(Qt::PointingHandCursor);
    Theme::setFont(this, Theme::Font::captionMedium);
}

void PresetShortcutButton::setActive(bool isActive) {
    active = isActive;
    updateGeometry();
    update();
}

QSize PresetShortcutButton::sizeHint() const {
    int width = fontMetrics().horizontalAdvance(text()) + 24;
    if (showsStar()) {
        width += 4 + QFontMetrics(starFont(font())).horizontalAdvance(star);
    }
    return QSize(width, fontMetrics().height() + 16);
}

void PresetShortcutButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Theme::ColorScheme scheme = Theme::scheme(palette());
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(bounds, 8, 8);
    QColor labelColor = Theme::foreground(scheme, Theme::Foreground::primary);
    if (!isEnabled()) {
        // Disabled: no fill, only the outline, and muted text that still reads.
        painter.setPen(QPen(Theme::cardOutline(scheme), 1));
        painter.drawPath(shape);
        labelColor = Theme::disabledForeground(scheme);
    } else if (active) {
        painter.fillPath(shape, Theme::accent());
        labelColor = Qt::white;
    } else if (isRecommended) {
        QColor fill = Theme::amber();
        fill.setAlphaF(0.14f);
        painter.fillPath(shape, fill);
    } else {
        Theme::paintCard(painter, QRectF(rect()), 8, scheme);
    }
    if (showsStar()) {
        QColor outline = Theme::systemOrange();
        outline.setAlphaF(0.5f);
        painter.setPen(QPen(outline, 1));
        painter.drawPath(shape);
    }
    painter.setFont(font());
    painter.setPen(labelColor);
    const QRect content = rect().adjusted(12, 0, -12, 0);
    painter.drawText(content, Qt::AlignVCenter | Qt::AlignLeft, text());
    if (showsStar()) {
        painter.setFont(starFont(font()));
        painter.setPen(Theme::systemOrange());
        painter.drawText(content, Qt::AlignVCenter | Qt::AlignRight, star);
    }
}
