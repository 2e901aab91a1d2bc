#include "UI/Theme.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QStyle>
#include <QWidget>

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

QString Theme::fontName(Font font) {
    switch (font) {
    case Font::body:
        return QStringLiteral("body");
    case Font::bodyMedium:
        return QStringLiteral("bodyMedium");
    case Font::headline:
        return QStringLiteral("headline");
    case Font::subheadline:
        return QStringLiteral("subheadline");
    case Font::caption:
        return QStringLiteral("caption");
    case Font::captionMedium:
        return QStringLiteral("captionMedium");
    case Font::captionBold:
        return QStringLiteral("captionBold");
    case Font::title2:
        return QStringLiteral("title2");
    }
    return QStringLiteral("body");
}

namespace {

void repolish(QWidget* widget) {
    // Dynamic properties take effect in the style sheet only after a new polish.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

QString cssColor(const QColor& color) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 2));
}

} // namespace

void Theme::setFont(QWidget* widget, Font font) {
    widget->setProperty("themeFont", fontName(font));
    repolish(widget);
}

void Theme::setSecondary(QWidget* widget, bool secondary) {
    widget->setProperty("secondary", secondary);
    repolish(widget);
}

void Theme::setTone(QWidget* widget, Tone tone) {
    switch (tone) {
    case Tone::success:
        widget->setProperty("tone", QStringLiteral("success"));
        break;
    }
    repolish(widget);
}

QString Theme::styleSheet(ColorScheme scheme) {
    const QString primary = scheme == ColorScheme::dark ? QStringLiteral("#EFEAE1") : cssColor(ink());
    return QStringLiteral(
               // Sizes of the platform's text styles, in device-independent pixels.
               "*[themeFont=\"body\"] { font-size: 13px; }\n"
               "*[themeFont=\"bodyMedium\"] { font-size: 13px; font-weight: 500; }\n"
               "*[themeFont=\"headline\"] { font-size: 13px; font-weight: 600; }\n"
               "*[themeFont=\"subheadline\"] { font-size: 12px; }\n"
               "*[themeFont=\"caption\"] { font-size: 11px; }\n"
               "*[themeFont=\"captionMedium\"] { font-size: 11px; font-weight: 500; }\n"
               "*[themeFont=\"captionBold\"] { font-size: 11px; font-weight: 700; }\n"
               "*[themeFont=\"title2\"] { font-size: 17px; font-weight: 600; }\n"
               "QLabel[secondary=\"true\"] { color: %1; }\n"
               "QLabel[primary=\"true\"] { color: %2; }\n"
               "QLabel[tone=\"success\"] { color: %3; }\n")
        .arg(cssColor(secondaryLabel(scheme)), primary, cssColor(systemGreen()));
}

QPixmap Theme::symbol(const QString& iconName, int size, const QColor& color, qreal devicePixelRatio) {
    const QIcon icon = QIcon::fromTheme(iconName);
    if (icon.isNull()) {
        return QPixmap();
    }
    QPixmap glyph = icon.pixmap(QSize(size, size), devicePixelRatio);
    QPainter tint(&glyph);
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(glyph.rect(), color);
    tint.end();
    return glyph;
}

void Theme::applyApplicationStyle(QApplication& app) {
    app.setStyleSheet(styleSheet(scheme(app.palette())));
    // Desktops without a full icon theme still draw the symbolic icons.
    if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QStringLiteral("hicolor")) {
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    }
}
