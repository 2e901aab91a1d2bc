// The widget view's rules: bar heights, the rolling level window, glyph texts, where the parts sit, and the
// drag threshold, on the real view driven through its AppState and layout model.
#include "UI/FloatingWidgetView.h"

#include "App/AppState.h"
#include "Models/WidgetLayoutModel.h"
#include "Platform/SettingsStore.h"
#include "UI/Theme.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Metrics = FloatingWidgetView::Metrics;

void sendMouse(QWidget& widget, QEvent::Type type, QPointF local, Qt::MouseButtons buttons) {
    const QPointF global = widget.mapToGlobal(local);
    QMouseEvent event(type, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

} // namespace

class FloatingWidgetViewTest : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<AppState> state;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(home.isValid());
        store = std::make_unique<SettingsStore>(home.filePath("settings.json"));
        state = std::make_unique<AppState>(*store);
    }
    void cleanupTestCase() {
        state.reset();
        store.reset();
    }

    void barHeight_data() {
        QTest::addColumn<double>("level");
        QTest::addColumn<double>("height");
        QTest::newRow("silence") << 0.0 << 6.0;
        QTest::newRow("at the noise gate") << 0.06 << 6.0;
        QTest::newRow("half way past the gate") << 0.53 << 20.0;
        QTest::newRow("full level") << 1.0 << 34.0;
        QTest::newRow("below zero") << -0.5 << 6.0;
    }
    void barHeight() {
        QFETCH(double, level);
        QFETCH(double, height);
        QVERIFY2(qFuzzyCompare(FloatingWidgetView::barHeight(level, Metrics{}), height),
                 qPrintable(QString::number(FloatingWidgetView::barHeight(level, Metrics{}))));
    }

    void glyphsAreFourCharactersOfTheSet() {
        const QString& set = FloatingWidgetView::glyphSet();
        QCOMPARE(set.size(), 19);
        QCOMPARE(set.count(QStringLiteral("カ")), 2);
        QSet<QChar> seen;
        for (int draw = 0; draw < 500; ++draw) {
            const QString text = FloatingWidgetView::randomGlyphs();
            QCOMPARE(text.size(), 4);
            for (const QChar c : text) {
                QVERIFY(set.contains(c));
                seen.insert(c);
            }
        }
        // 2000 uniform draws miss one of 18 characters with a chance far below one in a million.
        QCOMPARE(seen.size(), 18);
    }

    void partsFollowTheSideItGrowsTo_data() {
        QTest::addColumn<double>("panelWidth");
        QTest::addColumn<double>("progress");
        QTest::addColumn<bool>("expandLeft");
        QTest::addColumn<QRectF>("capsule");
        QTest::addColumn<QRectF>("mic");
        QTest::addColumn<QRectF>("meter");
        QTest::newRow("collapsed: button centred in the body")
            << 100.0 << 0.0 << false << QRectF(20, 20, 60, 60) << QRectF(26, 26, 48, 48) << QRectF(88, 20, 64, 60);
        QTest::newRow("expanded to the right: button at the left end")
            << 208.0 << 1.0 << false << QRectF(20, 20, 168, 60) << QRectF(28, 26, 48, 48) << QRectF(90, 20, 64, 60);
        QTest::newRow("expanded to the left: button at the right end")
            << 208.0 << 1.0 << true << QRectF(20, 20, 168, 60) << QRectF(132, 26, 48, 48) << QRectF(54, 20, 64, 60);
        QTest::newRow("wide panel before the view widens to the left: body bottom-right")
            << 208.0 << 0.0 << true << QRectF(128, 20, 60, 60) << QRectF(134, 26, 48, 48) << QRectF(56, 20, 64, 60);
    }
    void partsFollowTheSideItGrowsTo() {
        QFETCH(double, panelWidth);
        QFETCH(double, progress);
        QFETCH(bool, expandLeft);
        QFETCH(QRectF, capsule);
        QFETCH(QRectF, mic);
        QFETCH(QRectF, meter);
        const Metrics m;
        const QRectF body = FloatingWidgetView::capsuleRect(QSizeF(panelWidth, 100), progress, expandLeft, m);
        QCOMPARE(body, capsule);
        const QRectF button = FloatingWidgetView::micRect(body, progress, expandLeft, m);
        QCOMPARE(button, mic);
        QCOMPARE(FloatingWidgetView::contentRect(button, FloatingWidgetView::Content::meter, expandLeft, m), meter);
    }

    void meterKeepsTheLastFourLevels() {
        WidgetLayoutModel layout;
        FloatingWidgetView view(state.get(), &layout, {0, 0, 0, 0}, {}, {}, Theme::ink(), Metrics{});
        view.resize(208, 100);
        state->setTranscriptionState(TranscriptionState::recording());
        // Not on screen yet: the pill has not widened.
        state->setInputLevel(0.9f);
        QCOMPARE(view.levels(), (QList<double>{0, 0, 0, 0}));
        layout.setExpanded(true, 220);
        QCOMPARE(view.shownContent(), FloatingWidgetView::Content::meter);
        // The level the meter finds is where it starts; an equal value is no change.
        state->setInputLevel(0.9f);
        QCOMPARE(view.levels(), (QList<double>{0, 0, 0, 0}));
        for (float level : {0.2f, 0.4f, 0.6f, 0.8f}) {
            state->setInputLevel(level);
        }
        const auto rounded = [&] {
            QList<double> values;
            for (double value : view.levels()) {
                values << qRound(value * 100) / 100.0;
            }
            return values;
        };
        QCOMPARE(rounded(), (QList<double>{0.2, 0.4, 0.6, 0.8}));
        // Transcribing: the level reads 0 but the meter is gone, so nothing is appended.
        state->setTranscriptionState(TranscriptionState::transcribing());
        QCOMPARE(view.shownContent(), FloatingWidgetView::Content::glyphs);
        state->setInputLevel(0.3f);
        QCOMPARE(rounded(), (QList<double>{0.2, 0.4, 0.6, 0.8}));
        QCOMPARE(view.glyphText().size(), 4);
        // The next recording's meter starts from the last window.
        state->setTranscriptionState(TranscriptionState::idle());
        layout.setExpanded(false);
        state->setTranscriptionState(TranscriptionState::recording());
        layout.setExpanded(true);
        state->setInputLevel(0.5f);
        QCOMPARE(rounded(), (QList<double>{0.4, 0.6, 0.8, 0.5}));
        state->setTranscriptionState(TranscriptionState::idle());
    }

    void dragNeedsFourPoints() {
        WidgetLayoutModel layout;
        layout.setExpanded(true);
        int moves = 0;
        int ends = 0;
        FloatingWidgetView view(
            state.get(), &layout, {0, 0, 0, 0}, [&] { ++moves; }, [&] { ++ends; }, Theme::ink(), Metrics{});
        view.resize(208, 100);
        // On the pill, away from the button, so no release is a click.
        const QPointF start(150, 50);
        sendMouse(view, QEvent::MouseButtonPress, start, Qt::LeftButton);
        sendMouse(view, QEvent::MouseMove, start + QPointF(2, 2), Qt::LeftButton);
        sendMouse(view, QEvent::MouseButtonRelease, start + QPointF(2, 2), Qt::NoButton);
        QCOMPARE(moves, 0);
        QCOMPARE(ends, 0);

        sendMouse(view, QEvent::MouseButtonPress, start, Qt::LeftButton);
        sendMouse(view, QEvent::MouseMove, start + QPointF(3, 0), Qt::LeftButton);
        sendMouse(view, QEvent::MouseMove, start + QPointF(4, 0), Qt::LeftButton);
        sendMouse(view, QEvent::MouseMove, start + QPointF(9, 1), Qt::LeftButton);
        sendMouse(view, QEvent::MouseButtonRelease, start + QPointF(9, 1), Qt::NoButton);
        QCOMPARE(moves, 2);
        QCOMPARE(ends, 1);

        // The transparent margin around the body is not the widget.
        sendMouse(view, QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton);
        sendMouse(view, QEvent::MouseMove, QPointF(30, 30), Qt::LeftButton);
        sendMouse(view, QEvent::MouseButtonRelease, QPointF(30, 30), Qt::NoButton);
        QCOMPARE(moves, 2);
    }
};

QTEST_MAIN(FloatingWidgetViewTest)
#include "FloatingWidgetViewTest.moc"
