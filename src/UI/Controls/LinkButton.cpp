#include "UI/Controls/LinkButton.h"

#include "UI/Controls/Symbols.h"
#include "UI/Theme.h"

#include <QEvent>

LinkButton::LinkButton(const QString& text, const QString& symbol, QWidget* parent)
    : QPushButton(text, parent), symbolName(symbol) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    restyle();
}

void LinkButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        restyle();
    }
}

void LinkButton::restyle() {
    const QColor color = isEnabled() ? Theme::amber() : Theme::disabledForeground(Theme::scheme(palette()));
    // A style sheet of its own only to drop the native bevel and padding; the colour is the palette's accent.
    setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 0px; color: %1; "
                                 "text-align: left; }")
                      .arg(color.name(QColor::HexArgb)));
    if (!symbolName.isEmpty()) {
        setIcon(Symbols::icon(symbolName, color, 16));
        setIconSize(QSize(16, 16));
    }
}
