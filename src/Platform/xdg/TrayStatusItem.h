#pragma once

#include "Platform/StatusItem.h"

#include <QSystemTrayIcon>

// The status item as a system tray icon (XEmbed or StatusNotifierItem, whichever the desktop hosts).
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
