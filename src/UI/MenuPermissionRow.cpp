#include "UI/MenuPermissionRow.h"

#include "Services/L10n.h"
#include "UI/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

MenuPermissionRow::MenuPermissionRow(SymbolIcon::Name symbol, const QString& text, bool grantedValue,
                                     std::function<void()> run, QWidget* parent)
    : QWidget(parent), icon(symbol), title(text), action(std::move(run)), isGranted(grantedValue) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    iconLabel = new QLabel(this);
    iconLabel->setObjectName(QStringLiteral("permissionIcon"));
    iconLabel->setFixedWidth(20);
    iconLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(iconLabel);

    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("permissionTitle"));
    titleLabel->setProperty("textStyle", QStringLiteral("caption"));
    layout->addWidget(titleLabel);
    layout->addStretch(1);

    grantedMark = new QLabel(this);
    grantedMark->setObjectName(QStringLiteral("grantedMark"));
    layout->addWidget(grantedMark);

    grantButton = new QPushButton(::tr(QStringLiteral("settings.permissions.grant")), this);
    grantButton->setObjectName(QStringLiteral("grantButton"));
    grantButton->setProperty("buttonStyle", QStringLiteral("bordered"));
    grantButton->setCursor(Qt::PointingHandCursor);
    layout->addWidget(grantButton);
    connect(grantButton, &QPushButton::clicked, this, [this] {
        if (action) {
            action();
        }
    });

    paintSymbols();
    setGranted(isGranted);
}

void MenuPermissionRow::setGranted(bool value) {
    isGranted = value;
    grantedMark->setVisible(value);
    grantButton->setVisible(!value);
}

void MenuPermissionRow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        paintSymbols();
    }
    QWidget::changeEvent(event);
}

void MenuPermissionRow::paintSymbols() {
    const qreal ratio = devicePixelRatioF();
    iconLabel->setPixmap(SymbolIcon::pixmap(icon, 13, palette().color(QPalette::WindowText), ratio));
    grantedMark->setPixmap(SymbolIcon::pixmap(SymbolIcon::Name::checkmarkCircleFill, 13, Theme::systemGreen(), ratio));
}
