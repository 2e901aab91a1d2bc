#include "UI/Controls/SoftShadow.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// In-place box blur of the alpha channel; three passes come close to a Gaussian.
void blurAlpha(QImage& image, int radius) {
    if (radius <= 0) {
        return;
    }
    const int width = image.width();
    const int height = image.height();
    std::vector<int> line(std::max(width, height));
    const auto pass = [&](bool horizontal) {
        const int outer = horizontal ? height : width;
        const int inner = horizontal ? width : height;
        for (int o = 0; o < outer; ++o) {
            const auto alphaAt = [&](int i) -> uchar& {
                uchar* pixel = horizontal ? image.scanLine(o) + 4 * i : image.scanLine(i) + 4 * o;
                return pixel[3];
            };
            for (int i = 0; i < inner; ++i) {
                line[i] = alphaAt(i);
            }
            int sum = 0;
            const int window = 2 * radius + 1;
            for (int i = -radius; i <= radius; ++i) {
                sum += (i >= 0 && i < inner) ? line[i] : 0;
            }
            for (int i = 0; i < inner; ++i) {
                alphaAt(i) = static_cast<uchar>(sum / window);
                const int leaving = i - radius;
                const int entering = i + radius + 1;
                sum += (entering < inner ? line[entering] : 0) - (leaving >= 0 ? line[leaving] : 0);
            }
        }
    };
    for (int round = 0; round < 3; ++round) {
        pass(true);
        pass(false);
    }
}

} // namespace

void SoftShadow::paint(QPainter& painter, const QPainterPath& shape, double opacity, double radius, QPointF offset,
                       double devicePixelRatio) {
    const QRectF bounds = shape.boundingRect().adjusted(-2 * radius, -2 * radius, 2 * radius, 2 * radius);
    const QSize pixels = (bounds.size() * devicePixelRatio).toSize() + QSize(1, 1);
    // Alpha is kept in its own byte of a plain 32-bit image: black RGB, so premultiplied or not reads alike.
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter shadow(&image);
        shadow.setRenderHint(QPainter::Antialiasing);
        shadow.scale(devicePixelRatio, devicePixelRatio);
        shadow.translate(-bounds.topLeft());
        shadow.fillPath(shape, QColor(0, 0, 0, 255));
    }
    const double sigma = radius / 2 * devicePixelRatio;
    const int box = static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2));
    blurAlpha(image, box);
    image.setDevicePixelRatio(devicePixelRatio);
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    painter.drawImage(bounds.topLeft() + offset, image);
    painter.restore();
}
