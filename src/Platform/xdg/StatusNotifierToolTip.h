#pragma once

#include "Platform/xdg/StatusNotifierPixmap.h"

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>

// The tooltip a StatusNotifierItem host shows over the icon: an icon (by name or pictures), a title and a
// longer text.
struct StatusNotifierToolTip {
    QString iconName;
    QList<StatusNotifierPixmap> iconPixmap;
    QString title;
    QString description;
};

QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierToolTip& toolTip);
const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierToolTip& toolTip);

Q_DECLARE_METATYPE(StatusNotifierToolTip)
