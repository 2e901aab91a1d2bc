#include "Platform/xdg/TrayStatusItem.h"

#include <QPixmap>

TrayStatusItem::TrayStatusItem() {
    tray.setToolTip(QStringLiteral("Quillmic"));
    connect(&tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            Q_EMIT activated();
        }
    });
}

void TrayStatusItem::setImage(const QImage& image) {
    tray.setIcon(QIcon(QPixmap::fromImage(image)));
}

void TrayStatusItem::show() {
    tray.show();
}

std::optional<QRect> TrayStatusItem::geometry() const {
    const QRect rect = tray.geometry();
    // Before the tray host has embedded the icon Qt reports 0,0 22×22 or an empty rectangle.
    if (rect.isEmpty() || rect.topLeft() == QPoint(0, 0)) {
        return std::nullopt;
    }
    return rect;
}
