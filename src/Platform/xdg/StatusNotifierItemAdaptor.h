#pragma once

#include "Platform/xdg/StatusNotifierPixmap.h"
#include "Platform/xdg/StatusNotifierToolTip.h"

#include <QDBusAbstractAdaptor>
#include <QList>
#include <QString>

class StatusNotifierItem;

// The org.kde.StatusNotifierItem interface of our tray item, as hosts (KDE Plasma, waybar, GNOME's AppIndicator
// extension) read and call it. Everything it answers comes from the item.
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ noName)
    Q_PROPERTY(QList<StatusNotifierPixmap> IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ noName)
    Q_PROPERTY(QList<StatusNotifierPixmap> OverlayIconPixmap READ noPixmap)
    Q_PROPERTY(QString AttentionIconName READ noName)
    Q_PROPERTY(QList<StatusNotifierPixmap> AttentionIconPixmap READ noPixmap)
    Q_PROPERTY(QString AttentionMovieName READ noName)
    Q_PROPERTY(StatusNotifierToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)

public:
    explicit StatusNotifierItemAdaptor(StatusNotifierItem* item);

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QStringLiteral("quillmic"); }
    QString title() const { return QStringLiteral("Quillmic"); }
    QString status() const;
    int windowId() const { return 0; }
    QString noName() const { return {}; }
    QList<StatusNotifierPixmap> iconPixmap() const;
    QList<StatusNotifierPixmap> noPixmap() const { return {}; }
    StatusNotifierToolTip toolTip() const;
    // The click opens our popover; there is no menu for the host to show instead.
    bool itemIsMenu() const { return false; }

public Q_SLOTS:
    void Activate(int x, int y);
    // A middle click, and the right click of hosts that find no menu: nothing, as on the XEmbed tray.
    void SecondaryActivate(int x, int y);
    void ContextMenu(int x, int y);
    void Scroll(int delta, const QString& orientation);

Q_SIGNALS:
    void NewIcon();
    void NewStatus(const QString& status);
    void NewTitle();
    void NewToolTip();

private:
    StatusNotifierItem* item;
};
