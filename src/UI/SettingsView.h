#pragma once

#include <QWidget>

class AppState;

// The settings window's root: a sidebar of eight tabs and the selected tab's page (the tabs come later).
class SettingsView : public QWidget {
    Q_OBJECT
public:
    SettingsView(AppState& appState, int selectedTab, QWidget* parent = nullptr);

    // Tab ids as the sidebar numbers them; 7 is General.
    static constexpr int generalTab = 7;
    int selectedTab;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppState& appState;
};
