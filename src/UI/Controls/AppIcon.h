#pragma once

#include <QIcon>
#include <QImage>

#include "UI/Theme.h"

class QPainter;
class QRectF;

// The application's icon: the bar logo on an ink tile.
class AppIcon {
public:
    AppIcon() = delete;

    // Looked up on every call: the icon shipped in the resources, else the installed theme icon, else the
    // theme's microphone icon, else an empty icon. Never cached.
    static QIcon quillmicAppIcon();
    // The icon drawn at size × size pixels (the artwork the resource and the installed icons are made from).
    static QImage render(int size);
    // The ink tile vanishes on the dark scheme's ink surfaces: there a light rim of radius `radius` traces its
    // edge. Nothing on the light scheme.
    static void paintTileEdge(QPainter& painter, const QRectF& tile, qreal radius, Theme::ColorScheme scheme);

    // The resource and theme names.
    static inline const QString resourcePath = QStringLiteral(":/icons/quillmic.png");
    static inline const QString themeName = QStringLiteral("quillmic");
    static inline const QString fallbackThemeName = QStringLiteral("audio-input-microphone");
};
