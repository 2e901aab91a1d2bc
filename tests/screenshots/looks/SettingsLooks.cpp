// The settings window on each tab of the frame, General, Audio, Shortcuts and Permissions, in the states they
// tell apart.

#include "ScreenshotSession.h"

#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "Services/PermissionsService.h"
#include "UI/Settings/ShortcutSettingsView.h"
#include "UI/SettingsView.h"

#include <QAbstractButton>
#include <QWidget>

namespace {

SettingsView* openSettings(ScreenshotSession& session) {
    session.delegate().showSettings();
    session.wait(300);
    QWidget* window = session.delegate().settingsWindow();
    return window ? window->findChild<SettingsView*>() : nullptr;
}

void showTab(ScreenshotSession& session, SettingsView* view, int tab, const QString& name) {
    view->setSelectedTab(tab);
    session.wait(400);
    session.save(name, view->window());
}

void closeSettings(ScreenshotSession& session) {
    if (QWidget* window = session.delegate().settingsWindow()) {
        window->close();
    }
    session.wait(100);
}

} // namespace

QUILLMIC_SCREENSHOT_LOOK(400, "settings") {
    SettingsView* view = openSettings(session);
    if (!view) {
        return;
    }
    session.save(QStringLiteral("settings-general"), view->window());
    showTab(session, view, SettingsView::audioTab, QStringLiteral("settings-audio"));
    showTab(session, view, SettingsView::shortcutsTab, QStringLiteral("settings-shortcuts"));
    if (auto* shortcuts = view->findChild<ShortcutSettingsView*>()) {
        shortcuts->setRecording(true);
        session.wait(200);
        session.save(QStringLiteral("settings-shortcuts-recording"), view->window());
        shortcuts->setRecording(false);
    }

    PermissionsService& permissions = *session.state().permissionsService();
    const bool microphone = permissions.microphoneGranted();
    const bool accessibility = permissions.accessibilityGranted();
    permissions.setMicrophoneGranted(true);
    permissions.setAccessibilityGranted(true);
    showTab(session, view, SettingsView::permissionsTab, QStringLiteral("settings-permissions-granted"));
    permissions.setMicrophoneGranted(false);
    permissions.setAccessibilityGranted(false);
    session.wait(200);
    session.save(QStringLiteral("settings-permissions-missing"), view->window());
    permissions.setMicrophoneGranted(microphone);
    permissions.setAccessibilityGranted(accessibility);
    closeSettings(session);
}
