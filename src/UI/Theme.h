#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QApplication;
class QFrame;
class QLabel;
class QPainter;
class QPalette;
class QPixmap;
class QRectF;
class QWidget;

// The application's colour palette and text styles.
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
    // The accent of controls (an active choice, a selection, step numbers, links). Views take it from here, never
    // from a widget's palette: the application style sheet keeps child widgets from inheriting a window's palette.
    static QColor accent() { return amber(); }

    // The desktop's standard status colours, for what the views draw as the system's own red, green, blue.
    static QColor systemRed() { return QColor(255, 59, 48); }
    static QColor systemGreen() { return QColor(52, 199, 89); }
    static QColor systemBlue() { return QColor(0, 122, 255); }
    static QColor systemOrange() { return QColor(255, 149, 0); }

    // Subtitle and detail text: #EFEAE1 at 62 % opacity on dark surfaces, stone on light ones.
    static QColor secondaryLabel(ColorScheme scheme);

    // The scheme a palette shows: dark when its window colour is dark.
    static ColorScheme scheme(const QPalette& palette);
    // Applies the amber tint (selection and links) to a palette.
    static QPalette tinted(QPalette palette);

    // Text styles of the views, in device-independent pixels; set on a widget, the application style sheet
    // gives it the size and weight.
    enum class Font {
        body,
        bodyMedium,
        headline,
        subheadline,
        callout,
        caption,
        captionMedium,
        captionBold,
        caption2,
        title2,
        title3
    };
    static QString fontName(Font font);
    static void setFont(QWidget* widget, Font font);
    // The style as a font of its own, for text that is painted or set outside the style sheet.
    static QFont font(Font font);

    // The three levels of text colour; set on a label, the application style sheet gives it the colour.
    enum class Foreground { primary, secondary, tertiary };
    static QColor foreground(ColorScheme scheme, Foreground level);
    static void setForeground(QWidget* widget, Foreground level);
    // Secondary text: secondaryLabel of the application's scheme.
    static void setSecondary(QWidget* widget, bool secondary = true);
    // The hairline of the scheme: dark schemes take white at 12 % instead of the light scheme's hair.
    static QColor hairline(ColorScheme scheme);
    // The surface every window and pane shows behind its content: the warm paper, ink in the dark scheme.
    static QColor surface(ColorScheme scheme);
    // The card of every tab (setting rows, boxes, lists): card with a hair outline, inkSoft with white at 10 %.
    static QColor cardFill(ColorScheme scheme);
    static QColor cardOutline(ColorScheme scheme);
    static void paintCard(QPainter& painter, const QRectF& bounds, qreal radius, ColorScheme scheme);
    // Text and symbols of a disabled control: muted, yet at least 3:1 against the surface and the card.
    static QColor disabledForeground(ColorScheme scheme);
    // A one-pixel divider in the hairline colour; the application style sheet paints it, so it follows a change
    // of scheme.
    static QFrame* divider(Qt::Orientation orientation, QWidget* parent = nullptr);
    // A word-wrapping plain-text label in a style and colour level.
    static QLabel* label(const QString& text, Font font, Foreground level = Foreground::primary,
                         QWidget* parent = nullptr);

    // Text in a status colour.
    enum class Tone { success };
    static void setTone(QWidget* widget, Tone tone);

    // A symbolic theme icon drawn in one colour at size × size device-independent pixels; an empty pixmap
    // when the icon theme lacks it.
    static QPixmap symbol(const QString& iconName, int size, const QColor& color, qreal devicePixelRatio);

    // A colour as style sheets and rich text take it, its opacity included.
    static QString cssColor(const QColor& color);

    // The one application style sheet, for a scheme.
    static QString styleSheet(ColorScheme scheme);
    // Installs the style sheet for the application's current scheme, and a fallback icon theme for the
    // symbolic icons the views name.
    static void applyApplicationStyle(QApplication& app);
};
