// The Formatting tab in the settings window, scrolled to its profiles and to the application map, in the light and
// the dark scheme. Two installed applications of the test desktop are mapped, and one that is not installed.

#include "../../support/DarkPalette.h"
#include "ScreenshotSession.h"

#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "UI/SettingsView.h"

#include <QApplication>
#include <QScrollArea>
#include <QWidget>

namespace {

void saveScrolledTo(ScreenshotSession& session, SettingsView& view, const char* child, const QString& name) {
    auto* page = qobject_cast<QScrollArea*>(view.pane());
    QWidget* target = page ? page->findChild<QWidget*>(QLatin1String(child)) : nullptr;
    if (!target) {
        return;
    }
    page->ensureWidgetVisible(target, 0, 24);
    session.wait(200);
    session.save(name, view.window());
}

} // namespace

QUILLMIC_SCREENSHOT_LOOK(76, "settings") {
    AppState& state = session.state();
    const bool enabled = state.formattingEnabled();
    const auto map = state.appProfileMap();
    state.setFormattingEnabled(true);
    state.setAppProfileMap({{QStringLiteral("vim"), QStringLiteral("code")},
                            {QStringLiteral("openbox"), QStringLiteral("email")},
                            {QStringLiteral("org.example.NotInstalled"), QStringLiteral("chat")}});
    const QPalette before = QApplication::palette();
    for (const bool dark : {false, true}) {
        if (dark) {
            QApplication::setPalette(darkDesktopPalette(before));
            session.wait(200);
        }
        session.delegate().showSettings();
        session.wait(300);
        QWidget* window = session.delegate().settingsWindow();
        auto* view = window ? window->findChild<SettingsView*>() : nullptr;
        if (view) {
            view->setSelectedTab(SettingsView::formattingTab);
            session.wait(400);
            const QString suffix = dark ? QStringLiteral("-dark") : QString();
            saveScrolledTo(session, *view, "formattingProfiles",
                           QStringLiteral("settings-formatting-profiles") + suffix);
            saveScrolledTo(session, *view, "appProfileMapEditor",
                           QStringLiteral("settings-formatting-appmap") + suffix);
        }
        if (window) {
            window->close();
            session.wait(100);
        }
    }
    QApplication::setPalette(before);
    session.wait(200);
    state.setAppProfileMap(map);
    state.setFormattingEnabled(enabled);
}
