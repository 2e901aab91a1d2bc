#include "App/AppDelegate.h"
#include "UI/Controls/StatusColor.h"
#include "UI/Theme.h"

#include <QApplication>
#include <QTest>

class AppDelegateRulesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void settingsWindowSize_data() {
        QTest::addColumn<std::optional<QSize>>("frame");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("small laptop") << std::optional<QSize>(QSize(1024, 700)) << QSize(860, 620);
        QTest::newRow("wide screen") << std::optional<QSize>(QSize(1440, 900)) << QSize(860, 720);
        QTest::newRow("no screen") << std::optional<QSize>() << QSize(860, 720);
        QTest::newRow("tiny screen") << std::optional<QSize>(QSize(800, 600)) << QSize(720, 520);
    }
    void settingsWindowSize() {
        QFETCH(std::optional<QSize>, frame);
        QFETCH(QSize, expected);
        QCOMPARE(AppDelegate::settingsWindowSize(frame), expected);
    }

    void statusColor_data() {
        QTest::addColumn<TranscriptionState>("state");
        QTest::addColumn<bool>("modelLoaded");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("idle without model") << TranscriptionState::idle() << false << Theme::stone();
        QTest::newRow("idle with model") << TranscriptionState::idle() << true << Theme::moss();
        QTest::newRow("recording") << TranscriptionState::recording() << true << Theme::amberSoft();
        QTest::newRow("transcribing") << TranscriptionState::transcribing() << true << Theme::amber();
        QTest::newRow("formatting") << TranscriptionState::formatting() << false << Theme::amber();
        QTest::newRow("error") << TranscriptionState::error("x") << true << Theme::clay();
    }
    void statusColor() {
        QFETCH(TranscriptionState, state);
        QFETCH(bool, modelLoaded);
        QFETCH(QColor, expected);
        QCOMPARE(::statusColor(state, modelLoaded), expected);
    }

    void statusImage() {
        const QImage image = AppDelegate::createStatusIcon(Theme::clay(), 2);
        QCOMPARE(image.size(), QSize(44, 36));
        QCOMPARE(image.deviceIndependentSize(), QSizeF(22, 18));
        // The dot fills the bottom-right 6 × 6 corner; its top and the gap beside the icon stay clear.
        QCOMPARE(image.pixelColor(19 * 2, 15 * 2), Theme::clay());
        QCOMPARE(image.pixelColor(19 * 2, 8 * 2).alpha(), 0);
        QCOMPARE(image.pixelColor(17 * 2, 2 * 2).alpha(), 0);
        // The icon sits in the 16-point square, vertically centred, with rounded corners.
        QCOMPARE(image.pixelColor(8 * 2, 9 * 2).alpha(), 255);
        QCOMPARE(image.pixelColor(0, 1 * 2).alpha(), 0);
    }

    void popoverOrigin_data() {
        QTest::addColumn<std::optional<QRect>>("icon");
        QTest::addColumn<QPoint>("cursor");
        QTest::addColumn<QPoint>("expected");
        const QPoint noCursor(0, 0);
        QTest::newRow("centred under the icon")
            << std::optional<QRect>(QRect(600, 0, 22, 22)) << noCursor << QPoint(611 - 160, 22);
        QTest::newRow("kept on screen at the right edge")
            << std::optional<QRect>(QRect(1420, 0, 20, 20)) << noCursor << QPoint(1440 - 320, 20);
        QTest::newRow("above a tray at the bottom")
            << std::optional<QRect>(QRect(600, 878, 22, 22)) << noCursor << QPoint(611 - 160, 878 - 420);
        // Panels that host StatusNotifierItems give the point of the click, not the icon's rectangle.
        QTest::newRow("above a click on a bottom panel")
            << std::optional<QRect>(QRect(600, 890, 1, 1)) << noCursor << QPoint(600 - 160, 890 - 420);
        QTest::newRow("under the pointer when unknown")
            << std::optional<QRect>() << QPoint(700, 300) << QPoint(540, 300);
    }
    void popoverOrigin() {
        QFETCH(std::optional<QRect>, icon);
        QFETCH(QPoint, cursor);
        QFETCH(QPoint, expected);
        QCOMPARE(AppDelegate::popoverOrigin(icon, QSize(320, 420), QRect(0, 0, 1440, 900), cursor), expected);
    }
};

QTEST_MAIN(AppDelegateRulesTest)
#include "AppDelegateRulesTest.moc"
