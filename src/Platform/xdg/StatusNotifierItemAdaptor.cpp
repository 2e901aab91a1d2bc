#include "Platform/xdg/StatusNotifierItemAdaptor.h"

#include "Platform/xdg/StatusNotifierItem.h"

StatusNotifierItemAdaptor::StatusNotifierItemAdaptor(StatusNotifierItem* item)
    : QDBusAbstractAdaptor(item), item(item) {}

QString StatusNotifierItemAdaptor::status() const {
    return item->status();
}

QList<StatusNotifierPixmap> StatusNotifierItemAdaptor::iconPixmap() const {
    return item->iconPixmap();
}

StatusNotifierToolTip StatusNotifierItemAdaptor::toolTip() const {
    return StatusNotifierToolTip{{}, {}, title(), {}};
}

void StatusNotifierItemAdaptor::Activate(int x, int y) {
    item->activate(QPoint(x, y));
}

void StatusNotifierItemAdaptor::SecondaryActivate(int, int) {}

void StatusNotifierItemAdaptor::ContextMenu(int, int) {}

void StatusNotifierItemAdaptor::Scroll(int, const QString&) {}
