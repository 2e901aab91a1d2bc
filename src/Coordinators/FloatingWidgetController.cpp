#include "Coordinators/FloatingWidgetController.h"

#include "App/AppState.h"
#include "Models/WidgetLayoutModel.h"
#include "Platform/NotificationCenter.h"
#include "Platform/SettingsStore.h"
#include "Services/L10n.h"
#include "UI/FloatingWidgetPanel.h"
#include "UI/FloatingWidgetView.h"
#include "UI/Theme.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTimer>

namespace {

QRectF mainScreenGeometry() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? QRectF(screen->geometry()) : WidgetLayoutModel::fallbackScreen;
}

} // namespace

FloatingWidgetController::FloatingWidgetController(AppState* state, QObject* parent)
    : QObject(parent), appState(state), layout(new WidgetLayoutModel(this)) {
    if (!state) {
        return;
    }
    // Both handlers run after the property has its new value, and each gets the current value once at start.
    connect(state, &AppState::showFloatingWidgetChanged, this, &FloatingWidgetController::applyVisibility,
            Qt::QueuedConnection);
    connect(state, &AppState::transcriptionStateChanged, this, [this](const TranscriptionState& value) {
        QTimer::singleShot(0, this, [this, value] { transcriptionStateDelivered(value); });
    });
    QTimer::singleShot(0, this, [this] {
        applyVisibility();
        if (appState) {
            transcriptionStateDelivered(appState->transcriptionState());
        }
    });
    // A screen that goes away may take the widget's place with it: keep the widget on one that is left.
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &FloatingWidgetController::screensChanged,
            Qt::QueuedConnection);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &FloatingWidgetController::screensChanged,
            Qt::QueuedConnection);
}

FloatingWidgetController::~FloatingWidgetController() {
    delete panel.data();
}

void FloatingWidgetController::transcriptionStateDelivered(const TranscriptionState& state) {
    if (lastState && *lastState == state) {
        return;
    }
    lastState = state;
    switch (state.kind()) {
    case TranscriptionState::Kind::Recording:
    case TranscriptionState::Kind::Transcribing:
    case TranscriptionState::Kind::Formatting:
        setExpanded(true);
        break;
    case TranscriptionState::Kind::Idle:
    case TranscriptionState::Kind::Error:
        setExpanded(false);
        break;
    }
}

bool FloatingWidgetController::isShown() const {
    return panel && panel->isVisible();
}

void FloatingWidgetController::applyVisibility() {
    if (appState && appState->showFloatingWidget() && appState->onboardingCompleted()) {
        ensurePanel();
        layout->setExpandLeft(WidgetLayoutModel::growsLeft(anchorLeftX, screenFrame()));
        panel->orderFront();
    } else {
        hide();
    }
}

void FloatingWidgetController::hide() {
    isExpanded = false;
    layout->setExpanded(false);
    // Out first: a frame set on a window that is being unmapped can be lost on its way through the window
    // manager, and the panel would come back wide.
    if (panel) {
        panel->hide();
    }
    applyExpansionFrame(false);
}

FloatingWidgetPanel* FloatingWidgetController::ensurePanel() {
    if (panel) {
        return panel;
    }
    const QPointF saved = savedAnchor();
    anchorLeftX = saved.x();
    anchorBottomY = saved.y();
    const QRectF frame(clampedOrigin(WidgetLayoutModel::collapsedSize), WidgetLayoutModel::collapsedSize);
    panel = new FloatingWidgetPanel(WidgetLayoutModel::toScreen(frame, mainScreenGeometry()).toRect());
    QPointer<FloatingWidgetController> self(this);
    contentView = new FloatingWidgetView(
        appState, layout, {0, 0, 0, 0},
        [self] {
            if (self) {
                self->dragMoved();
            }
        },
        [self] {
            if (self) {
                self->dragEnded();
            }
        },
        Theme::ink(), FloatingWidgetView::Metrics{});
    panel->setContentView(contentView);
    connect(contentView, &FloatingWidgetView::drawnRegionChanged, panel, &FloatingWidgetPanel::setDrawnRegion);
    contentView->setOpaqueEdges(!panel->isCompositing());
    connect(panel, &FloatingWidgetPanel::compositingChanged, contentView,
            [view = contentView](bool compositing) { view->setOpaqueEdges(!compositing); });
    contentView->setContextMenu(widgetMenu());
    return panel;
}

QPointF FloatingWidgetController::savedAnchor() const {
    const QScreen* main = QGuiApplication::primaryScreen();
    std::optional<QRectF> mainFrame;
    if (main) {
        mainFrame = WidgetLayoutModel::fromScreen(main->availableGeometry(), mainScreenGeometry());
    }
    if (!appState) {
        return WidgetLayoutModel::defaultAnchor(mainFrame);
    }
    const SettingsStore& store = appState->settingsStore();
    return WidgetLayoutModel::savedAnchor(store.value(leftXKey), store.value(bottomYKey), mainFrame);
}

QPointF FloatingWidgetController::clampedOrigin(QSizeF size) const {
    return WidgetLayoutModel::clampedOrigin({anchorLeftX, anchorBottomY}, size, screenFrame());
}

void FloatingWidgetController::setExpanded(bool expanded) {
    if (!panel || expanded == isExpanded) {
        return;
    }
    isExpanded = expanded;
    if (expanded) {
        layout->setExpandLeft(WidgetLayoutModel::growsLeft(anchorLeftX, screenFrame()));
        // The window is wide before the view widens.
        applyExpansionFrame(true);
        QTimer::singleShot(0, this, [this] {
            if (isExpanded) {
                layout->setExpanded(true, expansionAnimationMs);
            }
        });
    } else {
        // The view narrows before the window does.
        layout->setExpanded(false, expansionAnimationMs);
        QTimer::singleShot(collapseFrameDelay, this, [this] {
            if (!isExpanded) {
                applyExpansionFrame(false);
            }
        });
    }
}

void FloatingWidgetController::applyExpansionFrame(bool expanded) {
    if (!panel) {
        return;
    }
    setPanelFrame(
        WidgetLayoutModel::expansionFrame(expanded, layout->expandLeft(), {anchorLeftX, anchorBottomY}, screenFrame()));
}

void FloatingWidgetController::dragMoved() {
    if (!panel) {
        return;
    }
    const QPoint cursor = QCursor::pos();
    const QPointF mouse = WidgetLayoutModel::fromScreen(QRectF(cursor, QSizeF(0, 0)), mainScreenGeometry()).topLeft();
    const QRectF frame = panelFrame();
    if (!dragGrabOffset) {
        dragGrabOffset = mouse - frame.topLeft();
    }
    const QPointF origin = WidgetLayoutModel::clampedOrigin(mouse - *dragGrabOffset, frame.size(), screenFrame());
    setPanelFrame(QRectF(origin, frame.size()));
    anchorLeftX = origin.x();
    anchorBottomY = origin.y();
}

void FloatingWidgetController::dragEnded() {
    dragGrabOffset.reset();
    persistPosition();
    layout->setExpandLeft(WidgetLayoutModel::growsLeft(anchorLeftX, screenFrame()));
}

void FloatingWidgetController::persistPosition() {
    if (!panel) {
        return;
    }
    const QRectF frame = panelFrame();
    const QPointF anchor =
        WidgetLayoutModel::clampedOrigin(frame.topLeft(), WidgetLayoutModel::collapsedSize, screenFrame());
    anchorLeftX = anchor.x();
    anchorBottomY = anchor.y();
    if (!isExpanded) {
        setPanelFrame(QRectF(clampedOrigin(WidgetLayoutModel::collapsedSize), frame.size()));
    }
    if (appState) {
        SettingsStore& store = appState->settingsStore();
        store.setValue(leftXKey, anchorLeftX);
        store.setValue(bottomYKey, anchorBottomY);
    }
}

QMenu* FloatingWidgetController::widgetMenu() {
    auto* menu = new QMenu(contentView);
    menu->setObjectName(QStringLiteral("floatingWidgetMenu"));
    QAction* settings = menu->addAction(::tr("menubar.actions.settings"));
    settings->setObjectName(QStringLiteral("floatingWidgetSettings"));
    connect(settings, &QAction::triggered, this, &FloatingWidgetController::openSettingsFromWidget);
    menu->addSeparator();
    QAction* quit = menu->addAction(::tr("menubar.actions.quit"));
    quit->setObjectName(QStringLiteral("floatingWidgetQuit"));
    connect(quit, &QAction::triggered, this, &FloatingWidgetController::quitFromWidget);
    return menu;
}

void FloatingWidgetController::openSettingsFromWidget() {
    NotificationCenter::defaultCenter().post(QStringLiteral("ShowSettings"));
}

void FloatingWidgetController::quitFromWidget() {
    QCoreApplication::quit();
}

QRectF FloatingWidgetController::panelFrame() const {
    if (!panel) {
        return {};
    }
    return WidgetLayoutModel::fromScreen(QRectF(panel->frame()), mainScreenGeometry());
}

std::optional<QRectF> FloatingWidgetController::screenFrame() const {
    const QScreen* best = nullptr;
    if (panel) {
        // The screen the panel is on: the one that holds most of it.
        double bestArea = 0;
        for (const QScreen* screen : QGuiApplication::screens()) {
            const QRect overlap = screen->geometry().intersected(panel->frame());
            const double area = static_cast<double>(overlap.width()) * overlap.height();
            if (!overlap.isEmpty() && area > bestArea) {
                bestArea = area;
                best = screen;
            }
        }
    }
    if (!best) {
        best = QGuiApplication::primaryScreen();
    }
    if (!best) {
        return std::nullopt;
    }
    return WidgetLayoutModel::fromScreen(best->availableGeometry(), mainScreenGeometry());
}

void FloatingWidgetController::setPanelFrame(const QRectF& frame) {
    if (panel) {
        panel->setFrame(WidgetLayoutModel::toScreen(frame, mainScreenGeometry()).toRect());
    }
}

void FloatingWidgetController::screensChanged() {
    // Also while hidden: the panel comes back with its last frame.
    if (panel) {
        applyExpansionFrame(isExpanded);
    }
}
