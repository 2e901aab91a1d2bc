// How the tray item's picture goes onto the bus, and where a host's click puts it.

#include "Platform/xdg/StatusNotifierItem.h"
#include "Platform/xdg/StatusNotifierPixmap.h"

#include <QTest>

#include <algorithm>

namespace {

quint32 pixelAt(const StatusNotifierPixmap& pixmap, int x, int y) {
    const auto* bytes = reinterpret_cast<const uchar*>(pixmap.bytes.constData()) + (y * pixmap.width + x) * 4;
    return quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 | quint32(bytes[3]);
}

QList<int> sides(const QList<StatusNotifierPixmap>& pixmaps) {
    QList<int> result;
    for (const StatusNotifierPixmap& pixmap : pixmaps) {
        if (pixmap.width != pixmap.height || pixmap.bytes.size() != pixmap.width * pixmap.height * 4) {
            return {};
        }
        result << pixmap.width;
    }
    return result;
}

} // namespace

class StatusNotifierRulesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void nativePictureIsTheImageCentredAlphaFirst() {
        QImage image(4, 2, QImage::Format_ARGB32);
        image.fill(0xff123456);
        image.setPixel(1, 0, 0x80ff0000);
        image.setPixel(3, 1, 0x00000000);
        const QList<StatusNotifierPixmap> pixmaps = StatusNotifierPixmap::fromImage(image);
        QVERIFY(!pixmaps.isEmpty());
        const StatusNotifierPixmap& native = pixmaps.first();
        QCOMPARE(native.width, 4);
        QCOMPARE(native.height, 4);
        // One transparent row above and one below; the image's pixels unchanged, alpha, red, green, blue.
        for (int x = 0; x < 4; ++x) {
            QCOMPARE(pixelAt(native, x, 0), 0u);
            QCOMPARE(pixelAt(native, x, 3), 0u);
        }
        QCOMPARE(pixelAt(native, 0, 1), 0xff123456u);
        QCOMPARE(QByteArray(native.bytes.constData() + (1 * 4 + 0) * 4, 4), QByteArray("\xff\x12\x34\x56", 4));
        QCOMPARE(pixelAt(native, 1, 1), 0x80ff0000u);
        QCOMPARE(pixelAt(native, 3, 2), 0u);
        QCOMPARE(pixelAt(native, 2, 2), 0xff123456u);
    }

    void picturesForEveryPanelSize_data() {
        QTest::addColumn<QSize>("pixels");
        QTest::addColumn<qreal>("devicePixelRatio");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("status image at twice the density")
            << QSize(44, 36) << 2.0 << QList<int>{44, 16, 22, 24, 32, 48};
        QTest::newRow("own size is a panel size") << QSize(22, 18) << 1.0 << QList<int>{22, 16, 24, 32, 48};
        QTest::newRow("taller than wide") << QSize(10, 30) << 1.0 << QList<int>{30, 16, 22, 24, 32, 48};
    }
    void picturesForEveryPanelSize() {
        QFETCH(QSize, pixels);
        QFETCH(qreal, devicePixelRatio);
        QFETCH(QList<int>, expected);
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(devicePixelRatio);
        image.fill(Qt::red);
        QCOMPARE(sides(StatusNotifierPixmap::fromImage(image)), expected);
    }

    void scaledPicturesKeepTheShape() {
        // Red left half, blue right half, twice as wide as tall: at 16 the bands stay apart and the padding clear.
        QImage image(40, 20, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 20; ++x) {
                image.setPixel(x, y, 0xffff0000);
            }
        }
        const QList<StatusNotifierPixmap> pixmaps = StatusNotifierPixmap::fromImage(image);
        const auto small = std::find_if(pixmaps.begin(), pixmaps.end(), [](const auto& p) { return p.width == 16; });
        QVERIFY(small != pixmaps.end());
        QCOMPARE(pixelAt(*small, 3, 8), 0xffff0000u);
        QCOMPARE(pixelAt(*small, 12, 8), 0xff0000ffu);
        QCOMPARE(pixelAt(*small, 8, 1) >> 24, 0u);
        QCOMPARE(pixelAt(*small, 8, 14) >> 24, 0u);
    }

    void noImageNoPictures() { QVERIFY(StatusNotifierPixmap::fromImage(QImage()).isEmpty()); }

    void clickPosition_data() {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<std::optional<QRect>>("expected");
        QTest::newRow("the point given") << QPoint(700, 12) << std::optional<QRect>(QRect(700, 12, 1, 1));
        QTest::newRow("left edge of the screen") << QPoint(0, 880) << std::optional<QRect>(QRect(0, 880, 1, 1));
        QTest::newRow("0,0 means the host does not know") << QPoint(0, 0) << std::optional<QRect>();
    }
    void clickPosition() {
        QFETCH(QPoint, point);
        QFETCH(std::optional<QRect>, expected);
        QCOMPARE(StatusNotifierItem::activationGeometry(point), expected);
    }
};

QTEST_GUILESS_MAIN(StatusNotifierRulesTest)
#include "StatusNotifierRulesTest.moc"
