#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QImage>
#include <QList>
#include <QMetaType>

// One picture of a tray icon as StatusNotifierItem hosts take it: ARGB32 pixels, each in network byte order
// (alpha first), row by row.
struct StatusNotifierPixmap {
    int width = 0;
    int height = 0;
    QByteArray bytes;

    // Edge lengths that panels draw their icons at; hosts scale the nearest one.
    static inline const QList<int> panelSizes{16, 22, 24, 32, 48};

    // The image centred on a transparent square (hosts fit icons into square slots and would otherwise stretch
    // or crop it): once at the image's own pixel size, unscaled, then at each panel size not already among them.
    static QList<StatusNotifierPixmap> fromImage(const QImage& image);
};

QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierPixmap& pixmap);

Q_DECLARE_METATYPE(StatusNotifierPixmap)
