// The real program's own windows on a tiling Wayland compositor (headless sway with Xwayland, from
// scripts/with-test-wayland), read from sway's tree and from the X side: the widget stays where it is put, on every
// workspace, and never takes the focus from the user's window; the settings window floats at its own size.

#include "AppCommand.h"
#include "AppProcess.h"
#include "DictationRig.h"
#include "MicFeeder.h"
#include "RecorderWindow.h"
#include "SwayTree.h"
#include "X11WindowProbe.h"

#include "Platform/DisplaySession.h"
#include "Platform/KeyEventPoster.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString editorId = QStringLiteral("org.quillmic.TestEditor");
constexpr int screenHeight = 900;
// The app's virtual key codes: A and C, and the Control flag.
constexpr quint16 selectAllKey = 0x00;
constexpr quint16 copyKey = 0x08;
constexpr quint64 controlFlag = 0x40000;

bool focusedIsEditor() {
    const std::optional<SwayTree::View> focused = SwayTree::focused();
    return focused && focused->appId == editorId;
}

// What the settings window's WM_NORMAL_HINTS ask for at least.
QSize minimumSize(X11WindowProbe& x11, unsigned long window) {
    const QList<unsigned long> hints = x11.property(window, "WM_NORMAL_HINTS");
    constexpr unsigned long minSizeFlag = 1UL << 4;
    if (hints.size() < 7 || !(hints[0] & minSizeFlag)) {
        return {};
    }
    return {static_cast<int>(hints[5]), static_cast<int>(hints[6])};
}

} // namespace

class WaylandWindowsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        if (!DisplaySession::isWaylandSession() || qEnvironmentVariableIsEmpty("SWAYSOCK")) {
            QSKIP("needs the test Wayland session: run under scripts/with-test-wayland");
        }
        if (const QString missing = DictationRig::missingPiece(); !missing.isEmpty()) {
            QSKIP(qPrintable(missing));
        }
        QVERIFY(x11.isOpen());
        QString failure;
        QVERIFY2(rig.prepare(&failure), qPrintable(failure));
        // Without input devices the seat has no keyboard until a virtual one appears.
        seatKeyboard = KeyEventPoster::createDefault();
        QVERIFY2(seatKeyboard->createKeyEvent(0, true), "the compositor refused a virtual keyboard");
    }

    void widgetStaysWhereItIsPutOnEveryWorkspaceWithoutTheFocus() {
        RecorderWindow editor(work.path(), editorId, false);
        QVERIFY(editor.waitForFocus());
        AppProcess app;
        QString failure;
        QVERIFY2(rig.launch(app,
                            {{QStringLiteral("showFloatingWidget"), true},
                             {QStringLiteral("floatingWidgetLeftX"), 300.0},
                             {QStringLiteral("floatingWidgetBottomY"), 200.0}},
                            &failure),
                 qPrintable(failure + app.transcript()));
        unsigned long panel = 0;
        QVERIFY2(
            waitUntil([&] { return (panel = x11.findTopLevel(app.pid(), QStringLiteral("Quillmic"))) != 0; }, 10000),
            qPrintable(app.transcript()));
        const QRect stored(300, screenHeight - 200 - 100, 100, 100);
        QVERIFY(waitUntil([&] { return x11.geometry(panel) == stored; }, 5000));
        // sway neither tiles nor centres nor focuses it, and keeps it off any one workspace.
        QVERIFY(x11.isUnmanaged(panel));
        QVERIFY(!SwayTree::find([&](const SwayTree::View& view) { return view.pid == app.pid(); }));
        QVERIFY(waitUntil(focusedIsEditor, 2000));

        // A dictation widens it to the right of where it was put; the focus stays.
        qsizetype mark = app.lines().size();
        QCOMPARE(runCommand({QStringLiteral("--toggle")}), 0);
        QVERIFY2(waitUntil([&] { return app.hasLine(QStringLiteral("[Coordinator] Recording started"), mark); }, 10000),
                 qPrintable(app.transcript()));
        QVERIFY(waitUntil([&] { return x11.geometry(panel) == QRect(stored.topLeft(), QSize(208, 100)); }, 5000));
        QVERIFY(focusedIsEditor());

        // Another workspace: the widget is still shown in its place.
        QVERIFY(SwayTree::command(QStringLiteral("workspace 2")));
        QVERIFY(waitUntil([] { return !focusedIsEditor(); }, 2000));
        QVERIFY(x11.isViewable(panel));
        QCOMPARE(x11.geometry(panel), QRect(stored.topLeft(), QSize(208, 100)));
        mark = app.lines().size();
        QCOMPARE(runCommand({QStringLiteral("--toggle")}), 0);
        QVERIFY(waitUntil([&] { return x11.geometry(panel) == stored; }, 30000));
        QVERIFY(x11.isViewable(panel));
        QVERIFY(SwayTree::command(QStringLiteral("workspace 1")));
        QVERIFY(waitUntil(focusedIsEditor, 2000));
        app.stop();
    }

    // Onboarding's window takes the focus, as a window the user opened does; once Done closes it and shows the
    // widget, the focus is back with the user's window.
    void onboardingsEndLeavesTheFocusWithTheUser() {
        RecorderWindow editor(work.path(), editorId, false);
        QVERIFY(editor.waitForFocus());
        AppProcess app;
        QString failure;
        DictationRig::writeSettings(
            app, {{QStringLiteral("onboardingCompleted"), false}, {QStringLiteral("showFloatingWidget"), true}});
        QVERIFY2(rig.start(app, &failure) && rig.waitUntilReady(app, &failure), qPrintable(failure + app.transcript()));
        unsigned long onboarding = 0;
        QVERIFY(waitUntil([&] { return (onboarding = x11.findTopLevel(app.pid(), QStringLiteral("Quillmic"))) != 0; },
                          10000));
        QVERIFY(waitUntil(
            [&] {
                const std::optional<SwayTree::View> focused = SwayTree::focused();
                return focused && focused->pid == app.pid();
            },
            5000));
        const QRect frame = x11.geometry(onboarding);
        // Next, and on the last page Done, at the right end of the bar along the bottom.
        const QPoint next = frame.bottomRight() - QPoint(60, 38);
        for (int page = 0; page < 6 && x11.isViewable(onboarding); ++page) {
            QTest::qWait(600);
            x11.click(next);
        }
        QVERIFY2(waitUntil([&] { return !x11.isViewable(onboarding); }, 5000), qPrintable(app.transcript()));
        unsigned long panel = 0;
        QVERIFY2(waitUntil(
                     [&] {
                         panel = x11.findTopLevel(app.pid(), QStringLiteral("Quillmic"));
                         return panel != 0 && x11.isUnmanaged(panel);
                     },
                     10000),
                 qPrintable(app.transcript()));
        QVERIFY(waitUntil(focusedIsEditor, 5000));
        // And it stays there.
        QTest::qWait(500);
        QVERIFY(focusedIsEditor());
        app.stop();
    }

    // Onboarding's try-it field is one of our own windows: the dictation is pasted into it through Xwayland, which
    // asks the compositor for the selection the app set; the app keeps answering meanwhile.
    void onboardingsTryItFieldReceivesAPastedDictation() {
        AppProcess app;
        QString failure;
        DictationRig::writeSettings(app, {{QStringLiteral("onboardingCompleted"), false}});
        QVERIFY2(rig.start(app, &failure) && rig.waitUntilReady(app, &failure), qPrintable(failure + app.transcript()));
        unsigned long onboarding = 0;
        QVERIFY(waitUntil([&] { return (onboarding = x11.findTopLevel(app.pid(), QStringLiteral("Quillmic"))) != 0; },
                          10000));
        QVERIFY(waitUntil([&] { return SwayTree::focused() && SwayTree::focused()->pid == app.pid(); }, 5000));
        const QRect frame = x11.geometry(onboarding);
        // Welcome, microphone, keyboard control and model lead to the try-it page; its field is in the middle.
        for (int page = 0; page < 4; ++page) {
            QTest::qWait(600);
            x11.click(frame.bottomRight() - QPoint(60, 38));
        }
        QTest::qWait(600);
        x11.click(frame.topLeft() + QPoint(280, 352));
        QTest::qWait(300);

        MicFeeder mic(rig.micFifo());
        qsizetype mark = app.lines().size();
        QCOMPARE(runCommand({QStringLiteral("--toggle")}), 0);
        QVERIFY2(waitUntil([&] { return app.hasLine(QStringLiteral("[Coordinator] Recording started"), mark); }, 10000),
                 qPrintable(app.transcript()));
        QVERIFY(mic.start(rig.speech()));
        QVERIFY(waitUntil([&] { return mic.isDone(); }, 15000));
        QTest::qWait(300);
        mark = app.lines().size();
        QCOMPARE(runCommand({QStringLiteral("--toggle")}), 0);
        // Ready once the paste chord is sent; the field's paste runs then.
        QVERIFY2(
            waitUntil([&] { return app.hasLine(QStringLiteral("quillmic.dictation: state: Ready"), mark); }, 30000),
            qPrintable(app.transcript()));
        // Meanwhile a press of the user's key is answered at once (it starts a recording).
        mark = app.lines().size();
        QElapsedTimer answered;
        answered.start();
        QCOMPARE(runCommand({QStringLiteral("--toggle")}), 0);
        QVERIFY2(answered.elapsed() < 1000, qPrintable(QStringLiteral("answered after %1 ms").arg(answered.elapsed())));
        QVERIFY(waitUntil([&] { return app.hasLine(QStringLiteral("[Coordinator] Recording started"), mark); }, 5000));

        // What the field holds, copied out of it.
        const auto control = [&](quint16 key) {
            for (bool down : {true, false}) {
                std::optional<KeyEventPoster::KeyEvent> event = seatKeyboard->createKeyEvent(key, down);
                QVERIFY(event);
                event->flags = controlFlag;
                seatKeyboard->post(*event);
            }
        };
        std::optional<QString> copied;
        QVERIFY2(waitUntil(
                     [&] {
                         control(selectAllKey);
                         control(copyKey);
                         QTest::qWait(200);
                         copied = x11.clipboardText();
                         return copied == DictationRig::spokenSentence;
                     },
                     10000),
                 qPrintable(copied.value_or(QStringLiteral("(nothing)")) + u'\n' + app.transcript()));
        QCOMPARE(runCommand({QStringLiteral("--toggle")}), 0);
        app.stop();
    }

    void settingsWindowFloatsAtItsOwnSize() {
        AppProcess app;
        QString failure;
        QVERIFY2(rig.launch(app, {}, &failure), qPrintable(failure + app.transcript()));
        QCOMPARE(runCommand({}), 0);
        std::optional<SwayTree::View> settings;
        QVERIFY2(waitUntil(
                     [&] {
                         settings = SwayTree::find([&](const SwayTree::View& view) {
                             return view.pid == app.pid() && view.name == u"Quillmic Settings";
                         });
                         return settings.has_value();
                     },
                     10000),
                 qPrintable(app.transcript()));
        const unsigned long window = x11.findTopLevel(app.pid(), QStringLiteral("Quillmic Settings"));
        QVERIFY(window);
        const QSize minimum = minimumSize(x11, window);
        QVERIFY(minimum.width() >= 640 && minimum.height() >= 480);
        // The size it opens at on a 1440 × 900 screen.
        QVERIFY(waitUntil(
            [&] {
                settings = SwayTree::find([&](const SwayTree::View& view) { return view.pid == app.pid(); });
                return settings && settings->windowRect.size() == QSize(860, 720);
            },
            5000));
        QVERIFY(settings->floating);
        QVERIFY2(settings->windowRect.width() >= minimum.width() && settings->windowRect.height() >= minimum.height(),
                 qPrintable(QStringLiteral("%1x%2 below %3x%4")
                                .arg(settings->windowRect.width())
                                .arg(settings->windowRect.height())
                                .arg(minimum.width())
                                .arg(minimum.height())));
        app.stop();
    }

    // A second start asks sway to bring the open settings window forward; sway's default only marks it urgent,
    // and the second start says so. Where sway grants activation, the window comes forward from another workspace.
    void secondStartSaysWhetherTheSettingsWindowCameForward() {
        AppProcess app;
        QString failure;
        QVERIFY2(rig.launch(app, {}, &failure), qPrintable(failure + app.transcript()));
        QString output;
        QCOMPARE(runCommand({}, &output), 0);
        QVERIFY2(output.contains(QStringLiteral("its settings window opens")), qPrintable(output));
        const auto settings = [&] {
            return SwayTree::find([&](const SwayTree::View& view) { return view.pid == app.pid(); });
        };
        QVERIFY(waitUntil([&] { return settings() && settings()->focused; }, 5000));

        QVERIFY(SwayTree::command(QStringLiteral("workspace 2")));
        QCOMPARE(runCommand({}, &output), 0);
        QVERIFY2(output.contains(QStringLiteral("only marked it as wanting attention")), qPrintable(output));
        QVERIFY(waitUntil([&] { return settings() && settings()->urgent; }, 5000));
        QVERIFY(!settings()->focused);

        QVERIFY(SwayTree::command(QStringLiteral("focus_on_window_activation focus")));
        QCOMPARE(runCommand({}, &output), 0);
        QVERIFY2(output.contains(QStringLiteral("its settings window opens")), qPrintable(output));
        QVERIFY(settings() && settings()->focused && settings()->workspace == u"1");
        QVERIFY(SwayTree::command(QStringLiteral("focus_on_window_activation urgent")));
        app.stop();
    }

private:
    DictationRig rig;
    X11WindowProbe x11;
    QTemporaryDir work;
    std::unique_ptr<KeyEventPoster> seatKeyboard;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    WaylandWindowsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "WaylandWindowsTest.moc"
