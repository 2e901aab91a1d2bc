// The wording a Wayland session shows: the keyboard-control row of the Permissions tab and the popover, the
// onboarding's keyboard-control step while it is missing, and, where a key bound to `quillmic --toggle` starts a
// recording, the Shortcuts tab's hint and steps, the popover's shortcut row and onboarding's last two pages.
// The views read the session from the environment as they are made, so the look makes them under a Wayland
// session type (and no compositor, as on a desktop that offers neither shortcuts nor the window list).

#include "ScreenshotSession.h"

#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "Services/HotkeyManager.h"
#include "Services/PermissionsService.h"
#include "UI/OnboardingView.h"
#include "UI/SettingsView.h"

#include <QWidget>

namespace {

// A settings window of its own, made while the session reads as Wayland: the tabs choose their wording when built.
void saveSettingsTabs(ScreenshotSession& session, AppState& state) {
    SettingsView view(state, SettingsView::permissionsTab);
    view.resize(860, 720);
    view.show();
    session.wait(400);
    session.save(QStringLiteral("wayland-settings-permissions"), &view);
    view.setSelectedTab(SettingsView::shortcutsTab);
    session.wait(400);
    session.save(QStringLiteral("wayland-settings-shortcuts"), &view);
}

class WaylandSessionEnvironment {
public:
    WaylandSessionEnvironment() : sessionType(qgetenv("XDG_SESSION_TYPE")), waylandDisplay(qgetenv("WAYLAND_DISPLAY")) {
        qputenv("XDG_SESSION_TYPE", "wayland");
        qunsetenv("WAYLAND_DISPLAY");
        HotkeyManager::shared().setBindsToggleCommand(true);
    }
    ~WaylandSessionEnvironment() {
        HotkeyManager::shared().setBindsToggleCommand(false);
        restore("XDG_SESSION_TYPE", sessionType);
        restore("WAYLAND_DISPLAY", waylandDisplay);
    }

private:
    static void restore(const char* name, const QByteArray& value) {
        if (value.isEmpty()) {
            qunsetenv(name);
        } else {
            qputenv(name, value);
        }
    }
    QByteArray sessionType;
    QByteArray waylandDisplay;
};

} // namespace

QUILLMIC_SCREENSHOT_LOOK(95, "wayland") {
    const WaylandSessionEnvironment wayland;
    AppState& state = session.state();
    PermissionsService& permissions = *state.permissionsService();
    const bool accessibility = permissions.accessibilityGranted();
    permissions.setAccessibilityGranted(false);

    saveSettingsTabs(session, state);

    session.delegate().showOnboarding();
    QWidget* window = session.delegate().onboardingWindow();
    if (auto* view = window ? window->findChild<OnboardingView*>() : nullptr) {
        while (view->step() != OnboardingView::Step::accessibility && view->step() != OnboardingView::Step::done) {
            view->next();
        }
        permissions.setAccessibilityGranted(false);
        session.wait(400);
        session.save(QStringLiteral("wayland-onboarding-accessibility"), window);
        while (view->step() != OnboardingView::Step::tryIt) {
            view->next();
        }
        session.wait(400);
        session.save(QStringLiteral("wayland-onboarding-try-it"), window);
        view->next();
        session.wait(400);
        session.save(QStringLiteral("wayland-onboarding-done"), window);
        window->close();
    }
    permissions.setAccessibilityGranted(accessibility);

    session.savePopover(QStringLiteral("wayland-popover"));
}
