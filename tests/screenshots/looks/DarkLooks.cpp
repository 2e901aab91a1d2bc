// The popover, every settings tab and the first-run window's model step in the dark scheme, as a desktop with a
// dark colour scheme hands it to the application.

#include "ScreenshotSession.h"

#include "App/AppDelegate.h"
#include "UI/OnboardingView.h"
#include "UI/SettingsView.h"
#include "UI/Theme.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

#include <utility>

namespace {

QPalette darkPalette(QPalette palette) {
    const QColor text(239, 234, 225);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, QColor(36, 33, 30));
        palette.setColor(group, QPalette::Base, QColor(28, 26, 24));
        palette.setColor(group, QPalette::AlternateBase, QColor(44, 40, 36));
        palette.setColor(group, QPalette::Button, QColor(50, 46, 42));
        palette.setColor(group, QPalette::WindowText, group == QPalette::Disabled ? text.darker(180) : text);
        palette.setColor(group, QPalette::Text, group == QPalette::Disabled ? text.darker(180) : text);
        palette.setColor(group, QPalette::ButtonText, group == QPalette::Disabled ? text.darker(180) : text);
        palette.setColor(group, QPalette::PlaceholderText, text.darker(160));
    }
    return palette;
}

} // namespace

QUILLMIC_SCREENSHOT_LOOK(900, "dark") {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    const QPalette before = QApplication::palette();
    QApplication::setPalette(darkPalette(before));
    Theme::applyApplicationStyle(*app);
    session.wait(200);

    QWidget* popover = session.delegate().popover();
    session.wait(300);
    session.delegate().togglePopover();
    session.wait(300);
    session.save(QStringLiteral("popover-dark"), popover);
    popover->close();
    session.wait(100);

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
    Theme::applyApplicationStyle(*app);
    session.wait(200);
}
