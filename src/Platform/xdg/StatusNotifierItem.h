#pragma once

#include "Platform/StatusItem.h"
#include "Platform/xdg/StatusNotifierPixmap.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QList>
#include <QPoint>
#include <QString>

class StatusNotifierItemAdaptor;

// The status item as a StatusNotifierItem of our own, for panels that host those (KDE Plasma, waybar, GNOME's
// AppIndicator extension) on X11 and Wayland alike. Unlike the toolkit's tray icon it keeps the position the
// host passes with a click, so the popover can open there. Main thread.
class StatusNotifierItem : public StatusItem {
    Q_OBJECT
public:
    static inline const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
    static inline const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
    static inline const QString objectPath = QStringLiteral("/StatusNotifierItem");

    // Where a click the host reported at `point` puts the item; nothing for the 0,0 that some hosts send for
    // "unknown".
    static std::optional<QRect> activationGeometry(const QPoint& point);

    explicit StatusNotifierItem(QDBusConnection bus);
    ~StatusNotifierItem() override;

    void setImage(const QImage& image) override;
    // Offers the item to the watcher, and again whenever a watcher (a restarted panel) appears.
    void show() override;
    // The last click's position as the host gave it.
    std::optional<QRect> geometry() const override;

    // The name hosts reach the item under.
    QString serviceName() const { return service; }
    QString status() const;
    QList<StatusNotifierPixmap> iconPixmap() const { return pixmaps; }
    void activate(const QPoint& point);

private:
    void registerWithWatcher();

    QDBusConnection bus;
    QString service;
    StatusNotifierItemAdaptor* adaptor;
    QDBusServiceWatcher watcherWatcher;
    QList<StatusNotifierPixmap> pixmaps;
    bool shown = false;
    std::optional<QRect> lastActivation;
};
