#pragma once

#include <QObject>
#include <QPointer>

class AppState;

// Shows the always-on-top recording widget when its setting is on and onboarding is completed.
class FloatingWidgetController : public QObject {
    Q_OBJECT
public:
    explicit FloatingWidgetController(AppState* appState, QObject* parent = nullptr);
    ~FloatingWidgetController() override;

    void applyVisibility();

    // Whether the widget would be on screen now (the widget itself comes later).
    bool isWidgetWanted() const { return widgetWanted; }

private:
    QPointer<AppState> appState;
    bool widgetWanted = false;
};
