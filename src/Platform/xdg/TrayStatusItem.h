#pragma once

#include "Platform/StatusItem.h"

#include <QSystemTrayIcon>

// The status item as the toolkit's system tray icon, for desktops with an XEmbed tray and no StatusNotifierItem
// watcher.
class TrayStatusItem : public StatusItem {
    Q_OBJECT
public:
    TrayStatusItem();

    void setImage(const QImage& image) override;
    void show() override;
    std::optional<QRect> geometry() const override;

private:
    QSystemTrayIcon tray;
};
