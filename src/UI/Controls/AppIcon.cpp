#include "UI/Controls/AppIcon.h"

#include "UI/Controls/WaveMark.h"
#include "UI/Theme.h"

#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>

// The resource lives in a static library: registered explicitly, or the linker drops it. Q_INIT_RESOURCE
// declares the registration function, so this stays outside any namespace.
static void registerIconResource() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    Q_UNUSED(registered);
}

QIcon AppIcon::quillmicAppIcon() {
    registerIconResource();
    if (QFileInfo::exists(resourcePath)) {
        QIcon icon(resourcePath);
        if (!icon.isNull() && !icon.availableSizes().isEmpty()) {
            return icon;
        }
    }
    if (QIcon::hasThemeIcon(themeName)) {
        return QIcon::fromTheme(themeName);
    }
    if (QIcon::hasThemeIcon(fallbackThemeName)) {
        return QIcon::fromTheme(fallbackThemeName);
    }
    return QIcon();
}

void AppIcon::paintTileEdge(QPainter& painter, const QRectF& tile, qreal radius, Theme::ColorScheme scheme) {
    if (scheme != Theme::ColorScheme::dark) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath edge;
    edge.addRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.setPen(QPen(QColor(255, 255, 255, 56), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(edge);
    painter.restore();
}

QImage AppIcon::render(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The About tab's logo, scaled from its 100-point tile: radius 26, bars 7 wide, mark 46 high.
    const qreal scale = size / 100.0;
    QPainterPath tile;
    tile.addRoundedRect(QRectF(0, 0, size, size), 26 * scale, 26 * scale);
    painter.fillPath(tile, Theme::ink());
    WaveMark::paint(painter, QPointF(size / 2.0, size / 2.0), {0.42, 1.0, 0.7, 0.28}, 7 * scale, 46 * scale);
    painter.end();
    return image;
}
