#pragma once

#include <QColor>

class QPalette;

// The application's colour palette.
class Theme {
public:
    Theme() = delete;

    enum class ColorScheme { light, dark };

    static QColor ink() { return QColor(28, 24, 19); }
    static QColor inkSoft() { return QColor(44, 38, 32); }
    static QColor paper() { return QColor(241, 238, 232); }
    static QColor card() { return QColor(248, 245, 239); }
    static QColor amber() { return QColor(200, 122, 18); }
    static QColor amberSoft() { return QColor(232, 169, 74); }
    static QColor stone() { return QColor(121, 115, 106); }
    static QColor hair() { return QColor(225, 219, 209); }
    static QColor clay() { return QColor(180, 74, 50); }
    static QColor moss() { return QColor(59, 107, 74); }

    // Subtitle and detail text: #EFEAE1 at 62 % opacity on dark surfaces, stone on light ones.
    static QColor secondaryLabel(ColorScheme scheme);

    // The scheme a palette shows: dark when its window colour is dark.
    static ColorScheme scheme(const QPalette& palette);
    // Applies the amber tint (selection and links) to a palette.
    static QPalette tinted(QPalette palette);
};
