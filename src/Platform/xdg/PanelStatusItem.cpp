#include "Platform/xdg/PanelStatusItem.h"

#include "Platform/xdg/StatusNotifierItem.h"
#include "Platform/xdg/TrayStatusItem.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

PanelStatusItem::PanelStatusItem(QDBusConnection connection)
    : bus(std::move(connection)),
      watcherWatcher(StatusNotifierItem::watcherService, bus, QDBusServiceWatcher::WatchForOwnerChange) {
    // A watcher that appears (or takes over the name) may have no host yet; one that goes away takes its hosts'
    // view of the item along.
    connect(&watcherWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                if (!newOwner.isEmpty()) {
                    askWatcher();
                    return;
                }
                ++question;
                use(Kind::trayIcon);
            });
    bus.connect(StatusNotifierItem::watcherService, StatusNotifierItem::watcherPath, StatusNotifierItem::watcherService,
                QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(handleHostRegistered()));
    // KDE's watcher also reports a host leaving; others may still be registered, so the watcher is asked again.
    bus.connect(StatusNotifierItem::watcherService, StatusNotifierItem::watcherPath, StatusNotifierItem::watcherService,
                QStringLiteral("StatusNotifierHostUnregistered"), this, SLOT(askWatcher()));
    askWatcher();
}

void PanelStatusItem::askWatcher() {
    // Without a session bus no panel can host the item, and no answer would ever come.
    if (!bus.isConnected()) {
        use(Kind::trayIcon);
        return;
    }
    QDBusMessage get =
        QDBusMessage::createMethodCall(StatusNotifierItem::watcherService, StatusNotifierItem::watcherPath,
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << StatusNotifierItem::watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    // Asking must not start a watcher that the bus could activate.
    get.setAutoStartService(false);
    const quint64 asked = ++question;
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(get, kWatcherAnswerTimeoutMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, asked](QDBusPendingCallWatcher* answered) {
        answered->deleteLater();
        if (asked != question) {
            return;
        }
        const QDBusPendingReply<QDBusVariant> reply = *answered;
        const bool hosted = !reply.isError() && reply.value().variant().toBool();
        use(hosted ? Kind::statusNotifierItem : Kind::trayIcon);
    });
}

void PanelStatusItem::handleHostRegistered() {
    ++question;
    use(Kind::statusNotifierItem);
}

void PanelStatusItem::use(Kind next) {
    if (next == kind) {
        return;
    }
    kind = next;
    // The old one goes first: its name leaves the bus, or its icon the tray, before the other shows.
    current.reset();
    if (next == Kind::statusNotifierItem) {
        current = std::make_unique<StatusNotifierItem>(bus);
    } else {
        current = std::make_unique<TrayStatusItem>();
    }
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
    if (current) {
        current->setImage(image);
    }
}

void PanelStatusItem::show() {
    shown = true;
    if (current) {
        current->show();
    }
}

std::optional<QRect> PanelStatusItem::geometry() const {
    return current ? current->geometry() : std::nullopt;
}
