#include "UI/Typography.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>

QFont Typography::font(Style style) {
    QFont font = QApplication::font();
    int pixels = 13;
    QFont::Weight weight = QFont::Normal;
    switch (style) {
    case Style::title2:
        pixels = 17;
        weight = QFont::DemiBold;
        break;
    case Style::title3:
        pixels = 15;
        break;
    case Style::headline:
        weight = QFont::DemiBold;
        break;
    case Style::body:
        break;
    case Style::callout:
        pixels = 12;
        break;
    case Style::subheadline:
    case Style::caption:
        pixels = 11;
        break;
    case Style::caption2:
        pixels = 10;
        break;
    }
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QColor Typography::foreground(Theme::ColorScheme scheme, Foreground level) {
    const bool dark = scheme == Theme::ColorScheme::dark;
    switch (level) {
    case Foreground::primary:
        return dark ? QColor(239, 234, 225) : Theme::ink();
    case Foreground::secondary:
        return Theme::secondaryLabel(scheme);
    case Foreground::tertiary: {
        QColor color = dark ? QColor(239, 234, 225) : Theme::stone();
        color.setAlphaF(dark ? 0.38f : 0.7f);
        return color;
    }
    }
    return Theme::ink();
}

void Typography::apply(QWidget* widget, Style style, Foreground level) {
    widget->setFont(font(style));
    QPalette palette = widget->palette();
    const QColor color = foreground(Theme::scheme(palette), level);
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

QLabel* Typography::label(const QString& text, Style style, Foreground level, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    apply(label, style, level);
    return label;
}
