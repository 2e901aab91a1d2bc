#include "Platform/xdg/PanelStatusItem.h"

#include "Platform/xdg/StatusNotifierItem.h"
#include "Platform/xdg/TrayStatusItem.h"

PanelStatusItem::PanelStatusItem(QDBusConnection connection)
    : bus(std::move(connection)),
      watcherWatcher(StatusNotifierItem::watcherService, bus, QDBusServiceWatcher::WatchForRegistration) {
    onStatusNotifierHost = StatusNotifierItem::isHosted(bus);
    if (onStatusNotifierHost) {
        use(std::make_unique<StatusNotifierItem>(bus));
    } else {
        use(std::make_unique<TrayStatusItem>());
    }
    // Once on a StatusNotifierItem the item stays there: it registers again by itself when the watcher returns.
    connect(&watcherWatcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        if (onStatusNotifierHost) {
            return;
        }
        onStatusNotifierHost = true;
        use(std::make_unique<StatusNotifierItem>(bus));
    });
}

void PanelStatusItem::use(std::unique_ptr<StatusItem> item) {
    current = std::move(item);
    connect(current.get(), &StatusItem::activated, this, &StatusItem::activated);
    if (!image.isNull()) {
        current->setImage(image);
    }
    if (shown) {
        current->show();
    }
}

void PanelStatusItem::setImage(const QImage& newImage) {
    image = newImage;
    current->setImage(image);
}

void PanelStatusItem::show() {
    shown = true;
    current->show();
}

std::optional<QRect> PanelStatusItem::geometry() const {
    return current->geometry();
}
