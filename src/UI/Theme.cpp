#include "UI/Theme.h"

#include <QPalette>

QColor Theme::secondaryLabel(ColorScheme scheme) {
    if (scheme == ColorScheme::dark) {
        QColor text(239, 234, 225);
        text.setAlphaF(0.62f);
        return text;
    }
    return stone();
}

Theme::ColorScheme Theme::scheme(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128 ? ColorScheme::dark : ColorScheme::light;
}

QPalette Theme::tinted(QPalette palette) {
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, amber());
        palette.setColor(group, QPalette::HighlightedText, QColor(Qt::white));
        palette.setColor(group, QPalette::Link, amber());
    }
    return palette;
}
