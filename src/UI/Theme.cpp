#include "UI/Theme.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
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

QColor Theme::hairline(ColorScheme scheme) {
    return scheme == ColorScheme::dark ? QColor(255, 255, 255, 31) : hair();
}

QColor Theme::surface(ColorScheme scheme) {
    return scheme == ColorScheme::dark ? ink() : paper();
}

QColor Theme::cardFill(ColorScheme scheme) {
    return scheme == ColorScheme::dark ? inkSoft() : card();
}

QColor Theme::cardOutline(ColorScheme scheme) {
    return scheme == ColorScheme::dark ? QColor(255, 255, 255, 26) : hair();
}

void Theme::paintCard(QPainter& painter, const QRectF& bounds, qreal radius, ColorScheme scheme) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline's centre half a pixel in, so it covers exactly the outermost pixels.
    QPainterPath card;
    card.addRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.fillPath(card, cardFill(scheme));
    painter.setPen(QPen(cardOutline(scheme), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(card);
    painter.restore();
}

QColor Theme::disabledForeground(ColorScheme scheme) {
    if (scheme == ColorScheme::dark) {
        // 3.7:1 on inkSoft, 3.9:1 on ink.
        QColor text(239, 234, 225);
        text.setAlphaF(0.45f);
        return text;
    }
    // A lighter stone: 3.4:1 on paper, 3.6:1 on card.
    return QColor(134, 128, 119);
}

QFrame* Theme::divider(Qt::Orientation orientation, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::NoFrame);
    line->setProperty("hairline", true);
    if (orientation == Qt::Horizontal) {
        line->setFixedHeight(1);
    } else {
        line->setFixedWidth(1);
    }
    return line;
}

Theme::ColorScheme Theme::scheme(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128 ? ColorScheme::dark : ColorScheme::light;
}

QPalette Theme::tinted(QPalette palette) {
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, accent());
        palette.setColor(group, QPalette::HighlightedText, QColor(Qt::white));
        palette.setColor(group, QPalette::Link, accent());
    }
    return palette;
}

namespace {

struct TextStyle {
    Theme::Font font;
    const char* name;
    int pixels;
    int weight; // as in CSS and QFont::Weight
};

// Sizes of the platform's text styles, in device-independent pixels.
constexpr TextStyle textStyles[] = {
    {Theme::Font::body, "body", 13, 400},
    {Theme::Font::bodyMedium, "bodyMedium", 13, 500},
    {Theme::Font::headline, "headline", 13, 600},
    {Theme::Font::subheadline, "subheadline", 12, 400},
    {Theme::Font::callout, "callout", 12, 400},
    {Theme::Font::caption, "caption", 11, 400},
    {Theme::Font::captionMedium, "captionMedium", 11, 500},
    {Theme::Font::captionBold, "captionBold", 11, 700},
    {Theme::Font::caption2, "caption2", 10, 400},
    {Theme::Font::title2, "title2", 17, 600},
    {Theme::Font::title3, "title3", 15, 400},
};

const TextStyle& textStyle(Theme::Font font) {
    for (const TextStyle& style : textStyles) {
        if (style.font == font) {
            return style;
        }
    }
    return textStyles[0];
}

} // namespace

QString Theme::cssColor(const QColor& color) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 2));
}

QString Theme::fontName(Font font) {
    return QString::fromLatin1(textStyle(font).name);
}

QFont Theme::font(Font font) {
    const TextStyle& style = textStyle(font);
    QFont result = QApplication::font();
    result.setPixelSize(style.pixels);
    result.setWeight(static_cast<QFont::Weight>(style.weight));
    return result;
}

QColor Theme::foreground(ColorScheme scheme, Foreground level) {
    const bool dark = scheme == ColorScheme::dark;
    switch (level) {
    case Foreground::primary:
        return dark ? QColor(239, 234, 225) : ink();
    case Foreground::secondary:
        return secondaryLabel(scheme);
    case Foreground::tertiary: {
        QColor color = dark ? QColor(239, 234, 225) : stone();
        color.setAlphaF(dark ? 0.38f : 0.7f);
        return color;
    }
    }
    return ink();
}

namespace {

void repolish(QWidget* widget) {
    // Dynamic properties take effect in the style sheet only after a new polish.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

// The tray popover's rules, keyed by its object name.
QString menuBarRules(Theme::ColorScheme scheme) {
    const bool dark = scheme == Theme::ColorScheme::dark;
    const QColor surface = Theme::surface(scheme);
    const QColor text = dark ? QColor(239, 234, 225) : Theme::ink();
    const QColor control = dark ? Theme::inkSoft() : Theme::card();
    const QColor line = Theme::hairline(scheme);
    // Caption 11 px, caption 2 10 px, callout 12 px, body and headline 13 px.
    const QString sheet = QStringLiteral(
        // Frameless: the hairline keeps its edge apart from a light window beneath.
        "#menuBarView { background: %1; border: 1px solid %5; }\n"
        "#menuBarView QLabel { color: %2; }\n"
        "#menuBarView [textStyle=\"caption\"] { font-size: 11px; }\n"
        "#menuBarView [textStyle=\"captionStrong\"] { font-size: 11px; font-weight: 600; }\n"
        "#menuBarView [textStyle=\"caption2\"] { font-size: 10px; }\n"
        "#menuBarView [textStyle=\"callout\"] { font-size: 12px; }\n"
        "#menuBarView [textStyle=\"headline\"] { font-size: 13px; font-weight: 600; }\n"
        "#menuBarView [textStyle=\"keycap\"] { font-family: \"DejaVu Sans Mono\", monospace; font-size: 13px; "
        "padding: 4px 8px; background: %4; border: 1px solid %5; border-radius: 6px; }\n"
        "#menuBarView QLabel[tone=\"secondary\"], #menuBarView QPushButton[tone=\"secondary\"] { color: %3; }\n"
        "#menuBarView QLabel[tone=\"warning\"] { color: %6; }\n"
        "#menuBarView QPushButton[tone=\"accent\"] { color: %7; }\n"
        "#menuBarView QFrame#divider, #menuBarView QFrame#permissionsDivider { background: %5; border: none; }\n"
        "#menuBarView QPushButton[buttonStyle=\"plain\"] { border: none; background: transparent; padding: 0; "
        "font-size: 11px; }\n"
        "#menuBarView QPushButton[buttonStyle=\"plain\"]:hover { text-decoration: underline; }\n"
        "#menuBarView QPushButton[buttonStyle=\"plain\"]:disabled { color: %8; }\n"
        "#menuBarView QPushButton[buttonStyle=\"bordered\"] { font-size: 11px; color: %2; padding: 2px 10px; "
        "background: %4; border: 1px solid %5; border-radius: 5px; }\n"
        "#menuBarView QPushButton[buttonStyle=\"bordered\"]:pressed { background: %5; }\n"
        "#menuBarView QPushButton[buttonStyle=\"bordered\"]:disabled { color: %8; background: transparent; }\n"
        "#menuBarView QComboBox { font-size: 12px; }\n"
        "#menuBarView QProgressBar { background: %5; border: none; border-radius: 3px; }\n"
        "#menuBarView QProgressBar::chunk { background: %7; border-radius: 3px; }\n");
    return sheet.arg(Theme::cssColor(surface), Theme::cssColor(text), Theme::cssColor(Theme::secondaryLabel(scheme)),
                     Theme::cssColor(control), Theme::cssColor(line), Theme::cssColor(Theme::systemOrange()),
                     Theme::cssColor(Theme::amber()), Theme::cssColor(Theme::disabledForeground(scheme)));
}

// The first-run window's rules, keyed by its object name.
QString onboardingRules(Theme::ColorScheme scheme) {
    const bool dark = scheme == Theme::ColorScheme::dark;
    const QColor control = dark ? Theme::inkSoft() : Theme::card();
    const QColor track = dark ? QColor(255, 255, 255, 31) : Theme::hair();
    QColor outline = Theme::secondaryLabel(scheme);
    outline.setAlphaF(outline.alphaF() * 0.3f);
    const QString sheet = QStringLiteral(
        "#onboardingView QPushButton[buttonStyle=\"prominent\"] { background: %1; color: white; border: none; "
        "border-radius: 6px; padding: 4px 16px; font-size: 13px; }\n"
        "#onboardingView QPushButton[buttonStyle=\"prominent\"]:pressed { background: %2; }\n"
        // Disabled: muted text on no fill, only the outline keeps the button's shape.
        "#onboardingView QPushButton[buttonStyle=\"prominent\"]:disabled { background: transparent; color: %3; "
        "border: 1px solid %6; padding: 3px 15px; }\n"
        "#onboardingView QPushButton[buttonStyle=\"plain\"] { background: transparent; border: none; color: %4; "
        "padding: 4px 4px; font-size: 13px; }\n"
        "#onboardingView QPlainTextEdit#tryItEditor { background: %5; border: 1px solid %6; border-radius: 8px; "
        "padding: 4px; }\n"
        "#onboardingView QScrollArea, #onboardingView #qt_scrollarea_viewport, #onboardingView #onboardingContent "
        "{ background: transparent; }\n"
        "#onboardingView QProgressBar { background: %7; border: none; border-radius: 3px; max-height: 6px; }\n"
        "#onboardingView QProgressBar::chunk { background: %1; border-radius: 3px; }\n");
    return sheet.arg(Theme::cssColor(Theme::amber()), Theme::cssColor(Theme::amber().darker(115)),
                     Theme::cssColor(Theme::disabledForeground(scheme)), Theme::cssColor(Theme::secondaryLabel(scheme)),
                     Theme::cssColor(control), Theme::cssColor(outline), Theme::cssColor(track));
}

// A bordered button of the windows: the control fill behind the scheme's text, with side room for its symbol.
QString borderedButtonRules(Theme::ColorScheme scheme) {
    const bool dark = scheme == Theme::ColorScheme::dark;
    const QColor control = dark ? Theme::inkSoft() : Theme::card();
    QColor outline = Theme::foreground(scheme, Theme::Foreground::secondary);
    outline.setAlphaF(outline.alphaF() * 0.35f);
    return QStringLiteral("QPushButton[buttonStyle=\"bordered\"] { font-size: 13px; color: %1; padding: 4px 12px; "
                          "background: %2; border: 1px solid %3; border-radius: 6px; }\n"
                          "QPushButton[buttonStyle=\"bordered\"]:pressed { background: %4; }\n"
                          "QPushButton[buttonStyle=\"bordered\"]:disabled { color: %5; background: transparent; }\n")
        .arg(Theme::cssColor(Theme::foreground(scheme, Theme::Foreground::primary)), Theme::cssColor(control),
             Theme::cssColor(outline), Theme::cssColor(Theme::hairline(scheme)),
             Theme::cssColor(Theme::disabledForeground(scheme)));
}

// The settings window's rules, keyed by its object name.
QString settingsRules(Theme::ColorScheme scheme) {
    const QColor field = scheme == Theme::ColorScheme::dark ? Theme::inkSoft() : QColor(Qt::white);
    QColor fieldEdge = Theme::foreground(scheme, Theme::Foreground::secondary);
    fieldEdge.setAlphaF(fieldEdge.alphaF() * 0.5f);
    // The detail pane shows the sidebar's surface: the pane and the tabs' pages are transparent over the view's own
    // background; the acknowledgements sheet shows it too. A small bordered-prominent button: the accent behind
    // white text.
    return QStringLiteral(
               "#SettingsView, #acknowledgementsView { background: %3; }\n"
               "#SettingsView QPushButton[buttonStyle=\"prominentSmall\"] { background: %1; color: white; "
               "border: none; border-radius: 5px; padding: 3px 12px; font-size: 11px; }\n"
               "#SettingsView QPushButton[buttonStyle=\"prominentSmall\"]:pressed { background: %2; }\n"
               "#SettingsView QPushButton[buttonStyle=\"prominentSmall\"]:disabled { background: transparent; "
               "color: %4; border: 1px solid %5; padding: 2px 11px; }\n"
               // Entry fields keep a visible edge on both schemes' surfaces and cards.
               "#SettingsView QLineEdit { background: %6; color: %7; border: 1px solid %8; "
               "border-radius: 5px; padding: 3px 6px; }\n"
               "#SettingsView QLineEdit:focus { border-color: %1; }\n")
        .arg(Theme::cssColor(Theme::amber()), Theme::cssColor(Theme::amber().darker(115)),
             Theme::cssColor(Theme::surface(scheme)), Theme::cssColor(Theme::disabledForeground(scheme)),
             Theme::cssColor(Theme::hairline(scheme)), Theme::cssColor(field),
             Theme::cssColor(Theme::foreground(scheme, Theme::Foreground::primary)), Theme::cssColor(fieldEdge));
}

} // namespace

void Theme::setFont(QWidget* widget, Font font) {
    widget->setProperty("themeFont", fontName(font));
    repolish(widget);
}

void Theme::setForeground(QWidget* widget, Foreground level) {
    widget->setProperty("primary", level == Foreground::primary);
    widget->setProperty("secondary", level == Foreground::secondary);
    widget->setProperty("tertiary", level == Foreground::tertiary);
    repolish(widget);
}

void Theme::setSecondary(QWidget* widget, bool secondary) {
    widget->setProperty("secondary", secondary);
    repolish(widget);
}

QLabel* Theme::label(const QString& text, Font font, Foreground level, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setProperty("themeFont", fontName(font));
    setForeground(label, level);
    return label;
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
    QString fonts;
    for (const TextStyle& style : textStyles) {
        fonts +=
            QStringLiteral("*[themeFont=\"%1\"] { font-size: %2px;").arg(QLatin1String(style.name)).arg(style.pixels);
        if (style.weight != 400) {
            fonts += QStringLiteral(" font-weight: %1;").arg(style.weight);
        }
        fonts += QStringLiteral(" }\n");
    }
    return fonts +
           QStringLiteral("QLabel[secondary=\"true\"] { color: %1; }\n"
                          "QLabel[primary=\"true\"] { color: %2; }\n"
                          "QLabel[tertiary=\"true\"] { color: %3; }\n"
                          "QLabel[tone=\"success\"] { color: %4; }\n"
                          "QFrame[hairline=\"true\"] { background: %5; border: none; }\n")
               .arg(Theme::cssColor(foreground(scheme, Foreground::secondary)),
                    Theme::cssColor(foreground(scheme, Foreground::primary)),
                    Theme::cssColor(foreground(scheme, Foreground::tertiary)), Theme::cssColor(systemGreen()),
                    Theme::cssColor(hairline(scheme))) +
           borderedButtonRules(scheme) + menuBarRules(scheme) + onboardingRules(scheme) + settingsRules(scheme);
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

namespace {

// The desktop hands the application a new palette when the user switches between light and dark: the style
// sheet, which holds the scheme's colours, follows it.
class SchemeFollower : public QObject {
public:
    explicit SchemeFollower(QApplication& app) : QObject(&app) { app.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && event->type() == QEvent::ApplicationPaletteChange) {
            // Outside the palette's own propagation, which is still under way.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (auto* app = qobject_cast<QApplication*>(parent())) {
                        Theme::applyApplicationStyle(*app);
                    }
                },
                Qt::QueuedConnection);
        }
        return false;
    }
};

} // namespace

void Theme::applyApplicationStyle(QApplication& app) {
    // The style's own controls (selections, progress chunks, check marks) draw the palette's highlight.
    if (app.palette().color(QPalette::Highlight) != accent()) {
        app.setPalette(tinted(app.palette()));
    }
    const QString sheet = styleSheet(scheme(app.palette()));
    // Setting it again would repolish every widget for nothing.
    if (app.styleSheet() != sheet) {
        // A style sheet fixes each widget's palette as it was when the widget was polished: without the old sheet
        // the widgets take the application's palette again, and the new sheet starts from that.
        if (!app.styleSheet().isEmpty()) {
            app.setStyleSheet(QString());
        }
        app.setStyleSheet(sheet);
    }
    static QPointer<SchemeFollower> follower;
    if (!follower) {
        follower = new SchemeFollower(app);
    }
    // Desktops without a full icon theme still draw the symbolic icons.
    if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QStringLiteral("hicolor")) {
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    }
}
