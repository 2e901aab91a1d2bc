// The floating widget in each of its looks: idle, recording with a level, transcribing, formatting, and grown to
// the left at the screen's right edge.

#include "ScreenshotSession.h"

#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "Coordinators/FloatingWidgetController.h"
#include "Models/TranscriptionState.h"
#include "UI/FloatingWidgetPanel.h"

#include <QDeadlineTimer>
#include <QPalette>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>

namespace {

void feedLevels(ScreenshotSession& session, std::initializer_list<float> levels) {
    for (float level : levels) {
        session.state().setInputLevel(level);
        session.wait(40);
    }
    session.wait(200);
}

// A light window behind the widget, as a desktop shows one, and the screen around the widget with it.
class LightBackdrop {
public:
    explicit LightBackdrop(const QRect& around) : window(nullptr, Qt::FramelessWindowHint) {
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, QColor(246, 246, 246));
        window.setPalette(palette);
        window.setGeometry(around.adjusted(-40, -40, 40, 40));
        window.show();
    }
    ~LightBackdrop() { window.hide(); }

private:
    QWidget window;
};

bool waitForCompositing(ScreenshotSession& session, FloatingWidgetPanel& panel, bool compositing) {
    QDeadlineTimer deadline(10000);
    while (panel.isCompositing() != compositing && !deadline.hasExpired()) {
        session.wait(50);
    }
    return panel.isCompositing() == compositing;
}

} // namespace

QUILLMIC_SCREENSHOT_LOOK(40, "widget") {
    AppState& state = session.state();
    FloatingWidgetController* controller = session.delegate().floatingWidgetController();
    if (!controller) {
        return;
    }
    const TranscriptionState before = state.transcriptionState();
    controller->applyVisibility();
    session.wait(300);
    session.save(QStringLiteral("widget-idle"), controller->panelWindow());

    state.setTranscriptionState(TranscriptionState::recording());
    session.wait(400);
    feedLevels(session, {0.25f, 0.8f, 0.45f, 0.95f});
    session.save(QStringLiteral("widget-recording"), controller->panelWindow());

    state.setTranscriptionState(TranscriptionState::transcribing());
    session.wait(400);
    session.save(QStringLiteral("widget-transcribing"), controller->panelWindow());
    state.setTranscriptionState(TranscriptionState::formatting());
    session.wait(300);
    session.save(QStringLiteral("widget-formatting"), controller->panelWindow());
    state.setTranscriptionState(TranscriptionState::idle());
    session.wait(500);

    // Dragged against the right edge, it grows to the left and keeps the button at the right end.
    FloatingWidgetPanel* panel = controller->panelWindow();
    const QRect place = panel->frame();
    const QRect screen = panel->screen()->availableGeometry();
    panel->setFrame(place.translated(screen.right() - place.right(), 0));
    controller->dragEnded();
    state.setTranscriptionState(TranscriptionState::recording());
    session.wait(400);
    feedLevels(session, {0.6f, 0.3f, 0.9f, 0.5f});
    session.save(QStringLiteral("widget-recording-right-edge"), panel);
    state.setTranscriptionState(before);
    session.wait(500);
    // Back where the user left it.
    panel->setFrame(place);
    controller->dragEnded();
}

namespace {

// The shown panel of the widget, or nothing.
FloatingWidgetPanel* shownPanel(ScreenshotSession& session) {
    FloatingWidgetController* controller = session.delegate().floatingWidgetController();
    if (!controller) {
        return nullptr;
    }
    controller->applyVisibility();
    session.wait(300);
    return controller->panelWindow();
}

// The widget over a light window, idle and recording, as the screen shows it: <prefix>-idle, <prefix>-recording.
void saveOverLightWindow(ScreenshotSession& session, FloatingWidgetPanel& panel, const QString& prefix) {
    AppState& state = session.state();
    // Only what lies on the screen: beyond its edge a grab is black.
    const QRect around = panel.frame().adjusted(-140, -30, 140, 30) & panel.screen()->geometry();
    LightBackdrop light(around);
    session.wait(300);
    panel.orderFront();
    session.wait(300);
    session.saveScreen(prefix + QStringLiteral("-idle"), around);
    state.setTranscriptionState(TranscriptionState::recording());
    session.wait(400);
    feedLevels(session, {0.3f, 0.85f, 0.5f, 0.9f});
    session.saveScreen(prefix + QStringLiteral("-recording"), around);
    state.setTranscriptionState(TranscriptionState::idle());
    session.wait(500);
}

} // namespace

// Without a compositing manager (the screenshot desktop runs none): the corners must show the window beneath and
// the edges no dark rim.
QUILLMIC_SCREENSHOT_LOOK(45, "widget") {
    if (FloatingWidgetPanel* panel = shownPanel(session)) {
        saveOverLightWindow(session, *panel, QStringLiteral("widget-nocompositor"));
    }
}

// Under a compositing manager (xcompmgr, started for these two pictures): the soft shadows and the antialiased
// edges blended over the window beneath.
QUILLMIC_SCREENSHOT_LOOK(46, "widget") {
    const QString compositor = QStandardPaths::findExecutable(QStringLiteral("xcompmgr"));
    FloatingWidgetPanel* panel = compositor.isEmpty() ? nullptr : shownPanel(session);
    if (!panel) {
        return;
    }
    QProcess xcompmgr;
    xcompmgr.start(compositor, {});
    if (xcompmgr.waitForStarted() && waitForCompositing(session, *panel, true)) {
        saveOverLightWindow(session, *panel, QStringLiteral("widget-compositor"));
    }
    xcompmgr.terminate();
    xcompmgr.waitForFinished(5000);
    waitForCompositing(session, *panel, false);
}
