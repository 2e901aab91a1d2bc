#pragma once

#include <QWidget>

#include <functional>

class AppState;
class PermissionsService;

// The six-step first-run walk-through (its pages come later).
class OnboardingView : public QWidget {
    Q_OBJECT
public:
    enum class Step { welcome = 0, microphone = 1, accessibility = 2, model = 3, tryIt = 4, done = 5 };
    Q_ENUM(Step)

    OnboardingView(AppState& appState, PermissionsService* perms, std::function<void()> onFinish,
                   QWidget* parent = nullptr);

    PermissionsService* const perms;
    const std::function<void()> onFinish;
    Step step = Step::welcome;
    bool modelReloading = false;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppState& appState;
};
