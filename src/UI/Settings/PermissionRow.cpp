#include "UI/Settings/PermissionRow.h"

#include "Services/L10n.h"
#include "UI/Controls/Symbols.h"
#include "UI/Settings/SettingsPage.h"
#include "UI/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

class IconTile : public QWidget {
public:
    IconTile(const QString& icon, const QColor& color, QWidget* parent) : QWidget(parent), iconName(icon), tint(color) {
        setFixedSize(36, 36);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = tint;
        fill.setAlphaF(0.2f);
        QPainterPath tile;
        tile.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(tile, fill);
        const QPixmap glyph = Theme::symbol(iconName, 18, tint, devicePixelRatioF());
        if (!glyph.isNull()) {
            painter.drawPixmap(QRect((width() - 18) / 2, (height() - 18) / 2, 18, 18), glyph);
        }
    }

private:
    QString iconName;
    QColor tint;
};

} // namespace

PermissionRow::PermissionRow(const QString& icon, const QColor& iconColor, const QString& title,
                             const QString& description, bool isGranted, std::function<void()> action, QWidget* parent)
    : QWidget(parent), granted(isGranted), grant(new QPushButton(::tr(QStringLiteral("settings.permissions.grant")))),
      grantedBadge(new QWidget) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);
    row->addWidget(new IconTile(icon, iconColor, this), 0, Qt::AlignVCenter);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->addWidget(SettingsPage::text(title, Theme::Font::headline));
    text->addWidget(SettingsPage::text(description, Theme::Font::caption, true, true));
    row->addLayout(text, 1);

    grant->setObjectName(QStringLiteral("grantButton"));
    grant->setProperty("buttonStyle", QStringLiteral("prominentSmall"));
    grant->setDefault(true);
    grant->setCursor(Qt::PointingHandCursor);
    connect(grant, &QPushButton::clicked, this, [action = std::move(action)] {
        if (action) {
            action();
        }
    });
    row->addWidget(grant, 0, Qt::AlignVCenter);

    grantedBadge->setObjectName(QStringLiteral("grantedLabel"));
    auto* badge = new QHBoxLayout(grantedBadge);
    badge->setContentsMargins(0, 0, 0, 0);
    badge->setSpacing(4);
    auto* check = new QLabel;
    check->setObjectName(QStringLiteral("grantedSymbol"));
    check->setPixmap(
        Symbols::pixmap(QStringLiteral("checkmark.circle.fill"), Theme::systemGreen(), 13, devicePixelRatioF()));
    QLabel* label = SettingsPage::text(::tr(QStringLiteral("settings.permissions.granted")), Theme::Font::caption);
    Theme::setTone(label, Theme::Tone::success);
    badge->addWidget(check);
    badge->addWidget(label);
    row->addWidget(grantedBadge, 0, Qt::AlignVCenter);
    setGranted(isGranted);
}

void PermissionRow::setGranted(bool isGranted) {
    granted = isGranted;
    grant->setVisible(!granted);
    grantedBadge->setVisible(granted);
}
