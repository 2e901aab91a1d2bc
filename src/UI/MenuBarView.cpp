#include "UI/MenuBarView.h"

#include "UI/Theme.h"

#include <QPainter>

MenuBarView::MenuBarView(AppState& state, UpdaterService* updaterService, QWidget* parent)
    : QWidget(parent), updater(updaterService), appState(state) {}

void MenuBarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool dark = Theme::scheme(palette()) == Theme::ColorScheme::dark;
    painter.fillRect(rect(), dark ? Theme::ink() : Theme::paper());
}
