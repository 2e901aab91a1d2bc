#include "Platform/xdg/StatusNotifierPixmap.h"

#include <QtEndian>

#include <algorithm>

namespace {

StatusNotifierPixmap encode(const QImage& square) {
    StatusNotifierPixmap pixmap;
    pixmap.width = square.width();
    pixmap.height = square.height();
    pixmap.bytes.resize(qsizetype(pixmap.width) * pixmap.height * 4);
    auto* out = reinterpret_cast<uchar*>(pixmap.bytes.data());
    for (int y = 0; y < square.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(square.constScanLine(y));
        for (int x = 0; x < square.width(); ++x) {
            qToBigEndian<quint32>(row[x], out);
            out += 4;
        }
    }
    return pixmap;
}

} // namespace

QList<StatusNotifierPixmap> StatusNotifierPixmap::fromImage(const QImage& image) {
    if (image.isNull()) {
        return {};
    }
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
    const int side = std::max(pixels.width(), pixels.height());
    QImage square(side, side, QImage::Format_ARGB32);
    square.fill(Qt::transparent);
    // Rows copied as they are: painting would round the edge pixels of the antialiased shapes.
    const int left = (side - pixels.width()) / 2;
    const int top = (side - pixels.height()) / 2;
    for (int y = 0; y < pixels.height(); ++y) {
        std::copy_n(reinterpret_cast<const QRgb*>(pixels.constScanLine(y)), pixels.width(),
                    reinterpret_cast<QRgb*>(square.scanLine(top + y)) + left);
    }

    QList<StatusNotifierPixmap> pixmaps{encode(square)};
    for (int size : panelSizes) {
        if (size != side) {
            pixmaps.append(encode(square.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                      .convertToFormat(QImage::Format_ARGB32)));
        }
    }
    return pixmaps;
}

QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierPixmap& pixmap) {
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.bytes;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierPixmap& pixmap) {
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.bytes;
    argument.endStructure();
    return argument;
}
