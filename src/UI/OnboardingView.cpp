#include "UI/OnboardingView.h"

#include "UI/Theme.h"

#include <QPainter>

OnboardingView::OnboardingView(AppState& state, PermissionsService* permissions, std::function<void()> finish,
                               QWidget* parent)
    : QWidget(parent), perms(permissions), onFinish(std::move(finish)), appState(state) {}

void OnboardingView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool dark = Theme::scheme(palette()) == Theme::ColorScheme::dark;
    painter.fillRect(rect(), dark ? Theme::ink() : Theme::paper());
}
