#pragma once

#include <QWidget>

class AppState;
class UpdaterService;

// The popover's content: status, quick settings and actions. Until they are built it is an empty themed panel.
class MenuBarView : public QWidget {
    Q_OBJECT
public:
    MenuBarView(AppState& appState, UpdaterService* updater, QWidget* parent = nullptr);

    UpdaterService* const updater;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppState& appState;
};
