// The floating widget's geometry rules, in bottom-left coordinates, without a display.
#include "Models/WidgetLayoutModel.h"

#include <QSignalSpy>
#include <QTest>

using Screen = std::optional<QRectF>;
Q_DECLARE_METATYPE(Screen)

namespace {

// A 1440 × 900 screen whose visible frame starts at the bottom.
const QRectF laptop(0, 0, 1440, 900);
// A second screen to the right of it, and one above it whose frame starts above a bottom panel.
const QRectF rightScreen(1440, 0, 1920, 1080);
const QRectF topScreen(0, 900 + 40, 1440, 860);

} // namespace

class WidgetLayoutModelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void savedAnchor_data() {
        QTest::addColumn<QVariant>("leftX");
        QTest::addColumn<QVariant>("bottomY");
        QTest::addColumn<Screen>("main");
        QTest::addColumn<QPointF>("anchor");
        QTest::newRow("nothing stored") << QVariant() << QVariant() << Screen(laptop) << QPointF(1208, 24);
        QTest::newRow("both stored, kept as they are, off-screen too")
            << QVariant(5000.5) << QVariant(-300.0) << Screen(laptop) << QPointF(5000.5, -300);
        QTest::newRow("whole numbers") << QVariant(qint64(40)) << QVariant(qint64(60)) << Screen(laptop)
                                       << QPointF(40, 60);
        QTest::newRow("only the left edge stored")
            << QVariant(40.0) << QVariant() << Screen(laptop) << QPointF(1208, 24);
        QTest::newRow("only the bottom edge stored")
            << QVariant() << QVariant(60.0) << Screen(laptop) << QPointF(1208, 24);
        QTest::newRow("a string is not a position")
            << QVariant(QStringLiteral("left")) << QVariant(60.0) << Screen(laptop) << QPointF(1208, 24);
        QTest::newRow("main screen above a bottom panel")
            << QVariant() << QVariant() << Screen(QRectF(0, 48, 1920, 1032)) << QPointF(1688, 72);
        QTest::newRow("no screen: the fallback frame") << QVariant() << QVariant() << Screen() << QPointF(1208, 24);
    }
    void savedAnchor() {
        QFETCH(QVariant, leftX);
        QFETCH(QVariant, bottomY);
        QFETCH(Screen, main);
        QFETCH(QPointF, anchor);
        QCOMPARE(WidgetLayoutModel::savedAnchor(leftX, bottomY, main), anchor);
    }

    void expansionFrame_data() {
        QTest::addColumn<QPointF>("anchor");
        QTest::addColumn<Screen>("screen");
        QTest::addColumn<bool>("expandLeft");
        QTest::addColumn<QRectF>("collapsed");
        QTest::addColumn<QRectF>("expanded");
        QTest::newRow("default place: grows right, ends 24 from the edge")
            << QPointF(1208, 24) << Screen(laptop) << false << QRectF(1208, 24, 100, 100) << QRectF(1208, 24, 208, 100);
        QTest::newRow("touching the right edge: grows left, right edge stays")
            << QPointF(1340, 24) << Screen(laptop) << true << QRectF(1340, 24, 100, 100) << QRectF(1232, 24, 208, 100);
        QTest::newRow("exactly room for the expanded width: grows right")
            << QPointF(1232, 0) << Screen(laptop) << false << QRectF(1232, 0, 100, 100) << QRectF(1232, 0, 208, 100);
        QTest::newRow("one point short of room: grows left")
            << QPointF(1233, 0) << Screen(laptop) << true << QRectF(1233, 0, 100, 100) << QRectF(1125, 0, 208, 100);
        QTest::newRow("left of every screen: clamped in")
            << QPointF(-500, 400) << Screen(laptop) << false << QRectF(0, 400, 100, 100) << QRectF(0, 400, 208, 100);
        QTest::newRow("above and right of every screen (a screen that went away)")
            << QPointF(3000, 2000) << Screen(laptop) << true << QRectF(1340, 800, 100, 100)
            << QRectF(1232, 800, 208, 100);
        QTest::newRow("below the visible frame of a raised screen")
            << QPointF(100, 900) << Screen(topScreen) << false << QRectF(100, 940, 100, 100)
            << QRectF(100, 940, 208, 100);
        QTest::newRow("second screen's right edge") << QPointF(3260, 500) << Screen(rightScreen) << true
                                                    << QRectF(3260, 500, 100, 100) << QRectF(3152, 500, 208, 100);
        QTest::newRow("no screen: nothing clamped, grows right")
            << QPointF(5000, -50) << Screen() << false << QRectF(5000, -50, 100, 100) << QRectF(5000, -50, 208, 100);
    }
    void expansionFrame() {
        QFETCH(QPointF, anchor);
        QFETCH(Screen, screen);
        QFETCH(bool, expandLeft);
        QFETCH(QRectF, collapsed);
        QFETCH(QRectF, expanded);
        QCOMPARE(WidgetLayoutModel::growsLeft(anchor.x(), screen), expandLeft);
        QCOMPARE(WidgetLayoutModel::expansionFrame(false, expandLeft, anchor, screen), collapsed);
        QCOMPARE(WidgetLayoutModel::expansionFrame(true, expandLeft, anchor, screen), expanded);
        // Collapsing ignores the side it grew to.
        QCOMPARE(WidgetLayoutModel::expansionFrame(false, !expandLeft, anchor, screen), collapsed);
    }

    void clampedOrigin_data() {
        QTest::addColumn<QPointF>("origin");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<Screen>("screen");
        QTest::addColumn<QPointF>("clamped");
        QTest::newRow("inside") << QPointF(300, 300) << QSizeF(100, 100) << Screen(laptop) << QPointF(300, 300);
        QTest::newRow("past the top right corner")
            << QPointF(1400, 880) << QSizeF(100, 100) << Screen(laptop) << QPointF(1340, 800);
        QTest::newRow("expanded frame dragged to the right edge")
            << QPointF(1300, 10) << QSizeF(208, 100) << Screen(laptop) << QPointF(1232, 10);
        QTest::newRow("below and left") << QPointF(-20, -20) << QSizeF(100, 100) << Screen(laptop) << QPointF(0, 0);
        // A screen narrower than the widget keeps its right and top edges covered.
        QTest::newRow("screen smaller than the widget")
            << QPointF(0, 0) << QSizeF(208, 100) << Screen(QRectF(0, 0, 150, 80)) << QPointF(-58, -20);
    }
    void clampedOrigin() {
        QFETCH(QPointF, origin);
        QFETCH(QSizeF, size);
        QFETCH(Screen, screen);
        QFETCH(QPointF, clamped);
        QCOMPARE(WidgetLayoutModel::clampedOrigin(origin, size, screen), clamped);
    }

    void screenCoordinates_data() {
        QTest::addColumn<QRectF>("qtRect");
        QTest::addColumn<QRectF>("mainScreen");
        QTest::addColumn<QRectF>("bottomLeft");
        QTest::newRow("bottom right corner of the main screen")
            << QRectF(1208, 776, 208, 100) << QRectF(0, 0, 1440, 900) << QRectF(1208, 24, 208, 100);
        QTest::newRow("visible frame under a top panel")
            << QRectF(0, 32, 1440, 868) << QRectF(0, 0, 1440, 900) << QRectF(0, 0, 1440, 868);
        QTest::newRow("main screen not at the desktop's origin")
            << QRectF(1920, 180, 100, 100) << QRectF(1920, 0, 1440, 900) << QRectF(0, 620, 100, 100);
        QTest::newRow("screen above the main one")
            << QRectF(0, -1080, 1920, 1080) << QRectF(0, 0, 1440, 900) << QRectF(0, 900, 1920, 1080);
    }
    void screenCoordinates() {
        QFETCH(QRectF, qtRect);
        QFETCH(QRectF, mainScreen);
        QFETCH(QRectF, bottomLeft);
        QCOMPARE(WidgetLayoutModel::fromScreen(qtRect, mainScreen), bottomLeft);
        QCOMPARE(WidgetLayoutModel::toScreen(bottomLeft, mainScreen), qtRect);
    }

    void flagsNotifyOnEveryAssignment() {
        WidgetLayoutModel model;
        QSignalSpy expanded(&model, &WidgetLayoutModel::expandedChanged);
        QSignalSpy left(&model, &WidgetLayoutModel::expandLeftChanged);
        model.setExpanded(true, 220);
        model.setExpanded(true, 220);
        model.setExpanded(false);
        model.setExpandLeft(false);
        QCOMPARE(expanded.size(), 3);
        QCOMPARE(expanded[1], (QVariantList{true, 220}));
        QCOMPARE(expanded[2], (QVariantList{false, 0}));
        QCOMPARE(left.size(), 1);
        QVERIFY(!model.expanded());
    }
};

QTEST_GUILESS_MAIN(WidgetLayoutModelTest)
#include "WidgetLayoutModelTest.moc"
