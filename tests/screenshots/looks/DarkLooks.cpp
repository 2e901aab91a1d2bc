// The popover, every settings tab and the first-run window's model step in the dark scheme, as a desktop with a
// dark colour scheme hands it to the application at run time: the application follows the change by itself.

#include "../../support/DarkPalette.h"
#include "ScreenshotSession.h"

#include "App/AppDelegate.h"
#include "UI/OnboardingView.h"
#include "UI/SettingsView.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

#include <utility>

QUILLMIC_SCREENSHOT_LOOK(900, "dark") {
    const QPalette before = QApplication::palette();
    QApplication::setPalette(darkDesktopPalette(before));
    session.wait(200);

    session.savePopover(QStringLiteral("popover-dark"));

    session.delegate().showSettings();
    session.wait(300);
    if (QWidget* window = session.delegate().settingsWindow()) {
        if (auto* view = window->findChild<SettingsView*>()) {
            const std::pair<int, const char*> tabs[] = {
                {SettingsView::generalTab, "general"},         {SettingsView::audioTab, "audio"},
                {SettingsView::shortcutsTab, "shortcuts"},     {SettingsView::modelTab, "model"},
                {SettingsView::formattingTab, "formatting"},   {SettingsView::vocabularyTab, "vocabulary"},
                {SettingsView::permissionsTab, "permissions"}, {SettingsView::aboutTab, "about"},
            };
            for (const auto& [tab, name] : tabs) {
                view->setSelectedTab(tab);
                session.wait(400);
                session.save(QStringLiteral("settings-%1-dark").arg(QLatin1String(name)), window);
            }
        }
        window->close();
        session.wait(100);
    }

    session.delegate().showOnboarding();
    if (QWidget* window = session.delegate().onboardingWindow()) {
        if (auto* view = window->findChild<OnboardingView*>()) {
            while (view->step() != OnboardingView::Step::model && view->step() != OnboardingView::Step::done) {
                view->next();
                session.wait(100);
            }
            session.wait(400);
            session.save(QStringLiteral("onboarding-3-model-dark"), window);
        }
        window->close();
        session.wait(100);
    }

    QApplication::setPalette(before);
    session.wait(200);
}
