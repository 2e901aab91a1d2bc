#include "Platform/xdg/StatusNotifierItem.h"

#include "Platform/Console.h"
#include "Platform/xdg/StatusNotifierItemAdaptor.h"
#include "Platform/xdg/StatusNotifierToolTip.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

// Two items of one process (tests make several) need names of their own.
int itemCounter = 0;

} // namespace

std::optional<QRect> StatusNotifierItem::activationGeometry(const QPoint& point) {
    if (point.isNull()) {
        return std::nullopt;
    }
    return QRect(point, QSize(1, 1));
}

StatusNotifierItem::StatusNotifierItem(QDBusConnection connection)
    : bus(std::move(connection)), service(QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                                              .arg(QCoreApplication::applicationPid())
                                              .arg(++itemCounter)),
      adaptor(nullptr), watcherWatcher(watcherService, bus, QDBusServiceWatcher::WatchForRegistration) {
    qDBusRegisterMetaType<StatusNotifierPixmap>();
    qDBusRegisterMetaType<QList<StatusNotifierPixmap>>();
    qDBusRegisterMetaType<StatusNotifierToolTip>();
    adaptor = new StatusNotifierItemAdaptor(this);
    if (!bus.registerObject(objectPath, this, QDBusConnection::ExportAdaptors) || !bus.registerService(service)) {
        Console::print(QStringLiteral("[StatusNotifierItem] Cannot offer the tray icon on the session bus: ") +
                       bus.lastError().message());
    }
    connect(&watcherWatcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        if (shown) {
            registerWithWatcher();
        }
    });
}

StatusNotifierItem::~StatusNotifierItem() {
    bus.unregisterService(service);
    bus.unregisterObject(objectPath);
}

void StatusNotifierItem::setImage(const QImage& image) {
    pixmaps = StatusNotifierPixmap::fromImage(image);
    Q_EMIT adaptor->NewIcon();
}

void StatusNotifierItem::show() {
    if (shown) {
        return;
    }
    shown = true;
    Q_EMIT adaptor->NewStatus(status());
    registerWithWatcher();
}

QString StatusNotifierItem::status() const {
    return shown ? QStringLiteral("Active") : QStringLiteral("Passive");
}

std::optional<QRect> StatusNotifierItem::geometry() const {
    return lastActivation;
}

void StatusNotifierItem::activate(const QPoint& point) {
    lastActivation = activationGeometry(point);
    Q_EMIT activated();
}

void StatusNotifierItem::registerWithWatcher() {
    // Asynchronous: a watcher that hangs must not hold up the start, and one in this process (tests) could not
    // answer a blocking call.
    QDBusMessage call = QDBusMessage::createMethodCall(watcherService, watcherPath, watcherService,
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << service;
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher* finished) {
        const QDBusPendingReply<> reply = *finished;
        if (reply.isError()) {
            Console::print(QStringLiteral("[StatusNotifierItem] The panel did not take the tray icon: ") +
                           reply.error().message());
        }
        finished->deleteLater();
    });
}
