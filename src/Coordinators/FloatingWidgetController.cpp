#include "Coordinators/FloatingWidgetController.h"

#include "App/AppState.h"

// The panel and its view are not written yet: the controller keeps the visibility rule only.

FloatingWidgetController::FloatingWidgetController(AppState* state, QObject* parent)
    : QObject(parent), appState(state) {
    connect(state, &AppState::showFloatingWidgetChanged, this, &FloatingWidgetController::applyVisibility,
            Qt::QueuedConnection);
}

FloatingWidgetController::~FloatingWidgetController() = default;

void FloatingWidgetController::applyVisibility() {
    widgetWanted = appState && appState->showFloatingWidget() && appState->onboardingCompleted();
}
