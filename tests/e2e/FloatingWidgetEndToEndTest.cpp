// The floating widget of the real program: its button dictates into the window the user is typing in without
// taking the focus from it, and the place it is dragged to outlives the program.

#include "AppProcess.h"
#include "DictationRig.h"
#include "MicFeeder.h"
#include "Platform/SettingsStore.h"
#include "TargetWindow.h"
#include "X11WindowProbe.h"

#include <QTest>

#include <X11/keysym.h>

class FloatingWidgetEndToEndTest : public QObject {
    Q_OBJECT

    DictationRig rig;
    X11WindowProbe x11;

    // Starts the app (again, on the same HOME when it ran before) and waits for its model and its widget.
    unsigned long launch(AppProcess& app) {
        QString failure;
        if (!rig.start(app, &failure) || !rig.waitUntilReady(app, &failure)) {
            qWarning("%s", qPrintable(failure));
            return 0;
        }
        unsigned long panel = 0;
        waitUntil(
            [&] {
                panel = x11.findClient(app.pid(), QStringLiteral("Quillmic"));
                return panel != 0 && x11.isViewable(panel);
            },
            10000);
        return panel;
    }

private Q_SLOTS:
    void initTestCase() {
        if (const QString missing = DictationRig::missingPiece(); !missing.isEmpty()) {
            QSKIP(qPrintable(missing));
        }
        QVERIFY(x11.isOpen());
        QString failure;
        QVERIFY2(rig.prepare(&failure), qPrintable(failure));
    }

    void clickDictatesIntoTheFocusedWindow() {
        AppProcess app;
        DictationRig::writeSettings(app, {{QStringLiteral("showFloatingWidget"), true}});
        const unsigned long panel = launch(app);
        QVERIFY2(panel, qPrintable(app.transcript()));
        QVERIFY(waitUntil([&] { return x11.geometry(panel) == QRect(1208, 776, 100, 100); }, 5000));

        TargetWindow target;
        QVERIFY(target.focusField());
        QCOMPARE(x11.activeWindow(), target.winId());
        MicFeeder mic(rig.micFifo());

        qsizetype mark = app.lines().size();
        x11.click(x11.geometry(panel).center());
        QVERIFY2(waitUntil([&] { return app.hasLine(QStringLiteral("[Coordinator] Recording started"), mark); }, 10000),
                 qPrintable(app.transcript()));
        // The pill widens to the right; the focus stays where the user was typing, and so do their keys.
        QVERIFY(waitUntil([&] { return x11.geometry(panel) == QRect(1208, 776, 208, 100); }, 5000));
        QCOMPARE(x11.activeWindow(), target.winId());
        x11.key(XK_q);
        QVERIFY(waitUntil([&] { return target.text() == QStringLiteral("q"); }, 5000));
        target.clear();

        QVERIFY(mic.start(rig.speech()));
        QVERIFY(waitUntil([&] { return mic.isDone(); }, 15000));
        // The sound server hands the last blocks on a few tens of milliseconds later.
        QTest::qWait(300);
        mark = app.lines().size();
        // The button sits at the left end of the expanded pill.
        x11.click(x11.geometry(panel).topLeft() + QPoint(52, 50));
        QVERIFY(waitUntil([&] { return target.text() == DictationRig::spokenSentence; }, 30000));
        QCOMPARE(target.text(), DictationRig::spokenSentence);
        QCOMPARE(x11.activeWindow(), target.winId());
        QVERIFY(waitUntil([&] { return x11.geometry(panel) == QRect(1208, 776, 100, 100); }, 5000));
        QVERIFY(!app.hasLine(QStringLiteral("Failed to start recording")));
    }

    void draggedPlaceOutlivesTheProgram() {
        AppProcess app;
        DictationRig::writeSettings(app, {{QStringLiteral("showFloatingWidget"), true}});
        unsigned long panel = launch(app);
        QVERIFY2(panel, qPrintable(app.transcript()));
        QVERIFY(waitUntil([&] { return x11.geometry(panel) == QRect(1208, 776, 100, 100); }, 5000));

        const QPoint grab = x11.geometry(panel).center();
        x11.movePointer(grab);
        x11.button(true);
        x11.movePointer(grab + QPoint(-10, -5));
        for (int step = 1; step <= 10; ++step) {
            QTest::qWait(50);
            x11.movePointer(grab + QPoint(-10, -5) + step * QPoint(-30, -20));
        }
        x11.button(false);
        // The grip is taken where the pointer is when the program sees the drag's first move, which this test
        // cannot know (the in-process widget test checks the rule): the place must be up and to the left, and
        // stored as the panel shows it.
        QRect moved;
        const auto stored = [&] {
            const SettingsStore saved(app.settingsPath());
            moved = x11.geometry(panel);
            return saved.contains("floatingWidgetLeftX") && saved.contains("floatingWidgetBottomY") &&
                   saved.value("floatingWidgetLeftX").toDouble() == moved.x() &&
                   saved.value("floatingWidgetBottomY").toDouble() == 900 - moved.y() - moved.height();
        };
        QVERIFY(waitUntil(stored, 5000));
        QVERIFY2(moved.size() == QSize(100, 100) && moved.x() < 1208 && moved.y() < 776,
                 qPrintable(QStringLiteral("%1, %2").arg(moved.x()).arg(moved.y())));
        // A drag is not a click.
        QVERIFY(!app.hasLine(QStringLiteral("[Coordinator] Recording started")));
        const QRect place = moved;
        app.stop();
        {
            const SettingsStore saved(app.settingsPath());
            QCOMPARE(saved.value("floatingWidgetLeftX").toDouble(), double(place.x()));
            QCOMPARE(saved.value("floatingWidgetBottomY").toDouble(), double(900 - place.y() - place.height()));
        }

        panel = launch(app);
        QVERIFY2(panel, qPrintable(app.transcript()));
        QVERIFY(waitUntil([&] { return x11.geometry(panel) == place; }, 5000));
    }
};

QTEST_MAIN(FloatingWidgetEndToEndTest)
#include "FloatingWidgetEndToEndTest.moc"
