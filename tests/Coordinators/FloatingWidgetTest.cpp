// The floating widget on the test desktop: when it shows, how its window widens and narrows, where it goes,
// how it is dragged and remembered, and what it draws, all read back from the X server.
#include "Coordinators/FloatingWidgetController.h"

#include "App/AppState.h"
#include "Models/WidgetLayoutModel.h"
#include "Platform/NotificationCenter.h"
#include "Platform/SettingsStore.h"
#include "UI/FloatingWidgetPanel.h"
#include "UI/FloatingWidgetView.h"
#include "UI/Theme.h"
#include "X11WindowProbe.h"

#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// The test desktop's screen is 1440 × 900 and its tray reserves no room, so the visible frame is the whole
// screen; the stored keys and the bottom-left frames below measure y up from the screen's bottom edge.
constexpr int screenHeight = 900;

QRect qtFrame(double leftX, double bottomY, int width) {
    return {qRound(leftX), screenHeight - qRound(bottomY) - 100, width, 100};
}

// One run of the widget: a settings file, the state on it and the controller, as the app has them.
struct Run {
    explicit Run(const QString& settingsPath) : store(settingsPath), state(store) {}
    FloatingWidgetController& start() {
        controller = std::make_unique<FloatingWidgetController>(&state);
        controller->applyVisibility();
        return *controller;
    }
    unsigned long window() const {
        return controller && controller->panelWindow() ? controller->panelWindow()->winId() : 0;
    }

    SettingsStore store;
    AppState state;
    std::unique_ptr<FloatingWidgetController> controller;
};

bool near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

QString describe(const QColor& colour) {
    return QStringLiteral("(%1, %2, %3, alpha %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

// The colour drawn at a pixel of a premultiplied grab, with its alpha taken out again.
QColor unpremultiplied(const QImage& image, QPoint at) {
    return image.convertToFormat(QImage::Format_ARGB32).pixelColor(at);
}

// The accent gradient's colour at a point of the rectangle it spans.
QColor accentAt(const QRectF& rect, QPointF point) {
    const QPointF axis = rect.bottomRight() - rect.topLeft();
    const QPointF offset = point - rect.topLeft();
    const double t = std::clamp(
        (offset.x() * axis.x() + offset.y() * axis.y()) / (axis.x() * axis.x() + axis.y() * axis.y()), 0.0, 1.0);
    const QColor from = Theme::amberSoft();
    const QColor to = Theme::amber();
    return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * t),
                            static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * t),
                            static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * t));
}

// Height of the accent-coloured run in one column of the grab: a meter bar.
int barHeightAt(const QImage& image, int x) {
    int height = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QColor colour = unpremultiplied(image, {x, y});
        if (colour.alpha() > 128 && colour.red() > 150 && colour.blue() < 120) {
            ++height;
        }
    }
    return height;
}

// A light window under the widget that counts the presses it gets.
class LightWindow : public QWidget {
public:
    explicit LightWindow(const QRect& frame) {
        setWindowFlags(Qt::FramelessWindowHint);
        setAutoFillBackground(true);
        QPalette light = palette();
        light.setColor(QPalette::Window, Qt::white);
        setPalette(light);
        setGeometry(frame);
    }
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

} // namespace

class FloatingWidgetTest : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    X11WindowProbe x11;
    int settingsFiles = 0;

    QString freshSettings(const QMap<QString, QVariant>& values = {}) {
        const QString path = home.filePath(QStringLiteral("settings-%1.json").arg(++settingsFiles));
        SettingsStore seed(path);
        seed.setValue("onboardingCompleted", true);
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            seed.setValue(it.key(), it.value());
        }
        return path;
    }

    // Waits until the server shows the panel in that frame.
    bool showsAt(unsigned long window, const QRect& frame) {
        return QTest::qWaitFor([&] { return x11.isViewable(window) && x11.geometry(window) == frame; }, 5000);
    }

    // A drag with the real pointer. The grip is taken where the pointer is when the view sees the first move,
    // so that move is waited for; the toolkit may merge the later ones, and only the last counts.
    bool drag(const FloatingWidgetView* view, QPoint from, std::initializer_list<QPoint> steps) {
        x11.movePointer(from);
        x11.button(true);
        bool first = true;
        for (const QPoint step : steps) {
            x11.movePointer(from + step);
            if (first && !QTest::qWaitFor([&] { return view->isDragging(); }, 5000)) {
                x11.button(false);
                return false;
            }
            first = false;
        }
        x11.button(false);
        return QTest::qWaitFor([&] { return !view->isDragging(); }, 5000);
    }

private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QLatin1String("xcb")) {
            QSKIP("needs the test desktop: run under scripts/with-test-desktop");
        }
        QVERIFY(home.isValid());
        QVERIFY(x11.isOpen());
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1440, screenHeight));
        QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 1440, screenHeight));
    }

    void shownWhenTheSettingIsOnAndOnboardingIsDone() {
        const QString path = freshSettings({{"onboardingCompleted", false}});
        Run run(path);
        FloatingWidgetController& controller = run.start();
        QTest::qWait(100);
        QVERIFY(!controller.isShown());

        run.state.setOnboardingCompleted(true);
        controller.applyVisibility();
        const unsigned long window = run.window();
        QVERIFY(window);
        // The default place: 232 left of the right edge, 24 above the bottom.
        QVERIFY(showsAt(window, qtFrame(1208, 24, 100)));
        // Never focusable, above the others, on every workspace, no decorations of a normal window.
        QCOMPARE(x11.inputHint(window), std::optional<bool>(false));
        // With input false, WM_TAKE_FOCUS would still have the window manager offer it the focus.
        QVERIFY(!x11.property(window, "WM_PROTOCOLS").isEmpty());
        QVERIFY(!x11.hasAtom(window, "WM_PROTOCOLS", "WM_TAKE_FOCUS"));
        QTRY_COMPARE(x11.property(window, "_NET_WM_DESKTOP"), (QList<unsigned long>{0xFFFFFFFFUL}));
        QVERIFY(x11.hasAtom(window, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE"));
        // openbox puts a window on all desktops by the desktop number alone and has no sticky state.
        if (x11.supports("_NET_WM_STATE_STICKY")) {
            QTRY_VERIFY(x11.hasAtom(window, "_NET_WM_STATE", "_NET_WM_STATE_STICKY"));
        }
        QVERIFY(x11.hasAtom(window, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_UTILITY"));

        run.state.setShowFloatingWidget(false);
        QTRY_VERIFY(!x11.isViewable(window));
        QVERIFY(!controller.isShown());
        // Shown again: the same window, in its last place, and on every workspace again.
        run.state.setShowFloatingWidget(true);
        QVERIFY(showsAt(window, qtFrame(1208, 24, 100)));
        QCOMPARE(run.window(), window);
        QTRY_COMPARE(x11.property(window, "_NET_WM_DESKTOP"), (QList<unsigned long>{0xFFFFFFFFUL}));
    }

    void widensWhileADictationRunsAndNarrowsAfter() {
        Run run(freshSettings());
        FloatingWidgetController& controller = run.start();
        const unsigned long window = run.window();
        QVERIFY(showsAt(window, qtFrame(1208, 24, 100)));
        QSignalSpy expansions(controller.layoutModel(), &WidgetLayoutModel::expandedChanged);
        // The width the panel is given by the time the view starts to widen or narrow.
        QList<int> widthAtChange;
        connect(controller.layoutModel(), &WidgetLayoutModel::expandedChanged, this,
                [&] { widthAtChange.append(controller.panelWindow()->frame().width()); });

        run.state.setTranscriptionState(TranscriptionState::recording());
        // Room to the right: it grows that way and ends 24 from the edge.
        QVERIFY(showsAt(window, qtFrame(1208, 24, 208)));
        QVERIFY(!controller.layoutModel()->expandLeft());
        QTRY_VERIFY(controller.layoutModel()->expanded());
        QTRY_COMPARE(controller.view()->expansion(), 1.0);

        // Another running state and a repeated value change nothing.
        run.state.setTranscriptionState(TranscriptionState::transcribing());
        run.state.setTranscriptionState(TranscriptionState::transcribing());
        QTest::qWait(100);
        QCOMPARE(x11.geometry(window), qtFrame(1208, 24, 208));

        run.state.setTranscriptionState(TranscriptionState::idle());
        QVERIFY(showsAt(window, qtFrame(1208, 24, 100)));
        run.state.setTranscriptionState(TranscriptionState::idle());
        run.state.setTranscriptionState(TranscriptionState::error(QStringLiteral("Mic busy")));
        QTest::qWait(100);
        QCOMPARE(expansions.size(), 2);
        QCOMPARE(expansions[0], (QVariantList{true, 220}));
        QCOMPARE(expansions[1], (QVariantList{false, 220}));
        // The window is wide before the view widens, and narrows only after the view has.
        QCOMPARE(widthAtChange, (QList<int>{208, 208}));
    }

    void growsLeftAtTheRightEdge() {
        Run run(freshSettings({{"floatingWidgetLeftX", 1340.0}, {"floatingWidgetBottomY", 24.0}}));
        FloatingWidgetController& controller = run.start();
        const unsigned long window = run.window();
        QVERIFY(showsAt(window, qtFrame(1340, 24, 100)));
        run.state.setTranscriptionState(TranscriptionState::recording());
        // The right edge stays at the screen's.
        QVERIFY(showsAt(window, qtFrame(1232, 24, 208)));
        QVERIFY(controller.layoutModel()->expandLeft());
        QTRY_COMPARE(controller.view()->expansion(), 1.0);
        QVERIFY(controller.view()->micButton().left() > controller.view()->capsule().center().x());
        run.state.setTranscriptionState(TranscriptionState::idle());
        QVERIFY(showsAt(window, qtFrame(1340, 24, 100)));
    }

    void switchedOffWhileRecording() {
        Run run(freshSettings());
        FloatingWidgetController& controller = run.start();
        const unsigned long window = run.window();
        run.state.setTranscriptionState(TranscriptionState::recording());
        QVERIFY(showsAt(window, qtFrame(1208, 24, 208)));
        run.state.setShowFloatingWidget(false);
        QTRY_VERIFY(!x11.isViewable(window));
        QVERIFY(!controller.layoutModel()->expanded());
        QCOMPARE(controller.panelWindow()->frame().width(), 100);
        // As a late notice of the wide frame from the window manager would have it.
        controller.panelWindow()->setGeometry(qtFrame(1208, 24, 208));
        // Back on while still recording: collapsed until the state moves on.
        run.state.setShowFloatingWidget(true);
        QVERIFY(showsAt(window, qtFrame(1208, 24, 100)));
        run.state.setTranscriptionState(TranscriptionState::recording());
        QTest::qWait(100);
        QCOMPARE(x11.geometry(window).width(), 100);
        run.state.setTranscriptionState(TranscriptionState::transcribing());
        QVERIFY(showsAt(window, qtFrame(1208, 24, 208)));
        run.state.setTranscriptionState(TranscriptionState::idle());
    }

    void storedPosition_data() {
        QTest::addColumn<QVariant>("leftX");
        QTest::addColumn<QVariant>("bottomY");
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QPointF>("anchor");
        QTest::newRow("on the screen") << QVariant(300.5) << QVariant(200.0) << qtFrame(300.5, 200, 100)
                                       << QPointF(300.5, 200);
        QTest::newRow("off every screen: clamped in, anchor kept until a drag")
            << QVariant(5000.0) << QVariant(-300.0) << qtFrame(1340, 0, 100) << QPointF(5000, -300);
        QTest::newRow("on a screen above that went away")
            << QVariant(200.0) << QVariant(1500.0) << qtFrame(200, 800, 100) << QPointF(200, 1500);
        QTest::newRow("only one key: the default place")
            << QVariant(40.0) << QVariant() << qtFrame(1208, 24, 100) << QPointF(1208, 24);
    }
    void storedPosition() {
        QFETCH(QVariant, leftX);
        QFETCH(QVariant, bottomY);
        QFETCH(QRect, frame);
        QFETCH(QPointF, anchor);
        QMap<QString, QVariant> values{{"floatingWidgetLeftX", leftX}};
        if (bottomY.isValid()) {
            values.insert("floatingWidgetBottomY", bottomY);
        }
        Run run(freshSettings(values));
        FloatingWidgetController& controller = run.start();
        showsAt(run.window(), frame);
        QCOMPARE(x11.geometry(run.window()), frame);
        QCOMPARE(controller.anchor(), anchor);
    }

    void dragMovesItAndARestartKeepsThePlace() {
        const QString path = freshSettings();
        {
            Run run(path);
            FloatingWidgetController& controller = run.start();
            const unsigned long window = run.window();
            QVERIFY(showsAt(window, qtFrame(1208, 24, 100)));
            // Grab it by the button: a drag moves it and is not a click.
            const QPoint grab = x11.geometry(window).center();
            QVERIFY(drag(controller.view(), grab, {QPoint(-10, -5), QPoint(-100, -60), QPoint(-300, -200)}));
            // It follows the pointer from the drag's first move on.
            QVERIFY(showsAt(window, qtFrame(918, 219, 100)));
            QTRY_COMPARE(SettingsStore(path).value("floatingWidgetLeftX"), QVariant(918.0));
            QCOMPARE(SettingsStore(path).value("floatingWidgetBottomY"), QVariant(219.0));
            QCOMPARE(controller.anchor(), QPointF(918, 219));
            QVERIFY(run.state.transcriptionState().isIdle());

            // A drag is kept on the screen.
            QVERIFY(drag(controller.view(), x11.geometry(window).center(), {QPoint(10, 10), QPoint(2000, 600)}));
            QVERIFY(showsAt(window, qtFrame(1340, 0, 100)));
            QTRY_COMPARE(SettingsStore(path).value("floatingWidgetLeftX"), QVariant(1340.0));
            QCOMPARE(SettingsStore(path).value("floatingWidgetBottomY"), QVariant(0.0));
        }
        // The next run reads the file and puts it back there.
        Run again(path);
        again.start();
        QVERIFY(showsAt(again.window(), qtFrame(1340, 0, 100)));
    }

    void drawsTheButtonThePillAndTheLevel() {
        Run run(freshSettings());
        FloatingWidgetController& controller = run.start();
        const unsigned long window = run.window();
        QVERIFY(showsAt(window, qtFrame(1208, 24, 100)));
        const FloatingWidgetView* view = controller.view();

        // Collapsed: the amber button on a transparent window.
        QImage image;
        const QRectF button = view->micButton();
        const QPoint onButton(qRound(button.left() + 8), qRound(button.center().y()));
        QTRY_VERIFY(!(image = x11.grab(window)).isNull() &&
                    near(unpremultiplied(image, onButton), accentAt(button, onButton), 6));
        QCOMPARE(unpremultiplied(image, {2, 2}).alpha(), 0);

        run.state.setTranscriptionState(TranscriptionState::recording());
        QVERIFY(showsAt(window, qtFrame(1208, 24, 208)));
        QTRY_COMPARE(view->expansion(), 1.0);
        // The dark pill beside the button where no bar is drawn: ink, opaque without a compositor (the test
        // desktop runs none), where the screen would show its 95 % darkened.
        QVERIFY(view->opaqueEdges());
        const QRectF pill = view->capsule();
        const QPoint onPill(qRound(pill.right() - 14), qRound(pill.center().y()));
        QTRY_VERIFY(!(image = x11.grab(window)).isNull() && unpremultiplied(image, onPill).alpha() == 255);
        const QColor dark = unpremultiplied(image, onPill);
        QVERIFY2(near(dark, Theme::ink(), 3), qPrintable(describe(dark)));

        // Bars grow with the level: the newest is the rightmost.
        const QRectF meter =
            FloatingWidgetView::contentRect(view->micButton(), FloatingWidgetView::Content::meter, false, {});
        const int lastBar = qRound(meter.center().x() + 1.5 * 13);
        const int firstBar = qRound(meter.center().x() - 1.5 * 13);
        for (const auto& [level, height] : {std::pair{0.03f, 6}, std::pair{0.53f, 20}, std::pair{1.0f, 34}}) {
            run.state.setInputLevel(level);
            QTRY_VERIFY2(qAbs(barHeightAt(x11.grab(window), lastBar) - height) <= 1,
                         qPrintable(QStringLiteral("level %1: bar %2 high, not %3")
                                        .arg(level)
                                        .arg(barHeightAt(x11.grab(window), lastBar))
                                        .arg(height)));
        }
        QVERIFY(qAbs(barHeightAt(x11.grab(window), firstBar) - 6) <= 1);

        // Transcribing: the stop symbol is gone and glyphs change in the pill.
        run.state.setTranscriptionState(TranscriptionState::transcribing());
        QTRY_COMPARE(view->shownContent(), FloatingWidgetView::Content::glyphs);
        const QString first = view->glyphText();
        QTRY_VERIFY(view->glyphText() != first);
        const QRectF glyphs =
            FloatingWidgetView::contentRect(view->micButton(), FloatingWidgetView::Content::glyphs, false, {});
        QTRY_VERIFY([&] {
            const QImage grabbed = x11.grab(window);
            int accent = 0;
            for (int x = qRound(glyphs.left()); x < qRound(glyphs.right()); ++x) {
                accent += barHeightAt(grabbed, x);
            }
            return accent > 40;
        }());
        run.state.setTranscriptionState(TranscriptionState::idle());
    }

    // Without a compositor only the button and the pill show; with or without one, a press beside them goes to
    // the window beneath; and the shape follows a compositor starting and stopping while the widget is up.
    void shapedToWhatItDraws() {
        const QString compositor = QStandardPaths::findExecutable(QStringLiteral("xcompmgr"));
        if (compositor.isEmpty()) {
            QSKIP("xcompmgr is not installed (scripts/setup installs it)");
        }
        QVERIFY(!x11.selectionOwned("_NET_WM_CM_S0"));
        LightWindow behind(QRect(1000, 600, 440, 300));
        behind.show();
        QVERIFY(QTest::qWaitForWindowExposed(&behind));
        Run run(freshSettings());
        run.start();
        const unsigned long window = run.window();
        QVERIFY(showsAt(window, qtFrame(1208, 24, 100)));
        QRect frame = x11.geometry(window);
        const auto light = [&](QPoint at) { return x11.screenPixel(frame.topLeft() + at).lightness() > 240; };
        const auto accent = [&](QPoint at) { return near(x11.screenPixel(frame.topLeft() + at), Theme::amber(), 40); };
        const auto dark = [&](QPoint at) { return x11.screenPixel(frame.topLeft() + at).lightness() < 60; };
        // The capsule is 60 high, 20 in from the left and bottom: a point 5 px left of it, at mid height.
        const QPoint besideCapsule(15, 50);
        const auto pressReachesBehind = [&] {
            const int before = behind.presses;
            x11.click(frame.topLeft() + besideCapsule);
            return QTest::qWaitFor([&] { return behind.presses == before + 1; }, 3000);
        };
        const auto corners = [&] {
            return light({2, 2}) && light({frame.width() - 3, 2}) && light({2, frame.height() - 3}) &&
                   light({frame.width() - 3, frame.height() - 3}) && light(besideCapsule);
        };

        QTRY_VERIFY2(corners() && accent({34, 50}),
                     qPrintable(describe(x11.screenPixel(frame.topLeft() + QPoint(2, 2)))));
        QVERIFY(pressReachesBehind());

        run.state.setTranscriptionState(TranscriptionState::recording());
        QVERIFY(showsAt(window, qtFrame(1208, 24, 208)));
        frame = x11.geometry(window);
        // The pill right of the button is the widget's; its margin still shows the window beneath.
        QTRY_VERIFY(corners() && dark({160, 50}));
        QVERIFY(pressReachesBehind());

        QProcess xcompmgr;
        xcompmgr.start(compositor, {});
        QVERIFY(xcompmgr.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return x11.selectionOwned("_NET_WM_CM_S0"); }, 10000));
        // The compositor draws the margin now: the whole window shows, the press beside still goes through.
        QTRY_COMPARE(x11.boundingShape(window), QList<QRect>{QRect(QPoint(0, 0), frame.size())});
        QTRY_VERIFY(corners() && dark({160, 50}));
        QVERIFY(pressReachesBehind());

        xcompmgr.terminate();
        QVERIFY(xcompmgr.waitForFinished(5000));
        QTRY_VERIFY(x11.boundingShape(window).size() > 1);
        QTRY_VERIFY(corners() && dark({160, 50}));
        run.state.setTranscriptionState(TranscriptionState::idle());
        QVERIFY(showsAt(window, qtFrame(1208, 24, 100)));
        frame = x11.geometry(window);
        QTRY_VERIFY(corners() && accent({34, 50}));
    }

    // Without a compositor, over a white window: every pixel on the edge of what shows is the widget's own
    // colour, never one darkened towards black by its partial coverage. Idle that is the amber button, recording
    // also the ink pill.
    void noDarkRimWithoutACompositor() {
        QVERIFY(!x11.selectionOwned("_NET_WM_CM_S0"));
        LightWindow behind(QRect(1000, 600, 440, 300));
        behind.show();
        QVERIFY(QTest::qWaitForWindowExposed(&behind));
        Run run(freshSettings());
        const FloatingWidgetView* view = run.start().view();
        const unsigned long window = run.window();
        // The darkest an edge pixel may be: a little under the button's amber, and under the pill's ink.
        const auto darkestEdge = [&] {
            const QImage screen = x11.screenImage(x11.geometry(window));
            const auto desktop = [&](int x, int y) {
                const QColor pixel = screen.pixelColor(x, y);
                return pixel.red() >= 250 && pixel.green() >= 250 && pixel.blue() >= 250;
            };
            QColor darkest = Qt::white;
            int edges = 0;
            for (int y = 1; y < screen.height() - 1; ++y) {
                for (int x = 1; x < screen.width() - 1; ++x) {
                    if (desktop(x, y) ||
                        !(desktop(x - 1, y) || desktop(x + 1, y) || desktop(x, y - 1) || desktop(x, y + 1))) {
                        continue;
                    }
                    ++edges;
                    if (screen.pixelColor(x, y).lightness() < darkest.lightness()) {
                        darkest = screen.pixelColor(x, y);
                    }
                }
            }
            return edges > 100 ? darkest : QColor();
        };
        QVERIFY(showsAt(window, qtFrame(1208, 24, 100)));
        QTRY_VERIFY2(darkestEdge().isValid() && darkestEdge().lightness() >= Theme::amber().lightness() - 15,
                     qPrintable(describe(darkestEdge())));

        run.state.setTranscriptionState(TranscriptionState::recording());
        QVERIFY(showsAt(window, qtFrame(1208, 24, 208)));
        QTRY_COMPARE(view->expansion(), 1.0);
        QTRY_VERIFY2(darkestEdge().isValid() && darkestEdge().lightness() >= Theme::ink().lightness() - 2,
                     qPrintable(describe(darkestEdge())));
        run.state.setTranscriptionState(TranscriptionState::idle());
    }

    void translucentOverOtherWindows() {
        const QString compositor = QStandardPaths::findExecutable(QStringLiteral("xcompmgr"));
        if (compositor.isEmpty()) {
            QSKIP("xcompmgr is not installed (scripts/setup installs it)");
        }
        QWidget behind;
        behind.setWindowFlags(Qt::FramelessWindowHint);
        behind.setAutoFillBackground(true);
        QPalette palette = behind.palette();
        palette.setColor(QPalette::Window, Qt::white);
        behind.setPalette(palette);
        behind.setGeometry(1100, 650, 340, 250);
        behind.show();
        QVERIFY(QTest::qWaitForWindowExposed(&behind));

        QProcess xcompmgr;
        xcompmgr.start(compositor, {});
        QVERIFY(xcompmgr.waitForStarted());
        // Before it takes the screen, an unpainted panel shows what was there and a painted one a black margin.
        QVERIFY(QTest::qWaitFor([&] { return x11.selectionOwned("_NET_WM_CM_S0"); }, 10000));
        Run run(freshSettings());
        run.start();
        const unsigned long window = run.window();
        QVERIFY(showsAt(window, qtFrame(1208, 24, 100)));
        const QRect frame = x11.geometry(window);
        // The margin around the body shows the white window behind while the body covers it, in one look at the
        // screen: either alone is also what an unpainted panel shows.
        const auto margin = [&] { return x11.screenPixel(frame.topLeft() + QPoint(2, 2)); };
        const auto body = [&] { return x11.screenPixel(frame.center() + QPoint(-16, 0)); };
        QTRY_VERIFY2(margin().lightness() > 240 && near(body(), Theme::amber(), 40),
                     qPrintable(describe(margin()) + QStringLiteral(" ") + describe(body())));
        xcompmgr.terminate();
        QVERIFY(xcompmgr.waitForFinished(5000));
    }

    // Last: its Quit ends the event loop it runs in.
    void contextMenuOpensSettingsOrQuits() {
        Run run(freshSettings());
        run.start();
        const unsigned long window = run.window();
        QVERIFY(showsAt(window, qtFrame(1208, 24, 100)));
        const QPoint centre = x11.geometry(window).center();
        // A real right click on the widget; the menu it opens.
        const auto openMenu = [&]() -> QMenu* {
            x11.click(centre, 3);
            QMenu* menu = nullptr;
            const bool opened = QTest::qWaitFor(
                [&] {
                    menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                    return menu && menu->isVisible();
                },
                5000);
            // Clicked only once the server shows it where it says it is.
            return opened && QTest::qWaitForWindowExposed(menu) ? menu : nullptr;
        };
        const auto placeOf = [](QMenu* menu, const char* action) {
            return menu->mapToGlobal(menu->actionGeometry(menu->findChild<QAction*>(action)).center());
        };

        QMenu* menu = openMenu();
        QVERIFY(menu);
        QCOMPARE(menu->objectName(), QStringLiteral("floatingWidgetMenu"));
        QStringList entries;
        for (const QAction* action : menu->actions()) {
            entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
        }
        QCOMPARE(entries, (QStringList{"Settings…", "-", "Quit"}));

        QSignalSpy posted(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);
        x11.click(placeOf(menu, "floatingWidgetSettings"));
        QTRY_COMPARE(posted.size(), 1);
        QCOMPARE(posted.first().first().toString(), QStringLiteral("ShowSettings"));
        QTRY_VERIFY(!menu->isVisible());

        menu = openMenu();
        QVERIFY(menu);
        const QPoint quitAt = placeOf(menu, "floatingWidgetQuit");
        QTimer::singleShot(0, this, [&] { x11.click(quitAt); });
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        guard.start(10000);
        QCOMPARE(QCoreApplication::exec(), 0);
        guard.stop();
    }
};

QTEST_MAIN(FloatingWidgetTest)
#include "FloatingWidgetTest.moc"
