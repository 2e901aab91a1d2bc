#pragma once

#include "Platform/StatusItem.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QImage>

// The status item on the tray the desktop offers: a StatusNotifierItem while a watcher runs on the session bus,
// else the toolkit's XEmbed icon, which gives way to a StatusNotifierItem when a watcher appears later (a panel
// started after us, as sway's bar often is at login). Main thread.
class PanelStatusItem : public StatusItem {
    Q_OBJECT
public:
    explicit PanelStatusItem(QDBusConnection bus);

    void setImage(const QImage& image) override;
    void show() override;
    std::optional<QRect> geometry() const override;

    bool usesStatusNotifierItem() const { return onStatusNotifierHost; }

private:
    void use(std::unique_ptr<StatusItem> item);

    QDBusConnection bus;
    QDBusServiceWatcher watcherWatcher;
    std::unique_ptr<StatusItem> current;
    bool onStatusNotifierHost = false;
    bool shown = false;
    QImage image;
};
