#include "UI/Theme.h"
#include "UI/AppIcon.h"
#include "UI/WaveMark.h"

#include <QApplication>
#include <QTest>

class ThemeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void paletteIsExact() {
        QCOMPARE(Theme::ink(), QColor("#1C1813"));
        QCOMPARE(Theme::amber(), QColor("#C87A12"));
        QCOMPARE(Theme::moss(), QColor("#3B6B4A"));
        QCOMPARE(Theme::ink().redF(), 28.0f / 255.0f);
    }

    void secondaryLabel() {
        QCOMPARE(Theme::secondaryLabel(Theme::ColorScheme::light), Theme::stone());
        const QColor dark = Theme::secondaryLabel(Theme::ColorScheme::dark);
        QCOMPARE(dark.rgb(), QColor(239, 234, 225).rgb());
        QCOMPARE(qRound(dark.alphaF() * 100), 62);
    }

    void aboutMarkGeometry() {
        const QList<QRectF> bars = WaveMark::barRects({0.42, 1.0, 0.7, 0.28}, 7, 46);
        QCOMPARE(bars.size(), 4);
        const qreal heights[] = {19.32, 46, 32.2, 12.88};
        for (int i = 0; i < 4; ++i) {
            QVERIFY(qFuzzyCompare(bars[i].height(), heights[i]));
            QCOMPARE(bars[i].width(), 7.0);
            QVERIFY(qFuzzyCompare(bars[i].center().y(), 23.0));
        }
        QVERIFY(qFuzzyCompare(bars[1].left() - bars[0].right(), 5.04));
        QVERIFY(qFuzzyCompare(WaveMark::stripWidth(4, 7), 4 * 7 + 3 * 5.04));
    }

    void levelsAreNotClamped() {
        const QList<QRectF> bars = WaveMark::barRects({1.5, -0.3, 0}, 7, 46);
        QVERIFY(qFuzzyCompare(bars[0].height(), 69.0));
        QVERIFY(bars[0].top() < 0);
        QVERIFY(qFuzzyCompare(bars[0].center().y(), 23.0));
        QCOMPARE(bars[1].size(), QSizeF(7, 7));
        QCOMPARE(bars[2].size(), QSizeF(7, 7));
    }

    void emptyMarkIsAnEmptyStrip() {
        WaveMark mark({}, 7, 46);
        QCOMPARE(mark.sizeHint(), QSize(0, 46));
        QVERIFY(WaveMark::barRects({}, 7, 46).isEmpty());
    }

    void applicationIcon() {
        const QIcon icon = AppIcon::quillmicAppIcon();
        QVERIFY(!icon.isNull());
        const QImage image = icon.pixmap(64, 64).toImage();
        // Ink tile with an amber bar through the middle.
        QCOMPARE(image.pixelColor(32, 4), Theme::ink());
        // The tallest bar, second from the left, is centred 4 px left of the middle at this size.
        const QColor bar = image.pixelColor(28, 32);
        QVERIFY2(bar.red() > 180 && bar.blue() < 100, qPrintable(bar.name()));
    }
};

QTEST_MAIN(ThemeTest)
#include "ThemeTest.moc"
