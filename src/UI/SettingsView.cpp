#include "UI/SettingsView.h"

#include "UI/Theme.h"

#include <QPainter>

SettingsView::SettingsView(AppState& state, int tab, QWidget* parent)
    : QWidget(parent), selectedTab(tab), appState(state) {}

void SettingsView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool dark = Theme::scheme(palette()) == Theme::ColorScheme::dark;
    painter.fillRect(rect(), dark ? Theme::inkSoft() : Theme::paper());
}
