#pragma once

#include "UI/Theme.h"

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

// The text styles of the windows, in device-independent pixels, and their three foreground levels.
class Typography {
public:
    Typography() = delete;

    enum class Style { title2, title3, headline, body, callout, subheadline, caption, caption2 };
    enum class Foreground { primary, secondary, tertiary };

    static QFont font(Style style);
    static QColor foreground(Theme::ColorScheme scheme, Foreground level);

    // Gives the widget the style's font and the level's text colour for the scheme its palette shows.
    static void apply(QWidget* widget, Style style, Foreground level = Foreground::primary);
    // A word-wrapping label in that style.
    static QLabel* label(const QString& text, Style style, Foreground level = Foreground::primary,
                         QWidget* parent = nullptr);
};
